/*
 * Converts chunk references to and from JSON under the same three keys.
 */
#include "VaelBackupCore/Vault/ChunkReference.hpp"

#include "VaelKit/Core/Json.hpp"

namespace vael {

ChunkReference ChunkReference::fromJson(const Json& o) {
    json::object(o, "ChunkReference");
    // Initialised by position: swapping the two sizes would still compile, so keep declaration
    // order.
    return ChunkReference{
        json::required<std::string>(o, "sha256"),
        json::required<std::int64_t>(o, "plainSize"),
        json::required<std::int64_t>(o, "storedSize"),
    };
}

Json ChunkReference::toJson() const {
    return Json{{"sha256", sha256}, {"plainSize", plainSize}, {"storedSize", storedSize}};
}

}  // namespace vael
