#pragma once
// The version-history sheet of one file: its distinct revisions, newest first, each restorable,
// and a line diff of two of them chosen with the Older and Newer pickers. It reaches nothing
// itself: the revisions arrive in its payload and every action leaves through a callback.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupApp/Studio/TimeTravelState.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace vael {

class TimeTravelRowList;
class VaelButton;

class FileVersionHistorySheet : public QDialog {
    Q_OBJECT
public:
    // Loads the diff of two revisions, the older first, and answers once through one of the two.
    using LoadDiff = std::function<void(const FileVersionEntry& older, const FileVersionEntry& newer,
                                        std::function<void(std::vector<TextDiffLine>)> succeeded,
                                        std::function<void(std::string description)> failed)>;

    FileVersionHistorySheet(VersionHistorySheetPayload payload, VaelLanguage language, LoadDiff onLoadDiff,
                            std::function<void(const FileVersionEntry&)> onRestoreRevision,
                            std::function<void()> onClose, QWidget* parent = nullptr);
    ~FileVersionHistorySheet() override;

    const FileVersionTimelineUIState& uiState() const { return ui_; }
    // Runs the comparison of the chosen revisions (the Compare button).
    void triggerDiffLoad();

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    const std::vector<QWidget*>& cards() const { return cards_; }
    const std::vector<VaelButton*>& restoreButtons() const { return restoreButtons_; }
    QStackedWidget* diffStates() const { return diffStates_; }
    QComboBox* olderPicker() const { return olderPicker_; }
    QComboBox* newerPicker() const { return newerPicker_; }
    VaelButton* compareButton() const { return compare_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* noteLabel() const { return note_; }
    TimeTravelRowList* diffList() const { return diffList_; }
    // The widest line, measured when the lines arrived.
    int diffWidth() const { return diffWidth_; }

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void startRequest(std::optional<FileVersionTimelineUIState::DiffRequest> request);

    VersionHistorySheetPayload payload_;
    VaelLanguage language_;
    LoadDiff onLoadDiff_;
    std::function<void(const FileVersionEntry&)> onRestoreRevision_;
    std::function<void()> onClose_;
    FileVersionTimelineUIState ui_;
    bool appeared_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QLabel* title_;
    QLabel* subtitle_;
    std::vector<QWidget*> cards_;
    std::vector<VaelButton*> restoreButtons_;
    QStackedWidget* diffStates_;
    QLabel* note_;
    QComboBox* olderPicker_ = nullptr;
    QComboBox* newerPicker_ = nullptr;
    VaelButton* compare_ = nullptr;
    QLabel* error_;
    TimeTravelRowList* diffList_;
    std::vector<TextDiffLine> shownLines_;
    int diffWidth_ = 0;
};

}  // namespace vael
