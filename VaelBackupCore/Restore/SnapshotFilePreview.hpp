#pragma once
// What the snapshot file preview shows of one file: text, an image, a hex summary of a binary
// file, or the note that the file is too large to rebuild in memory.

#include "VaelKit/Core/Bytes.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace vael {

struct SnapshotFilePreview {
    struct Text {
        std::string content;
        std::int64_t lineCount = 1;
        bool truncated = false;
        bool operator==(const Text&) const = default;
    };
    struct Image {
        Bytes data;
        std::string fileExtension;  // lower case
        bool operator==(const Image&) const = default;
    };
    struct BinarySummary {
        std::string hexPreview;  // the first 256 bytes, "%02X" joined by single spaces
        std::int64_t totalBytes = 0;
        bool operator==(const BinarySummary&) const = default;
    };
    struct TooLarge {
        std::int64_t totalBytes = 0;
        std::int64_t maxPreviewBytes = 0;
        bool operator==(const TooLarge&) const = default;
    };

    std::variant<Text, Image, BinarySummary, TooLarge> value;

    static constexpr std::size_t nulScanBytes = 4096;
    static constexpr std::size_t textDecodeBytes = 262'144;
    static constexpr std::size_t hexPreviewBytes = 256;

    bool operator==(const SnapshotFilePreview&) const = default;
};

}  // namespace vael
