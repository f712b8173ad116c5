#include "VaelBackupCore/Engine/MacOSMetadataHelper.hpp"

#include "VaelKit/Core/TextICU.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace vael::MacOSMetadataHelper {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Platform-private attributes of the system the snapshots' format comes from; they are
// meaningless (or harmful) on another machine and never carried.
constexpr std::array<std::string_view, 9> skippedNames = {
    "com.apple.quarantine",      "com.apple.provenance",   "com.apple.macl",
    "com.apple.lastuseddate#PS", "com.apple.decmpfs",      "com.apple.ResourceFork",
    "com.apple.fs.symlink",      "com.apple.genstore.origdisplayname", "com.apple.security.private",
};

std::string base64Encode(const Bytes& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), int(bytes.size()));
    out.resize(std::size_t(std::max(written, 0)));
    return out;
}

bool isBase64Letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard alphabet with padding; white space or any other foreign character refuses the text.
std::optional<Bytes> base64DecodeStrict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::string_view body = text.substr(0, text.size() - padding);
    if (!std::all_of(body.begin(), body.end(), isBase64Letter)) return std::nullopt;
    if (text.empty()) return Bytes{};
    Bytes out(text.size() / 4 * 3);
    const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (written < 0 || std::size_t(written) < padding) return std::nullopt;
    out.resize(std::size_t(written) - padding);
    return out;
}

}  // namespace

bool isSkippedAttributeName(std::string_view name) {
    return std::find(skippedNames.begin(), skippedNames.end(), name) != skippedNames.end();
}

bool hasTimeMachineExcludeTag(const std::filesystem::path& item, const platform::ExtendedAttributes& attributes) {
    return attributes.valueSize(item, timeMachineExcludeXattr).has_value();
}

bool setTimeMachineExcludeTag(const std::filesystem::path& item, const platform::ExtendedAttributes& attributes) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(timeMachineExcludeValue.data());
    return attributes.setValue(item, timeMachineExcludeXattr, {bytes, timeMachineExcludeValue.size()});
}

std::optional<AttributeMap> captureExtendedAttributes(const std::filesystem::path& item,
                                                      const platform::ExtendedAttributes& attributes) {
    const auto listSize = attributes.nameListSize(item);
    if (!listSize || *listSize == 0 || *listSize > maxNameListBytes) return std::nullopt;
    const auto names = attributes.names(item);
    if (!names || names->empty()) return std::nullopt;

    AttributeMap captured;
    std::size_t total = 0;
    for (const auto& name : *names) {
        if (!text::isValidUtf8(name) || isSkippedAttributeName(name)) continue;
        const auto size = attributes.valueSize(item, name);
        if (!size || *size > maxValueBytes) continue;
        // The stop test uses the reported size, the running total the bytes actually read.
        if (total + *size > maxTotalValueBytes) break;
        if (*size == 0) {
            captured[name] = "";
            continue;
        }
        auto value = attributes.value(item, name, *size);
        if (!value) continue;
        if (value->size() > *size) value->resize(*size);
        total += value->size();
        captured[name] = base64Encode(*value);
    }
    if (captured.empty()) return std::nullopt;
    return captured;
}

int restoreExtendedAttributes(const std::optional<AttributeMap>& map, const std::filesystem::path& item,
                              const platform::ExtendedAttributes& attributes) {
    if (!map || map->empty()) return 0;
    int set = 0;
    for (const auto& [name, encoded] : *map) {
        if (isSkippedAttributeName(name)) continue;
        const auto value = base64DecodeStrict(encoded);
        if (!value) continue;
        if (attributes.setValue(item, name, *value)) ++set;
    }
    return set;
}

}  // namespace vael::MacOSMetadataHelper
