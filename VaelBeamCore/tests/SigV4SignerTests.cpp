#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelBeamCore/S3/AWSSigV4Signer.hpp"
#include "VaelKit/Core/IsoDate.hpp"

#include <gtest/gtest.h>

namespace vael {
namespace {

// Credentials, date and bucket of AWS's published Signature Version 4 examples for S3.
const AWSSigV4Signer kExampleSigner{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1",
                                    "s3"};
const auto kExampleDate = *IsoDate::parseSeconds("2013-05-24T00:00:00Z");

std::string authorization(const HttpRequest& signedRequest) { return signedRequest.header("Authorization").value(); }

TEST(SigV4Signer, PublishedHeaderExamples) {
    struct Case {
        const char* what;
        HttpRequest request;
        std::string payload;
        std::string signedHeaders;
        std::string signature;
    };
    HttpRequest getObject{"https://examplebucket.s3.amazonaws.com/test.txt", "GET", {{"Range", "bytes=0-9"}}};
    HttpRequest putObject{"https://examplebucket.s3.amazonaws.com/test$file.text",
                          "PUT",
                          {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}}};
    HttpRequest lifecycle{"https://examplebucket.s3.amazonaws.com/?lifecycle", "GET", {}};
    HttpRequest listObjects{"https://examplebucket.s3.amazonaws.com/?max-keys=2&prefix=J", "GET", {}};
    const std::string welcome = AWSSigV4Signer::sha256Hex(toBytes("Welcome to Amazon S3."));
    const std::string empty(AWSSigV4Signer::emptyPayloadSHA256);

    const Case cases[] = {
        {"GET object with range", getObject, empty, "host;range;x-amz-content-sha256;x-amz-date",
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        {"PUT object", putObject, welcome, "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        {"GET bucket lifecycle", lifecycle, empty, "host;x-amz-content-sha256;x-amz-date",
         "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        {"GET bucket listing", listObjects, empty, "host;x-amz-content-sha256;x-amz-date",
         "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpRequest signedRequest = kExampleSigner.sign(c.request, c.payload, kExampleDate);
        EXPECT_EQ(authorization(signedRequest),
                  "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                  "SignedHeaders=" +
                      c.signedHeaders + ", Signature=" + c.signature);
        EXPECT_EQ(signedRequest.header("host"), "examplebucket.s3.amazonaws.com");
        EXPECT_EQ(signedRequest.header("X-Amz-Date"), "20130524T000000Z");
        EXPECT_EQ(signedRequest.header("x-amz-content-sha256"), c.payload);
        // Signing is a pure function of its inputs, and the input request stays untouched.
        const HttpRequest again = kExampleSigner.sign(c.request, c.payload, kExampleDate);
        EXPECT_EQ(again.url, signedRequest.url);
        EXPECT_EQ(again.method, signedRequest.method);
        EXPECT_EQ(again.headers, signedRequest.headers);
        EXPECT_FALSE(c.request.header("Authorization"));
    }
}

TEST(SigV4Signer, PublishedPresignedExample) {
    const std::string url = kExampleSigner.presignedURL("https://examplebucket.s3.amazonaws.com/test.txt", "GET",
                                                        86400, kExampleDate);
    EXPECT_EQ(url,
              "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
              "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
              "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
              "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(SigV4Signer, PresignedLifetimeIsClampedAndExistingQueryIsSigned) {
    const struct {
        std::int64_t asked;
        const char* sent;
    } cases[] = {{0, "X-Amz-Expires=1&"}, {-5, "X-Amz-Expires=1&"}, {1000000, "X-Amz-Expires=604800&"}};
    for (const auto& c : cases) {
        const std::string url = kExampleSigner.presignedURL("http://127.0.0.1:9000/b/k", "get", c.asked, kExampleDate);
        EXPECT_NE(url.find(c.sent), std::string::npos) << url;
    }
    const std::string url =
        kExampleSigner.presignedURL("https://h.example/k?versionId=a%20b#frag", "GET", 60, kExampleDate);
    EXPECT_EQ(url.find("#frag"), std::string::npos);
    EXPECT_EQ(url.rfind("https://h.example/k?X-Amz-Algorithm=", 0), 0u) << url;
    EXPECT_NE(url.find("&versionId=a%20b&X-Amz-Signature="), std::string::npos) << url;
}

TEST(SigV4Signer, CanonicalUriAndQuery) {
    const struct {
        const char* url;
        const char* uri;
        const char* query;
    } cases[] = {
        {"https://h.example", "/", ""},
        {"https://h.example/", "/", ""},
        {"https://h.example/a//b/", "/a//b/", ""},
        {"https://h.example/photos/My%20File+1.jpg", "/photos/My%20File%2B1.jpg", ""},
        {"https://h.example/~a-b.c_d/%C3%A9", "/~a-b.c_d/%C3%A9", ""},
        {"https://h.example/k?acl", "/k", "acl="},
        {"https://h.example/?b=2&a=x%2Fy&b=1", "/", "a=x%2Fy&b=1&b=2"},
        {"https://h.example/?prefix=a%20b&delimiter=/", "/", "delimiter=%2F&prefix=a%20b"},
        {"not a url", "/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AWSSigV4Signer::canonicalURIPath(c.url), c.uri) << c.url;
        EXPECT_EQ(AWSSigV4Signer::canonicalQueryString(c.url), c.query) << c.url;
    }
    EXPECT_EQ(AWSSigV4Signer::awsPercentEncode("a b/+=&~é"), "a%20b%2F%2B%3D%26~%C3%A9");
}

TEST(SigV4Signer, HostPortMethodAndHeaderCanonicalisation) {
    const struct {
        const char* url;
        const char* host;
    } hosts[] = {
        {"https://h.example:443/k", "h.example"},
        {"http://h.example:80/k", "h.example"},
        {"http://h.example:8080/k", "h.example:8080"},
        {"https://h.example:80/k", "h.example:80"},
        {"http://127.0.0.1:4569/k", "127.0.0.1:4569"},
    };
    for (const auto& c : hosts)
        EXPECT_EQ(kExampleSigner.sign({c.url, "GET", {}}, "x", kExampleDate).header("Host"), c.host) << c.url;

    // An absent method signs as GET, a lower-case one as its upper-case form; header names are
    // lower-cased and values trimmed with inner blank runs collapsed, so these pairs match.
    const struct {
        HttpRequest a;
        HttpRequest b;
    } same[] = {
        {{"https://h.example/k", "", {}}, {"https://h.example/k", "GET", {}}},
        {{"https://h.example/k", "put", {}}, {"https://h.example/k", "PUT", {}}},
        {{"https://h.example/k", "GET", {{"X-Custom", "  a \t  b "}}}, {"https://h.example/k", "GET", {{"x-custom", "a b"}}}},
    };
    for (const auto& c : same)
        EXPECT_EQ(authorization(kExampleSigner.sign(c.a, "x", kExampleDate)),
                  authorization(kExampleSigner.sign(c.b, "x", kExampleDate)));
    EXPECT_NE(authorization(kExampleSigner.sign({"https://h.example/k", "GET", {}}, "x", kExampleDate)),
              authorization(kExampleSigner.sign({"https://h.example/k", "HEAD", {}}, "x", kExampleDate)));
}

TEST(SigV4Signer, UrlWithoutHostIsRefused) {
    for (const char* url : {"", "no-scheme/path", "file:///etc/passwd"}) {
        SCOPED_TRACE(url);
        try {
            kExampleSigner.sign({url, "GET", {}}, "x", kExampleDate);
            ADD_FAILURE() << "sign accepted a URL without host";
        } catch (const BeamError& e) {
            EXPECT_EQ(e.kind(), BeamError::Kind::invalidProfile);
            EXPECT_EQ(e.message(), "Missing request host");
        }
        try {
            kExampleSigner.presignedURL(url, "GET", 60, kExampleDate);
            ADD_FAILURE() << "presign accepted a URL without host";
        } catch (const BeamError& e) {
            EXPECT_EQ(e.message(), "Missing request host");
        }
    }
}

}  // namespace
}  // namespace vael
