// The line diff compares the texts of two stored revisions, whatever bytes those files hold.
// Any pair must give a diff that never crashes and keeps its invariants: ids count from 0, each
// side's line numbers run 1, 2, ... without gaps, and no number exceeds the line limit.
#include "VaelBackupCore/History/FileVersionTimelineEngine.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first zero byte, when there is one, separates the older text from the newer.
    const auto cut = input.find('\0');
    const std::string_view older = cut == std::string_view::npos ? input : input.substr(0, cut);
    const std::string_view newer = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    const auto diff = vael::FileVersionTimelineEngine::computeLineDiff(older, newer);
    std::int64_t nextOld = 1;
    std::int64_t nextNew = 1;
    for (std::size_t i = 0; i < diff.size(); ++i) {
        const auto& line = diff[i];
        if (line.id != static_cast<std::int64_t>(i)) std::abort();
        if (line.oldLineNumber && *line.oldLineNumber != nextOld++) std::abort();
        if (line.newLineNumber && *line.newLineNumber != nextNew++) std::abort();
        if (!line.oldLineNumber && !line.newLineNumber) std::abort();
    }
    const auto limit = static_cast<std::int64_t>(vael::FileVersionTimelineEngine::maximumDiffLines);
    if (nextOld - 1 > limit || nextNew - 1 > limit) std::abort();
    return 0;
}
