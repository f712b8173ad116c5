#pragma once
// RFC 4122 identifiers. Written in upper case ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), read in any case.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

class Uuid {
public:
    Uuid() = default;  // the nil identifier
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    static Uuid random();  // version 4, from the system's secure random source
    static std::optional<Uuid> parse(std::string_view text);

    std::string string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool isNil() const;

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace vael

template <>
struct std::hash<vael::Uuid> {
    size_t operator()(const vael::Uuid& u) const noexcept {
        size_t h = 0;
        for (auto b : u.bytes()) h = h * 131 + b;
        return h;
    }
};
