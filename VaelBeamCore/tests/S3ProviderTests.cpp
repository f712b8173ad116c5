/*
 * Tests the S3 and R2 storage provider in three layers. The addressing tests compare URLs, keys
 * and refusals without needing a server, the loopback tests script answers in a local HTTP server
 * and then read back the requests it recorded, and the fixture tests talk to a running S3 server
 * named by service variables. Profiles come from one builder that each layer reuses, and expected
 * failures are turned into values so that their kind, status and message can be compared. Loopback
 * handlers run on the server's side while the test goes on, so state that changes between calls is
 * atomic or held under a mutex. The recorded request list keeps growing during a test, which is
 * why later checks use offsets or differences. Fixture tests put their objects below a random root
 * so that runs sharing a bucket do not meet.
 */
#include "VaelBeamCore/Providers/RecursiveDirectoryWalker.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelBeamCore/S3/S3HttpTransport.hpp"
#include "VaelBeamCore/S3/S3R2StorageProvider.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"
#include "VaelBeamCore/tests/BeamEntryNames.hpp"
#include "testsupport/Gate.hpp"
#include "testsupport/LoopbackHttpServer.hpp"
#include "testsupport/TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <fmt/format.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vael {
namespace {

namespace fs = std::filesystem;

// Endpoint and bucket are stored exactly as given, blanks and line breaks included, so a test can
// see what the provider itself trims or refuses. The secret is not part of the profile; it goes to
// the provider's constructor separately.
ConnectionProfile s3Profile(std::string endpoint, std::string bucket, bool pathStyle = true,
                            ConnectionProtocolKind kind = ConnectionProtocolKind::s3Compatible) {
    ConnectionProfile p;
    p.id = Uuid::random();
    p.name = "Bucket";
    p.kind = kind;
    p.endpointURL = std::move(endpoint);
    p.bucket = std::move(bucket);
    p.accessKeyID = "S3RVER";
    p.region = "us-east-1";
    p.usePathStyleAddressing = pathStyle;
    return p;
}

// Turns an expected throw into a value. Only BeamError is caught, so another exception type
// escapes and fails the test in the framework.
template <typename F>
BeamError beamErrorOf(F&& f) {
    try {
        f();
    } catch (const BeamError& e) {
        return e;
    }
    // The failure is recorded without leaving the function, so a value is still needed. A caller
    // that expects a cancelled error is not fooled by the one returned here, because the test is
    // already marked as failed.
    ADD_FAILURE() << "no BeamError thrown";
    return BeamError::cancelled();
}

// Only strings are compared; nothing is sent. In a key the slash stays while a space becomes %20
// and a plus %2B; in a query value the slash is escaped too, so "a b/" becomes a%20b%2F.
TEST(S3Addressing, RequestUrls) {
    const struct {
        const char* what;
        ConnectionProfile profile;
        std::string key;
        // Query items replace the endpoint's own query rather than joining it: with x=1 on the
        // endpoint, the listing row ends up without x, while the row that passes no items keeps
        // it.
        S3R2StorageProvider::QueryItems query;
        // The expected text also fixes what is dropped: blanks and the line break around the
        // bucket name, and the endpoint's path, so /ignored does not reach the result. The port is
        // kept in both addressing styles.
        std::string url;
    } cases[] = {
        {"path style", s3Profile("http://127.0.0.1:9000", "my-bucket"), "/a b/c.txt", {},
         "http://127.0.0.1:9000/my-bucket/a%20b/c.txt"},
        {"virtual-hosted", s3Profile("https://s3.example.com", " my-bucket \n", false), "a b/c+d.txt", {},
         "https://my-bucket.s3.example.com/a%20b/c%2Bd.txt"},
        {"virtual-hosted root", s3Profile("https://s3.example.com:8443/ignored", "b", false), "", {},
         "https://b.s3.example.com:8443/"},
        {"R2 is always path style", s3Profile("https://acct.example", "b", false, ConnectionProtocolKind::cloudflareR2),
         "k", {}, "https://acct.example/b/k"},
        {"bucket root with query", s3Profile("http://h:1/?x=1", "b"), "", {{"list-type", "2"}, {"prefix", "a b/"}},
         "http://h:1/b?list-type=2&prefix=a%20b%2F"},
        {"endpoint query kept without items", s3Profile("http://h:1/?x=1", "b"), "k//l", {}, "http://h:1/b/k//l?x=1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S3R2StorageProvider(c.profile, "s").buildObjectURL(c.key, c.query), c.url) << c.what;
    }
}

// Spaces are trimmed before slashes: "/backups/chunks/ " loses its space first, so the slash
// before it is then at the end and goes as well. Tabs and line breaks are kept, since they can be
// real parts of an object key. A prefix is the key with one slash added.
TEST(S3Addressing, KeysAndPrefixes) {
    const struct {
        const char* path;
        const char* key;
        const char* prefix;
    } cases[] = {
        {"/backups/config.json", "backups/config.json", "backups/config.json/"},
        {"/backups/chunks/ ", "backups/chunks", "backups/chunks/"},
        {"/", "", ""},
        {" / ", "", ""},
        {"\tx\n", "\tx\n", "\tx\n/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S3R2StorageProvider::normalizeObjectKey(c.path), c.key) << c.path;
        EXPECT_EQ(S3R2StorageProvider::normalizePrefix(c.path), c.prefix) << c.path;
    }
}

TEST(S3Addressing, UnsafeOrIncompleteProfilesAreRefusedBeforeAnyRequest) {
    // Both helpers start from a profile that is otherwise valid, so the refusal can only come from
    // the one field they change.
    auto withRegion = [](std::string region) {
        auto p = s3Profile("http://127.0.0.1:1", "b");
        p.region = std::move(region);
        return p;
    };
    auto withAccessKey = [](std::string accessKey) {
        auto p = s3Profile("http://127.0.0.1:1", "b");
        p.accessKeyID = std::move(accessKey);
        return p;
    };
    const struct {
        const char* what;
        ConnectionProfile profile;
        std::string message;
    } cases[] = {
        {"no endpoint", s3Profile(" ", "b"), "Endpoint and bucket name are required."},
        {"no bucket", s3Profile("http://127.0.0.1:1", " \n"), "Endpoint and bucket name are required."},
        {"bucket with a slash", s3Profile("http://127.0.0.1:1", "b/../other"), "Invalid bucket name: b/../other"},
        {"bucket making a host", s3Profile("https://s3.example.com", "evil.com#", false),
         "Invalid bucket name: evil.com#"},
        {"region with a header", withRegion("us-east-1\r\nX-Evil: 1"), "Invalid signing region: us-east-1\r\nX-Evil: 1"},
        {"region with a slash", withRegion("a/b"), "Invalid signing region: a/b"},
        {"access key with a header", withAccessKey("AKID\r\nX-Evil: 1"), "Invalid access key ID."},
        {"access key with a control character", withAccessKey("AKID\x01"), "Invalid access key ID."},
        {"endpoint with a header", s3Profile("http://h\r\nX-Evil: 1", "b"), "Invalid endpoint URL: http://h\r\nX-Evil: 1"},
        {"file endpoint", s3Profile("file:///etc", "b"), "Invalid endpoint URL: file:///etc"},
        {"endpoint not a URL", s3Profile("not a url", "b"), "Invalid endpoint URL: not a url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Construction stands outside beamErrorOf on purpose of the check: a bad profile must not
        // throw here, only when the provider is first used.
        const S3R2StorageProvider provider(c.profile, "s");
        const BeamError e = beamErrorOf([&] { provider.listDirectory("/"); });
        EXPECT_EQ(e.kind(), BeamError::Kind::invalidProfile);
        EXPECT_EQ(e.message(), c.message);
    }

    // This profile is valid, so what is refused from here on is the argument of each call.
    const S3R2StorageProvider provider(s3Profile("http://127.0.0.1:1", "b"), "s");
    EXPECT_EQ(beamErrorOf([&] { provider.generatePresignedDownloadURL("/", 60, {}); }).message(),
              "Cannot generate a signed link for bucket root.");
    // Both "/" and " / " normalise to the bucket root, which names no object. The recursive flag
    // makes no difference to the refusal.
    for (auto op : std::vector<std::function<void()>>{
             [&] { provider.deleteItem("/", true); }, [&] { provider.deleteItem(" / ", false); },
             [&] { provider.downloadFile("/", "/tmp/x"); }}) {
        EXPECT_EQ(beamErrorOf(op).message(), "Object key is required.");
    }
    // A caller's digest travels as a header value, so a line break inside it would start another
    // header. It is checked before the upload.
    EXPECT_EQ(beamErrorOf([&] { provider.uploadFile("/dev/null", "/k", "abc\r\nX: y"); }).message(),
              "Invalid SHA-256 digest: abc\r\nX: y");
    // Nothing to do: the bucket root always exists, renames onto themselves are no-ops.
    provider.createDirectory("/");
    // Both paths normalise to the key "a". A rename is a copy followed by a delete of the source,
    // so carrying on here would delete the object that had just been copied onto itself.
    provider.renameItem("/a", "/a/", false);
    provider.renameItem("/a", "/", true);
}

// The test's loopback server, with a provider for its bucket "b".
class Loopback : public test::LoopbackHttpServer {
public:
    // The idle time-out test passes a session with its own time limit; the other tests leave it
    // null. The fixed bucket name is why the request targets checked below begin with /b.
    S3R2StorageProvider provider(std::shared_ptr<HttpSession> session = nullptr) const {
        return S3R2StorageProvider(s3Profile(endpoint(), "b"), "secret", std::move(session));
    }
};

// Cuts the list of signed header names out of the Authorization header. From "...
// SignedHeaders=host;x-amz-date, Signature=..." it returns "host;x-amz-date", and it returns an
// empty string when the request was not signed.
std::string signedHeaders(const httplib::Headers& headers) {
    const auto it = headers.find("Authorization");
    if (it == headers.end()) return "";
    // 14 is the length of "SignedHeaders=", so the start lies on the first name.
    const auto start = it->second.find("SignedHeaders=") + 14;
    return it->second.substr(start, it->second.find(',', start) - start);
}

TEST(S3Loopback, UploadAndCopyRequestsCarryTheSignedHeaders) {
    Loopback server;
    // Both handlers accept every path; the test judges the recorded requests, not the answers.
    server.server().Put(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    server.server().Delete(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    test::TempDir dir;
    test::writeTextFile(dir / "f.bin", "payload bytes");
    const std::string digest = VaelChecksum::sha256(dir / "f.bin");

    const auto provider = server.provider();
    provider.uploadFile(dir / "f.bin", "/a b/f.bin", "");
    provider.renameItem("/a b/f.bin", "/c+d/g.bin", false);
    provider.createDirectory("/x");

    const auto seen = server.seen();
    // Three calls make four requests: one PUT for the upload, a PUT and a DELETE for the rename,
    // and one PUT for the folder marker. The indexes below rely on that order.
    ASSERT_EQ(seen.size(), 4u) << seen.back().method << " " << seen.back().target;
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].target, "/b/a%20b/f.bin");
    EXPECT_EQ(seen[0].headers.find("Host")->second, server.endpoint().substr(7));
    EXPECT_EQ(seen[0].body, "payload bytes");
    EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/octet-stream");
    EXPECT_EQ(seen[0].headers.find("Content-Length")->second, "13");
    // The file's digest is sent twice: as metadata, which the store keeps with the object, and as
    // the payload hash, which belongs to the signature.
    EXPECT_EQ(seen[0].headers.find("x-amz-meta-vaelbeam-sha256")->second, digest);
    EXPECT_EQ(seen[0].headers.find("x-amz-content-sha256")->second, digest);
    EXPECT_EQ(seen[0].headers.count("Expect"), 0u);
    // Signature version 4 wants the names in lower case, sorted and joined by semicolons. A header
    // added to uploads and signed must therefore be added here at its sorted place.
    EXPECT_EQ(signedHeaders(seen[0].headers),
              "content-length;content-type;host;x-amz-content-sha256;x-amz-date;x-amz-meta-vaelbeam-sha256");

    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(seen[1].target, "/b/c%2Bd/g.bin");
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[1].headers.find("x-amz-copy-source")->second, "/b/a b/f.bin");
    // COPY makes the store carry the source's metadata over, so the recorded digest survives a
    // rename without being sent again.
    EXPECT_EQ(seen[1].headers.find("x-amz-metadata-directive")->second, "COPY");
    EXPECT_EQ(signedHeaders(seen[1].headers),
              "host;x-amz-content-sha256;x-amz-copy-source;x-amz-date;x-amz-metadata-directive");
    // The source is deleted after the copy has been answered. The other way round, a failed copy
    // would lose the object.
    EXPECT_EQ(seen[2].method, "DELETE");
    EXPECT_EQ(seen[2].target, "/b/a%20b/f.bin");
    // A folder is an object whose key ends in a slash. It has no content, hence the payload hash
    // of empty input further down.
    EXPECT_EQ(seen[3].target, "/b/x/");
    EXPECT_EQ(signedHeaders(seen[3].headers), "host;x-amz-content-sha256;x-amz-date");
    EXPECT_EQ(seen[3].headers.find("x-amz-content-sha256")->second, AWSSigV4Signer::emptyPayloadSHA256);
}

// Builds one page holding a single key, counted from zero. With 60 pages, index 58 still announces
// a next page and index 59 is the last, without a token.
std::string listingPage(int index, int pages, const std::string& token) {
    std::string xml = fmt::format("<ListBucketResult><Contents><Key>k{:03}</Key><Size>1</Size></Contents>", index);
    if (index + 1 < pages) xml += "<IsTruncated>true</IsTruncated><NextContinuationToken>" + token + "</NextContinuationToken>";
    return xml + "</ListBucketResult>";
}

TEST(S3Loopback, ListingPagesUntilTheStoreSaysItIsComplete) {
    Loopback server;
    // Atomic because the handler reads it on the server's side while the test changes it between
    // calls.
    std::atomic<int> mode = 0;  // 0: 60 distinct pages, 1: a repeated token, 2: truncated without a token
    server.server().Get("/b", [&](const httplib::Request& req, httplib::Response& res) {
        // A token is a letter and a page number, so "t7" selects page 7; a request without a token
        // is the first page.
        const int page = req.has_param("continuation-token") ? std::stoi(req.get_param_value("continuation-token").substr(1)) : 0;
        std::string body;
        if (mode == 0) body = listingPage(page, 60, fmt::format("t{}", page + 1));
        // The first page hands out t1, and the page fetched with t1 hands out t1 again. Without a
        // check for repeats the listing would go round for ever, as this page never stops being
        // truncated.
        if (mode == 1) body = listingPage(page, 60, "t1");
        if (mode == 2) body = "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>";
        res.set_content(body, "application/xml");
    });
    const auto provider = server.provider();
    // One key on each of 60 pages gives 60 entries, and the same number of requests shows that no
    // page was fetched twice.
    EXPECT_EQ(provider.listDirectory("/").size(), 60u);
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 60u);
    EXPECT_EQ(seen[0].target, "/b?list-type=2&delimiter=%2F&max-keys=1000");
    EXPECT_EQ(seen[1].target, "/b?list-type=2&delimiter=%2F&max-keys=1000&continuation-token=t1");

    mode = 1;
    EXPECT_EQ(beamErrorOf([&] { provider.listDirectory("/photos"); }).message(),
              "The store repeated a listing continuation token.");
    // Index 60 is the first request after the 60 of the complete listing. The folder is sent as a
    // prefix ending in a slash; the root listing above sends no prefix at all.
    EXPECT_EQ(server.seen().at(60).target, "/b?list-type=2&delimiter=%2F&max-keys=1000&prefix=photos%2F");
    mode = 2;
    // A page that promises more but gives no token cannot be continued, and the connection test
    // reports that as an error instead of accepting a partial answer.
    EXPECT_EQ(beamErrorOf([&] { provider.testConnection(); }).kind(), BeamError::Kind::remoteCommandFailed);
}

TEST(S3Loopback, ErrorStatusesRedirectsAndBodies) {
    Loopback server;
    // 399 ASCII bytes, then a three-byte character that the 400-byte cut splits.
    const std::string longBody = std::string(399, 'e') + "\xE2\x82\xAC" + std::string(600, 'f');
    server.server().Get("/b", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 409;
        res.set_content(longBody, "application/xml");
    });
    server.server().Put("/b/empty/", [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
    // The redirect points at another address, so a client that followed it would not come back
    // with the status 307 checked below.
    server.server().Put("/b/moved/", [](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "http://127.0.0.1:1/elsewhere");
    });
    server.server().Get("/b/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<Error><Code>NoSuchKey</Code></Error>", "application/xml");
    });
    const auto provider = server.provider();

    const BeamError listing = beamErrorOf([&] { provider.listDirectory("/"); });
    EXPECT_EQ(listing.kind(), BeamError::Kind::httpStatus);
    EXPECT_EQ(listing.statusCode(), 409);
    // Byte 400 is 0xE2, the first of the character's three bytes; the other two fall outside the
    // cut. The lone byte is replaced by U+FFFD (EF BF BD), so the message stays valid UTF-8.
    EXPECT_EQ(listing.message(), std::string(399, 'e') + "\xEF\xBF\xBD");

    // This answer has no body, so the message falls back to a phrase for the status.
    EXPECT_EQ(beamErrorOf([&] { provider.createDirectory("/empty"); }).message(), "forbidden");
    EXPECT_EQ(beamErrorOf([&] { provider.createDirectory("/moved"); }).statusCode(), 307);

    test::TempDir dir;
    test::writeTextFile(dir / "keep.txt", "keep");
    // The destination already exists. A failed download must not touch it, so an error answer may
    // not be written there.
    const BeamError download = beamErrorOf([&] { provider.downloadFile("/missing", dir / "keep.txt"); });
    EXPECT_EQ(download.statusCode(), 404);
    // The body names NoSuchKey, yet a download reports the phrase for the status. A listing, in
    // contrast, passes the body's text on, as the 409 above shows.
    EXPECT_EQ(download.message(), "not found");
    EXPECT_EQ(test::readTextFile(dir / "keep.txt"), "keep");
    // One directory entry means that no partial or temporary file was left beside the old one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // Four calls and four requests also show that 409, 403, 307 and 404 were not retried here.
    EXPECT_EQ(server.seen().size(), 4u);  // the redirect was not followed
}

// Answers that ask for the request again (500 InternalError, 503 SlowDown, a request the store
// gave up reading, and the like) are asked again, listings as well as transfers, after a growing
// pause; only what still fails after the last attempt is reported, and any other answer at once.
TEST(S3Loopback, AnswersThatAskToBeRetriedAreAskedAgain) {
    Loopback server;
    // Guards the queue, which the test refills while the handler takes from it.
    std::mutex mutex;
    std::deque<std::pair<int, std::string>> failures;  // what the next requests are answered, by turns
    // Each request uses up one queued failure; once the queue is empty, requests succeed. The
    // number of queued failures thus decides on which attempt a call gets through.
    const auto answer = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        if (!failures.empty()) {
            res.status = failures.front().first;
            res.set_content(
                "<Error><Code>" + failures.front().second + "</Code><Message>Please try again.</Message></Error>",
                "application/xml");
            failures.pop_front();
            return;
        }
        if (req.method == "GET") {
            res.set_content(req.path == "/b" ? "<ListBucketResult><Contents><Key>k</Key><Size>1</Size></Contents>"
                                               "</ListBucketResult>"
                                             : "abc",
                            "application/xml");
        }
        res.status = req.method == "DELETE" ? 204 : 200;
    };
    server.server().Get(".*", answer).Put(".*", answer).Delete(".*", answer);
    const auto provider = server.provider();
    const std::pair<int, std::string> internal{500, "InternalError"}, slowDown{503, "SlowDown"},
        readTimeout{400, "RequestTimeout"}, gateway{502, "BadGateway"}, missing{404, "NoSuchBucket"};
    const struct {
        const char* what;
        std::function<void()> call;
        // The removal row queues maxAttempts copies of the same failure, so the queue runs out
        // exactly with the last permitted attempt and no success can follow.
        std::vector<std::pair<int, std::string>> answers;  // before the request succeeds
        std::optional<int> fails;                          // with this status
    } cases[] = {
        {"listing", [&] { EXPECT_EQ(provider.listDirectory("/").size(), 1u); }, {internal, slowDown}, {}},
        {"upload", [&] { provider.uploadBytes(toBytes("abc"), "/k"); }, {slowDown, readTimeout}, {}},
        {"download", [&] { EXPECT_EQ(provider.downloadBytes("/k", 10), toBytes("abc")); }, {gateway}, {}},
        {"removal failing every time", [&] { provider.deleteItem("/k", false); },
         std::vector(std::size_t(S3R2StorageProvider::maxAttempts), internal), 500},
        {"an answer that asks for nothing again", [&] { provider.listDirectory("/"); }, {missing}, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The server's record is never cleared between rows, so each row counts from where it
        // began.
        const std::size_t before = server.seen().size();
        {
            std::lock_guard lock(mutex);
            failures.assign(c.answers.begin(), c.answers.end());
        }
        if (!c.fails) {
            c.call();
        } else {
            const BeamError e = beamErrorOf(c.call);
            EXPECT_EQ(e.statusCode(), *c.fails);
            // The error must carry the store's code from the last answer, not merely the status.
            EXPECT_THAT(e.message(), ::testing::HasSubstr(c.answers.back().second));
        }
        // A call that succeeds needs one request more than its failures: the listing takes 2 + 1 =
        // 3. A call that fails makes just as many as were queued: maxAttempts for the removal, one
        // for the missing bucket.
        EXPECT_EQ(server.seen().size() - before, c.answers.size() + (c.fails ? 0 : 1));
    }
}

TEST(S3Loopback, HeadersWithLineBreaksAreNeverSent) {
    Loopback server;
    server.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    const HttpSession session;
    // Names are checked as well as values. The explicit length 3 keeps the zero byte in the
    // string; without it the text would end after the "a".
    const std::vector<std::pair<std::string, std::string>> unsafe[] = {
        {{"x-amz-meta-note", "a\r\nX-Injected: 1"}},
        {{"x-amz-meta-note", "a\nb"}},
        {{"x-amz-meta-note", std::string("a\0b", 3)}},
        {{"X-Injected: 1\r\nx-amz-meta-note", "a"}},
        {{"", "a"}},
    };
    for (const auto& headers : unsafe) {
        const BeamError e = beamErrorOf([&] { sendToObjectStore(session, {server.endpoint() + "/b", "GET", headers}); });
        EXPECT_EQ(e.kind(), BeamError::Kind::invalidProfile);
    }
    // This has to come before the tab request, which does reach the server.
    EXPECT_TRUE(server.seen().empty());
    // A tab inside a value is ordinary header text.
    EXPECT_EQ(session.send({server.endpoint() + "/b", "GET", {{"x-amz-meta-note", "a\tb"}}}).status, 200);
}

TEST(S3Loopback, AnErrorBodyIsReadOnlyUpToABound) {
    Loopback server;
    // An error answer that never ends.
    server.server().Get("/b", [](const httplib::Request&, httplib::Response& res) {
        res.status = 403;
        res.set_chunked_content_provider("application/xml", [](size_t, httplib::DataSink& sink) {
            const std::string chunk(65536, 'e');
            // Returning the result of the write ends the body once the client hangs up; a fixed
            // true would keep the provider running after that.
            return sink.write(chunk.data(), chunk.size());
        });
    });
    // The session returns a 403 as an ordinary response; turning it into an error is the
    // provider's part, tested next. The exact size shows that the body is cut at the limit, not at
    // the end of a chunk that happens to cross it.
    const HttpResponse response = HttpSession().send({server.endpoint() + "/b", "GET", {}});
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(response.body.size(), HttpSession::errorBodyLimit);

    const BeamError e = beamErrorOf([&] { server.provider().listDirectory("/"); });
    EXPECT_EQ(e.statusCode(), 403);
    // The provider shortens the body again, to 400 bytes for the message. It is plain ASCII, so no
    // character is split and nothing is replaced.
    EXPECT_EQ(e.message(), std::string(400, 'e'));
}

// The digest is only reported, not compared with the content: "Given-As-Is" is no hash at all, and
// the download still succeeds.
TEST(S3Loopback, DownloadDigestHeaders) {
    Loopback server;
    const std::string hex = AWSSigV4Signer::sha256Hex(toBytes("abc"));
    server.server().Get("/b/(.*)", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        // With both headers present the metadata wins and is passed on unchanged. Its odd capitals
        // show that header names are matched without regard to case.
        if (name == "meta") {
            res.set_header("X-Amz-Meta-Vaelbeam-Sha256", "Given-As-Is");
            res.set_header("x-amz-checksum-sha256", "ungcv8mt4bZs7bS5o5o0c6C9I8vIV55h8/fTRuR4uI8=");
        }
        // The checksum header is Base64 while the result is hex, so the value has to be converted
        // to equal the digest computed above.
        if (name == "checksum") res.set_header("x-amz-checksum-sha256", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
        // 24 Base64 characters with two padding signs hold 16 bytes, but a SHA-256 has 32. Such a
        // value counts as no digest and does not fail the download.
        if (name == "short") res.set_header("x-amz-checksum-sha256", "kAFQmDzST7DWlj99KOF/cg==");
        res.set_content("abc", "application/octet-stream");
    });
    const auto provider = server.provider();
    test::TempDir dir;
    const struct {
        const char* key;
        std::optional<std::string> digest;
    } cases[] = {{"meta", "Given-As-Is"}, {"checksum", hex}, {"short", std::nullopt}, {"none", std::nullopt}};
    for (const auto& c : cases) {
        std::vector<std::int64_t> progress;
        // The folders sub/dir do not exist before the first row; the download creates them.
        const auto result = provider.downloadFile(std::string("/") + c.key, dir / "sub/dir" / c.key,
                                                  [&](std::int64_t done, std::int64_t total) {
                                                      progress.push_back(done);
                                                      progress.push_back(total);
                                                  });
        EXPECT_EQ(result, (BeamDownloadResult{3, c.digest})) << c.key;
        // Each report adds two numbers, so {3, 3} means exactly one report: 3 bytes done of 3.
        EXPECT_EQ(progress, (std::vector<std::int64_t>{3, 3}));
        EXPECT_EQ(test::readTextFile(dir / "sub/dir" / c.key), "abc");
    }
}

TEST(S3Loopback, IdleTimeoutCutsStalledTransfersOnly) {
    // The order of these three matters, since they are destroyed in reverse. The opener goes first
    // and releases a handler still waiting, then the server can shut down, and the gate that the
    // handler refers to outlives both.
    test::Gate stalled;
    Loopback server;
    test::OpenGateOnExit opener{stalled};
    // Steady: a byte every 250 ms for about 4 s, twice the idle time-out.
    server.server().Get("/b/steady", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            if (offset >= 16) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            sink.write("x", 1);
            return true;
        });
    });
    // Stalled: answers only once the test is over.
    server.server().Get("/b/stalled", [&](const httplib::Request&, httplib::Response& res) {
        stalled.pass();
        res.set_content("late", "text/plain");
    });
    const auto provider = server.provider(std::make_shared<HttpSession>(HttpSession::Options{std::chrono::seconds(2)}));
    test::TempDir dir;
    // The whole transfer lasts about 4 s, but its gaps are only 250 ms. It passes because the time
    // limit counts silence, not total duration.
    EXPECT_EQ(provider.downloadFile("/steady", dir / "steady").bytes, 16);

    // The stall has no end of its own: the bounds leave a slow machine room and still tell the
    // 2 s idle time-out (and the stop) from a wait for an answer.
    auto started = std::chrono::steady_clock::now();
    const BeamError silent = beamErrorOf([&] { provider.downloadFile("/stalled", dir / "stalled"); });
    EXPECT_EQ(silent.kind(), BeamError::Kind::noAnswer);
    EXPECT_THAT(silent.what(), ::testing::StartsWith("No answer from 127.0.0.1 for 2 s"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // A download that was cut off leaves nothing at its destination.
    EXPECT_FALSE(fs::exists(dir / "stalled"));

    std::stop_source stop;
    // Declared after the stop source, so the thread is joined before the source it uses goes away.
    std::jthread canceller([&] {
        // The handler of the timed-out download is still at the gate, so the second one waiting
        // belongs to the download below. Counting to two makes the stop arrive while that request
        // is under way rather than before it is sent.
        stalled.waitForWaiting(2);
        stop.request_stop();
    });
    started = std::chrono::steady_clock::now();
    // Uses the provider without the 2 s session, so that the stop request is what ends the wait.
    const auto patient = server.provider();
    EXPECT_EQ(beamErrorOf([&] { patient.downloadFile("/stalled", dir / "stalled", {}, stop.get_token()); }).kind(),
              BeamError::Kind::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// S3 can answer a copy with status 200 and still put an error in the body, so the status alone
// does not prove that the copy exists.
TEST(S3Loopback, CopyFailureInsideA200KeepsTheSource) {
    Loopback server;
    server.server().Put(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<Error><Code>InternalError</Code><Message>We encountered an internal error.</Message></Error>",
                        "application/xml");
    });
    const auto provider = server.provider();
    const BeamError e = beamErrorOf([&] { provider.renameItem("/a", "/b", false); });
    EXPECT_EQ(e.kind(), BeamError::Kind::httpStatus);
    EXPECT_NE(e.message().find("InternalError"), std::string::npos);
    // Looks at every recorded request, so the check holds however many times the copy was tried.
    for (const auto& s : server.seen()) EXPECT_NE(s.method, "DELETE");
}

// Against the s3rver started by scripts/services/s3rver.sh; it checks every signature.
class S3Server : public ::testing::Test {
protected:
    // A missing variable fails the test where services are required and skips it elsewhere. Both
    // ways leave SetUp early, and the framework then does not run the test body, so the lookups in
    // provider() find their values.
    void SetUp() override {
        for (const char* name : {"VAEL_TEST_S3_ENDPOINT", "VAEL_TEST_S3_SECRET_KEY", "VAEL_TEST_S3_BUCKET",
                                 "VAEL_TEST_S3_PAGING_BUCKET", "VAEL_TEST_S3_ACCESS_KEY"}) {
            auto value = test::serviceVariable(name);
            if (!value) {
                if (test::servicesRequired()) FAIL() << name << " is not set";
                GTEST_SKIP() << name << " is not set";
            }
            vars_[name] = *value;
        }
        root_ = "/" + Uuid::random().string();
    }

    // Takes the name of the variable that holds the bucket, not the bucket itself; a name that
    // SetUp did not load throws from at(). Without a secret the configured one is used.
    S3R2StorageProvider provider(const std::string& bucketVariable = "VAEL_TEST_S3_BUCKET",
                                 std::optional<std::string> secret = std::nullopt) const {
        auto profile = s3Profile(vars_.at("VAEL_TEST_S3_ENDPOINT"), vars_.at(bucketVariable));
        profile.accessKeyID = vars_.at("VAEL_TEST_S3_ACCESS_KEY");
        return S3R2StorageProvider(profile, secret.value_or(vars_.at("VAEL_TEST_S3_SECRET_KEY")));
    }

    std::map<std::string, std::string> vars_;
    // Starts with a slash and has none at the end, so tests append "/name". The framework builds a
    // new fixture for each test, which gives each its own root.
    std::string root_;
    test::TempDir local_{"vael-s3-local"};
};

TEST_F(S3Server, ObjectLifecycle) {
    const auto s3 = provider();
    s3.testConnection();
    s3.createDirectory(root_);
    s3.createDirectory(root_ + "/sub/");
    test::writeTextFile(local_ / "a.txt", "alpha");
    test::writeTextFile(local_ / "b.bin", std::string(300000, 'b'));
    const std::string digestA = VaelChecksum::sha256(local_ / "a.txt");
    std::vector<std::int64_t> progress;
    s3.uploadFile(local_ / "a.txt", root_ + "/file10.txt", std::nullopt,
                  [&](std::int64_t done, std::int64_t total) { progress = {done, total}; });
    // The callback overwrites its record, so this is the last report only: 5 of 5 bytes of
    // "alpha".
    EXPECT_EQ(progress, (std::vector<std::int64_t>{5, 5}));
    s3.uploadFile(local_ / "b.bin", root_ + "/file2.bin", VaelChecksum::sha256(local_ / "b.bin"));
    s3.uploadFile(local_ / "a.txt", root_ + "/sub/inner.txt");

    // The root's own marker object also lies under this prefix, but it must not appear as an
    // entry. Folders come first, and numbers in names are compared by value: file2 precedes
    // file10, although plain text order would reverse them.
    const auto entries = s3.listDirectory(root_);
    EXPECT_EQ(test::entryNames(entries), (std::vector<std::string>{"sub", "file2.bin", "file10.txt"}));
    // A folder's path keeps its trailing slash and can be given straight back to listDirectory, as
    // is done below.
    EXPECT_EQ(entries[0].path, root_ + "/sub/");
    EXPECT_EQ(entries[1].sizeBytes, 300000);
    EXPECT_TRUE(entries[1].modifiedAt && entries[1].eTag);
    EXPECT_EQ(test::entryNames(s3.listDirectory(entries[0].path)), std::vector<std::string>{"inner.txt"});

    const auto result = s3.downloadFile(root_ + "/file10.txt", local_ / "down/x/a.txt");
    EXPECT_EQ(result, (BeamDownloadResult{5, digestA}));
    EXPECT_EQ(test::readTextFile(local_ / "down/x/a.txt"), "alpha");

    // A copy carries the digest along; the source is gone afterwards.
    s3.renameItem(root_ + "/file10.txt", root_ + "/renamed.txt", false);
    EXPECT_EQ(s3.downloadFile(root_ + "/renamed.txt", local_ / "r.txt").remoteSHA256, digestA);
    EXPECT_EQ(beamErrorOf([&] { s3.downloadFile(root_ + "/file10.txt", local_ / "gone.txt"); }).statusCode(), 404);

    // Deleting a folder removes its marker only.
    s3.deleteItem(root_ + "/sub", true);
    EXPECT_EQ(test::entryNames(s3.listDirectory(root_ + "/sub")), std::vector<std::string>{"inner.txt"});
    s3.deleteItem(root_ + "/renamed.txt", false);
    // The folder still shows without its marker because the key of inner.txt contains it.
    EXPECT_EQ(test::entryNames(s3.listDirectory(root_)), (std::vector<std::string>{"sub", "file2.bin"}));

    // A presigned link works without credentials.
    const std::string link = s3.generatePresignedDownloadURL(root_ + "/file2.bin", 60, std::chrono::system_clock::now());
    const HttpResponse fetched = HttpSession().send({link, "GET", {}});
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body.size(), 300000u);
}

TEST_F(S3Server, ByteTransfers) {
    const auto s3 = provider();
    // Calls through the base class reference check the interface that code without knowledge of S3
    // would use.
    const BeamStorageProvider& any = s3;
    EXPECT_GT(any.concurrentTransfersHint(), 1);
    EXPECT_EQ(any.parentPath("vault"), "");
    // The result is a key without slashes at either end, whatever the input had.
    EXPECT_EQ(any.parentPath("/backups/vault/"), "backups");

    any.uploadBytes(Bytes(300000, 0xa5), root_ + "/chunk.bin");
    // A byte upload is a file like any other, with the digest a file upload records.
    const auto downloaded = s3.downloadFile(root_ + "/chunk.bin", local_ / "chunk.bin");
    EXPECT_EQ(downloaded.remoteSHA256, VaelChecksum::sha256(local_ / "chunk.bin"));
    EXPECT_EQ(beamErrorOf([&] { any.downloadBytes(root_ + "/missing.bin", 10); }).statusCode(), 404);
}

TEST_F(S3Server, FolderRenames) {
    const auto s3 = provider();
    test::writeTextFile(local_ / "f.txt", "f");
    for (const char* path : {"/src/a.txt", "/src/deep/b.txt", "/src/deep/deeper/c.txt"})
        s3.uploadFile(local_ / "f.txt", root_ + path);
    // Gives the folder a marker besides its files. The rename must move that too, or "src" would
    // still be listed in the root afterwards.
    s3.createDirectory(root_ + "/src");
    s3.renameItem(root_ + "/src", root_ + "/dst/", true);
    EXPECT_EQ(test::entryNames(s3.listDirectory(root_)), std::vector<std::string>{"dst"});
    EXPECT_EQ(test::entryNames(s3.listDirectory(root_ + "/dst")), (std::vector<std::string>{"deep", "a.txt"}));
    EXPECT_EQ(test::entryNames(s3.listDirectory(root_ + "/dst/deep/deeper")), std::vector<std::string>{"c.txt"});

    s3.createDirectory(root_ + "/empty");
    // An empty folder consists of its marker alone, so this rename has no files to find and must
    // still move the folder.
    s3.renameItem(root_ + "/empty", root_ + "/still-empty", true);
    EXPECT_EQ(test::entryNames(s3.listDirectory(root_)), (std::vector<std::string>{"dst", "still-empty"}));

    // Thirteen levels below the folder are more than a rename walks: it fails before moving anything.
    // (s3rver reports a common prefix only when an object sits directly in it, so every level
    // holds a file.)
    std::string deep = root_ + "/tall";
    // Pass i writes a file and then goes one level down. The first file lies in "tall" itself and
    // the fourteenth in tall/0/1/.../12, which is thirteen levels below it; the "/13" added last
    // is never used.
    for (int i = 0; i < 14; ++i) {
        s3.uploadFile(local_ / "f.txt", deep + "/top.txt");
        deep += fmt::format("/{}", i);
    }
    // Caught by its own type, because beamErrorOf would return a plain BeamError without the
    // folder path and depth.
    try {
        s3.renameItem(root_ + "/tall", root_ + "/short", true);
        ADD_FAILURE() << "renamed a folder deeper than the walk";
    } catch (const WalkDepthExceededError& e) {
        // The path is relative to the renamed folder. Its thirteen parts are one more than the
        // limit of 12.
        EXPECT_EQ(e.folderPath(), "0/1/2/3/4/5/6/7/8/9/10/11/12");
        EXPECT_EQ(e.maxDepth(), 12);
    }
    // Both sides are checked: nothing was copied to the new name and the old tree still lists.
    // This holds only if the walk finishes before the first object is moved.
    EXPECT_TRUE(s3.listDirectory(root_ + "/short").empty());
    EXPECT_EQ(test::entryNames(s3.listDirectory(root_ + "/tall")), (std::vector<std::string>{"0", "top.txt"}));
}

TEST_F(S3Server, ListingPastOneThousandKeysAndUnknownAccessKey) {
    const auto s3 = provider("VAEL_TEST_S3_PAGING_BUCKET");
    test::writeTextFile(local_ / "k", "k");
    const std::string digest = VaelChecksum::sha256(local_ / "k");
    // Five more than the 1000 keys a listing request asks for, so a second page is needed to see
    // them all.
    constexpr int count = 1005;
    // Padding to four digits makes text order equal to number order, so the first and last entries
    // can be named exactly.
    for (int i = 0; i < count; ++i) s3.uploadFile(local_ / "k", fmt::format("{}/k{:04}", root_, i), digest);
    const auto entries = s3.listDirectory(root_);
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(entries.front().name, "k0000");
    EXPECT_EQ(entries.back().name, "k1004");

    // s3rver knows its access keys but does not check version 4 signatures; the published
    // examples in the signer's tests stand for those.
    auto stranger = provider();
    auto profile = stranger.profile();
    profile.accessKeyID = "UNKNOWN";
    const BeamError denied = beamErrorOf([&] { S3R2StorageProvider(profile, "x").testConnection(); });
    EXPECT_EQ(denied.kind(), BeamError::Kind::httpStatus);
    EXPECT_EQ(denied.statusCode(), 403);
    EXPECT_NE(denied.message().find("InvalidAccessKeyId"), std::string::npos);
}

}  // namespace
}  // namespace vael
