/*
 * Sends raw HTTP requests to a running LAN server and checks both sides of the exchange: the reply
 * the peer reads, and what the host is left with on disk and in its lists of received files and
 * clips. The fixture starts a default server before a test body runs, and tests that need other
 * limits or callbacks start it again before they connect. Shares and outgoing clipboard text are
 * set on server_ first and then fetched through the API. A test body waits for the reply before it
 * looks at the disk or the lists, so those checks also show that the work was finished by then.
 */
#include "VaelBeamCore/LAN/LANBeamServer.hpp"
#include "VaelBeamCore/tests/LANServerFixture.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

using namespace vael;
using test::HttpReply;
using test::RawConnection;
namespace fs = std::filesystem;

namespace {

// The digest expected for an empty body. It is written out so that the checks using it do not
// depend on VaelChecksum::sha256Hex, which computes the other expected values.
const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class LANTransferTest : public test::LANServerFixture {
protected:
    // A test that wants other options calls startServer again with them; this first start only
    // covers the default case.
    void SetUp() override { startServer(); }

    // One request on a connection of its own, returning once the reply is in. port_ is read at the
    // time of the call, so requests sent after a restart use the port the fixture holds then.
    HttpReply send(const std::string& bytes) { return test::exchange(port_, bytes); }
    static Json json(const HttpReply& reply) { return Json::parse(reply.body); }
    std::string stored(const std::string& name) const { return test::readTextFile(downloads_ / name); }
};

}  // namespace

// The cases share one server and one downloads folder and run in order: the second one gets "cat
// (1).jpg" only because the first has already taken "cat.jpg".
TEST_F(LANTransferTest, UploadsLandUnderSafeFreeNames) {
    struct Case {
        std::string header;  // the X-VaelBeam-Filename line, or empty for none
        std::string storedAs;
    };
    // Names are percent-decoded first and cleaned afterwards. "..%5Cphotos%5Ccat.jpg" becomes
    // "..\photos\cat.jpg", and only the part after the last separator stays, with a backslash
    // counting as one. In "a%00b%0D%0Ac.txt" the NUL, CR and LF turn into one underscore each,
    // giving "a_b__c.txt". The three bytes E2 80 AE are a single character, U+202E, and so give a
    // single underscore.
    const std::vector<Case> cases = {
        {"X-VaelBeam-Filename: ..%5Cphotos%5Ccat.jpg", "cat.jpg"},
        {"X-VaelBeam-Filename: cat.jpg", "cat (1).jpg"},
        {"X-VaelBeam-Filename: %2e%2e%2f%2e%2e%2fetc%2fpasswd", "passwd"},
        {"X-VaelBeam-Filename: a%00b%0D%0Ac.txt", "a_b__c.txt"},
        {"X-VaelBeam-Filename: My%20Report%20%C3%BC.pdf", "My Report ü.pdf"},
        {"X-VaelBeam-Filename: 100%", "100%"},  // not a valid encoding: used as sent
        {"X-VaelBeam-Filename: photo%E2%80%AEgnp.exe", "photo_gnp.exe"},  // would show as "photoexe.png"
        {"", "beamed-file.bin"},
    };
    for (const auto& c : cases) {
        // The body names its own target, so a file that was overwritten by a later case or stored
        // under another case's name would not match.
        const std::string body = "content of " + c.storedAs;
        std::vector<std::string> headers{"X-VaelBeam-Sender: Phone%20of%20Ana"};
        if (!c.header.empty()) headers.push_back(c.header);
        const auto reply = send(upload(body, headers));
        // Later cases and the index checks below build on the earlier files, so the test stops at
        // the first refused upload.
        ASSERT_EQ(reply.status, 200) << c.header << reply.body;
        // "verified" is false although a digest is returned: it tells whether the peer announced a
        // digest that matched, and these requests announce none.
        EXPECT_EQ(json(reply), (Json{{"status", "ok"}, {"fileName", c.storedAs}, {"bytes", body.size()},
                                     {"sha256", VaelChecksum::sha256Hex(body)}, {"verified", false}}));
        EXPECT_EQ(stored(c.storedAs), body);
    }
    // The third case decodes to "../../etc/passwd". Its folders must be dropped, not followed or
    // created.
    EXPECT_FALSE(fs::exists(dir_ / "etc/passwd"));

    const auto files = receivedFiles();
    ASSERT_EQ(files.size(), cases.size());
    // The uploads ran one after another, so index 1 is the second case. The record must carry the
    // name the file really got, not the one the peer asked for.
    EXPECT_EQ(files[1].fileName, "cat (1).jpg");
    EXPECT_EQ(files[1].savedPath, (downloads_ / "cat (1).jpg").string());
    EXPECT_EQ(files[1].senderName, "Phone of Ana");
    // The size counts the bytes of the body: 11 for "content of " and 11 for the name, 22 in all.
    EXPECT_EQ(files[1].sizeBytes, static_cast<std::int64_t>(std::string("content of cat (1).jpg").size()));
    EXPECT_FALSE(files[1].verifiedMatch);

    struct stat status {};
    ASSERT_EQ(::stat((downloads_ / "cat.jpg").c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also holds. What is left must let the owner
    // read and write and give nobody else access.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(LANTransferTest, AnnouncedDigestsAreCheckedAndAMismatchLeavesNothing) {
    const std::string body = "verified bytes";
    std::string upper = VaelChecksum::sha256Hex(body);
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast to unsigned char.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // The digest goes out in upper case with extra blanks on both sides, and must still match the
    // lower-case one the server computes.
    const auto good = send(upload(body, {"X-VaelBeam-Filename: good.txt", "X-VaelBeam-SHA256:  " + upper + " "}));
    EXPECT_EQ(good.status, 200);
    EXPECT_EQ(json(good)["verified"], true);
    EXPECT_TRUE(receivedFiles().at(0).verifiedMatch);

    // As long as a real digest and made of hex digits, so the upload is turned down for the
    // mismatch and not for a malformed header.
    const std::string wrong(64, 'a');
    const auto bad = send(upload(body, {"X-VaelBeam-Filename: bad.txt", "X-VaelBeam-SHA256: " + wrong}));
    EXPECT_EQ(bad.status, 422);
    EXPECT_EQ(json(bad), (Json{{"error", "SHA-256 verification failed"}, {"expected", wrong},
                               {"actual", VaelChecksum::sha256Hex(body)}}));
    // The name list must hold the good file alone: neither bad.txt nor a partly written file may
    // remain, and the refused upload must not show up among the received files either.
    EXPECT_EQ(downloadedNames(), std::vector<std::string>{"good.txt"});
    EXPECT_EQ(receivedFiles().size(), 1u);
}

TEST_F(LANTransferTest, BodyFramingDecidesWhatIsStored) {
    struct Case {
        std::string name;
        std::string requestText;
        int status;
        std::string storedBody;  // when 200
    };
    // Adds only the file name header, so each case decides for itself how the length of its body
    // is announced, if at all.
    const auto post = [](const std::string& name, std::vector<std::string> headers, const std::string& body) {
        headers.push_back("X-VaelBeam-Filename: " + name);
        return request("POST /api/v1/upload HTTP/1.1", headers, body);
    };
    // A stated length wins over what follows: "abcdef" with length 3 is stored as "abc", and
    // "ignored" with length 0 as an empty file. Without a length, an empty body is an empty file,
    // but bytes that follow the head are refused because nothing says where they end. "5x" must
    // fail as a whole and not be read as 5, and a chunked body is refused, not stored with its
    // chunk sizes inside.
    const std::vector<Case> cases = {
        {"in-head.txt", post("in-head.txt", {"Content-Length: 5"}, "hello"), 200, "hello"},
        {"extra.txt", post("extra.txt", {"Content-Length: 3"}, "abcdef"), 200, "abc"},
        {"empty.txt", post("empty.txt", {}, ""), 200, ""},
        {"zero.txt", post("zero.txt", {"Content-Length: 0"}, "ignored"), 200, ""},
        {"nolength.txt", post("nolength.txt", {}, "bytes without a length"), 400, ""},
        {"chunked.txt", post("chunked.txt", {"Transfer-Encoding: chunked"}, "5\r\nhello\r\n0\r\n\r\n"), 400, ""},
        {"minus.txt", post("minus.txt", {"Content-Length: -5"}, "hello"), 400, ""},
        {"junk.txt", post("junk.txt", {"Content-Length: 5x"}, "hello"), 400, ""},
    };
    for (const auto& c : cases) {
        const auto reply = send(c.requestText);
        EXPECT_EQ(reply.status, c.status) << c.name << " " << reply.body;
        if (c.status == 200) {
            EXPECT_EQ(stored(c.name), c.storedBody) << c.name;
            // The digest covers the stored bytes, "abc" in the second case, and not everything the
            // peer sent.
            EXPECT_EQ(json(reply)["sha256"], VaelChecksum::sha256Hex(c.storedBody)) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(downloads_ / c.name)) << c.name;
        }
    }
    EXPECT_EQ(json(send(post("e.txt", {}, "")))["sha256"], emptyDigest);
}

TEST_F(LANTransferTest, APeerLeavingEarlyGets400AndLeavesNoFile) {
    RawConnection peer(port_);
    // The head promises 1000 bytes and carries none of them, so the server has to wait for the
    // body on the connection.
    peer.send(request("POST /api/v1/upload HTTP/1.1", {"Content-Length: 1000", "X-VaelBeam-Filename: cut.bin"}));
    peer.send(std::string(600, 'x'));
    // Ends the sending side only. The peer can still read, which is how it gets to see the reply
    // to an upload it cut short.
    peer.finishSending();
    const auto reply = peer.reply();
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(json(reply), (Json{{"error", "Incomplete upload: received 600 of 1000 bytes"}}));
    EXPECT_EQ(downloadedNames(), std::vector<std::string>{});
    EXPECT_TRUE(receivedFiles().empty());
}

TEST_F(LANTransferTest, AStalledUploadIsGivenUpAfterTheRateWindow) {
    auto o = options();
    // Shortened so that the test does not have to sit through the default window.
    o.bodyRateWindow = std::chrono::milliseconds(200);
    startServer(false, "", o);
    // Opened after the restart, so that it reaches the server with the short window.
    RawConnection peer(port_);
    // After 10 of 1000 bytes the peer falls silent but keeps the connection open. No end of stream
    // tells the server to stop, so the reply can only come from its own time limit.
    peer.send(request("POST /api/v1/upload HTTP/1.1", {"Content-Length: 1000", "X-VaelBeam-Filename: s.bin"},
                      std::string(10, 'x')));
    const auto reply = peer.reply();
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(downloadedNames(), std::vector<std::string>{});
}

TEST_F(LANTransferTest, TheCallbackHasRunBeforeThePeerHearsOfTheFile) {
    // Atomic because the callback may run on a server thread while the test thread reads the flag.
    std::atomic<bool> called{false};
    // Starts the server on the same port with the test's own callback for received files; the
    // other two callbacks are left empty. By the time it is called, the file must already exist
    // under its final path.
    server_->start(port_, false, {[&](const LANReceivedFileItem& item) {
                                      EXPECT_TRUE(fs::exists(item.savedPath));
                                      called = true;
                                  },
                                  {},
                                  {}});
    EXPECT_EQ(send(upload("x", {"X-VaelBeam-Filename: c.txt"})).status, 200);
    // Checked right after the reply, without waiting. A server that answered first and called back
    // later could fail here.
    EXPECT_TRUE(called);
}

TEST_F(LANTransferTest, ConcurrentUploadsOfOneNameKeepEveryFile) {
    constexpr int count = 8;
    std::vector<std::thread> senders;
    // Sized before the threads start. Each thread writes only its own element, so no lock is
    // needed.
    std::vector<int> statuses(count);
    for (int i = 0; i < count; ++i)
        senders.emplace_back([&, i] {
            // Each sender fills its body with one letter of its own, 'a' for 0 up to 'h' for 7, so
            // a single byte of a stored file tells whose it is.
            statuses[i] = send(upload(std::string(100000, static_cast<char>('a' + i)), {"X-VaelBeam-Filename: same.bin"})).status;
        });
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(statuses, std::vector<int>(count, 200));

    std::vector<std::string> contents;
    for (const auto& name : downloadedNames()) contents.push_back(stored(name).substr(0, 1));
    // Which sender gets which numbered name depends on timing, so the letters are sorted. All
    // eight must be there once: a file replaced by another sender's would leave a letter out.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
    // "same (1).bin" comes before "same.bin" because a space sorts before a dot.
    EXPECT_EQ(downloadedNames().front(), "same (1).bin");
}

TEST_F(LANTransferTest, ClipboardTextBothWays) {
    const auto post = [&](const std::string& body) {
        return send(request("POST /api/v1/clipboard HTTP/1.1",
                            {"Content-Type: application/json", "Content-Length: " + std::to_string(body.size())}, body));
    };
    // Before the host has set any text the answer is an empty string, not an error.
    EXPECT_EQ(json(send(request("GET /api/v1/clipboard"))), (Json{{"text", ""}}));
    server_->setLatestOutgoingClipboard("from the host ✓");
    EXPECT_EQ(json(send(request("GET /api/v1/clipboard"))), (Json{{"text", "from the host ✓"}}));

    // Unknown keys such as "extra" are ignored. The digest returned is that of the text alone, not
    // of the JSON around it.
    const auto ok = post(R"({"sender":"Ana","text":"héllo","extra":1})");
    EXPECT_EQ(json(ok), (Json{{"status", "ok"}, {"sha256", VaelChecksum::sha256Hex("héllo")}}));
    EXPECT_EQ(json(post(R"({"text":""})"))["sha256"], emptyDigest);
    // In turn: no text, text that is not a string, a top level that is not an object, no JSON at
    // all, and an empty body. A peer gets the same answer for all of them.
    for (const auto* bad : {R"({"sender":"Ana"})", R"({"text":5})", R"(["text"])", "not json", ""}) {
        const auto reply = post(bad);
        EXPECT_EQ(reply.status, 400) << bad;
        EXPECT_EQ(json(reply), (Json{{"error", "Invalid JSON clipboard payload"}})) << bad;
    }
    const auto clips = receivedClips();
    // Only the two accepted posts count. An empty text is still a clip, while the refused bodies
    // leave no trace.
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].senderName, "Ana");
    EXPECT_EQ(clips[0].text, "héllo");
    EXPECT_EQ(clips[0].sha256Hex, VaelChecksum::sha256Hex("héllo"));
    EXPECT_FALSE(clips[0].isOutgoing);
    // The second clip named no sender and gets the default name.
    EXPECT_EQ(clips[1].senderName, "LAN Peer");
}

TEST_F(LANTransferTest, SenderNamesReachTheHostShowingWhatTheyAre) {
    // In a raw string the backslashes reach the server as JSON escapes, and its parser turns them
    // into U+202E, U+2066 and a line feed. The first two change the direction in which text is
    // displayed. Each of the three ends up as one underscore: "Ana__enohP_".
    const std::string clip = R"({"sender":"Ana\u202e\u2066enohP\n","text":"t"})";
    EXPECT_EQ(send(request("POST /api/v1/clipboard HTTP/1.1",
                           {"Content-Type: application/json", "Content-Length: " + std::to_string(clip.size())}, clip))
                  .status,
              200);
    // A header that is present but empty gives an empty name; only a missing header gives "LAN
    // Peer". The encoded CR and LF in the second case become underscores, so the name stays on one
    // line.
    const struct {
        std::string header;  // the X-VaelBeam-Sender line, or empty for none
        std::string shown;
    } cases[] = {
        {"X-VaelBeam-Sender: Ana%E2%80%AE%E2%81%A6enohP", "Ana__enohP"},
        {"X-VaelBeam-Sender: Desk%0D%0AX-Injected: 1", "Desk__X-Injected: 1"},
        {"X-VaelBeam-Sender: ", ""},
        {"", "LAN Peer"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> headers{"X-VaelBeam-Filename: from.txt"};
        if (!c.header.empty()) headers.push_back(c.header);
        EXPECT_EQ(send(upload("x", headers)).status, 200) << c.header;
    }
    ASSERT_EQ(receivedClips().size(), 1u);
    EXPECT_EQ(receivedClips()[0].senderName, "Ana__enohP_");
    const auto files = receivedFiles();
    ASSERT_EQ(files.size(), std::size(cases));
    // The uploads were sent one by one, so the records line up with the cases by index. The file
    // name is the same for all of them and plays no part here.
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i].senderName, cases[i].shown) << cases[i].header;
}

TEST_F(LANTransferTest, ClipboardBodiesStopAtTwoMebibytes) {
    // Builds a body of exactly the given total size. The empty frame takes 11 bytes and the rest
    // is filled with a letter that needs no escaping in JSON.
    const auto withText = [](std::size_t total) {
        const std::string frame = R"({"text":""})";
        return R"({"text":")" + std::string(total - frame.size(), 'q') + R"("})";
    };
    const auto post = [&](const std::string& body) {
        return send(request("POST /api/v1/clipboard HTTP/1.1",
                            {"Content-Type: application/json", "Content-Length: " + std::to_string(body.size())},
                            body));
    };
    // The limit applies to the whole body, not to the text in it, and is inclusive: 2097152 bytes
    // pass and one more is refused. The accepted text is therefore 2097152 - 11 = 2097141 bytes
    // long.
    EXPECT_EQ(post(withText(2 * 1024 * 1024)).status, 200);
    EXPECT_EQ(post(withText(2 * 1024 * 1024 + 1)).status, 400);
    ASSERT_EQ(receivedClips().size(), 1u);
    EXPECT_EQ(receivedClips()[0].text.size(), 2 * 1024 * 1024 - 11);
}

TEST_F(LANTransferTest, SharesAreListedByNameAndDownloadedWithTheirDeclaredHead) {
    EXPECT_EQ(send(request("GET /api/v1/shares")).body, "[]");
    test::writeTextFile(dir_ / "report.txt", "report body");
    test::writeTextFile(dir_ / "grown.txt", "0123456789");
    const std::string quoted = "say \"hi\".txt";
    // Deliberately out of order, and with entries that do not fit the disk: gone.txt is never
    // created, grown.txt holds 10 bytes but is declared with 4, and the last one is a folder.
    server_->setSharedFiles({
        {"id-2", "zeta.txt", (dir_ / "gone.txt").string(), 3, "cc"},
        {"a b", "report.txt", (dir_ / "report.txt").string(), 11, "aa11"},
        {"id-3", quoted, (dir_ / "grown.txt").string(), 4, "bb22"},
        {"dir", "folder", dir_.path().string(), 0, ""},
    });

    const auto list = send(request("GET /api/v1/shares"));
    EXPECT_EQ(list.header("content-type"), "application/json");
    std::vector<std::string> names;
    for (const auto& item : json(list)) names.push_back(item["fileName"]);
    // Sorted by file name, not by id or in the order given. Shares that cannot be downloaded are
    // listed all the same; they fail only when asked for.
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "report.txt", quoted, "zeta.txt"}));
    EXPECT_EQ(json(list)[1], (Json{{"id", "a b"}, {"fileName", "report.txt"}, {"filePath", (dir_ / "report.txt").string()},
                                   {"sizeBytes", 11}, {"sha256Hex", "aa11"}}));

    // The id in the path is percent-decoded, so "a%20b" finds the share "a b".
    const auto download = send(request("GET /api/v1/download/a%20b HTTP/1.1"));
    // Compared as a whole, so the set, the order and the spelling of the headers are all fixed by
    // this check.
    EXPECT_EQ(download.raw, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 11\r\n"
                            "Content-Disposition: attachment; filename=\"report.txt\"\r\nX-VaelBeam-SHA256: aa11\r\n"
                            "Connection: close\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
                            "Content-Security-Policy: frame-ancestors 'none'\r\nReferrer-Policy: no-referrer\r\n"
                            "\r\nreport body");
    // The file grew since it was shared: the declared size is what is sent.
    const auto grown = send(request("GET /api/v1/download/id-3"));
    // A quote in the name would end the quoted filename value early, so it is replaced.
    EXPECT_EQ(grown.header("content-disposition"), "attachment; filename=\"say _hi_.txt\"");
    EXPECT_EQ(grown.body, "0123");

    // A file that is gone, an unknown id, a folder and an empty id look the same to the peer.
    for (const auto* missing : {"/api/v1/download/id-2", "/api/v1/download/nope", "/api/v1/download/dir", "/api/v1/download/"}) {
        const auto reply = send(request(std::string("GET ") + missing));
        EXPECT_EQ(reply.status, 404) << missing;
        EXPECT_EQ(json(reply), (Json{{"error", "Shared file not found"}})) << missing;
    }
}

TEST_F(LANTransferTest, SharesThatAreNoRegularFileAreRefusedWithoutWaiting) {
    // One transfer worker: a download that waited on what it opened would hold it for good.
    auto o = options();
    o.workerCount = 1;
    startServer(false, "", o);
    const auto fifo = dir_ / "fifo";
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody
    // does here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, dir_ / "link-to-fifo");
    fs::create_directories(dir_ / "folder");
    test::writeTextFile(dir_ / "plain.txt", "plain");
    const struct {
        const char* what;
        fs::path path;
    } cases[] = {
        {"a FIFO nobody writes to", fifo},
        {"a link to it", dir_ / "link-to-fifo"},
        {"a folder", dir_ / "folder"},
        {"a device", "/dev/zero"},
    };
    for (const auto& c : cases) {
        // Replaces the whole list, so the same id points to another path in each round. The
        // declared size of 5 is plausible, so only the kind of the file can lead to the refusal.
        server_->setSharedFiles({{"x", "x.bin", c.path.string(), 5, "d"}});
        const auto reply = send(request("GET /api/v1/download/x"));
        EXPECT_EQ(reply.status, 404) << c.what;
        EXPECT_EQ(json(reply), (Json{{"error", "Shared file not found"}})) << c.what;
    }
    server_->setSharedFiles({{"x", "plain.txt", (dir_ / "plain.txt").string(), 5, "d"}});
    // With a single worker this can only be answered if none of the refused downloads still
    // occupies it.
    EXPECT_EQ(send(request("GET /api/v1/download/x")).body, "plain");
}

TEST_F(LANTransferTest, APeerLeavingADownloadDoesNotHurtTheServer) {
    // A send to a peer that has gone must not raise SIGPIPE: it would end the whole process.
    const std::string big(8 << 20, 'z');
    test::writeTextFile(dir_ / "big.bin", big);
    server_->setSharedFiles({{"big", "big.bin", (dir_ / "big.bin").string(), static_cast<std::int64_t>(big.size()), "d"}});
    for (int i = 0; i < 3; ++i) {
        RawConnection peer(port_);
        peer.send(request("GET /api/v1/download/big"));
        // Reading the 15 characters of the status line proves that the download has begun. Nearly
        // all of the 8 MiB are still unread when the peer closes.
        EXPECT_EQ(peer.readSome(1000).substr(0, 15), "HTTP/1.1 200 OK");
        peer.close();
    }
    // Server and test share one process, so reaching this line already means that no signal ended
    // it. The full download shows that the server still works.
    const auto whole = send(request("GET /api/v1/download/big"));
    EXPECT_EQ(whole.body.size(), big.size());
}

TEST_F(LANTransferTest, ParallelRequestsWhileTheHostReconfigures) {
    test::writeTextFile(dir_ / "s.txt", "shared");
    std::vector<std::thread> peers;
    std::mutex failuresMutex;
    std::vector<std::string> failures;  // the request's first line, then what came back
    for (int i = 0; i < 6; ++i)
        peers.emplace_back([&, i] {
            for (int n = 0; n < 15; ++n) {
                const std::string name = "p" + std::to_string(i) + "-" + std::to_string(n) + ".txt";
                const std::string clip = R"({"text":"t"})";
                // All six are built in each round but only one is sent, chosen by n modulo 6. A
                // thread thus uploads at n = 0, 6 and 12, under names no other round uses.
                const std::vector<std::string> requests = {
                    upload(std::string(5000, 'u'), {"X-VaelBeam-Filename: " + name}),
                    request("POST /api/v1/clipboard",
                            {"Content-Type: application/json", "Content-Length: " + std::to_string(clip.size())}, clip),
                    request("GET /api/v1/clipboard"),
                    request("GET /api/v1/shares"),
                    request("GET /api/v1/download/s"),
                    request("GET /api/v1/info"),
                };
                const std::string& sent = requests[static_cast<std::size_t>(n) % requests.size()];
                const auto reply = send(sent);
                // A share swapped out at the same moment may be missing; nothing else may fail.
                if (reply.status != 200 && reply.status != 404) {
                    std::lock_guard lock(failuresMutex);
                    failures.push_back(sent.substr(0, sent.find("\r\n")) + " -> " +
                                       (reply.raw.empty() ? "nothing (closed unanswered)" : reply.raw.substr(0, 200)));
                }
            }
        });
    // Runs while the peers are sending. The share is set and cleared in each round, so a download
    // may find it or get 404. The downloads folder stays the same throughout, so the uploads still
    // all end up in one place.
    for (int n = 0; n < 200; ++n) {
        server_->setLatestOutgoingClipboard("text " + std::to_string(n));
        server_->setSharedFiles({{"s", "s.txt", (dir_ / "s.txt").string(), 6, "d"}});
        server_->updateConfiguration("Desk " + std::to_string(n), downloads_, false, "");
        server_->setSharedFiles({});
    }
    // After the joins no thread touches failures any more, so it can be read without the lock.
    for (auto& peer : peers) peer.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    // Six peers with three uploads each: none may be lost while the configuration changes.
    EXPECT_EQ(receivedFiles().size(), 6u * 3);
}
