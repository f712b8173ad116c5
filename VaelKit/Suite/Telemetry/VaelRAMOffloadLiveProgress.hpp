#pragma once
// How a smart memory offload of the memory application goes: its step, its fraction, the phase's
// titles and detail, bytes allocated against the target, the applications frozen and the memory
// pressure. It travels inside the memory application's status record.

#include "VaelKit/Core/IsoDate.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

struct VaelRAMOffloadLiveProgress {
    Date timestamp{};
    bool isRunning = false;
    // The final summary of a finished offload.
    bool isCompletedSummary = false;
    // Counted from 1.
    std::int64_t stepIndex = 0;
    std::int64_t totalSteps = 1;
    // 0 to 1 as built; a decoded record holds whatever its file holds.
    double fractionCompleted = 0;
    std::string phaseTitleEN{};
    std::string phaseTitleTR{};
    std::string detailEN{};
    std::string detailTR{};
    std::int64_t allocatedBytes = 0;
    std::int64_t targetBytes = 0;
    std::vector<std::string> frozenAppNames{};
    // "critical" and "warning" are the words readers know.
    std::string livePressure{};

    // The fields as given, with `totalSteps` at least 1 and `fractionCompleted` within 0 to 1
    // (not a number gives 0).
    static VaelRAMOffloadLiveProgress make(VaelRAMOffloadLiveProgress fields);

    bool operator==(const VaelRAMOffloadLiveProgress&) const = default;

    // Every key written; nullopt when a number is not finite or a text is not UTF-8.
    std::optional<std::string> encode() const;
    // Needs all fourteen keys; applies no clamp. Throws JsonDecodeError.
    static VaelRAMOffloadLiveProgress decode(std::string_view json);
};

}  // namespace vael
