#pragma once
// One page of a ListObjectsV2 delimiter listing, turned into entries named relative to the
// listed prefix. A pure function of the response bytes: it sends nothing and keeps nothing.

#include "VaelBeamCore/Records/BeamFileEntry.hpp"
#include "VaelKit/Core/Bytes.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vael {

struct ListObjectsV2Page {
    std::vector<BeamFileEntry> entries;  // folders first, then localized standard order
    bool isTruncated = false;
    std::optional<std::string> nextContinuationToken;  // absent when missing or empty

    bool operator==(const ListObjectsV2Page&) const = default;
};

// `currentPrefix` is the listed prefix: empty (the bucket root) or ending with "/".
// A body that is not well-formed XML throws BeamError::xmlParseFailed; a well-formed document of
// another shape (an error document) gives an empty page that is not truncated.
ListObjectsV2Page parseListObjectsV2PageXML(ByteView body, const std::string& currentPrefix);
std::vector<BeamFileEntry> parseListObjectsV2XML(ByteView body, const std::string& currentPrefix);

}  // namespace vael
