#include "VaelKit/Core/AsciiText.hpp"

namespace vael::text {

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

}  // namespace vael::text
