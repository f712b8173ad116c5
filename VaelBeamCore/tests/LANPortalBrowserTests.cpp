// The portal page in a real browser (headless chromium driven by playwright-core) against a real
// server: what a person sees and does, and what arrives on the host.
#include "VaelBeamCore/LAN/LANBeamServer.hpp"
#include "VaelBeamCore/tests/LANServerFixture.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

using namespace vael;
namespace fs = std::filesystem;

namespace {

// The tests here share one pattern: start the server, hand drive a single list of steps, then
// compare two sides. One side is the readings the browser brought back, each stored under its
// step's "as" key. The other is what the fixture recorded on the host. The host is checked after
// drive returns, when the browser run is over.
class LANPortalBrowserTest : public test::LANServerFixture {
protected:
    // Runs the plan's steps against the server's page; the readings the steps made.
    Json drive(const Json& steps, const std::string& hostRules = "") {
        // The server must be started first, because the page's address is built from port_. The
        // whole plan travels as one JSON argument, and the readings come back on stdout.
        VaelProcessRequest run;
        run.executable = "/usr/bin/env";
        Json plan{{"url", "http://127.0.0.1:" + std::to_string(port_) + "/"}, {"steps", steps}};
        if (!hostRules.empty()) plan["hostRules"] = hostRules;
        run.arguments = {"node", std::string(VAEL_SOURCE_DIR) + "/VaelBeamCore/tests/portal/portal-driver.js", plan.dump()};
        // Stdout is parsed below as one JSON document, so output cut short would make the parse
        // fail.
        run.captureFullStdout = true;
        const auto result = VaelProcessRunner::run(run);
        // ADD_FAILURE records the failure and carries on. A fatal ASSERT can't be used here,
        // because GoogleTest allows those only in functions that return void.
        if (result.exitCode != 0) ADD_FAILURE() << "portal driver failed: " << result.stderrString();
        return result.exitCode == 0 ? Json::parse(result.stdoutString()) : Json::object();
    }

    // The seed is fixed, so each run gets the same bytes, and a shorter result is a prefix of a
    // longer one. Every byte is the low eight bits of one generator output, so zeros, newlines and
    // invalid UTF-8 can all occur, which shows up any handling of uploads as text.
    static std::string randomBytes(std::size_t size) {
        std::mt19937 generator(7);
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(generator());
        return bytes;
    }

    // Builds the exact line the upload log must show for a stored file. The digest is computed
    // here from the content, so a match ties the line to those bytes and not just to the name.
    static std::string uploadedLine(const std::string& name, const std::string& content) {
        return "\u2713 " + name + " verified (" + VaelChecksum::sha256Hex(content).substr(0, 12) + "...)";
    }
};

}  // namespace

TEST_F(LANPortalBrowserTest, FilesAndClipboardTravelFromTheBrowser) {
    VAEL_REQUIRE_SERVICE(playwright, "VAEL_TEST_PLAYWRIGHT_DIR");
    // Put into the page unescaped, the quotes could end an attribute early and the <b> would
    // become an element. The title, heading and placeholder checks below compare whole strings, so
    // either would fail them.
    deviceName_ = "Ana's \"Desk\" <b>&</b>";
    startServer();
    server_->setLatestOutgoingClipboard("from the host\nline two");
    // The order matters: the log and the received files are both compared with this list position
    // by position.
    const std::vector<std::pair<std::string, std::string>> picked = {
        {"photo.bin", randomBytes(300000)}, {"notes ü é.txt", "plain notes\n"}, {"empty.txt", ""}};
    Json pickedPaths = Json::array();
    for (const auto& [name, content] : picked) pickedPaths.push_back(file(name, content).string());
    const auto dropped = file("dropped.csv", "a,b\n1,2\n");
    const auto artifacts = fs::path(std::getenv("VAEL_ARTIFACTS_DIR") ? std::getenv("VAEL_ARTIFACTS_DIR") : dir_.path().string());
    fs::create_directories(artifacts);

    // Each upload writes two log lines, one at the start and one with the result. Waiting for 6
    // therefore means all three picked files are finished, and 8 means the dropped one is too.
    // Without these waits the log would be read while uploads were still running.
    const auto seen = drive(Json::array({
        {{"do", "goto"}},
        {{"do", "title"}, {"as", "title"}},
        {{"do", "texts"}, {"selector", "h1, #drop b, .spread b"}, {"as", "names"}},
        {{"do", "attribute"}, {"selector", "#clipText"}, {"name", "placeholder"}, {"as", "placeholder"}},
        {{"do", "count"}, {"selector", "#pin"}, {"as", "pinFields"}},
        {{"do", "waitText"}, {"selector", "#shares"}, {"text", "No files currently shared from " + deviceName_ + "."}},
        {{"do", "texts"}, {"selector", "h1 + .small, #clipFetch"}, {"as", "hostTexts"}},
        {{"do", "pick"}, {"files", pickedPaths}},
        {{"do", "waitCount"}, {"selector", "#uploadLog .status"}, {"count", 6}},
        {{"do", "texts"}, {"selector", "#uploadLog .status"}, {"as", "pickLog"}},
        {{"do", "drop"}, {"file", dropped.string()}, {"as", "markedWhileDragging"}},
        {{"do", "waitCount"}, {"selector", "#uploadLog .status"}, {"count", 8}},
        {{"do", "texts"}, {"selector", "#uploadLog .status"}, {"as", "log"}},
        {{"do", "fill"}, {"selector", "#clipText"}, {"text", "beamed ✓ text"}},
        {{"do", "click"}, {"selector", "#clipSend"}},
        {{"do", "waitText"}, {"selector", "#clipStatus"}, {"text", "Beamed to " + deviceName_ + "!"}},
        {{"do", "click"}, {"selector", "#clipFetch"}},
        {{"do", "waitText"}, {"selector", "#clipStatus"}, {"text", "Loaded from " + deviceName_ + "!"}},
        {{"do", "value"}, {"selector", "#clipText"}, {"as", "fetched"}},
        {{"do", "screenshot"}, {"path", (artifacts / "lan-portal.png").string()}},
    }));

    const std::string name = deviceName_;
    EXPECT_EQ(seen["title"], "VaelBeam LAN — " + name);
    EXPECT_EQ(seen["names"], (Json{"VaelBeam LAN · " + name, "Drop files here or tap to send to " + name, "Shared from " + name}));
    EXPECT_EQ(seen["placeholder"], "Paste text to beam straight to " + name + "'s clipboard...");
    // The server was started without a PIN, so the page must not offer a field for one.
    EXPECT_EQ(seen["pinFields"], 0);
    EXPECT_EQ(seen["hostTexts"][0],
              "Zero-account " + name + " \u2194 Windows / Android / Linux transfer with SHA-256 verification");
    EXPECT_EQ(seen["hostTexts"].back(), "Fetch Latest from " + name);

    // For every file the start line must be followed directly by its own result, in the order
    // picked.
    Json expectedLog = Json::array();
    for (const auto& [fileName, content] : picked) {
        expectedLog.push_back("Hashing & beaming " + fileName + "...");
        expectedLog.push_back(uploadedLine(fileName, content));
    }
    EXPECT_EQ(seen["pickLog"], expectedLog);
    EXPECT_EQ(seen["markedWhileDragging"], true);
    // The list is extended, not rebuilt, so the second reading also proves that the drop left the
    // earlier lines in place.
    expectedLog.push_back("Hashing & beaming dropped.csv...");
    expectedLog.push_back(uploadedLine("dropped.csv", "a,b\n1,2\n"));
    EXPECT_EQ(seen["log"], expectedLog);

    const auto files = receivedFiles();
    // Three picked files plus the dropped one. This is an ASSERT because the loop below indexes
    // files and would run past the end if one were missing.
    ASSERT_EQ(files.size(), 4u);
    for (std::size_t i = 0; i < picked.size(); ++i) {
        EXPECT_EQ(files[i].fileName, picked[i].first);
        EXPECT_EQ(test::readTextFile(files[i].savedPath), picked[i].second) << picked[i].first;
        EXPECT_TRUE(files[i].verifiedMatch) << picked[i].first;
    }
    EXPECT_EQ(test::readTextFile(downloads_ / "dropped.csv"), "a,b\n1,2\n");

    const auto clips = receivedClips();
    // One clip, although the page also fetched one: reading the host's clipboard must not count as
    // receiving.
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].text, "beamed ✓ text");
    EXPECT_FALSE(clips[0].senderName.empty());
    // The field still held the text just sent, so this also shows that fetching replaces it, line
    // break included.
    EXPECT_EQ(seen["fetched"], "from the host\nline two");
    EXPECT_TRUE(fs::exists(artifacts / "lan-portal.png"));
}

TEST_F(LANPortalBrowserTest, WithAPINTheSharesWaitForItAndDownloadWithoutItInTheAddress) {
    VAEL_REQUIRE_SERVICE(playwright, "VAEL_TEST_PLAYWRIGHT_DIR");
    startServer(true, "2468");
    // Inserted as HTML, this name would create an image that fails to load, and its handler would
    // change the page title. The image count and the title are both checked below.
    const std::string markup = "<img src=x onerror=\"document.title='owned'\">.txt";
    const std::string disguised = "photo\u202Egnp.exe";  // shows as "photoexe.png" if left alone
    const std::string content = randomBytes(700000);
    const auto shared = file("shared.bin", content);
    // Both shares point at the same file, so they differ only in id and name. The space in the ids
    // makes the download link need percent-encoding.
    server_->setSharedFiles({{"share 1", markup, shared.string(), static_cast<std::int64_t>(content.size()),
                              VaelChecksum::sha256Hex(content)},
                             {"share 2", disguised, shared.string(), static_cast<std::int64_t>(content.size()),
                              VaelChecksum::sha256Hex(content)}});
    const auto refused = file("refused.txt", "never stored");
    const auto saved = dir_ / "saved.bin";

    // The same file is tried twice, first with no PIN and then with a wrong one, giving two log
    // lines each time. The right PIN is typed with spaces around it, so the shares appear only if
    // those are tolerated.
    const auto seen = drive(Json::array({
        {{"do", "goto"}},
        {{"do", "waitText"}, {"selector", "#shares"}, {"text", "Enter valid PIN to view shared files."}},
        // Before a PIN is typed nothing guarded is asked for, so nothing counts as a guess.
        {{"do", "pick"}, {"files", {refused.string()}}},
        {{"do", "click"}, {"selector", "#clipFetch"}},
        {{"do", "waitText"}, {"selector", "#clipStatus"}, {"text", "Enter the PIN first."}},
        {{"do", "waitCount"}, {"selector", "#uploadLog .status"}, {"count", 2}},
        {{"do", "requested"}, {"as", "beforePIN"}},
        {{"do", "fill"}, {"selector", "#pin"}, {"text", "1357"}},
        {{"do", "pick"}, {"files", {refused.string()}}},
        {{"do", "waitCount"}, {"selector", "#uploadLog .status"}, {"count", 4}},
        {{"do", "texts"}, {"selector", "#uploadLog .status"}, {"as", "log"}},
        {{"do", "fill"}, {"selector", "#clipText"}, {"text", "secret"}},
        {{"do", "click"}, {"selector", "#clipSend"}},
        {{"do", "waitText"}, {"selector", "#clipStatus"}, {"text", "Error 401"}},
        {{"do", "fill"}, {"selector", "#pin"}, {"text", " 2468 "}},
        {{"do", "click"}, {"selector", "#sharesRefresh"}},
        {{"do", "waitCount"}, {"selector", "#shares .share"}, {"count", 2}},
        {{"do", "texts"}, {"selector", "#shares .share b"}, {"as", "shareNames"}},
        {{"do", "texts"}, {"selector", "#shares .share .small"}, {"as", "shareDigests"}},
        {{"do", "count"}, {"selector", "#shares img"}, {"as", "images"}},
        {{"do", "attribute"}, {"selector", "#shares a"}, {"name", "href"}, {"as", "href"}},
        {{"do", "download"}, {"selector", "#shares a button"}, {"saveAs", saved.string()}, {"as", "suggested"}},
        {{"do", "title"}, {"as", "title"}},
        {{"do", "requested"}, {"as", "requested"}},
    }));

    for (const auto& path : seen["beforePIN"]) EXPECT_FALSE(path.get<std::string>().starts_with("/api/")) << path;
    // The two messages show who refused: the page itself when no PIN was typed, the server with a
    // 401 when it was wrong.
    EXPECT_EQ(seen["log"], (Json{"Hashing & beaming refused.txt...", "\u2717 refused.txt: enter the PIN first",
                                 "Hashing & beaming refused.txt...", "\u2717 refused.txt: HTTP 401"}));
    EXPECT_TRUE(receivedFiles().empty());
    EXPECT_TRUE(receivedClips().empty());
    // The markup must appear letter for letter as text, while the character that reverses the
    // reading direction becomes an underscore, which brings the real .exe ending into view.
    EXPECT_EQ(seen["shareNames"], (Json{markup, "photo_gnp.exe"}));
    const std::string digest = "SHA-256: " + VaelChecksum::sha256Hex(content).substr(0, 16) + "...";
    EXPECT_EQ(seen["shareDigests"], (Json{digest, digest}));
    EXPECT_EQ(seen["images"], 0);
    // The PIN goes in a header, never into an address the browser keeps or passes on.
    EXPECT_EQ(seen["href"], "/api/v1/download/share%201");
    for (const auto& address : seen["requested"])
        EXPECT_EQ(address.get<std::string>().find("pin="), std::string::npos) << address;
    // Keeps the loop above from passing on a list that lacks the download, the request most likely
    // to carry a PIN in its address.
    EXPECT_NE(std::find(seen["requested"].begin(), seen["requested"].end(), Json("/api/v1/download/share%201")),
              seen["requested"].end());
    EXPECT_EQ(test::readTextFile(saved), content);
    // Each <, > and double quote becomes one underscore, so the "> before .txt turns into two.
    // Spaces, equals signs and single quotes stay.
    EXPECT_EQ(seen["suggested"], "_img src=x onerror=_document.title='owned'__.txt");
    EXPECT_NE(seen["title"], "owned");
}

TEST_F(LANPortalBrowserTest, WithoutWebCryptoFilesTravelUnverified) {
    VAEL_REQUIRE_SERVICE(playwright, "VAEL_TEST_PLAYWRIGHT_DIR");
    startServer();
    const auto plain = file("plain.txt", "no digest here");
    // The digest is taken away before the page loads, so its scripts run without it from the
    // start.
    const auto seen = drive(Json::array({
        {{"do", "withoutDigest"}},
        {{"do", "goto"}},
        {{"do", "pick"}, {"files", {plain.string()}}},
        {{"do", "waitCount"}, {"selector", "#uploadLog .status"}, {"count", 2}},
        {{"do", "texts"}, {"selector", "#uploadLog .status"}, {"as", "log"}},
    }));
    EXPECT_EQ(seen["log"][1], uploadedLine("plain.txt", "no digest here"));
    const auto files = receivedFiles();
    ASSERT_EQ(files.size(), 1u);
    // The upload log reads the same as for a verified file, so the host's flag is what tells the
    // two cases apart.
    EXPECT_FALSE(files[0].verifiedMatch);
    EXPECT_EQ(test::readTextFile(files[0].savedPath), "no digest here");
}

TEST_F(LANPortalBrowserTest, APageElsewhereDeliversNothingAndReadsNothing) {
    VAEL_REQUIRE_SERVICE(playwright, "VAEL_TEST_PLAYWRIGHT_DIR");
    startServer(true, "2468");
    const std::string secret = "the host's clipboard";
    server_->setLatestOutgoingClipboard(secret);
    test::writeTextFile(dir_ / "shared.txt", "shared body");
    server_->setSharedFiles({{"s", "shared.txt", (dir_ / "shared.txt").string(), 11, "d"}});
    const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
    // Same port, different host name. To the browser this is an origin of its own, so the fetch
    // below is same-origin and CORS does not stop it; the server has to refuse.
    const std::string rebound = "http://rebound.test:" + std::to_string(port_);

    // Even knowing the PIN, a page of another site gets nothing through; nor does one whose own
    // name was pointed at this machine (DNS rebinding, here through chromium's resolver rules).
    const auto seen =
        drive(Json::array({
                  {{"do", "elsewhere"},
                   {"file", std::string(VAEL_SOURCE_DIR) + "/VaelBeamCore/tests/portal/page-elsewhere.html"},
                   {"query", "target=" + origin + "&pin=2468"},
                   {"as", "elsewhere"}},
                  {{"do", "framed"}, {"url", origin + "/"}, {"selector", "#drop"}, {"as", "framed"}},
                  {{"do", "visit"}, {"url", rebound + "/"}, {"as", "reboundPage"}},
                  {{"do", "evaluate"},
                   {"script",
                    "fetch('/api/v1/clipboard?pin=2468').then(r => r.status + ' ' + r.headers.get('content-type'))"},
                   {"as", "reboundRead"}},
              }),
              "MAP rebound.test 127.0.0.1");

    // "opaque" and "sent" mean the browser let the request go without showing the answer to the
    // script. They don't prove a refusal; the empty host records below do.
    EXPECT_EQ(seen["elsewhere"], (Json{{"no-cors upload", "opaque"},
                                       {"no-cors clipboard", "opaque"},
                                       {"read clipboard", "blocked"},
                                       {"read shares", "blocked"},
                                       {"preflighted upload", "blocked"},
                                       {"preflighted clipboard", "blocked"},
                                       {"form clipboard", "sent"}}));
    // No page elsewhere shows the portal in a frame, to dress it up or to trick clicks on it.
    EXPECT_EQ(seen["framed"], (Json{{"target", 0}, {"framable", 1}}));
    // 421 is Misdirected Request. The page is refused under the foreign name, and so is the API,
    // even with the right PIN.
    EXPECT_EQ(seen["reboundPage"], 421);
    EXPECT_EQ(seen["reboundRead"], "421 application/json; charset=utf-8");
    // Searches all readings at once. This works because JSON leaves the apostrophe alone; a secret
    // with a double quote or line break would be escaped and missed.
    EXPECT_EQ(seen.dump().find(secret), std::string::npos);
    // The folder is checked as well as the records, so a file left on disk without being reported
    // would also fail.
    EXPECT_EQ(downloadedNames(), std::vector<std::string>{});
    EXPECT_TRUE(receivedFiles().empty());
    EXPECT_TRUE(receivedClips().empty());
    // Nothing was taken as a guess of the PIN either: the owner's browser is not locked out.
    EXPECT_FALSE(logged("Wrong LAN PIN"));
}
