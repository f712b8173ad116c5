#pragma once
// The base of the credits and model views' states: a counter raised by one each time the
// interface language changes, so a view that reads it redraws in the new language unasked.
// The raise runs in a later turn of the main executor, after the change's own event; a state
// released meanwhile is left alone.

#include "VaelKit/Concurrency/VaelMainExecutor.hpp"
#include "VaelKit/Core/NotificationCenter.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace vael {

class VaelLanguageAwareUIState {
public:
    // `executor` null: the process's main executor at each change.
    explicit VaelLanguageAwareUIState(std::shared_ptr<VaelMainExecutor> executor = nullptr);
    virtual ~VaelLanguageAwareUIState();
    VaelLanguageAwareUIState(const VaelLanguageAwareUIState&) = delete;
    VaelLanguageAwareUIState& operator=(const VaelLanguageAwareUIState&) = delete;

    std::int64_t languageRevision() const { return languageRevision_; }
    // Called after every raise, on the executor's thread.
    void setOnLanguageRevision(std::function<void()> handler) { onRevision_ = std::move(handler); }

private:
    std::shared_ptr<VaelMainExecutor> executor_;
    std::shared_ptr<VaelLanguageAwareUIState*> self_;
    std::int64_t languageRevision_ = 0;
    std::function<void()> onRevision_;
    NotificationCenter::Observation observer_;
};

}  // namespace vael
