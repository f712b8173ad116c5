#pragma once
// Extended attributes of a file-system item in the user namespace, the only one a backup carries.
// Names at this interface carry no namespace: the layer reads "user.<name>" and writes
// "user.<name>", so a name taken from outside (a manifest) can never reach the security, trusted
// or ACL attributes. Symbolic links are never followed; Linux allows no user attributes on a
// link, so a link lists none and refuses every write.
//
// Tests replace the system layer to reach sizes a real file system refuses.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vael::platform {

class ExtendedAttributes {
public:
    virtual ~ExtendedAttributes() = default;

    // Size in bytes of the item's whole attribute-name list (every namespace, NUL-separated), as
    // the system reports it; nullopt when the item cannot be queried.
    virtual std::optional<std::size_t> nameListSize(const std::filesystem::path& item) const = 0;
    // The item's user-namespace names without the "user." prefix, in listing order; nullopt when
    // the list cannot be read.
    virtual std::optional<std::vector<std::string>> names(const std::filesystem::path& item) const = 0;
    // Size of one value; nullopt when the attribute is absent or the item cannot be queried.
    virtual std::optional<std::size_t> valueSize(const std::filesystem::path& item, std::string_view name) const = 0;
    // The value, read into at most `capacity` bytes; nullopt when it is absent, unreadable or larger.
    virtual std::optional<std::vector<std::uint8_t>> value(const std::filesystem::path& item, std::string_view name,
                                                           std::size_t capacity) const = 0;
    // Creates or replaces the value; false when the system refuses it. An empty name, or one
    // holding a NUL byte, is refused here.
    virtual bool setValue(const std::filesystem::path& item, std::string_view name,
                          std::span<const std::uint8_t> value) const = 0;

    static const ExtendedAttributes& system();
};

}  // namespace vael::platform
