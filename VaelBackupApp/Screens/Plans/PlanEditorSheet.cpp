// The sheet's frame, its first two cards, the bottom row and the binding of controls to the draft.

#include "VaelBackupApp/Screens/Plans/PlanEditorSheet.hpp"

#include "VaelBackupApp/Screens/Plans/PlanEditorControls.hpp"
#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"
#include "VaelBackupApp/Studio/StudioDialogs.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Glass/VaelGlassInputField.hpp"
#include "VaelKitUI/Glass/VaelGroundBackground.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vael {

namespace {

using timetravel::css;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The home folder as "~", for display only.
QString abbreviatedPath(const std::string& path) {
    const QString full = qs(path);
    const QString home = QDir::homePath();
    if (full == home) return "~";
    // The slash belongs to the test so that a folder which merely starts with the same letters is
    // not shortened. With home /home/ab, /home/ab/docs becomes ~/docs, while /home/abc stays
    // whole. mid() starts at the slash, so it is kept.
    if (full.startsWith(home + "/")) return "~" + full.mid(home.size());
    return full;
}

}  // namespace

// Builds all the controls first and fills them afterwards. The builders read language_ through
// text() and register refreshers as they go; one refresh() then copies the draft into the
// controls. Nothing the user changes reaches the caller before save() hands over the request.
PlanEditorSheet::PlanEditorSheet(const BackupPlan& initialPlan, const std::string& initialPassphrase,
                                 const std::string& initialRemoteSecret, const std::string& initialSecondarySecret,
                                 std::vector<DiskVolumeInfo> externalVolumes, VaelLanguage language,
                                 bool hasExistingPassphrase, SaveHandler onSave, std::function<void()> onCancel,
                                 PlanEditorDesktop desktop, QWidget* parent)
    : QDialog(parent),
      draft_(initialPlan, initialPassphrase, initialRemoteSecret, initialSecondarySecret),
      opened_(draft_),
      externalVolumes_(std::move(externalVolumes)),
      language_(language),
      hasExistingPassphrase_(hasExistingPassphrase),
      onSave_(std::move(onSave)),
      onCancel_(std::move(onCancel)),
      desktop_(std::move(desktop)) {
    setObjectName("planEditor");
    setWindowTitle(text("Configure Backup Plan", "Yedekleme Planını Yapılandır"));
    setMinimumSize(minimumSheetSize);
    resize(idealSheetSize);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* ground = new VaelGroundBackground(VaelProductPalette::deepEmerald, this);
    ground->setObjectName("planEditorGround");
    // Labels and check boxes below inherit white from here; a control with its own colour, such as
    // a caption, overrides it.
    ground->setStyleSheet("QLabel, QCheckBox { color: white; }");
    outer->addWidget(ground);
    auto* column = new QVBoxLayout(ground);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header());
    column->addWidget(timetravel::divider(false));

    // The scroll area is also kept as a member because reveal() needs it to bring a refused field
    // into view.
    auto* scroll = scroll_ = new QScrollArea(ground);
    scroll->setObjectName("planEditorScroll");
    // The page follows the width of the view. As the horizontal bar is off, the cards have to fit
    // that width, since nothing could scroll sideways to the rest.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The selectors reach the scroll area, its viewport and the page, and go no deeper, so the
    // ground shows through while the cards keep their own backgrounds.
    scroll->setStyleSheet("QScrollArea#planEditorScroll, QScrollArea#planEditorScroll > QWidget > QWidget { "
                          "background: transparent; }");
    auto* page = new QWidget;
    auto* cards = new QVBoxLayout(page);
    cards->setContentsMargins(18, 18, 18, 18);
    cards->setSpacing(16);
    cards->setAlignment(Qt::AlignTop);
    // A braced list is evaluated from left to right, so the builders run in screen order and their
    // refreshers are registered in that order too.
    for (QWidget* card : {nameAndSourcesCard(), modeAndDestinationCard(), offsiteCard(), encryptionCard(),
                          scheduleCard()})
        cards->addWidget(card);
    scroll->setWidget(page);
    column->addWidget(scroll, 1);
    column->addWidget(timetravel::divider(false));
    column->addWidget(bottomRow());
    // Comes after the cards and the bottom row, because refresh() uses the source row placement,
    // the problem line and the save button they create.
    refresh();
    // A plan with sources has had its chain ordered during the refresh, when its rows were made. A
    // plan with none has not, so the call is needed here.
    orderFocusChain();
    if (auto* name = findChild<QLineEdit*>("planName")) name->setFocus();
}

PlanEditorSheet::~PlanEditorSheet() = default;

// Qt puts a newly made widget at the end of the Tab chain wherever it appears on screen, so this
// has to run again after source rows are added.
void PlanEditorSheet::orderFocusChain() {
    // Layouts adopt their widgets in the order they are laid, so the object tree walked depth first
    // is the order on screen.
    std::vector<QWidget*> order;
    std::function<void(QObject*)> walk = [&](QObject* object) {
        for (QObject* child : object->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            // A child can be a window of its own, such as the popup of a combo box. Qt does not
            // link Tab order across windows, so those are left out with all they contain.
            if (!widget || widget->isWindow()) continue;
            if (widget->focusPolicy() & Qt::TabFocus) order.push_back(widget);
            walk(widget);
        }
    };
    walk(this);
    // Links neighbours pair by pair: for A, B and C it sets A to B, then B to C. Starting at 1
    // means a list of none or one needs no special case.
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

QString PlanEditorSheet::text(const char* en, const char* tr) const { return qs(vaelText(en, tr, language_)); }

// The way the controls here change the draft: apply the change, then refresh the whole sheet, so
// labels and rows that depend on the value follow without links between controls.
void PlanEditorSheet::edit(const std::function<void(PlanEditorDraftState&)>& change) {
    // Setting a control from the draft can emit the same signal as a user's action. Without this
    // return a refresh would write back to the draft and start another refresh inside itself.
    if (refreshing_) return;
    change(draft_);
    refresh();
}

// Copies the draft into the controls, then brings the source rows, the marks and the save row up
// to date. The flag stays set to the end, so signals raised by any of these steps are ignored by
// edit().
void PlanEditorSheet::refresh() {
    refreshing_ = true;
    for (const auto& refresher : refreshers_) refresher();
    // The rows are touched only when the list differs from the one on screen, so typing in another
    // field does not rework them or the Tab order.
    if (draft_.plan.sourcePaths != shownSources_) showSourceRows();
    // Marks are updated after edits once a save has been refused; before that a half-filled plan
    // is left unmarked.
    if (showsProblems_) showProblems();
    showSaveState();
    refreshing_ = false;
}

// May run twice for one press. The first pass checks the draft and starts the destination test;
// when the test finds no problem, its callback calls save() again, and that pass finds the
// destination tested and goes on to onSave_.
void PlanEditorSheet::save() {
    // While a test is running a further call must not start a second one or save ahead of the
    // answer.
    if (testing_) return;
    // The draft's own problems come before the destination test, so no test is started for a plan
    // that would be refused anyway. A field reported first here must have a control in
    // checkedFields_, or at() throws.
    if (const auto problems = planDraftProblems(draft_, hasExistingPassphrase_, language_); !problems.empty()) {
        showsProblems_ = true;
        showProblems();
        showSaveState();
        // The first field refused comes into view; later edits only update the marks.
        reveal(checkedFields_.at(problems.front().field));
        return;
    }
    // The request is put together before the test, so what is tested is the destination as it
    // would be saved, and not the raw state of the fields.
    const PlanEditorSaveRequest request = assemblePlanForSave(draft_);
    // The destination as it is now is tested once; what the test said stands until it changes, so
    // a second press saves a destination the user was told about.
    const bool testedAsIs = tested_ && tested_->destination == request.plan.destination &&
                            tested_->remoteSecret == request.remoteSecret;
    // Without a checkDestination function the plan is saved untested.
    if (desktop_.checkDestination && !testedAsIs) {
        // Set before the call, so the order holds even if the answer arrives before
        // checkDestination returns.
        testing_ = true;
        showSaveState();
        // The answer may come after the sheet is gone. The QPointer is null by then, and the
        // callback returns without touching it.
        QPointer<PlanEditorSheet> self(this);
        desktop_.checkDestination(request.plan, request.remoteSecret,
                                  [self, destination = request.plan.destination,
                                   secret = request.remoteSecret](std::optional<std::string> problem) {
                                      if (!self) return;
                                      // Must be cleared before save() is called below, which would
                                      // otherwise return at its first line.
                                      self->testing_ = false;
                                      // The finding is stored with the destination and secret
                                      // captured at the start. If the user changed either during
                                      // the test, the finding does not match the draft, and the
                                      // save that follows tests the new values.
                                      self->tested_ = TestedDestination{destination, secret, problem};
                                      self->showSaveState();
                                      // Only a good answer carries on by itself. After a bad one
                                      // the sheet waits: the button reads "Save Anyway", and a
                                      // second press finds the same destination tested and saves
                                      // it.
                                      if (!problem) self->save();
                                  });
        return;
    }
    // The sheet does not close itself here; what happens after saving is up to the handler.
    if (onSave_) onSave_(request.plan, request.passphrase, request.remoteSecret, request.secondarySecret);
}

void PlanEditorSheet::showProblems() {
    const std::vector<PlanDraftProblem> problems = planDraftProblems(draft_, hasExistingPassphrase_, language_);
    for (const auto& [field, control] : checkedFields_) {
        // A field counts as refused if at least one problem names it. The init-capture copies the
        // structured binding, which a lambda could not capture directly before C++20.
        const bool refused = std::any_of(problems.begin(), problems.end(),
                                         [field = field](const PlanDraftProblem& p) { return p.field == field; });
        // A reference into the map, so a mark made on the next line is stored. The first lookup of
        // a field inserts a null pointer, which means that no mark was needed so far.
        QWidget*& mark = marks_[field];
        if (refused && !mark) mark = new PlanEditorFieldMark(control);
        // Once made, a mark is kept and only shown or hidden, so correcting a field and breaking
        // it again reuses the same widget.
        if (mark) mark->setVisible(refused);
    }
}

// Works out the message and the button from three things: the draft's problems, the last test's
// finding and whether a test is running. It is called on its own from save() as well as at the end
// of refresh().
void PlanEditorSheet::showSaveState() {
    // Both widgets are made by bottomRow(); a call before that has nothing to update.
    if (!saveProblem_ || !saveButton_) return;
    // Until a save has been refused the list is left empty, so a new plan does not open with a
    // complaint about fields not yet filled.
    const std::vector<PlanDraftProblem> problems =
        showsProblems_ ? planDraftProblems(draft_, hasExistingPassphrase_, language_) : std::vector<PlanDraftProblem>{};
    // The test's finding holds only for the destination it tested.
    const PlanEditorSaveRequest request = assemblePlanForSave(draft_);
    // Changing the destination from A to B hides a finding about A. Changing it back to A, with
    // the same secret, shows it again, because tested_ still holds it.
    const std::optional<std::string> unusable =
        tested_ && tested_->destination == request.plan.destination && tested_->remoteSecret == request.remoteSecret
            ? tested_->problem
            : std::nullopt;
    QString line;
    QColor color = vaelQColor(VaelGlassTokens::danger);
    // A problem in the draft goes before the test's finding, since it blocks saving while the
    // finding does not. Of several problems the first one's reason is shown.
    if (!problems.empty()) {
        line = qs(problems.front().reason);
    } else if (unusable) {
        line = text("The destination cannot be used now: ", "Hedef şu an kullanılamıyor: ") + qs(*unusable);
        color = vaelQColor(VaelGlassTokens::warning);
    }
    saveProblem_->setText(line);
    // HexArgb keeps the colour's alpha, which the plain hex name would lose.
    saveProblem_->setStyleSheet(QString("color: %1; font-size: 12px; font-weight: 600;").arg(color.name(QColor::HexArgb)));
    saveProblem_->setVisible(!line.isEmpty());
    saveButton_->setEnabled(!testing_);
    // A running test goes first, then an unusable destination if the draft has no problems, and
    // otherwise the plain text. With both a draft problem and a bad finding the button stays "Save
    // Plan", as pressing it would be refused.
    saveButton_->setText(testing_                            ? text("Checking Destination…", "Hedef Denetleniyor…")
                         : problems.empty() && unusable ? text("Save Anyway", "Yine de Kaydet")
                                                        : text("Save Plan", "Planı Kaydet"));
}

void PlanEditorSheet::reveal(QWidget* control) {
    // Opens each disclosure group around the control, from the inside out, because a control in a
    // closed group can neither be scrolled to nor take focus. The sheet itself ends the climb.
    for (QWidget* above = control->parentWidget(); above && above != this; above = above->parentWidget())
        if (auto* group = dynamic_cast<PlanEditorDisclosure*>(above)) group->setExpanded(true);
    // Opening a group normally moves things at a later pass of the event loop. Laying out now
    // gives the control its new place, which the scroll on the next line has to know.
    scroll_->widget()->layout()->activate();
    // The margins keep the control off the edge of the view, with more room above and below so
    // that its neighbours show too.
    scroll_->ensureWidgetVisible(control, 18, 120);
    control->setFocus(Qt::OtherFocusReason);
}

// Visibility follows the draft at each refresh. The value behind a hidden widget is not cleared,
// and the widget must live as long as the sheet, since the refresher keeps its pointer.
void PlanEditorSheet::showWhile(QWidget* widget, Shown condition) {
    refreshers_.push_back([this, widget, condition] { widget->setVisible(condition(draft_)); });
}

// Binds a line edit to one string of the draft. The accessor gives a reference, so the same
// function is used to write what was typed and to read what to show.
QLineEdit* PlanEditorSheet::textField(const char* name, const QString& placeholder, TextField field, FieldLook look) {
    auto* line = new QLineEdit;
    line->setObjectName(name);
    line->setPlaceholderText(placeholder);
    vaelGlassInputField(line, 6, 8, 5);
    if (look == FieldLook::secure) line->setEchoMode(QLineEdit::Password);
    if (look == FieldLook::monospaced) {
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(11);
        line->setFont(mono);
    }
    // textEdited fires for typing but not for setText, so filling the field from the draft sends
    // nothing back.
    connect(line, &QLineEdit::textEdited, this,
            [this, field](const QString& typed) { edit([&](PlanEditorDraftState& d) { field(d) = typed.toStdString(); }); });
    refreshers_.push_back([this, line, field] {
        const QString value = qs(field(draft_));
        // While the user types, the draft already equals the field and nothing is set. Setting the
        // same text again would move the cursor to the end at each key.
        if (line->text() != value) line->setText(value);
    });
    return line;
}

QCheckBox* PlanEditorSheet::toggle(const char* name, const QString& title, Toggle field) {
    auto* box = new QCheckBox(withoutMnemonic(title));
    box->setObjectName(name);
    // toggled fires for setChecked as well as for clicks; edit() tells them apart by the
    // refreshing flag.
    connect(box, &QCheckBox::toggled, this, [this, field](bool on) { edit([&](PlanEditorDraftState& d) { field(d) = on; }); });
    refreshers_.push_back([this, box, field] { box->setChecked(field(draft_)); });
    return box;
}

// The control keeps no count of its own. A press changes the draft, and the refresher then shows
// the new value with its label, so the number on screen comes from the draft alone.
PlanEditorStepper* PlanEditorSheet::stepper(const char* name, Count field, StepperRange range,
                                            std::string (*label)(std::int64_t, VaelLanguage)) {
    auto* control = new PlanEditorStepper;
    control->setObjectName(name);
    control->label()->setStyleSheet("font-size: 11px;");
    control->onStep = [this, field, range](bool up) {
        edit([&](PlanEditorDraftState& d) {
            std::int64_t& value = field(d);
            // value refers into the draft, so the assignment is the edit. The range goes along
            // with both steps, and the refresher passes the same range to show().
            value = up ? steppedUp(value, range) : steppedDown(value, range);
        });
    };
    refreshers_.push_back([this, control, field, range, label] {
        const std::int64_t value = field(draft_);
        control->show(value, range, qs(label(value, language_)));
    });
    return control;
}

// Takes an accessor instead of a fixed field, so it can serve any destination kind held in the
// draft.
QComboBox* PlanEditorSheet::kindPicker(const char* name, BackupDestinationKind& (*field)(PlanEditorDraftState&)) {
    auto* picker = new QComboBox;
    picker->setObjectName(name);
    // As with the schedule, the items are added before the connect, so Qt's automatic choice of
    // the first one does not overwrite the draft.
    for (const BackupDestinationKind kind : allBackupDestinationKinds) picker->addItem(qs(label(kind, language_)));
    // Only the kind changes: the other fields keep what was typed for any kind.
    connect(picker, &QComboBox::currentIndexChanged, this, [this, field](int index) {
        // An index of -1 means no selection and must not be used on the array.
        if (index < 0) return;
        edit([&](PlanEditorDraftState& d) { field(d) = allBackupDestinationKinds[static_cast<std::size_t>(index)]; });
    });
    refreshers_.push_back([this, picker, field] {
        const auto kinds = allBackupDestinationKinds;
        const auto found = std::find(kinds.begin(), kinds.end(), field(draft_));
        picker->setCurrentIndex(int(found - kinds.begin()));
    });
    return picker;
}

QWidget* PlanEditorSheet::header() {
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(18, 18, 18, 18);
    auto* title = new QLabel(text("Configure Backup Plan", "Yedekleme Planını Yapılandır"), bar);
    title->setObjectName("planEditorTitle");
    title->setStyleSheet("font-size: 17px; font-weight: bold; color: white;");
    row->addWidget(title);
    row->addStretch(1);
    auto* enabled = new PlanEditorSwitch(text("Enabled", "Aktif"), bar);
    enabled->setObjectName("enabledSwitch");
    connect(enabled, &QCheckBox::toggled, this,
            [this](bool on) { edit([&](PlanEditorDraftState& d) { d.plan.isEnabled = on; }); });
    refreshers_.push_back([this, enabled] { enabled->setChecked(draft_.plan.isEnabled); });
    row->addWidget(enabled);
    return bar;
}

QWidget* PlanEditorSheet::bottomRow() {
    auto* bar = new QWidget;
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(10);
    // The line takes the sheet's width and wraps: however long a reason is (a server's own error
    // text), it never widens the sheet or moves the buttons.
    saveProblem_ = new QLabel(bar);
    saveProblem_->setObjectName("saveProblem");
    // A reason can carry text from a server. As plain text it is shown letter for letter, where Qt
    // would otherwise render anything that looks like markup.
    saveProblem_->setTextFormat(Qt::PlainText);
    saveProblem_->setWordWrap(true);
    saveProblem_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    saveProblem_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    saveProblem_->hide();
    column->addWidget(saveProblem_);
    auto* row = new QHBoxLayout;
    auto* cancel = new VaelButton(text("Cancel", "Vazgeç"), VaelGlassButtonStyle{false}, bar);
    cancel->setObjectName("cancelButton");
    // Cancel only tells the owner; the draft is not reset and the sheet does not close itself.
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    auto* save = new VaelButton(text("Save Plan", "Planı Kaydet"), VaelPrimaryButtonStyle{}, bar);
    save->setObjectName("savePlanButton");
    saveButton_ = save;
    // The local button is also called save and hides the method, so the call has to go through
    // this.
    connect(save, &QAbstractButton::clicked, this, [this] { this->save(); });
    row->addWidget(cancel);
    row->addStretch(1);
    row->addWidget(save);
    column->addLayout(row);
    return bar;
}

namespace {

// A glass card of rows 10 points apart; the rows are laid in the returned layout.
std::pair<QWidget*, QVBoxLayout*> card(const QString& title) {
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    rows->setAlignment(Qt::AlignTop);
    if (!title.isEmpty()) {
        auto* heading = new QLabel(title, content);
        heading->setStyleSheet("font-size: 13px; font-weight: bold;");
        rows->addWidget(heading);
    }
    // The layout belongs to the content inside the card, so the caller can go on adding rows after
    // the card is made.
    return {new VaelGlassCard(14, 14, content), rows};
}

}  // namespace

QWidget* PlanEditorSheet::nameAndSourcesCard() {
    auto [section, rows] = card(text("Plan Name & Source Folders", "Plan Adı ve Kaynak Klasörler"));
    // The control is tied to the field its problems are reported under, which lets save() find it
    // and showProblems() mark it.
    rows->addWidget(checked(PlanDraftField::name,
                            textField("planName", text("e.g. Work Projects & Documents", "ör. İş Projeleri ve Belgeler"),
                                      [](PlanEditorDraftState& d) -> std::string& { return d.plan.name; })));
    auto* sourcesHeader = new QHBoxLayout;
    auto* count = new QLabel;
    count->setObjectName("sourcesCount");
    count->setStyleSheet("font-size: 12px; font-weight: 600;");
    refreshers_.push_back(
        [this, count] { count->setText(qs(sourcesCountLabel(draft_.plan.sourcePaths.size(), language_))); });
    sourcesHeader->addWidget(count);
    sourcesHeader->addStretch(1);
    auto* add = new VaelButton(text("Add Folder…", "Klasör Ekle…"), VaelGlassButtonStyle{false});
    add->setObjectName("addFolderButton");
    setStudioButtonSymbol(*add, "folder.badge.plus");
    connect(add, &QAbstractButton::clicked, this, [this] { pickSourceFolder(); });
    // A problem with the source list is shown at this button, as adding a folder is what puts it
    // right and an empty list has no row to mark.
    sourcesHeader->addWidget(checked(PlanDraftField::sources, add));
    rows->addLayout(sourcesHeader);
    // The rows have a layout of their own, so they can come and go without moving the header above
    // them.
    auto* sourceRows = new QVBoxLayout;
    sourceRows->setSpacing(10);
    rows->addLayout(sourceRows);
    sourceRows_.emplace(VaelRowPlacement(sourceRows));
    return section;
}

// Brings the rows in line with the draft's list, with the path as the key that tells which row
// belongs to which entry.
void PlanEditorSheet::showSourceRows() {
    // A row shows nothing but its path, so a kept row needs no filling.
    sourceRows_->show(
        draft_.plan.sourcePaths, [](const std::string& path) { return path; },
        [this](const std::string& path) { return makeSourceRow(path); }, [](QWidget*, const std::string&) {});
    // Recorded after the rows are shown, so refresh() leaves them alone until the list changes
    // again.
    shownSources_ = draft_.plan.sourcePaths;
    orderFocusChain();
}

QWidget* PlanEditorSheet::makeSourceRow(const std::string& path) {
    auto* rowWidget = new QWidget;
    rowWidget->setObjectName("sourceRow");
    // The label shows a shortened path, so the full one is kept as a property.
    rowWidget->setProperty("path", qs(path));
    // A plain QWidget does not paint a style sheet background unless this attribute is set.
    rowWidget->setAttribute(Qt::WA_StyledBackground);
    rowWidget->setStyleSheet(
        QString("QWidget#sourceRow { background: %1; border-radius: 6px; }").arg(css(VaelGlassTokens::surface1)));
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(6, 6, 6, 6);
    auto* shown = new PlanEditorElidedLabel(abbreviatedPath(path), rowWidget);
    shown->setObjectName("sourcePath");
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    shown->setFont(mono);
    row->addWidget(shown, 1);
    auto* remove = new QToolButton(rowWidget);
    remove->setObjectName("removeSourceButton");
    remove->setAutoRaise(true);
    remove->setStyleSheet("QToolButton { border: none; background: transparent; }");
    remove->setIcon(QIcon(
        studioSymbolPixmap("xmark.circle.fill", 14, vaelQColor(VaelGlassTokens::textMuted), devicePixelRatioF())));
    // The handler holds the path and not a row number, so it still removes the right entry after
    // other rows have gone.
    connect(remove, &QToolButton::clicked, this,
            [this, path] { edit([&](PlanEditorDraftState& d) { removeSourcePath(d.plan, path); }); });
    row->addWidget(remove);
    return rowWidget;
}

void PlanEditorSheet::pickSourceFolder() {
    if (!desktop_.dialogs) return;
    const std::vector<std::string> chosen = desktop_.dialogs->chooseFilesAndFolders(
        text("Choose the folders and files to back up", "Yedeklenecek klasör ve dosyaları seçin").toStdString());
    // Nothing chosen leaves the draft as it is and skips a needless refresh.
    if (chosen.empty()) return;
    edit([&](PlanEditorDraftState& d) { appendSourcePaths(d.plan, chosen); });
}

QWidget* PlanEditorSheet::modeAndDestinationCard() {
    auto [section, rows] = card(text("Backup Mode & Destination", "Yedekleme Modu & Hedef"));
    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(new QLabel(text("Mode", "Mod")));
    std::vector<std::pair<std::string, QString>> modes;
    for (const BackupPlanMode mode : allBackupPlanModes) modes.emplace_back(rawValue(mode), qs(label(mode, language_)));
    auto* modePicker = new PlanEditorSegments(modes);
    modePicker->setObjectName("modePicker");
    modePicker->onChoose = [this](const std::string& tag) {
        // The tags are the raw values put in above, and the dereference relies on each of them
        // parsing back to a mode.
        edit([&](PlanEditorDraftState& d) { d.plan.backupMode = *backupPlanModeFromRawValue(tag); });
    };
    refreshers_.push_back([this, modePicker] { modePicker->showChosen(std::string(rawValue(draft_.plan.backupMode))); });
    modeRow->addWidget(modePicker, 1);
    rows->addLayout(modeRow);

    auto* cap = stepper("safetyNetStepper", [](PlanEditorDraftState& d) -> std::int64_t& { return d.plan.safetyNetMaxGB; },
                        PlanEditorRanges::safetyNetMaxGB, &safetyNetCapLabel);
    const auto mirror = [](const PlanEditorDraftState& d) { return d.plan.backupMode == BackupPlanMode::mirrorCloneSafetyNet; };
    // The three safety net rows are shown for a mirror only, the counterpart of the vault-only
    // rows on the schedule card. Their values stay in the draft when the mode changes.
    showWhile(cap, mirror);
    rows->addWidget(cap);
    // What the safety net keeps of earlier versions, applied after each run before the cap.
    auto* keepDays = stepper("safetyNetKeepDaysStepper",
                             [](PlanEditorDraftState& d) -> std::int64_t& { return d.plan.safetyNetKeepDays; },
                             PlanEditorRanges::safetyNetKeepDays, &safetyNetKeepDaysLabel);
    showWhile(keepDays, mirror);
    rows->addWidget(keepDays);
    auto* keepRuns = stepper("safetyNetKeepRunsStepper",
                             [](PlanEditorDraftState& d) -> std::int64_t& { return d.plan.safetyNetKeepRuns; },
                             PlanEditorRanges::safetyNetKeepRuns, &safetyNetKeepRunsLabel);
    showWhile(keepRuns, mirror);
    rows->addWidget(keepRuns);

    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(new QLabel(text("Type", "Tür")));
    auto* kind = kindPicker("destinationKind",
                            [](PlanEditorDraftState& d) -> BackupDestinationKind& { return d.plan.destination.kind; });
    // With no drive connected there is none to pick: the kind is what can be changed.
    if (externalVolumes_.empty()) checked(PlanDraftField::externalVolume, kind);
    typeRow->addWidget(kind, 1);
    rows->addLayout(typeRow);
    rows->addWidget(destinationFields());
    return section;
}

}  // namespace vael
