/*
 * Builds the settings page once and then keeps its controls and the view model in step, both ways.
 * A change by the user goes from a control's handler to updateSettings, or to setLanguage for the
 * language. A notice from the view model leads to refresh(), which writes the current state into
 * the controls. While it writes, refreshing_ is set, so the handlers of the checkboxes, the close
 * policy and the free-space floor ignore the changes refresh() makes itself. The version view is
 * not updated in place but built anew when the language changes.
 */
#include "VaelBackupApp/Screens/SettingsAndLogsView.hpp"

#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Versioning/VaelAppVersion.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"
#include "VaelKitUI/Feedback/VaelVersionAndLogsView.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Language/VaelLanguagePicker.hpp"
#include "VaelKitUI/Layout/VaelFlowLayout.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vael {

namespace {

// Gives the colour as #AARRGGBB, which style sheets accept, so a translucent colour keeps its
// alpha.
QString css(VaelColor color) { return vaelQColor(color).name(QColor::HexArgb); }

QLabel* rowTitle(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setStyleSheet("color: white; font-size: 12px;");
    return label;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // Has Qt paint the style sheet's background, which is all there is to see of the line.
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QString("background: %1;").arg(css(VaelGlassTokens::borderSubtle)));
    return line;
}

// The stretch between the two pushes them to opposite edges. The layout comes back without a
// parent; the addLayout() it is passed to takes it over.
QHBoxLayout* row(QWidget* left, QWidget* right) {
    auto* line = new QHBoxLayout;
    line->addWidget(left);
    line->addStretch(1);
    line->addWidget(right);
    return line;
}

}  // namespace

SettingsAndLogsView::SettingsAndLogsView(BackupStudioViewModel& viewModel, QWidget* parent)
    : QScrollArea(parent), viewModel_(viewModel), shownLanguage_(viewModel.language()) {
    setObjectName("settingsAndLogs");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The child selectors reach the viewport and the page inside it, so both let what lies behind
    // show through, while the id keeps the rule off other scroll areas.
    setStyleSheet("QScrollArea#settingsAndLogs, QScrollArea#settingsAndLogs > QWidget > QWidget { background: "
                  "transparent; } QCheckBox { color: white; }");
    auto* page = new QWidget(this);
    stack_ = new QVBoxLayout(page);
    stack_->setContentsMargins(22, 22, 22, 22);
    stack_->setSpacing(18);
    stack_->setAlignment(Qt::AlignTop | Qt::AlignLeading);

    // Preferences.
    auto* preferences = new QWidget;
    auto* prefs = new QVBoxLayout(preferences);
    prefs->setSpacing(14);
    prefs->setContentsMargins(0, 0, 0, 0);
    preferencesTitle_ = new QLabel(preferences);
    preferencesTitle_->setStyleSheet("color: white; font-weight: bold; font-size: 14px;");
    prefs->addWidget(preferencesTitle_);
    auto* access = new QHBoxLayout;
    fullDiskAccessIcon_ = new QLabel(preferences);
    access->addWidget(fullDiskAccessIcon_);
    fullDiskAccess_ = new QLabel(preferences);
    access->addWidget(fullDiskAccess_);
    // Reading the home folder is the user's own right here: there is no permission pane to open.
    access->addStretch(1);
    prefs->addLayout(access);
    prefs->addWidget(divider(preferences));
    languageTitle_ = rowTitle(preferences);
    languagePicker_ = new VaelLanguagePicker(std::nullopt, viewModel_.language(), false,
                                             [this](VaelLanguage language) {
                                                 viewModel_.setLanguage(language);
                                                 setCurrentLanguage(language);
                                             },
                                             preferences);
    prefs->addLayout(row(languageTitle_, languagePicker_));
    prefs->addWidget(divider(preferences));

    // Makes one checkbox for one bool of the settings, named by a member pointer, so the four
    // toggles share a handler. The handler outlives the constructor and therefore copies `field`.
    // The order of the calls below is the order on the page.
    const auto toggle = [&](bool BackupAppSettings::*field) {
        auto* box = new QCheckBox(preferences);
        connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
            // Nothing is sent while refresh() is writing, nor when the settings already hold this
            // value.
            if (refreshing_ || viewModel_.settings().*field == on) return;
            viewModel_.updateSettings([field, on](BackupAppSettings& s) { s.*field = on; });
        });
        prefs->addWidget(box);
        return box;
    };
    launchAtLogin_ = toggle(&BackupAppSettings::launchAtLogin);
    menuBarOnly_ = toggle(&BackupAppSettings::startInMenuBarOnly);
    hideDockIcon_ = toggle(&BackupAppSettings::hideDockIcon);
    notifications_ = toggle(&BackupAppSettings::showNotifications);

    closePolicyTitle_ = rowTitle(preferences);
    closePolicy_ = new QComboBox(preferences);
    closePolicy_->setFixedWidth(220);
    // The items follow the order of allActiveBackupClosePolicies, and both the handler below and
    // refresh() turn an index into a policy by that order. The texts stay empty until refresh()
    // sets them in the current language.
    for (const ActiveBackupClosePolicy policy : allActiveBackupClosePolicies)
        closePolicy_->addItem(QString(), QString::fromUtf8(rawValue(policy).data(), int(rawValue(policy).size())));
    // Connected after the items are added: the first item added to an empty combo box becomes the
    // current one and signals it, which would otherwise reach the handler as if the user had
    // picked that policy.
    connect(closePolicy_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The index is -1 when nothing is selected, and must not reach the array lookup below.
        if (refreshing_ || index < 0) return;
        const ActiveBackupClosePolicy policy = allActiveBackupClosePolicies[static_cast<std::size_t>(index)];
        if (viewModel_.settings().closePolicy == policy) return;
        viewModel_.updateSettings([policy](BackupAppSettings& s) { s.closePolicy = policy; });
    });
    prefs->addLayout(row(closePolicyTitle_, closePolicy_));

    freeSpaceTitle_ = rowTitle(preferences);
    freeSpace_ = new QSpinBox(preferences);
    freeSpace_->setRange(0, 100);
    freeSpace_->setSingleStep(1);
    freeSpace_->setSuffix(" GiB");
    connect(freeSpace_, &QSpinBox::valueChanged, this, [this](int value) {
        if (refreshing_ || viewModel_.settings().minimumFreeSpaceGB == value) return;
        viewModel_.updateSettings([value](BackupAppSettings& s) { s.minimumFreeSpaceGB = value; });
    });
    prefs->addLayout(row(freeSpaceTitle_, freeSpace_));
    stack_->addWidget(new VaelGlassCard(18, 14, preferences, page));

    // The companion program and the suite.
    auto* companion = new QWidget;
    auto* comp = new QVBoxLayout(companion);
    comp->setSpacing(12);
    comp->setContentsMargins(0, 0, 0, 0);
    companionTitle_ = new QLabel(companion);
    companionTitle_->setTextFormat(Qt::PlainText);
    companionTitle_->setStyleSheet("color: white; font-weight: bold; font-size: 14px;");
    comp->addWidget(companionTitle_);
    // The length goes along with the data, so the text need not end in a null character.
    commandSummary_ = new QLabel(QString::fromUtf8(kCommandSummary.data(), int(kCommandSummary.size())), companion);
    commandSummary_->setObjectName("commandSummary");
    commandSummary_->setTextFormat(Qt::PlainText);
    commandSummary_->setWordWrap(true);
    commandSummary_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    commandSummary_->setAttribute(Qt::WA_StyledBackground);
    commandSummary_->setStyleSheet(
        QString("QLabel#commandSummary { color: %1; background: %2; border-radius: 8px; padding: 10px; "
                "font-family: monospace; font-size: 11px; }")
            .arg(vaelQColor(accentColor(VaelProductPalette::deepEmerald)).name(), css(VaelGlassTokens::surface1)));
    comp->addWidget(commandSummary_);
    auto* suiteRow = new QWidget(companion);
    auto* flow = new VaelFlowLayout(8, 8, suiteRow);
    for (const SuiteBridgeButton& bridge : settingsSuiteBridgeButtons()) {
        auto* button = new VaelButton(QString::fromStdString(bridge.label), VaelGlassButtonStyle{false}, suiteRow);
        // Copies `bridge`, since the loop's variable is gone by the time the button is clicked.
        connect(button, &QAbstractButton::clicked, this,
                [this, bridge] { viewModel_.launchSuiteApp(bridge.app, bridge.label); });
        flow->addWidget(button);
        // The list only points at the buttons; they belong to suiteRow, their parent.
        suiteButtons_.push_back(button);
    }
    comp->addWidget(suiteRow);
    stack_->addWidget(new VaelGlassCard(18, 14, companion, page));

    setWidget(page);
    // Called directly, because shownLanguage_ already holds the current language and the refresh()
    // below will see no change. It has to follow setWidget(), as the version view takes widget()
    // for its parent.
    rebuildVersionView();
    observation_ = viewModel_.observe([this] { refresh(); });
    // Fills the controls for the first time; most of their texts were left empty above.
    refresh();
}

SettingsAndLogsView::~SettingsAndLogsView() = default;

// Replaces the version view with one in the current language. On the first call versionView_ is
// null and the delete does nothing; later it also takes the old view out of the layout. The new
// view goes to the end of the stack, which is its old place, since nothing is added after it.
void SettingsAndLogsView::rebuildVersionView() {
    delete versionView_;
    versionView_ = new VaelVersionAndLogsView(
        "VaelBackup", VaelAppVersion::current(VaelBundle::main(), "1.0.0", "100"), viewModel_.logger(),
        VaelProductPalette::deepEmerald, viewModel_.language(), {}, nullptr, widget());
    stack_->addWidget(versionView_);
}

void SettingsAndLogsView::refresh() {
    const SettingsViewState state = settingsViewState(viewModel_);
    // setChecked, setCurrentIndex and setValue send the same signals as a user's change. Without
    // the flag a stored floor of 2000000, shown as 1000000 because of the limit below, would be
    // written back as 1000000.
    refreshing_ = true;
    preferencesTitle_->setText(QString::fromStdString(state.preferencesTitle));
    fullDiskAccess_->setText(QString::fromStdString(state.fullDiskAccessText));
    const VaelColor tone = state.fullDiskAccessGranted ? VaelGlassTokens::success : VaelGlassTokens::warning;
    fullDiskAccess_->setStyleSheet(QString("color: %1; font-weight: 500; font-size: 12px;").arg(css(tone)));
    fullDiskAccessIcon_->setPixmap(studioSymbolPixmap(state.fullDiskAccessSymbol, 16, vaelQColor(tone), devicePixelRatioF()));
    languageTitle_->setText(QString::fromStdString(state.languageRowTitle));
    languagePicker_->setLanguage(viewModel_.language());
    // Pairs each checkbox with its title and value. The titles are pointers into `state`, which
    // lives until the end of this method.
    const std::pair<QCheckBox*, std::pair<const std::string*, bool>> toggles[] = {
        {launchAtLogin_, {&state.launchAtLoginTitle, state.settings.launchAtLogin}},
        {menuBarOnly_, {&state.menuBarOnlyTitle, state.settings.startInMenuBarOnly}},
        {hideDockIcon_, {&state.hideDockIconTitle, state.settings.hideDockIcon}},
        {notifications_, {&state.notificationsTitle, state.settings.showNotifications}},
    };
    for (const auto& [box, content] : toggles) {
        box->setText(QString::fromStdString(*content.first));
        box->setChecked(content.second);
    }
    closePolicyTitle_->setText(QString::fromStdString(state.closePolicyTitle));
    // Relies on closePolicyLabels holding a label for each policy, in the order the items were
    // added.
    for (int i = 0; i < closePolicy_->count(); ++i)
        closePolicy_->setItemText(i, QString::fromStdString(state.closePolicyLabels[static_cast<std::size_t>(i)]));
    for (std::size_t i = 0; i < allActiveBackupClosePolicies.size(); ++i)
        if (allActiveBackupClosePolicies[i] == state.settings.closePolicy) closePolicy_->setCurrentIndex(int(i));
    freeSpaceTitle_->setText(QString::fromStdString(state.freeSpaceTitle));
    // The stepper shows the floor as stored: 0 is no floor, and a larger value set by hand widens
    // its range rather than being shown as 100.
    if (freeSpace_->specialValueText().toStdString() != state.freeSpaceNoFloorText) {
        // Qt shows this text in place of the number, suffix included, when the box stands at its
        // minimum, which is 0 here.
        freeSpace_->setSpecialValueText(QString::fromStdString(state.freeSpaceNoFloorText));
        // Wide enough for the no-floor text as for "100 GiB".
        freeSpace_->updateGeometry();
    }
    // Limited while still 64 bits wide, so the conversion to int cannot overflow; a negative value
    // becomes 0.
    const int stored = int(std::clamp<std::int64_t>(state.settings.minimumFreeSpaceGB, 0, 1'000'000));
    // The maximum comes first, because setValue() cuts to the range. A stored 250 raises it to 250
    // and is shown whole. If 20 follows, the maximum drops to 100, which pulls the value to 100
    // for a moment, and then setValue() brings it to 20.
    freeSpace_->setMaximum(std::max(100, stored));
    freeSpace_->setValue(stored);
    companionTitle_->setText(QString::fromStdString(state.companionTitle));
    refreshing_ = false;
    // Compared with the language last built for, so that ordinary notices leave the version view,
    // and whatever the user is doing in it, alone.
    if (viewModel_.language() != shownLanguage_) {
        shownLanguage_ = viewModel_.language();
        rebuildVersionView();
    }
}

}  // namespace vael
