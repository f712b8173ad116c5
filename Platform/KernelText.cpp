/*
 * Turns small kernel files into strings: a whole file, a one-value attribute without its trailing
 * blanks, or a path field with its octal escapes undone. Only readKernelText touches the disk;
 * readKernelValue builds on it and turns its failure into an empty string, so an unreadable
 * attribute looks like an empty one.
 */
#include "Platform/KernelText.hpp"

#include "Platform/FileSystem.hpp"

#include <fcntl.h>

namespace vael::platform {

std::optional<std::string> readKernelText(const std::filesystem::path& file, std::size_t limit) {
    // Kernel files report no size, so the length is only known once read to the end.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    try {
        const auto bytes = readAll(fd.get(), limit);
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::string readKernelValue(const std::filesystem::path& file) {
    std::string text = readKernelText(file, 4096).value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

std::string unescapeKernelField(std::string_view field) {
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The bound keeps all three digits inside the field; a backslash without three octal
        // digits after it is copied unchanged.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
            text.push_back(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

}  // namespace vael::platform
