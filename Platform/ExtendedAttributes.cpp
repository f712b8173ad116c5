/*
 * Reads and writes extended attributes of the user namespace with the l* system calls, which act
 * on a link itself. Callers pass bare names; userName() adds the prefix on the way in, and names()
 * filters by it and strips it on the way out. The object has no state, so one shared instance
 * serves all callers.
 */
#include "Platform/ExtendedAttributes.hpp"

#include <sys/types.h>
#include <sys/xattr.h>


namespace vael::platform {
namespace {

constexpr std::string_view userPrefix = "user.";

// A NUL is refused because the system call would stop reading there: "a\0b" would silently address
// "user.a".
std::optional<std::string> userName(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(userPrefix) + std::string(name);
}

class LinuxExtendedAttributes final : public ExtendedAttributes {
public:
    std::optional<std::size_t> nameListSize(const std::filesystem::path& item) const override {
        // A zero size asks for the length the list needs without copying it.
        const ssize_t size = ::llistxattr(item.c_str(), nullptr, 0);
        if (size < 0) return std::nullopt;
        return std::size_t(size);
    }

    std::optional<std::vector<std::string>> names(const std::filesystem::path& item) const override {
        const ssize_t size = ::llistxattr(item.c_str(), nullptr, 0);
        if (size < 0) return std::nullopt;
        std::string list(std::size_t(size), '\0');
        // An empty list skips the second call, which with size 0 would again return a length
        // instead of data. If the list grew in between, the call fails and the result is nullopt;
        // if it shrank, the resize below cuts the rest.
        const ssize_t read = size == 0 ? 0 : ::llistxattr(item.c_str(), list.data(), list.size());
        if (read < 0) return std::nullopt;
        list.resize(std::size_t(read));

        std::vector<std::string> out;
        std::size_t start = 0;
        // For "user.a\0security.b\0" the first round takes bytes 0 to 5 and yields "a"; the next
        // starts at 7 and skips the name for its prefix.
        while (start < list.size()) {
            std::size_t end = list.find('\0', start);
            if (end == std::string::npos) end = list.size();
            const std::string_view name(list.data() + start, end - start);
            if (name.starts_with(userPrefix) && name.size() > userPrefix.size())
                out.emplace_back(name.substr(userPrefix.size()));
            start = end + 1;
        }
        return out;
    }

    std::optional<std::size_t> valueSize(const std::filesystem::path& item, std::string_view name) const override {
        const auto full = userName(name);
        if (!full) return std::nullopt;
        const ssize_t size = ::lgetxattr(item.c_str(), full->c_str(), nullptr, 0);
        if (size < 0) return std::nullopt;
        return std::size_t(size);
    }

    std::optional<std::vector<std::uint8_t>> value(const std::filesystem::path& item, std::string_view name,
                                                   std::size_t capacity) const override {
        const auto full = userName(name);
        if (!full) return std::nullopt;
        // With size 0 lgetxattr would return the value's length and not check it against the
        // buffer, so an empty capacity is settled here: an empty value succeeds, a longer one is
        // refused.
        if (capacity == 0) {
            const auto size = valueSize(item, name);
            if (size != std::size_t{0}) return std::nullopt;
            return std::vector<std::uint8_t>{};
        }
        std::vector<std::uint8_t> buffer(capacity, 0);
        // A value larger than the buffer fails with ERANGE and is not cut short.
        const ssize_t read = ::lgetxattr(item.c_str(), full->c_str(), buffer.data(), buffer.size());
        if (read < 0) return std::nullopt;
        buffer.resize(std::size_t(read));
        return buffer;
    }

    bool setValue(const std::filesystem::path& item, std::string_view name,
                  std::span<const std::uint8_t> value) const override {
        const auto full = userName(name);
        if (!full) return false;
        return ::lsetxattr(item.c_str(), full->c_str(), value.data(), value.size(), 0) == 0;
    }
};

}  // namespace

const ExtendedAttributes& ExtendedAttributes::system() {
    static const LinuxExtendedAttributes attributes;
    return attributes;
}

}  // namespace vael::platform
