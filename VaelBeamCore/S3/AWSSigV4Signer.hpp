#pragma once
// AWS Signature Version 4 ("AWS4-HMAC-SHA256"): header authentication of prepared requests and
// presigned URLs. Every header present at signing time is signed; path segments are encoded
// once (the object-store rule); presigned URLs sign only `host` with an unsigned payload.

#include "VaelKit/Net/HttpRequest.hpp"
#include "VaelKit/Core/Bytes.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vael {

struct AWSSigV4Signer {
    std::string accessKeyID;
    std::string secretAccessKey;
    std::string region;
    std::string service;

    static constexpr std::string_view emptyPayloadSHA256 =
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    static constexpr std::int64_t maxPresignedLifetime = 604800;

    // A copy of `request` carrying Host, x-amz-date, x-amz-content-sha256 and Authorization.
    // Throws BeamError::invalidProfile("Missing request host") for a URL without a host.
    HttpRequest sign(const HttpRequest& request, std::string_view payloadSHA256Hex,
                     std::chrono::system_clock::time_point date) const;

    // Throws BeamError::invalidProfile("Missing request host") or
    // ("Could not assemble presigned URL").
    std::string presignedURL(const std::string& url, std::string_view httpMethod, std::int64_t expiresInSeconds,
                             std::chrono::system_clock::time_point date) const;

    static std::string canonicalURIPath(const std::string& url);
    static std::string canonicalQueryString(const std::string& url);
    static std::string sha256Hex(ByteView data);
    static std::string awsPercentEncode(std::string_view text);
    static std::string formatAMZDate(std::chrono::system_clock::time_point date);

    bool operator==(const AWSSigV4Signer&) const = default;
};

}  // namespace vael
