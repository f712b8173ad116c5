#pragma once
// What one feedback sheet shows and edits: the note being written, its attachments, whether it is
// being sent, the error banner, the hint under the screenshots and the receipt of the last
// accepted note. It belongs to one sheet, lives on the GUI thread, and announces every change.
// Nothing here is trimmed or checked: the service checks a note when it is sent.

#include "VaelKit/Feedback/VaelFeedbackRecords.hpp"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace vael {

class VaelFeedbackSheetState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    VaelFeedbackKind kind() const { return kind_; }
    const std::string& email() const { return email_; }
    const std::string& senderName() const { return senderName_; }
    const std::string& subject() const { return subject_; }
    const std::string& message() const { return message_; }
    const std::vector<VaelFeedbackScreenshot>& screenshots() const { return screenshots_; }
    bool isSubmitting() const { return isSubmitting_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const std::optional<std::string>& statusHint() const { return statusHint_; }
    // While present, the sheet shows the receipt in place of the composer.
    const std::optional<VaelFeedbackReceipt>& receipt() const { return receipt_; }

    void setKind(VaelFeedbackKind kind);
    void setEmail(std::string email);
    void setSenderName(std::string senderName);
    void setSubject(std::string subject);
    void setMessage(std::string message);
    void appendScreenshot(VaelFeedbackScreenshot screenshot);
    void removeScreenshot(const Uuid& id);
    void clearScreenshots();
    void setSubmitting(bool submitting);
    void setErrorMessage(std::optional<std::string> message);
    void setStatusHint(std::optional<std::string> hint);
    void setReceipt(std::optional<VaelFeedbackReceipt> receipt);

signals:
    void changed();

private:
    VaelFeedbackKind kind_ = VaelFeedbackKind::feature;
    std::string email_;
    std::string senderName_;
    std::string subject_;
    std::string message_;
    std::vector<VaelFeedbackScreenshot> screenshots_;
    bool isSubmitting_ = false;
    std::optional<std::string> errorMessage_;
    std::optional<std::string> statusHint_;
    std::optional<VaelFeedbackReceipt> receipt_;
};

}  // namespace vael
