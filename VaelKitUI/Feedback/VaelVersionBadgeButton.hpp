#pragma once
// The version capsule as a button, with an optional feedback chip beside it. Pressing the capsule
// opens the version-and-logs view in a window-modal dialog over the button's window, at least
// 720 x 560, made afresh at each opening; its close button and Escape close it.

#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Versioning/VaelAppVersion.hpp"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

class QAbstractButton;
class QDialog;

namespace vael {

class VaelFeedbackButton;

// Whether the badge's dialog is showing.
class VaelVersionSheetState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isPresented() const { return isPresented_; }
    void setPresented(bool presented);

signals:
    void presentedChanged(bool presented);

private:
    bool isPresented_ = false;
};

class VaelVersionBadgeButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int sheetMinimumWidth = 720;
    static constexpr int sheetMinimumHeight = 560;

    // Without a logger, the process-wide logger of `appName`.
    VaelVersionBadgeButton(std::string appName, VaelAppVersion version, std::shared_ptr<VaelAppLogger> logger,
                           VaelProductPalette palette, VaelLanguage language, bool showBuild, bool showFeedbackButton,
                           QWidget* parent = nullptr);

    QAbstractButton* capsule() const { return capsule_; }
    // The feedback chip beside the capsule; null without one.
    VaelFeedbackButton* feedbackButton() const { return feedback_; }
    VaelLanguage language() const { return language_; }
    // The tooltips, the feedback address and the next sheet follow `language`; a sheet already
    // open keeps the language it opened in.
    void setLanguage(VaelLanguage language);
    const VaelVersionSheetState& sheetState() const { return *sheetState_; }
    // The dialog while it is showing.
    QDialog* sheet() const;
    const std::shared_ptr<VaelAppLogger>& logger() const { return logger_; }

private:
    void present();

    std::string appName_;
    VaelAppVersion version_;
    std::shared_ptr<VaelAppLogger> logger_;
    VaelProductPalette palette_;
    VaelLanguage language_;
    VaelVersionSheetState* sheetState_;
    QAbstractButton* capsule_;
    VaelFeedbackButton* feedback_ = nullptr;
    QPointer<QDialog> sheet_;
};

}  // namespace vael
