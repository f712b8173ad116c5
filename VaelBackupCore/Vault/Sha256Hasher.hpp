#pragma once
// SHA-256 as the vault names content: 64 lower-case hexadecimal digits.

#include "VaelKit/Core/Bytes.hpp"

#include <memory>
#include <string>

namespace vael {

class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(Sha256Hasher&&) noexcept;
    Sha256Hasher& operator=(Sha256Hasher&&) noexcept;

    void update(ByteView bytes);
    // Ends the digest; the hasher starts afresh afterwards.
    std::string finalHex();

    static std::string hex(ByteView bytes);

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string lowerHex(ByteView bytes);

}  // namespace vael
