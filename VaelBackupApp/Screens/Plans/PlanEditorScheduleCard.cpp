// The last card: schedule, run options, guards and hooks, exclusions and retention.

#include "VaelBackupApp/Screens/Plans/PlanEditorControls.hpp"
#include "VaelBackupApp/Screens/Plans/PlanEditorSheet.hpp"
#include "VaelBackupApp/Studio/PlanBadges.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace vael {

namespace {

using timetravel::css;

// The size is set in pixels, the unit the style sheets of the labels around it use, so the
// patterns keep in scale with those captions.
QFont captionMonospaced() {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    return mono;
}

}  // namespace

// Builds the controls without filling them. Controls tied to the draft write to it through edit()
// and register a refresher that reads it back; the constructor's refresh() then gives them their
// first values. The order of the addWidget calls is also the Tab order, because orderFocusChain()
// walks the finished widget tree.
QWidget* PlanEditorSheet::scheduleCard() {
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    rows->setAlignment(Qt::AlignTop);
    auto* heading = new QLabel;
    heading->setObjectName("scheduleCardHeading");
    heading->setStyleSheet("font-size: 13px; font-weight: bold;");
    // The heading depends on the backup mode, which is chosen on another card, so it is set again
    // at each refresh instead of once here.
    refreshers_.push_back([this, heading] {
        heading->setText(QString::fromStdString(scheduleCardHeading(draft_.plan.backupMode, language_)));
    });
    rows->addWidget(heading);

    auto* scheduleRow = new QHBoxLayout;
    scheduleRow->addWidget(new QLabel(text("Schedule", "Zamanlama")));
    auto* schedule = new QComboBox;
    schedule->setObjectName("schedule");
    // The items follow allBackupScheduleKinds, so a combo index is also an index into that array;
    // both handlers below rely on it. Filling comes before the connect because Qt selects the
    // first item as it is added, and that signal would write the first kind into the draft.
    for (const BackupScheduleKind kind : allBackupScheduleKinds) schedule->addItem(QString::fromStdString(label(kind, language_)));
    connect(schedule, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Qt reports -1 when nothing is selected, and the cast below would turn that into a huge
        // array index.
        if (index < 0) return;
        edit([&](PlanEditorDraftState& d) { d.plan.schedule = allBackupScheduleKinds[static_cast<std::size_t>(index)]; });
    });
    refreshers_.push_back([this, schedule] {
        const auto kinds = allBackupScheduleKinds;
        // The distance from the start is the combo index: a kind in third place gives 2. Setting
        // it can emit currentIndexChanged, which edit() ignores during a refresh.
        schedule->setCurrentIndex(int(std::find(kinds.begin(), kinds.end(), draft_.plan.schedule) - kinds.begin()));
    });
    scheduleRow->addWidget(schedule, 1);
    rows->addLayout(scheduleRow);

    // The accessor returns a reference into the draft, so one function serves both for reading the
    // value to show and for stepping it.
    auto* debounce = stepper("debounceStepper",
                             [](PlanEditorDraftState& d) -> std::int64_t& { return d.plan.continuousDebounceSeconds; },
                             PlanEditorRanges::continuousDebounceSeconds, &debounceLabel);
    // The row is hidden for the other schedules, but its seconds stay in the draft and come back
    // when this schedule is chosen again.
    showWhile(debounce, [](const PlanEditorDraftState& d) { return d.plan.schedule == BackupScheduleKind::continuousOnChange; });
    rows->addWidget(debounce);
    rows->addWidget(toggle("pauseOnBattery", text("Pause scheduled runs on battery power", "Pildeyken zamanlanmış yedekleri duraklat"),
                           [](PlanEditorDraftState& d) -> bool& { return d.plan.pauseOnBattery; }));
    // A mirror takes no snapshot and keeps no vault to prune: these are a vault's.
    const auto vault = [](const PlanEditorDraftState& d) { return d.plan.backupMode == BackupPlanMode::encryptedVault; };
    // The btrfs option is stored in the plan field createAPFSLocalSnapshot; look for that name
    // when following its effect.
    auto* localSnapshot = toggle("localSnapshot",
                                 text("Create local btrfs snapshot before backup (optional)",
                                      "Yedek öncesi yerel btrfs snapshot oluştur (opsiyonel)"),
                                 [](PlanEditorDraftState& d) -> bool& { return d.plan.createAPFSLocalSnapshot; });
    // Hiding does not untick. A plan switched to mirror and back to vault shows the same choice,
    // and the flag stays in the draft while it is a mirror.
    showWhile(localSnapshot, vault);
    rows->addWidget(localSnapshot);
    auto* autoPrune = toggle("autoPrune",
                             text("Auto-prune expired snapshots & orphan chunks after backup",
                                  "Yedek sonrası eski görüntüleri ve yetim blokları otomatik temizle"),
                             [](PlanEditorDraftState& d) -> bool& { return d.plan.autoPruneAfterBackup; });
    showWhile(autoPrune, vault);
    rows->addWidget(autoPrune);
    // Unlike its neighbours this row has no showWhile condition, so the bandwidth limit can be set
    // in both vault and mirror mode.
    rows->addWidget(stepper("bandwidthStepper", [](PlanEditorDraftState& d) -> std::int64_t& { return d.plan.maxBandwidthMBps; },
                            PlanEditorRanges::maxBandwidthMBps, &bandwidthLabel));
    // The address goes into the draft as typed, at each keystroke; nothing in this binding checks
    // its form.
    auto* webhook = textField("webhook",
                              text("Optional HTTPS Webhook URL (Discord / Slack / ntfy)",
                                   "İsteğe bağlı HTTPS Webhook URL (Discord / Slack / ntfy)"),
                              [](PlanEditorDraftState& d) -> std::string& { return d.plan.webhookURL; });
    rows->addWidget(webhook);
    rows->addWidget(timetravel::divider(false));
    rows->addWidget(guardsGroup());
    rows->addWidget(timetravel::divider(false));

    auto* presetsTitle = new QLabel(text("Smart Exclusion Presets", "Akıllı Hariç Tutma Paketleri"));
    presetsTitle->setStyleSheet("font-size: 12px; font-weight: 600;");
    rows->addWidget(presetsTitle);
    for (const SmartExclusionPreset preset : allSmartExclusionPresets) {
        // Qt reads an ampersand in a check box text as a shortcut mark, so the title goes through
        // withoutMnemonic first, as in toggle().
        auto* box = new QCheckBox(withoutMnemonic(QString::fromStdString(title(preset, language_))));
        // The object name is built from the raw value and not from the title, so it stays the same
        // in either language.
        box->setObjectName(QString::fromStdString("preset-" + std::string(rawValue(preset))));
        box->setStyleSheet("font-size: 11px;");
        // The preset is captured by value, since the loop variable is gone by the time the box is
        // clicked. toggle() does not fit here: a preset is an entry in a list, not a bool field it
        // could refer to.
        connect(box, &QCheckBox::toggled, this,
                [this, preset](bool on) { edit([&](PlanEditorDraftState& d) { setExclusionPreset(d.plan, preset, on); }); });
        refreshers_.push_back([this, box, preset] {
            const auto& presets = draft_.plan.exclusionPresets;
            // A box is ticked when its preset is in the plan's list. setChecked emits toggled if
            // the state changes, and edit() drops that echo while refreshing.
            box->setChecked(std::find(presets.begin(), presets.end(), preset) != presets.end());
        });
        rows->addWidget(box);
        // The pattern line depends on the preset alone, not on the draft, so it is set once and
        // has no refresher.
        auto* presetPatterns = new QLabel(QString::fromStdString(presetPatternsLine(preset)));
        presetPatterns->setObjectName(QString::fromStdString("presetPatterns-" + std::string(rawValue(preset))));
        presetPatterns->setFont(captionMonospaced());
        presetPatterns->setWordWrap(true);
        presetPatterns->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The indent sets the line in from the box above, so it reads as that preset's detail and
        // not as a row of its own.
        presetPatterns->setContentsMargins(22, 0, 0, 0);
        presetPatterns->setStyleSheet(QString("color: %1;").arg(css(VaelGlassTokens::textSecondary)));
        rows->addWidget(presetPatterns);
    }
    auto* presetsNote = new QLabel(QString::fromStdString(presetPatternsNote(language_)));
    presetsNote->setObjectName("presetPatternsNote");
    presetsNote->setWordWrap(true);
    presetsNote->setStyleSheet(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
    rows->addWidget(presetsNote);
    auto* patternsCaption = new QLabel(text("Custom exclude globs (one per line, e.g. *.log, temp/)",
                                            "Özel hariç tutma desenleri (her satırda bir desen, ör. *.log)"));
    patternsCaption->setStyleSheet(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
    rows->addWidget(patternsCaption);
    auto* patterns = new QPlainTextEdit;
    patterns->setObjectName("customPatterns");
    patterns->setFont(captionMonospaced());
    // A plain text edit normally takes Tab as a character. With this set, Tab moves on to the next
    // control and keyboard users are not caught here.
    patterns->setTabChangesFocus(true);
    // 60 pixels for the text plus the 6 pixel padding of the style sheet above and below, which
    // makes 72. Change the padding and this sum together.
    patterns->setFixedHeight(60 + 12);
    patterns->setStyleSheet(QString("QPlainTextEdit { background: %1; color: white; border: none; border-radius: 8px; "
                                    "padding: 6px; }")
                                .arg(css(VaelGlassTokens::surface1)));
    // The draft keeps the whole box as one text, so half-typed lines and blank lines survive a
    // refresh unchanged. textChanged also fires for setPlainText in the refresher below, and
    // edit() ignores it then.
    connect(patterns, &QPlainTextEdit::textChanged, this, [this, patterns] {
        edit([&](PlanEditorDraftState& d) { d.customPatternsText = patterns->toPlainText().toStdString(); });
    });
    refreshers_.push_back([this, patterns] {
        const QString value = QString::fromStdString(draft_.customPatternsText);
        // Each keystroke runs edit(), then refresh(), and arrives here with equal texts. Without
        // the comparison setPlainText would send the cursor to the start and drop the undo history
        // while the user types.
        if (patterns->toPlainText() != value) patterns->setPlainText(value);
    });
    rows->addWidget(patterns);
    auto* retentionDivider = timetravel::divider(false);
    // The divider shares the condition of the steppers under it, so a mirror's card does not end
    // in a line with nothing below.
    showWhile(retentionDivider, vault);
    rows->addWidget(retentionDivider);
    auto* retention = retentionSteppers();
    showWhile(retention, vault);
    rows->addWidget(retention);
    return new VaelGlassCard(14, 14, content);
}

// Every count the pruning applies, each on a stepper: the last runs, then hourly to monthly.
QWidget* PlanEditorSheet::retentionSteppers() {
    // What stepper() needs for one retention count. The functions are plain pointers, so the
    // lambdas in the table must capture nothing.
    struct Rule {
        const char* name;
        Count count;
        StepperRange range;
        std::string (*label)(std::int64_t, VaelLanguage);
    };
    // The order of this table is the order on screen and, through the widget tree, the order of
    // Tab. A new rule needs just a line here, as the loop takes its bound from the table's size.
    const Rule rules[] = {
        {"keepLastStepper", [](PlanEditorDraftState& d) -> std::int64_t& { return d.plan.retention.keepLast; },
         PlanEditorRanges::keepLast, &keepLastLabel},
        {"keepHourlyStepper", [](PlanEditorDraftState& d) -> std::int64_t& { return d.plan.retention.keepHourly; },
         PlanEditorRanges::keepHourly, &keepHourlyLabel},
        {"keepDailyStepper", [](PlanEditorDraftState& d) -> std::int64_t& { return d.plan.retention.keepDaily; },
         PlanEditorRanges::keepDaily, &keepDailyLabel},
        {"keepWeeklyStepper", [](PlanEditorDraftState& d) -> std::int64_t& { return d.plan.retention.keepWeekly; },
         PlanEditorRanges::keepWeekly, &keepWeeklyLabel},
        {"keepMonthlyStepper", [](PlanEditorDraftState& d) -> std::int64_t& { return d.plan.retention.keepMonthly; },
         PlanEditorRanges::keepMonthly, &keepMonthlyLabel},
    };
    // Three to a row, so the labels keep their room at the sheet's narrowest.
    auto* grid = new QWidget;
    // The parent widget is given to the layout, so the steppers added below become children of
    // grid, and hiding grid hides them all together.
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(8);
    // Row is i / 3 and column is i % 3. The first three rules fill row 0; weekly, with i = 3,
    // lands at row 1, column 0, and monthly, with i = 4, at row 1, column 1.
    for (int i = 0; i < int(std::size(rules)); ++i) {
        const Rule& rule = rules[i];
        // The stepper's handlers copy the accessor, range and label pointer, so the local table
        // may end with this call.
        layout->addWidget(stepper(rule.name, rule.count, rule.range, rule.label), i / 3, i % 3);
    }
    // Equal stretch keeps the columns sharing the width evenly, even though the second row leaves
    // its last cell empty.
    for (int column = 0; column < 3; ++column) layout->setColumnStretch(column, 1);
    return grid;
}

// Collects the less common options in a group that opens and closes. Its rows go into the group's
// own content layout, and reveal() can open such a group when it has to show a control inside.
QWidget* PlanEditorSheet::guardsGroup() {
    auto* group = new PlanEditorDisclosure(text("Guards, Wi-Fi Rules & Pre/Post Hooks",
                                                "Korumalar, Wi-Fi Kuralları & Betikler"),
                                           "shield.lefthalf.filled.badge.checkmark", 12);
    group->setObjectName("guardsGroup");
    QVBoxLayout* rows = group->contentLayout();
    // The title is left empty because it quotes the delete limit, a value of the draft; the
    // refresher below supplies the text.
    auto* guard = toggle("ransomwareGuard", QString(), [](PlanEditorDraftState& d) -> bool& { return d.plan.ransomwareGuardEnabled; });
    // Stepping the limit below goes through edit(), which runs the refreshers, so this text
    // follows the new percentage at once.
    refreshers_.push_back([this, guard] {
        guard->setText(
            withoutMnemonic(QString::fromStdString(ransomwareGuardLabel(draft_.plan.ransomwareMaxDeletePercent, language_))));
    });
    rows->addWidget(guard);
    auto* maxDelete = stepper("maxDeleteStepper",
                              [](PlanEditorDraftState& d) -> std::int64_t& { return d.plan.ransomwareMaxDeletePercent; },
                              PlanEditorRanges::ransomwareMaxDeletePercent, &maxDeletePercentLabel);
    // Unticking the guard hides its limit but leaves the number in the draft, ready for when the
    // guard is ticked again.
    showWhile(maxDelete, [](const PlanEditorDraftState& d) { return d.plan.ransomwareGuardEnabled; });
    rows->addWidget(maxDelete);
    rows->addWidget(toggle("sqliteHotBackup",
                           text("Application-Aware Live SQLite WAL Hot-Backup (zero DB corruption)",
                                "Uygulama-Farkında Canlı SQLite WAL Sıcak Yedek (bozulmasız DB)"),
                           [](PlanEditorDraftState& d) -> bool& { return d.plan.sqliteHotBackupEnabled; }));
    rows->addWidget(toggle("extendedAttributes",
                           text("Preserve Extended Attributes (user.* xattrs: tags, comments, custom metadata)",
                                "Genişletilmiş Nitelikleri Koru (user.* xattr: etiketler, yorumlar, özel üst veri)"),
                           [](PlanEditorDraftState& d) -> bool& { return d.plan.preserveExtendedAttributes; }));
    // The flag behind this box is respectTimeMachineExclusions, although the text speaks of an
    // extended attribute.
    rows->addWidget(toggle("exclusionAttribute",
                           text("Skip items marked with the backup-exclusion extended attribute",
                                "Yedek dışı bırakma genişletilmiş niteliği taşıyan öğeleri atla"),
                           [](PlanEditorDraftState& d) -> bool& { return d.plan.respectTimeMachineExclusions; }));
    rows->addWidget(toggle("ignoreFiles", text("Honor per-folder .vaelbackupignore files", "Klasör içi .vaelbackupignore dosyalarına uy"),
                           [](PlanEditorDraftState& d) -> bool& { return d.plan.respectIgnoreFiles; }));
    rows->addWidget(toggle("gitIgnore", text("Also honor .gitignore files inside repos", "Projelerdeki .gitignore kurallarını da hariç tut"),
                           [](PlanEditorDraftState& d) -> bool& { return d.plan.respectGitIgnore; }));

    auto* wifiRow = new QHBoxLayout;
    // The names are edited as one comma-separated text that the draft holds beside the plan. The
    // field and the button next to it both change that text, so neither can show a stale list.
    auto* wifi = textField("trustedWiFi",
                           text("Trusted Wi-Fi SSIDs (comma-separated, blank = any)", "Güvenilir Wi-Fi Adları (virgülle, boş = tümü)"),
                           [](PlanEditorDraftState& d) -> std::string& { return d.allowedWiFiText; });
    wifiRow->addWidget(wifi, 1);
    auto* addWiFi = new VaelButton(text("Add Current Wi-Fi", "Mevcut Wi-Fi"), VaelGlassButtonStyle{false});
    addWiFi->setObjectName("addCurrentWiFiButton");
    connect(addWiFi, &QAbstractButton::clicked, this, [this] { addCurrentWiFi(); });
    wifiRow->addWidget(addWiFi);
    rows->addLayout(wifiRow);
    rows->addWidget(stepper("minimumBatteryStepper",
                            [](PlanEditorDraftState& d) -> std::int64_t& { return d.plan.minimumBatteryPercent; },
                            PlanEditorRanges::minimumBatteryPercent, &minimumBatteryLabel));
    // Both hook commands are stored as typed. The pre-hook's text does not affect the abort box
    // further down, which stays visible even with no command.
    rows->addWidget(textField("preHook", text("Pre-Backup Hook Command (e.g. pg_dump / script)", "Yedek Öncesi Betik (ör. pg_dump / komut)"),
                              [](PlanEditorDraftState& d) -> std::string& { return d.plan.preBackupHookCommand; },
                              FieldLook::monospaced));
    rows->addWidget(textField("postHook", text("Post-Backup Hook Command", "Yedek Sonrası Betik"),
                              [](PlanEditorDraftState& d) -> std::string& { return d.plan.postBackupHookCommand; },
                              FieldLook::monospaced));
    auto* abort = toggle("abortOnPreHookFailure",
                         text("Abort backup if Pre-Hook exits non-zero", "Yedek öncesi betik hata verirse yedeği iptal et"),
                         [](PlanEditorDraftState& d) -> bool& { return d.plan.abortOnPreHookFailure; });
    // toggle() sets no font size, so the smaller text is given here to the finished box.
    abort->setStyleSheet("font-size: 11px;");
    rows->addWidget(abort);
    auto* hookLimit = new QLabel(QString::fromStdString(hookTimeLimitNote(language_)));
    hookLimit->setObjectName("hookTimeLimitNote");
    hookLimit->setWordWrap(true);
    hookLimit->setStyleSheet(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
    rows->addWidget(hookLimit);
    return group;
}

// Adds the network in use to the text of trusted names. Without a lookup function in the desktop
// hooks the button does nothing.
void PlanEditorSheet::addCurrentWiFi() {
    if (!desktop_.currentWiFiSSID) return;
    const std::optional<std::string> network = desktop_.currentWiFiSSID();
    // An unknown network is passed on as an empty optional, and appendingWiFiName decides what the
    // text becomes. The field's keystrokes are already in the draft, so the name is added to what
    // was just typed, and the refresh inside edit() shows the result.
    edit([&](PlanEditorDraftState& d) { d.allowedWiFiText = appendingWiFiName(d.allowedWiFiText, network); });
}

}  // namespace vael
