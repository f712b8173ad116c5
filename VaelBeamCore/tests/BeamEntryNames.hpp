#pragma once
// The names of listed entries, in listing order: the form most listing assertions compare.

#include "VaelBeamCore/Records/BeamFileEntry.hpp"

#include <string>
#include <vector>

namespace vael::test {

inline std::vector<std::string> entryNames(const std::vector<BeamFileEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

}  // namespace vael::test
