#pragma once
// The settings tab: preferences (full disk access, language, the four toggles, the close
// policy, the free-space floor), the companion program's commands and the sibling programs, and
// the version-and-logs view. Every change goes through the view model's updateSettings; the view
// keeps no state of its own.

#include "VaelBackupApp/Studio/PopoverAndSettingsViewState.hpp"
#include "VaelBackupApp/Studio/StudioObservable.hpp"

#include <QScrollArea>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class QVBoxLayout;

namespace vael {

class BackupStudioViewModel;
class VaelButton;
class VaelLanguagePicker;

class SettingsAndLogsView : public QScrollArea {
    Q_OBJECT
public:
    explicit SettingsAndLogsView(BackupStudioViewModel& viewModel, QWidget* parent = nullptr);
    ~SettingsAndLogsView() override;

    QCheckBox* launchAtLoginToggle() const { return launchAtLogin_; }
    QCheckBox* menuBarOnlyToggle() const { return menuBarOnly_; }
    QCheckBox* hideDockIconToggle() const { return hideDockIcon_; }
    QCheckBox* notificationsToggle() const { return notifications_; }
    QComboBox* closePolicyPicker() const { return closePolicy_; }
    QSpinBox* freeSpaceStepper() const { return freeSpace_; }
    QLabel* fullDiskAccessLabel() const { return fullDiskAccess_; }
    QLabel* commandSummary() const { return commandSummary_; }
    VaelLanguagePicker* languagePicker() const { return languagePicker_; }
    const std::vector<VaelButton*>& suiteButtons() const { return suiteButtons_; }
    void refresh();

private:
    void rebuildVersionView();

    BackupStudioViewModel& viewModel_;
    StudioObservation observation_;
    VaelLanguage shownLanguage_;
    bool refreshing_ = false;
    QVBoxLayout* stack_;
    QLabel* preferencesTitle_;
    QLabel* fullDiskAccess_;
    QLabel* fullDiskAccessIcon_;
    QLabel* languageTitle_;
    VaelLanguagePicker* languagePicker_;
    QCheckBox* launchAtLogin_;
    QCheckBox* menuBarOnly_;
    QCheckBox* hideDockIcon_;
    QCheckBox* notifications_;
    QLabel* closePolicyTitle_;
    QComboBox* closePolicy_;
    QLabel* freeSpaceTitle_;
    QSpinBox* freeSpace_;
    QLabel* companionTitle_;
    QLabel* commandSummary_;
    std::vector<VaelButton*> suiteButtons_;
    QWidget* versionView_ = nullptr;
};

}  // namespace vael
