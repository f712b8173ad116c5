/*
 * Each setter stores its value first and emits changed() afterwards, so a slot reading back
 * through the getters sees the new value. No setter compares with what was there: an equal value,
 * an unknown screenshot id or clearing an empty list is announced as well. A directly connected
 * slot that calls a setter unconditionally would therefore recurse without end.
 */
#include "VaelKitUI/Feedback/VaelFeedbackSheetState.hpp"

#include <algorithm>

namespace vael {

void VaelFeedbackSheetState::setKind(VaelFeedbackKind kind) {
    kind_ = kind;
    emit changed();
}

void VaelFeedbackSheetState::setEmail(std::string email) {
    email_ = std::move(email);
    emit changed();
}

void VaelFeedbackSheetState::setSenderName(std::string senderName) {
    senderName_ = std::move(senderName);
    emit changed();
}

void VaelFeedbackSheetState::setSubject(std::string subject) {
    subject_ = std::move(subject);
    emit changed();
}

void VaelFeedbackSheetState::setMessage(std::string message) {
    message_ = std::move(message);
    emit changed();
}

void VaelFeedbackSheetState::appendScreenshot(VaelFeedbackScreenshot screenshot) {
    screenshots_.push_back(std::move(screenshot));
    emit changed();
}

void VaelFeedbackSheetState::removeScreenshot(const Uuid& id) {
    // Matches by id alone and keeps the rest in order; an unknown id removes nothing.
    std::erase_if(screenshots_, [&](const VaelFeedbackScreenshot& s) { return s.id == id; });
    emit changed();
}

void VaelFeedbackSheetState::clearScreenshots() {
    screenshots_.clear();
    emit changed();
}

void VaelFeedbackSheetState::setSubmitting(bool submitting) {
    isSubmitting_ = submitting;
    emit changed();
}

void VaelFeedbackSheetState::setErrorMessage(std::optional<std::string> message) {
    errorMessage_ = std::move(message);
    emit changed();
}

void VaelFeedbackSheetState::setStatusHint(std::optional<std::string> hint) {
    statusHint_ = std::move(hint);
    emit changed();
}

void VaelFeedbackSheetState::setReceipt(std::optional<VaelFeedbackReceipt> receipt) {
    receipt_ = std::move(receipt);
    emit changed();
}

}  // namespace vael
