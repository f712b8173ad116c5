#pragma once
// A ready-made button that opens the maker's web feedback form in the default browser, prefilled
// for an application, its version, a kind and a language. Two looks: a small icon chip and a
// labelled glass pill. It sends nothing itself and keeps no state.

#include "VaelKit/Feedback/VaelFeedbackRecords.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Versioning/VaelAppVersion.hpp"

#include <QWidget>

#include <optional>
#include <string>

class QAbstractButton;

namespace vael {

enum class VaelFeedbackButtonStyle { compactIcon, labeledPill };

class VaelFeedbackButton : public QWidget {
    Q_OBJECT
public:
    VaelFeedbackButton(std::string appName, VaelAppVersion version, VaelFeedbackKind kind, VaelLanguage language,
                       VaelFeedbackButtonStyle style, std::optional<std::string> baseURL, QWidget* parent = nullptr);

    VaelFeedbackButtonStyle buttonStyle() const { return style_; }
    // The clickable part: the chip or the pill.
    QAbstractButton* button() const { return button_; }
    VaelLanguage language() const { return language_; }
    // The tooltip, the pill's title and the form's language from now on.
    void setLanguage(VaelLanguage language);

    static QString tooltipText(VaelLanguage language);
    static QString pillTitle(VaelLanguage language);

private:
    void open() const;

    std::string appName_;
    VaelAppVersion version_;
    VaelFeedbackKind kind_;
    VaelLanguage language_;
    VaelFeedbackButtonStyle style_;
    std::optional<std::string> baseURL_;
    QAbstractButton* button_;
};

}  // namespace vael
