/*
 * Lowercases text with a plain byte loop when it is all ASCII, and through text::lowercased
 * otherwise.
 */
#include "VaelBackupCore/History/HistoryFold.hpp"

#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>

namespace vael::history {

std::string lowercased(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Lookup before "::" ignores the parameter of the same name and finds the namespace.
    if (!ascii) return text::lowercased(text);
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace vael::history
