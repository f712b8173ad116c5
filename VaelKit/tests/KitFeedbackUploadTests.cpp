/*
 * Sends feedback notes to servers on the loopback interface and checks both what goes out and what
 * is made of the answer. A test changes a Note that is otherwise valid and passes it to submit or
 * failureOf, which call the service. The fixture's site chooses its answer by the first part of
 * the path and records the parsed form under a mutex, because its handlers run on server threads.
 * Where exact bytes matter, RawRequestCapture stands in for the site. The remaining tests call the
 * service's helpers directly, without a server.
 */
#include "VaelKit/Feedback/VaelFeedbackService.hpp"

#include "Platform/SystemLog.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "testsupport/Gate.hpp"
#include "testsupport/LoopbackHttpServer.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

using namespace vael;

namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

VaelFeedbackScreenshot screenshot(std::string filename, std::string mimeType, Bytes data) {
    return {Uuid::random(), std::move(filename), std::move(mimeType), std::move(data)};
}

// One note as the sheet would send it; each test changes what it is about.
struct Note {
    // These defaults pass the service's checks, so an error in a test stems from the field that
    // the test changed.
    VaelFeedbackKind kind = VaelFeedbackKind::feature;
    std::string appName = "VaelBackup";
    VaelAppVersion version{"1.4.2", "142"};
    std::string email = "ada@example.com";
    std::string senderName = "Ada";
    std::string subject = "Restore button";
    std::string message = "Please let me restore a single file.";
    std::vector<VaelFeedbackScreenshot> screenshots;
    VaelLanguage language = VaelLanguage::en;
    // Without a value the service picks the site itself, so each test that submits puts an address
    // here to keep its notes off the real site.
    std::optional<std::string> baseURL;
};

VaelFeedbackReceipt submit(const Note& note, const HttpSession& session = VaelFeedbackService::sharedSession()) {
    // The optional string becomes an optional view of the same text; the note outlives the call,
    // so the view stays valid.
    return VaelFeedbackService::submit(note.appName, note.version, note.kind, note.email, note.senderName,
                                       note.subject, note.message, note.screenshots, note.language,
                                       note.baseURL ? std::optional<std::string_view>(*note.baseURL) : std::nullopt,
                                       session);
}

// Returns nothing when the note was accepted. Only the service's own error type is caught; an
// exception of another type leaves the function and fails the test.
std::optional<VaelFeedbackError> failureOf(const Note& note,
                                           const HttpSession& session = VaelFeedbackService::sharedSession()) {
    try {
        submit(note, session);
    } catch (const VaelFeedbackError& e) {
        return e;
    }
    return std::nullopt;
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned because a plain char may be negative from 0x80 on, and the
    // shift would then give a negative index. Byte 0x89 gives "89".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// The HTTP library's own reading of a recorded multipart request: it parses only what arrives at
// a server, so the recorded body is posted once more to a second one.
// A one-request HTTP server that keeps the request exactly as its bytes arrived (the HTTP
// library hands a multipart body over only taken apart) and answers "{}".
class RawRequestCapture {
public:
    RawRequestCapture() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port in the zeroed address is 0, so the system picks a free one, and getsockname
        // then writes the chosen port into the same structure. Listening starts before the port is
        // published, so a client may connect before accept4 runs.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::system_error(errno, std::generic_category(), "loopback listener");
        port_ = ntohs(address.sin_port);
        // Started last, when the port is known and head_ and body_, which the thread writes, are
        // already constructed.
        thread_ = std::thread([this] { serveOne(); });
    }
    // On Linux the shutdown wakes a thread that still waits in accept4, so the join can end even
    // if no client ever came. The descriptor is closed only after the join, so its number cannot
    // be reused while the thread still needs it.
    ~RawRequestCapture() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request's head (request line and headers) and its body; waits for them.
    std::pair<std::string, std::string> request() {
        // The join both waits for the request and makes the thread's writes to head_ and body_
        // visible here.
        thread_.join();
        // A thread can be joined only once. This empty one gives the destructor, or a second call
        // of request, something to join again.
        thread_ = std::thread([] {});
        return {head_, body_};
    }

private:
    void serveOne() {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        std::string received;
        char buffer[65536];
        std::size_t headEnd = std::string::npos;
        std::size_t wanted = 0;
        // Until the head is complete the first test holds and the sum with npos is not evaluated.
        // With the head ending at 200 and a Content-Length of 50, reading goes on until 200 + 4 +
        // 50 = 254 bytes are there.
        while (headEnd == std::string::npos || received.size() < headEnd + 4 + wanted) {
            const ssize_t got = ::read(connection, buffer, sizeof buffer);
            // The client closed the connection or reading failed; what has arrived so far is kept.
            if (got <= 0) break;
            received.append(buffer, std::size_t(got));
            if (headEnd == std::string::npos && (headEnd = received.find("\r\n\r\n")) != std::string::npos) {
                const auto at = received.find("Content-Length: ");
                // 16 is the length of "Content-Length: ". The position must lie before the end of
                // the head, so the same words inside the body do not count. Without the header
                // wanted stays 0 and reading stops after the head.
                if (at != std::string::npos && at < headEnd) wanted = std::stoul(received.substr(at + 16));
            }
        }
        // If the end of the head never came, headEnd is npos and everything received counts as
        // head, with an empty body.
        head_ = received.substr(0, headEnd);
        body_ = headEnd == std::string::npos ? std::string() : received.substr(headEnd + 4);
        // An empty JSON object with status 200 is accepted as success, so submit returns normally.
        // "Connection: close" tells the client not to send a further request over a connection
        // that is about to end.
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                   "Connection: close\r\n\r\n{}";
        (void)!::write(connection, answer.data(), answer.size());
        ::close(connection);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string head_;
    std::string body_;
};

std::optional<std::string> headerOf(const std::string& head, const std::string& name) {
    // The leading line break ties the name to the start of a line, so it is not found within
    // another header's value. Upper and lower case must match.
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::nullopt;
    // The 4 covers the line break before the name and the colon and space after it.
    const auto start = at + name.size() + 4;
    // The last header has no line break after it, because the head was cut there. npos minus start
    // is then still larger than the rest, and substr stops at the end of the text.
    return head.substr(start, head.find("\r\n", start) - start);
}

// The HTTP library's own reading of a multipart body, posted to a server of the test.
httplib::MultipartFormDataMap multipartAsTheLibraryReadsIt(const std::string& contentType, const std::string& body) {
    // Declared before the server, so it outlives the handler that writes to it.
    httplib::MultipartFormDataMap files;
    test::LoopbackHttpServer reader;
    reader.server().Post("/", [&](const httplib::Request& req, httplib::Response&) { files = req.files; });
    // The recorded content type must go along unchanged, because it alone names the boundary at
    // which the body is split.
    EXPECT_TRUE(httplib::Client(reader.endpoint()).Post("/", body, contentType.c_str()));
    return files;
}

class FeedbackUpload : public ::testing::Test {
protected:
    void SetUp() override {
        // The feedback site: each case answers under a path of its own, "/<case>/api/v1/feedback".
        site_.server().Post("/(\\w+)/api/v1/feedback", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The lock covers only the recording. If it were held during answer, the stalled
                // case would also block a test that calls received.
                std::lock_guard lock(mutex_);
                // Recorded before the answer goes out, so once submit has returned, its note is
                // already in the list.
                received_.push_back(req.files);
            }
            answer(req.matches[1], res);
        });
    }

    // The address ends in a slash, but the route has no double one, so these tests also depend on
    // the service joining the two with a single slash.
    std::string siteFor(const std::string& answerCase) const { return site_.endpoint() + "/" + answerCase + "/"; }

    // The parts of each note that reached the site, in order, as the HTTP library reads them.
    std::vector<httplib::MultipartFormDataMap> received() {
        // Hands out a copy, so callers can look through it without the lock while further requests
        // arrive.
        std::lock_guard lock(mutex_);
        return received_;
    }

    void answer(const std::string& answerCase, httplib::Response& res) {
        const auto json = [&](int status, const std::string& body) {
            res.status = status;
            res.set_content(body, "application/json");
        };
        if (answerCase == "receipt") json(201, R"({"reference_code":"FB-42","attachments_count":2,"message":"Got it"})");
        if (answerCase == "empty") json(200, "{}");
        if (answerCase == "html") res.set_content("<html><body>Thanks</body></html>", "text/html");
        if (answerCase == "blank") json(200, R"({"message":"","attachments_count":"3","reference_code":7})");
        if (answerCase == "rejected") json(422, R"({"message":"Spam filter said no"})");
        if (answerCase == "unavailable") res.status = 503;
        if (answerCase == "elsewhere") {
            // Another port means another origin. The service must report the 302 as an error and
            // leave that server alone.
            res.status = 302;
            res.set_header("Location", elsewhere_.endpoint() + "/receipt/api/v1/feedback");
        }
        if (answerCase == "moved") {
            // A 307 asks the client to repeat the same method and body at the new address, which
            // here lies on the same origin.
            res.status = 307;
            res.set_header("Location", "/receipt/api/v1/feedback");
        }
        // Holds the answer back until the test opens the gate, so the client runs into its own
        // time limit.
        if (answerCase == "stall") gate_.pass();
        if (answerCase == "endless") test::answerFarTooLong(res);
    }

    test::TestHome home_;
    test::ScopedEnv noEnvironment_{std::string(VaelFeedbackService::baseURLEnvironmentVariable), std::nullopt};
    test::LoopbackHttpServer elsewhere_;  // another origin
    test::Gate gate_;
    test::LoopbackHttpServer site_;
    // Members are destroyed in reverse order, so this one goes before site_ and gate_: a handler
    // still waiting is let through before the server is torn down, even when a failed assertion
    // ended the test early.
    test::OpenGateOnExit opener_{gate_};
    std::mutex mutex_;
    std::vector<httplib::MultipartFormDataMap> received_;
};

}  // namespace

TEST(FeedbackRecords, KindsTitlesAndSymbols) {
    const struct {
        VaelFeedbackKind kind;
        const char* raw;
        const char* symbol;
        const char* en;
        const char* tr;
    } rows[] = {
        {VaelFeedbackKind::bug, "bug", "ladybug.fill", "Bug Report", "Hata Bildirimi"},
        {VaelFeedbackKind::feature, "feature", "sparkles", "Feature & Improvement", "Özellik & İyileştirme"},
        {VaelFeedbackKind::newApp, "new_app", "lightbulb.fill", "New App Idea", "Yeni Program Fikri"},
        {VaelFeedbackKind::general, "general", "bubble.left.and.bubble.right.fill", "General Feedback", "Genel Görüş"},
    };
    // A mismatch must end the test here, since the loop indexes both lists with the same i. The
    // order of the kinds is fixed by the comparison too.
    ASSERT_EQ(allFeedbackKinds().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(allFeedbackKinds()[i], r.kind);
        EXPECT_EQ(rawValue(r.kind), r.raw);
        EXPECT_EQ(feedbackKindFromRawValue(r.raw), r.kind);
        EXPECT_EQ(symbolName(r.kind), r.symbol);
        EXPECT_EQ(title(r.kind, VaelLanguage::en), r.en);
        EXPECT_EQ(title(r.kind, VaelLanguage::tr), r.tr);
    }
    // Raw values match exactly: case, a hyphen in place of the underscore, or a leading blank is
    // enough to be refused.
    for (const char* other : {"Bug", "newApp", "new-app", "", " bug"}) EXPECT_FALSE(feedbackKindFromRawValue(other)) << other;
    EXPECT_EQ(screenshot("a.png", "image/png", Bytes(1500, 0)).formattedSize(), "1.5 KB");
}

TEST(FeedbackRecords, ErrorsAreDescribedInTheLanguageCurrentWhenRead) {
    test::TestHome home;
    const struct {
        VaelFeedbackError error;
        const char* en;
        const char* tr;
    } rows[] = {
        {VaelFeedbackError::tooManyScreenshots(5), "You can attach up to 5 screenshots.",
         "En fazla 5 ekran görüntüsü ekleyebilirsiniz."},
        {VaelFeedbackError::screenshotTooLarge(5), "Each screenshot must be smaller than 5 MB.",
         "Her ekran görüntüsü en fazla 5 MB olabilir."},
        {VaelFeedbackError::serverRejected("Nope"), "Nope", "Nope"},
        {VaelFeedbackError::networkFailure("timed out"),
         "Could not reach the feedback site (timed out). You can open the feedback page in your browser instead.",
         "Geri bildirim sitesine ulaşılamadı (timed out). Dilerseniz tarayıcıdan göndermeyi deneyebilirsiniz."},
        {VaelFeedbackError::invalidEndpoint(), "Feedback server address could not be resolved.",
         "Geri bildirim sunucu adresi çözümlenemedi."},
        {VaelFeedbackError::invalidEmail(), "Please enter a valid email address.", "Lütfen geçerli bir e-posta adresi girin."},
        {VaelFeedbackError::messageTooShort(), "Please write a bit more detail (at least 10 characters).",
         "Lütfen en az 10 karakterlik kısa bir açıklama yazın."},
    };
    for (const auto& r : rows) {
        // The errors were built before any language was set, so the text must be worked out when
        // it is read, not stored at construction.
        setCurrentLanguage(VaelLanguage::en);
        EXPECT_EQ(r.error.errorDescription(), r.en);
        setCurrentLanguage(VaelLanguage::tr);
        EXPECT_EQ(r.error.errorDescription(), r.tr);  // the same error, read again
        // Read while Turkish is current, what() must still give the English text.
        EXPECT_STREQ(r.error.what(), r.en);
    }
}

TEST_F(FeedbackUpload, ChecksRunInOrderAndStopTheNoteBeforeAnythingIsSent) {
    // Starts from the site that accepts notes, so a case without an expected error really is sent;
    // change runs last and may replace that address.
    const auto note = [&](auto change) {
        Note n;
        n.baseURL = siteFor("receipt");
        change(n);
        return n;
    };
    const auto images = [](int count, std::size_t size) {
        std::vector<VaelFeedbackScreenshot> list;
        for (int i = 0; i < count; ++i) list.push_back(screenshot("s.png", "image/png", Bytes(size, 7)));
        return list;
    };
    using E = VaelFeedbackError;
    const struct {
        const char* what;
        Note note;
        std::optional<E> error;
    } cases[] = {
        {"shortest address", note([](Note& n) { n.email = " a@b.c "; }), std::nullopt},
        {"four characters", note([](Note& n) { n.email = "a@b."; }), E::invalidEmail()},
        {"no full stop", note([](Note& n) { n.email = "someone@localhost"; }), E::invalidEmail()},
        {"no at sign", note([](Note& n) { n.email = "someone.example.com"; }), E::invalidEmail()},
        {"no address", note([](Note& n) { n.email = ""; }), E::invalidEmail()},
        {"ten characters after trimming", note([](Note& n) { n.message = "  0123456789\n"; }), std::nullopt},
        {"ten user-perceived characters", note([](Note& n) { n.message = "çççççğğğğ\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"; }),
         std::nullopt},
        {"nine characters", note([](Note& n) { n.message = "  012345678  "; }), E::messageTooShort()},
        {"address before message", note([](Note& n) {
             // Both fields are wrong, so the error returned shows which check runs first.
             n.email = "x";
             n.message = "short";
         }),
         E::invalidEmail()},
        {"five screenshots of the limit", note([&](Note& n) { n.screenshots = images(5, 5242880); }), std::nullopt},
        {"one byte over", note([&](Note& n) { n.screenshots = images(1, 5242881); }), E::screenshotTooLarge(5)},
        {"count before size", note([&](Note& n) {
             // Six screenshots, one of them also too large: the count must be reported, not the
             // size.
             n.screenshots = images(6, 1);
             n.screenshots[2].data.resize(5242881);
         }),
         E::tooManyScreenshots(5)},
        {"plain http elsewhere", note([](Note& n) { n.baseURL = "http://feedback.example"; }), E::invalidEndpoint()},
        {"a file address", note([](Note& n) { n.baseURL = "file:///tmp"; }), E::invalidEndpoint()},
        {"not an address", note([](Note& n) { n.baseURL = "feedback site"; }), E::invalidEndpoint()},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failureOf(c.note), c.error);
        if (!c.error) ++sent;
        // Compared after every case, so a refused note that still reached the site shows up under
        // its own name.
        EXPECT_EQ(site_.seen().size(), sent);
    }
}

TEST_F(FeedbackUpload, TheBodyIsTheFormByteForByteAndReadsAlikeInTwoIndependentParsers) {
    // The length is passed because the text contains a NUL that would otherwise end it; 17 takes
    // in the sixteen bytes written and the literal's closing NUL. The line breaks and dashes
    // resemble a boundary and must pass through untouched.
    const std::string png("\x89PNG\r\n\x1a\n\0\xff--\r\n--", 17);
    Note note;
    note.kind = VaelFeedbackKind::bug;
    note.appName = "Vael Backup";
    // Outer blanks go from the address and the message, and a sender name of blanks alone leaves
    // its field out. The subject "Hi" is not sent; the app name and the title of the kind take its
    // place.
    note.email = " ada@example.com\n";
    note.senderName = "  ";
    note.subject = " Hi ";
    note.message = "\tThe window stays blank.  ";
    // A quote or a line break would end the file name or start a new header line, so both are
    // dropped: the name becomes shot1.png, and the second line of the type is joined to the first.
    // A type with nothing left becomes application/octet-stream.
    note.screenshots = {screenshot("shot\"1\r\n.png", "image/png\r\nX-Injected: 1", bytesOf(png)),
                        screenshot("empty.gif", "\r\n", {})};
    RawRequestCapture site;
    // Blanks around the address and both slashes at its end must go, since the request line below
    // shows a plain /api/v1/feedback.
    note.baseURL = "  " + site.endpoint() + "//  ";
    submit(note);

    const auto [head, body] = site.request();
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST /api/v1/feedback HTTP/1.1");
    EXPECT_EQ(headerOf(head, "Accept"), "application/json");
    EXPECT_EQ(headerOf(head, "User-Agent"), "Zantheron/Vael Backup VaelKit");
    // The capture never sends an interim 100 answer, so a client that announced Expect could hold
    // its body back.
    EXPECT_EQ(headerOf(head, "Expect"), std::nullopt);
    const std::string contentType = headerOf(head, "Content-Type").value_or("");
    // Cuts by length alone; the comparison that follows proves that the prefix was there. If the
    // header is missing, substr throws and the test ends.
    const std::string boundary = contentType.substr(std::string("multipart/form-data; boundary=").size());
    EXPECT_EQ(contentType, "multipart/form-data; boundary=" + boundary);
    // 13 characters for "VaelFeedback-" and 36 for a UUID in text form.
    ASSERT_EQ(boundary.size(), 13u + 36u);
    EXPECT_EQ(boundary.rfind("VaelFeedback-", 0), 0u);
    EXPECT_EQ(Uuid::parse(boundary.substr(13))->string(), boundary.substr(13));  // upper case

    const std::string b = "--" + boundary + "\r\n";
    const auto field = [&](const std::string& name, const std::string& value) {
        return b + "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // The order of the fields is part of what is checked. The empty file still has the blank line
    // after its headers and the line break before the next boundary, hence three breaks in a row.
    const std::string golden =
        field("type", "bug") + field("program_slug", "vaelbackup") + field("program_name", "Vael Backup") +
        field("email", "ada@example.com") + field("subject", "Vael Backup \u2014 Bug Report") +
        field("message", "The window stays blank.") + field("app_version", "1.4.2") +
        field("os_info", VaelFeedbackService::currentOSDescription()) + field("locale", "en") +
        field("source", "desktop_app") +
        b + "Content-Disposition: form-data; name=\"screenshots[]\"; filename=\"shot1.png\"\r\n" +
        "Content-Type: image/pngX-Injected: 1\r\n\r\n" + png + "\r\n" +
        b + "Content-Disposition: form-data; name=\"screenshots[]\"; filename=\"empty.gif\"\r\n" +
        "Content-Type: application/octet-stream\r\n\r\n\r\n" +
        "--" + boundary + "--\r\n";
    // Compared as hex so that a failure prints legibly despite NUL and other unprintable bytes.
    EXPECT_EQ(hex(body), hex(golden));

    // What each reader makes of it: (field name, file name, content type, bytes).
    using Part = std::tuple<std::string, std::string, std::string, std::string>;
    const std::vector<Part> expected{
        {"type", "", "", "bug"},
        {"program_slug", "", "", "vaelbackup"},
        {"program_name", "", "", "Vael Backup"},
        {"email", "", "", "ada@example.com"},
        {"subject", "", "", "Vael Backup \u2014 Bug Report"},
        {"message", "", "", "The window stays blank."},
        {"app_version", "", "", "1.4.2"},
        {"os_info", "", "", VaelFeedbackService::currentOSDescription()},
        {"locale", "", "", "en"},
        {"source", "", "", "desktop_app"},
        {"screenshots[]", "shot1.png", "image/pngX-Injected: 1", png},
        {"screenshots[]", "empty.gif", "application/octet-stream", ""},
    };

    std::vector<Part> byLibrary;
    for (const auto& [name, file] : multipartAsTheLibraryReadsIt(contentType, body))
        byLibrary.emplace_back(name, file.filename, file.content_type, file.content);
    // The library keeps parts by name; compare as sets of parts.
    auto sorted = [](std::vector<Part> parts) {
        std::sort(parts.begin(), parts.end());
        return parts;
    };
    EXPECT_EQ(sorted(byLibrary), sorted(expected));

    VaelProcessRequest python;
    python.executable = "/usr/bin/python3";
    // The script gets the boundary through the content type, as its argument, and the body on
    // standard input, so nothing has to be quoted or written to disk.
    python.arguments = {VAEL_TEST_DATA_DIR "/read-multipart.py", contentType};
    python.stdinBytes = bytesOf(body);
    python.captureFullStdout = true;
    const VaelProcessResult result = VaelProcessRunner::run(python);
    // Stops here on failure, because output that is not JSON would make the parser throw and hide
    // the script's own error text.
    ASSERT_EQ(result.exitCode, 0) << result.stderrString();
    const auto report = nlohmann::json::parse(result.stdoutString());
    EXPECT_TRUE(report["defects"].empty()) << report.dump();
    std::vector<Part> byPython;
    for (const auto& part : report["parts"]) {
        EXPECT_TRUE(part["defects"].empty()) << part.dump();
        // A part without a file name or type reports null, which becomes the empty text used in
        // expected.
        const auto text = [&](const char* key) { return part[key].is_null() ? std::string() : part[key].get<std::string>(); };
        std::string data;
        const std::string digits = part["data"];
        // The bytes come as pairs of hex digits, as JSON strings cannot carry arbitrary bytes:
        // "1a" gives 26.
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2) data += char(std::stoi(digits.substr(i, 2), nullptr, 16));
        byPython.emplace_back(text("name"), text("filename"), text("type"), data);
    }
    // Not sorted, unlike the library's parts: the script reports a list, so the order of the parts
    // is checked as well.
    EXPECT_EQ(byPython, expected);
}

TEST_F(FeedbackUpload, WhichFieldsAreSent) {
    // Fields in present must arrive once with that value, and those in absent not at all; others
    // are not looked at. A new app idea has the slug new_app whatever the name, "Çay-Saati 2"
    // gives çaysaati2, and a name of punctuation alone gives no slug.
    const struct {
        const char* what;
        VaelFeedbackKind kind;
        std::string appName;
        std::string shortVersion;
        std::string senderName;
        std::map<std::string, std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"new app idea", VaelFeedbackKind::newApp, "VaelBackup", "1.4.2", "Ada",
         {{"type", "new_app"}, {"program_slug", "new_app"}, {"program_name", "VaelBackup"}, {"sender_name", "Ada"}},
         {}},
        {"no slug, version or name", VaelFeedbackKind::feature, "!!! ???", "", "",
         {{"type", "feature"}, {"program_name", "!!! ???"}},
         {"program_slug", "app_version", "sender_name"}},
        {"letters of any script", VaelFeedbackKind::general, "Çay-Saati 2", "2.0", " Bo ",
         {{"program_slug", "çaysaati2"}, {"app_version", "2.0"}, {"sender_name", "Bo"}, {"locale", "pt-BR"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Note note;
        note.kind = c.kind;
        note.appName = c.appName;
        note.version.shortVersion = c.shortVersion;
        note.senderName = c.senderName;
        note.language = VaelLanguage::ptBR;
        note.baseURL = siteFor("receipt");
        submit(note);

        // The last entry belongs to the note just submitted. It is copied out before the temporary
        // list is gone.
        const auto files = received().back();
        for (const auto& [name, value] : c.present) {
            // Parts are kept in a multimap, so a field sent twice would count 2. Stopping here
            // also keeps the next line from using an iterator at the end.
            ASSERT_EQ(files.count(name), 1u) << name;
            EXPECT_EQ(files.find(name)->second.content, value) << name;
        }
        for (const auto& name : c.absent) EXPECT_EQ(files.count(name), 0u) << name;
    }
}

TEST_F(FeedbackUpload, TheSiteAnswerBecomesAReceiptOrAnError) {
    std::vector<std::string> logged;
    // The sink refers to the local vector, so it is taken out again below before the vector is
    // destroyed.
    platform::setSystemLogSinkForTesting([&](std::string_view, std::string_view, platform::SystemLogType,
                                             std::string_view message) { logged.emplace_back(message); });
    const std::string thanksTr = "Teşekkürler! Geri bildiriminiz bize ulaştı.";
    const std::string thanksEn = "Thank you! Your feedback has been received.";
    using E = VaelFeedbackError;
    // Each row has either a receipt or an error. Members that are missing or of the wrong type
    // fall back one by one: "blank" has a number as reference and a text as count, so it gets
    // VAEL-FB-OK and the 1 screenshot sent, but its empty message is a valid text and stays.
    const struct {
        const char* answerCase;
        VaelLanguage language;
        int screenshots;
        std::optional<VaelFeedbackReceipt> receipt;
        std::optional<E> error;
    } cases[] = {
        {"receipt", VaelLanguage::en, 0, VaelFeedbackReceipt{"FB-42", 2, "Got it"}, std::nullopt},
        {"empty", VaelLanguage::tr, 1, VaelFeedbackReceipt{"VAEL-FB-OK", 1, thanksTr}, std::nullopt},
        {"html", VaelLanguage::en, 2, VaelFeedbackReceipt{"VAEL-FB-OK", 2, thanksEn}, std::nullopt},
        {"blank", VaelLanguage::en, 1, VaelFeedbackReceipt{"VAEL-FB-OK", 1, ""}, std::nullopt},
        // The site took the note; only its answer is too long to read.
        {"endless", VaelLanguage::en, 0, VaelFeedbackReceipt{"VAEL-FB-OK", 0, thanksEn}, std::nullopt},
        {"rejected", VaelLanguage::tr, 0, std::nullopt, E::serverRejected("Spam filter said no")},
        {"unavailable", VaelLanguage::en, 0, std::nullopt, E::serverRejected("HTTP 503")},
        {"elsewhere", VaelLanguage::en, 0, std::nullopt, E::serverRejected("HTTP 302")},
        {"moved", VaelLanguage::en, 0, VaelFeedbackReceipt{"FB-42", 2, "Got it"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answerCase);
        Note note;
        note.language = c.language;
        note.baseURL = siteFor(c.answerCase);
        for (int i = 0; i < c.screenshots; ++i) note.screenshots.push_back(screenshot("s.png", "image/png", {1, 2}));
        try {
            const VaelFeedbackReceipt receipt = submit(note);
            // If an error was expected, c.receipt is empty and this comparison fails, so an
            // unexpected success is noticed.
            EXPECT_EQ(std::optional(receipt), c.receipt);
        } catch (const VaelFeedbackError& e) {
            EXPECT_EQ(std::optional(e), c.error);
            // Words taken from the server, or its status, read the same in both languages.
            EXPECT_EQ(e.errorDescription(VaelLanguage::tr), e.errorDescription(VaelLanguage::en));
        }
    }
    platform::setSystemLogSinkForTesting(nullptr);
    EXPECT_EQ(logged.size(), 2u);  // the HTML answer and the endless one
    EXPECT_TRUE(elsewhere_.seen().empty());
    // The move within the site sent the whole note again.
    const auto seen = site_.seen();
    const auto notes = received();
    // "moved" is the last row, so its two requests are the last two; a row added after it would
    // break the checks below. The size is checked first because the subtraction would wrap around
    // for fewer than two.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2].target, "/moved/api/v1/feedback");
    EXPECT_EQ(seen.back().target, "/receipt/api/v1/feedback");
    const auto& first = notes[notes.size() - 2];
    const auto& again = notes.back();
    // The loop tests only a for its end, so b may step along safely only when both have the same
    // size.
    ASSERT_EQ(first.size(), again.size());
    for (auto a = first.begin(), b = again.begin(); a != first.end(); ++a, ++b)
        EXPECT_EQ(std::tie(a->first, a->second.content), std::tie(b->first, b->second.content));
    EXPECT_EQ(again.find("message")->second.content, "Please let me restore a single file.");
}

TEST_F(FeedbackUpload, NoAnswerIsANetworkFailure) {
    Note stalled;
    stalled.baseURL = siteFor("stall");
    // With a limit of one second, the stalled case fails quickly.
    const HttpSession hasty(HttpSession::Options(std::chrono::seconds(1)));
    const auto error = failureOf(stalled, hasty);
    // Opened before the assertions, which may leave the test, so the handler is released in either
    // case.
    gate_.open();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), VaelFeedbackError::Case::networkFailure);
    EXPECT_NE(error->errorDescription(VaelLanguage::en).find("You can open the feedback page in your browser"),
              std::string::npos);

    // The port comes from a server that has just been torn down, so nothing listens there and the
    // connection is refused, a different failure from the silence above.
    int closedPort = 0;
    {
        test::LoopbackHttpServer gone;
        closedPort = gone.port();
    }
    Note unreachable;
    unreachable.baseURL = "http://127.0.0.1:" + std::to_string(closedPort);
    const auto refused = failureOf(unreachable);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errorCase(), VaelFeedbackError::Case::networkFailure);
}

TEST(FeedbackAnswer, MembersOfTheWrongTypeFallBack) {
    // The 3 passed below is the number of screenshots sent and the fallback for the count. 2.5 is
    // no integer and 18446744073709551615 is too large for a signed 64-bit number, so both give 3,
    // while -1 is an integer and is kept. An empty body or an array still counts as success.
    const struct {
        long status;
        const char* body;
        VaelFeedbackReceipt receipt;
    } cases[] = {
        {200, R"({"attachments_count": 2.5})", {"VAEL-FB-OK", 3, "Thank you! Your feedback has been received."}},
        {200, R"({"attachments_count": 18446744073709551615})", {"VAEL-FB-OK", 3, "Thank you! Your feedback has been received."}},
        {200, R"({"attachments_count": -1, "message": null})", {"VAEL-FB-OK", -1, "Thank you! Your feedback has been received."}},
        {204, "", {"VAEL-FB-OK", 3, "Thank you! Your feedback has been received."}},
        {200, R"(["not", "an", "object"])", {"VAEL-FB-OK", 3, "Thank you! Your feedback has been received."}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VaelFeedbackService::receiptFromAnswer(c.status, bytesOf(c.body), 3, VaelLanguage::en), c.receipt)
            << c.body;
    // With a refusal only a non-empty text in message is used; an empty one, a number or a body
    // that is no object gives the status instead.
    for (const char* body : {R"({"message": ""})", R"({"message": 42})", "not json", R"("text")"}) {
        try {
            VaelFeedbackService::receiptFromAnswer(400, bytesOf(body), 0, VaelLanguage::en);
            // Reached only if nothing was thrown, which would mean that a 400 passed as a receipt.
            ADD_FAILURE() << body;
        } catch (const VaelFeedbackError& e) {
            EXPECT_EQ(e.errorDescription(), "HTTP 400") << body;
        }
    }
}

TEST(FeedbackAppName, DisplayNameThenNameThenProcessThenFallback) {
    // An absent value leaves the key out, while an empty text puts it in, so both ways of having
    // no name can be tested.
    const auto bundle = [](std::optional<std::string> display, std::optional<std::string> name) {
        VaelBundle b;
        if (display) b.info["CFBundleDisplayName"] = *display;
        if (name) b.info["CFBundleName"] = *name;
        return b;
    };
    // Copied as text, because the global pointer is redirected further down.
    const std::string process = program_invocation_short_name;
    EXPECT_EQ(VaelFeedbackService::resolvedCurrentAppName(bundle(" Vael Backup ", "VaelBackup"), "x"), "Vael Backup");
    EXPECT_EQ(VaelFeedbackService::resolvedCurrentAppName(bundle(" \n", " VaelBackup\t"), "x"), "VaelBackup");
    EXPECT_EQ(VaelFeedbackService::resolvedCurrentAppName(bundle(std::nullopt, ""), "x"), process);

    VaelBundle numeric;
    numeric.info["CFBundleDisplayName"] = std::int64_t(7);  // not a text: skipped
    EXPECT_EQ(VaelFeedbackService::resolvedCurrentAppName(numeric, "x"), process);

    // The C library's global is a pointer to writable characters, hence an array and not a
    // literal. It is local, so the old pointer must be back in place before the test returns.
    char blank[] = "  ";
    char* saved = program_invocation_short_name;
    program_invocation_short_name = blank;
    // The fallback comes back with its blanks, unlike the names from the bundle, which are
    // trimmed.
    EXPECT_EQ(VaelFeedbackService::resolvedCurrentAppName(bundle(std::nullopt, std::nullopt), " Fallback "), " Fallback ");
    program_invocation_short_name = saved;
}
