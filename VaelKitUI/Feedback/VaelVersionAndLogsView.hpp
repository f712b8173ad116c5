#pragma once
// One screen with an application's version and build, the release history that ships with it and
// the newest entries of its own log, with a level filter and actions to refresh, copy, reveal and
// clear that log. Embedded in a host screen it draws no background; given a close action (as the
// content of a window) it draws the ground and a title row whose close button Escape presses.
//
// The lists change only when the view comes on screen, on a filter change, a refresh or a clear:
// lines logged meanwhile show after one of them.

#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Release/VaelReleaseLogRecord.hpp"
#include "VaelKit/Versioning/VaelAppVersion.hpp"

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace vael {

class VaelButton;
namespace feedbackui {
class LogEntryList;
}

// The screen's state; it lives as long as the view.
class VaelVersionLogsViewState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    VaelLogLevel selectedMinLevel() const { return selectedMinLevel_; }
    const std::vector<VaelLogEntry>& entries() const { return entries_; }
    const std::vector<VaelReleaseLogRecord>& releases() const { return releases_; }
    // True from the first copy on: the copy button then reads "Copied" for good.
    bool copiedToast() const { return copiedToast_; }

    void setSelectedMinLevel(VaelLogLevel level);
    void setEntries(std::vector<VaelLogEntry> entries);
    void setReleases(std::vector<VaelReleaseLogRecord> releases);
    void setCopiedToast(bool copied);

signals:
    void changed();

private:
    VaelLogLevel selectedMinLevel_ = VaelLogLevel::debug;
    std::vector<VaelLogEntry> entries_;
    std::vector<VaelReleaseLogRecord> releases_;
    bool copiedToast_ = false;
};

class VaelVersionAndLogsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int listedEntries = 120;
    static constexpr int copiedEntries = 250;

    VaelVersionAndLogsView(std::string appName, VaelAppVersion version, std::shared_ptr<VaelAppLogger> logger,
                           VaelProductPalette palette, VaelLanguage language,
                           std::vector<VaelReleaseLogRecord> fallbackReleases,
                           std::function<void()> onClose = nullptr, QWidget* parent = nullptr);

    const VaelVersionLogsViewState& state() const { return *state_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* titleRow();
    QWidget* versionSummaryCard();
    QWidget* releaseHistoryCard();
    QWidget* runtimeLogsCard();
    QWidget* infoChip(const QString& title, const QString& value);
    QWidget* levelFilter();
    QWidget* releaseBlock(const VaelReleaseLogRecord& record);

    void reloadAll();
    void reloadEntries();
    void selectLevel(VaelLogLevel level);
    void copyLog();
    void clearLog();
    void showReleases();
    void showEntries();
    QString text(const char* en, const char* tr) const;

    std::string appName_;
    VaelAppVersion version_;
    std::shared_ptr<VaelAppLogger> logger_;
    VaelProductPalette palette_;
    VaelLanguage language_;
    std::vector<VaelReleaseLogRecord> fallbackReleases_;
    std::function<void()> onClose_;
    VaelVersionLogsViewState* state_;

    QVBoxLayout* releaseColumn_ = nullptr;
    QLabel* emptyEntries_ = nullptr;
    feedbackui::LogEntryList* entryList_ = nullptr;
    VaelButton* copyButton_ = nullptr;
    std::vector<std::pair<VaelLogLevel, VaelButton*>> levelButtons_;
};

}  // namespace vael
