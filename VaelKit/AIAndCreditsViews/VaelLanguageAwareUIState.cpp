/*
 * Moves each language change onto the main executor, where the counter is raised before the
 * handler runs, so the handler already reads the new number.
 */
#include "VaelKit/AIAndCreditsViews/VaelLanguageAwareUIState.hpp"

#include "VaelKit/Localization/VaelLanguage.hpp"

namespace vael {

VaelLanguageAwareUIState::VaelLanguageAwareUIState(std::shared_ptr<VaelMainExecutor> executor)
    : executor_(std::move(executor)), self_(std::make_shared<VaelLanguageAwareUIState*>(this)) {
    // The callbacks capture this weak pointer and not `this`, so a queued raise can tell that the
    // state is gone.
    std::weak_ptr<VaelLanguageAwareUIState*> weak = self_;
    std::shared_ptr<VaelMainExecutor> chosen = executor_;
    observer_ =
        NotificationCenter::defaultCenter().addObserver(vaelLanguageDidChange, [weak, chosen](const Notification&) {
            const std::shared_ptr<VaelMainExecutor> target = chosen ? chosen : VaelMainExecutor::main();
            target->post([weak] {
                // The state may have gone while the raise waited.
                if (auto self = weak.lock()) {
                    VaelLanguageAwareUIState* state = *self;
                    ++state->languageRevision_;
                    if (state->onRevision_) state->onRevision_();
                }
            });
        });
}

VaelLanguageAwareUIState::~VaelLanguageAwareUIState() {
    // Observation ends first so that no further raise is posted; dropping self_ then empties the
    // ones still queued.
    observer_.reset();
    self_.reset();
}

}  // namespace vael
