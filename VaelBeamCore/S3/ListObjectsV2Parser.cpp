#include "VaelBeamCore/S3/ListObjectsV2Parser.hpp"

#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/IsoDate.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace vael {

namespace {

std::string trimmed(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::int64_t decimalOrZero(const std::string& text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return (ec == std::errc() && end == text.data() + text.size() && !text.empty()) ? value : 0;
}

std::string relativeTo(const std::string& key, const std::string& prefix) {
    return key.starts_with(prefix) ? key.substr(prefix.size()) : key;
}

// Receives the document as a stream of element starts, character data and element ends, the
// way a listing arrives, so that stray elements outside Contents or CommonPrefixes are ignored.
class ListingEvents {
public:
    explicit ListingEvents(std::string currentPrefix) : currentPrefix_(std::move(currentPrefix)) {}

    void start(std::string_view name) {
        buffer_.clear();
        if (name == "Contents") {
            inContents_ = true;
            key_.clear();
            size_ = 0;
            lastModified_.clear();
            eTag_.clear();
        } else if (name == "CommonPrefixes") {
            inCommonPrefixes_ = true;
            key_.clear();
        }
    }

    void characters(std::string_view text) { buffer_ += text; }

    void end(std::string_view name) {
        const std::string text = trimmed(buffer_);
        if (inContents_) {
            if (name == "Key") key_ = text;
            else if (name == "Size") size_ = decimalOrZero(text);
            else if (name == "LastModified") lastModified_ = text;
            else if (name == "ETag") eTag_ = trimmedQuotes(text);
            else if (name == "Contents") {
                inContents_ = false;
                addFile();
            }
        } else if (inCommonPrefixes_) {
            if (name == "Prefix") key_ = text;
            else if (name == "CommonPrefixes") {
                inCommonPrefixes_ = false;
                addDirectory();
            }
        } else if (name == "IsTruncated") {
            page_.isTruncated = text::asciiLowercased(text) == "true";
        } else if (name == "NextContinuationToken") {
            page_.nextContinuationToken = text.empty() ? std::nullopt : std::optional<std::string>(text);
        }
        buffer_.clear();
    }

    ListObjectsV2Page finish() && { return std::move(page_); }

private:
    static std::string trimmedQuotes(std::string text) {
        const auto first = text.find_first_not_of('"');
        if (first == std::string::npos) return "";
        const auto last = text.find_last_not_of('"');
        return text.substr(first, last - first + 1);
    }

    void addFile() {
        if (key_.empty() || key_ == currentPrefix_) return;
        const std::string relative = relativeTo(key_, currentPrefix_);
        if (relative.empty() || relative.back() == '/') return;
        std::optional<Date> modified = IsoDate::parseFractional(lastModified_);
        if (!modified) modified = IsoDate::parseSeconds(lastModified_);
        page_.entries.push_back(BeamFileEntry{relative, "/" + key_, false, size_, modified, std::nullopt,
                                              eTag_.empty() ? std::nullopt : std::optional<std::string>(eTag_)});
    }

    void addDirectory() {
        if (key_.empty() || key_ == currentPrefix_) return;
        std::string relative = relativeTo(key_, currentPrefix_);
        if (!relative.empty() && relative.back() == '/') relative.pop_back();
        if (relative.empty()) return;
        page_.entries.push_back(BeamFileEntry{relative, "/" + key_, true, 0, std::nullopt, std::nullopt, std::nullopt});
    }

    std::string currentPrefix_;
    ListObjectsV2Page page_;
    bool inContents_ = false;
    bool inCommonPrefixes_ = false;
    std::string buffer_;
    std::string key_;
    std::int64_t size_ = 0;
    std::string lastModified_;
    std::string eTag_;
};

// Walks the tree in document order without recursion: the nesting depth is the sender's to
// choose, and a recursive walk would let a deep enough document exhaust the stack.
void replay(const pugi::xml_node& root, ListingEvents& events) {
    pugi::xml_node node = root.first_child();
    while (node) {
        const bool isElement = node.type() == pugi::node_element;
        if (isElement) {
            events.start(node.name());
            if (node.first_child()) {
                node = node.first_child();
                continue;
            }
        } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            events.characters(node.value());
        }
        // Leaving `node`: close it if it is an element, then every ancestor whose last child it
        // was, until a next sibling turns up or the walk is back at the root.
        if (isElement) events.end(node.name());
        while (!node.next_sibling()) {
            node = node.parent();
            if (!node || node == root) return;
            events.end(node.name());
        }
        node = node.next_sibling();
    }
}

}  // namespace

ListObjectsV2Page parseListObjectsV2PageXML(ByteView body, const std::string& currentPrefix) {
    pugi::xml_document document;
    // The default options expand only the predefined and numeric entities and never read a DTD,
    // so a listing cannot pull in outside content.
    const pugi::xml_parse_result result =
        document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result) throw BeamError::xmlParseFailed();

    ListingEvents events(currentPrefix);
    replay(document, events);
    ListObjectsV2Page page = std::move(events).finish();
    sortBeamEntries(page.entries);
    return page;
}

std::vector<BeamFileEntry> parseListObjectsV2XML(ByteView body, const std::string& currentPrefix) {
    return parseListObjectsV2PageXML(body, currentPrefix).entries;
}

}  // namespace vael
