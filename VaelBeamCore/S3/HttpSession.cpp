/*
 * Runs one HTTP request per call on a fresh curl easy handle and turns the outcome into a response
 * or an exception. send checks the headers, sets the options and blocks in curl_easy_perform,
 * while the callbacks fill a Transfer living on its stack. A callback can only tell curl to stop,
 * so it leaves the reason in that Transfer, and send reads those flags afterwards in a fixed
 * order. Calls share no curl handle, only the session's options and the one-time library setup.
 */
#include "VaelBeamCore/S3/HttpSession.hpp"

#include "VaelBeamCore/Records/BeamError.hpp"
#include "Platform/FileIO.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <strings.h>

namespace vael {

namespace {

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
// The result of fclose is dropped here, which is why send closes a written file itself to see late
// write errors.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// State of one send call, reached by the callbacks through their user pointer. The raw pointers
// borrow from send's locals and arguments, so it must not outlive that call.
struct Transfer {
    CURL* curl = nullptr;
    HttpResponse* response = nullptr;
    const std::optional<std::filesystem::path>* bodyFile = nullptr;
    std::unique_ptr<std::FILE, FileCloser> sink;
    std::unique_ptr<std::FILE, FileCloser> source;
    ByteView sourceBytes;
    std::optional<std::int64_t> maxBody;
    // An errno value saved inside a callback; zero means no file operation failed, so a failure
    // must store something nonzero.
    int fileError = 0;
    bool errorBodyCut = false;  // the transfer was ended at errorBodyLimit on purpose
    std::stop_token stop;
};

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A line break in a header would end it and start another one of the sender's choosing.
bool isSafeHeader(std::string_view name, std::string_view value) {
    // Taking unsigned char matters: bytes from 0x80 up, as in UTF-8 text, would be negative as
    // signed char and count as control characters.
    const auto badInName = [](unsigned char c) { return isControl(c) || c == ':' || c == ' '; };
    const auto badInValue = [](unsigned char c) { return isControl(c) && c != '\t'; };
    return !name.empty() && std::none_of(name.begin(), name.end(), badInName) &&
           std::none_of(value.begin(), value.end(), badInValue);
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        t->response->headers.clear();  // a new response (after 100 Continue) starts afresh
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        // Repeated headers are kept as separate entries in arrival order.
        t->response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    long status = 0;
    // The status line and headers come before the body, so the status is already known when the
    // first chunk is sorted by it.
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (*t->bodyFile && isHttpSuccess(status)) {
        // Opening waits for the first chunk of a 2xx body, so an error answer leaves a file
        // already at that path untouched.
        if (!t->sink) {
            t->sink.reset(std::fopen((*t->bodyFile)->c_str(), "wb"));
            if (!t->sink) {
                t->fileError = errno;
                return CURL_WRITEFUNC_ERROR;
            }
        }
        if (std::fwrite(data, 1, bytes, t->sink.get()) != bytes) {
            // errno can be zero after a short write; EIO then keeps the failure visible.
            t->fileError = errno ? errno : EIO;
            return CURL_WRITEFUNC_ERROR;
        }
        return bytes;
    }
    if (!isHttpSuccess(status)) {
        // With 16000 bytes held and a chunk of 1000, room is 384: that much is copied and the
        // transfer ends. A body of exactly 16384 bytes is not cut. The min keeps the unsigned
        // subtraction from wrapping.
        const std::size_t kept = std::min(HttpSession::errorBodyLimit, t->response->body.size());
        const std::size_t room = HttpSession::errorBodyLimit - kept;
        t->response->body.insert(t->response->body.end(), data, data + std::min(room, bytes));
        if (bytes > room) {
            t->errorBodyCut = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return bytes;
    }
    // The chunk that would cross the limit is dropped whole: with a limit of 1000, 900 bytes held
    // and 200 arriving, the body stays at 900. Reaching the limit exactly is allowed.
    if (t->maxBody && std::int64_t(t->response->body.size() + bytes) > *t->maxBody) {
        t->response->bodyExceededLimit = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->response->body.insert(t->response->body.end(), data, data + bytes);
    return bytes;
}

std::size_t onReadBytes(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t got = std::min(size * count, t->sourceBytes.size());
    std::copy_n(t->sourceBytes.data(), got, buffer);
    // Shrinking the view records progress; once it is empty the next call returns 0, which curl
    // takes as the end of the upload.
    t->sourceBytes = t->sourceBytes.subspan(got);
    return got;
}

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t got = std::fread(buffer, 1, size * count, t->source.get());
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    if (got == 0 && std::ferror(t->source.get())) {
        t->fileError = errno ? errno : EIO;
        return CURL_READFUNC_ABORT;
    }
    return got;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, which send
    // reports as cancelled.
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    return std::nullopt;
}

// Library setup happens here, so it is done before any session can create an easy handle.
HttpSession::HttpSession(Options options) : options_(options) { globalInit(); }

std::shared_ptr<HttpSession> HttpSession::shared() {
    static const auto session = std::make_shared<HttpSession>();
    return session;
}

HttpResponse HttpSession::send(const HttpRequest& request, const Body& body,
                               const std::optional<std::filesystem::path>& bodyFile, std::stop_token stop) const {
    if (stop.stop_requested()) throw BeamError::cancelled();
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) throw BeamError::connectionFailed("Could not create an HTTP handle");

    HttpResponse response;
    Transfer t;
    t.curl = curl.get();
    t.response = &response;
    t.bodyFile = &bodyFile;
    t.stop = stop;
    t.maxBody = body.maxResponseBytes;

    // Checking every header before the list is built means a refusal has no list to free.
    for (const auto& [name, value] : request.headers)
        if (!isSafeHeader(name, value))
            throw BeamError::invalidProfile("An HTTP header holds a line break or another control character.");
    curl_slist* rawList = nullptr;
    for (const auto& [name, value] : request.headers) rawList = curl_slist_append(rawList, (name + ": " + value).c_str());
    // No "Expect: 100-continue" round trip; the store answers a PUT when its body is complete.
    rawList = curl_slist_append(rawList, "Expect:");
    // curl stores the list pointer without copying, so the owner must live until the transfer is
    // over.
    std::unique_ptr<curl_slist, ListDeleter> headerList(rawList);

    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    // curl_easy_setopt is variadic and reads a long for these options; hence the cast here and the
    // L suffixes below.
    const long idle = static_cast<long>(options_.idleTimeout.count());
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for time-outs, which would be process-wide and unsuitable for
    // calls on several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, idle);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, idle);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress reporting is off by default; without this onProgress would never run and a stop
    // request would go unnoticed during the transfer.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    const std::string method = request.method.empty() ? "GET" : request.method;
    // Only PUT looks at the body's file and bytes, and the file wins if both are set. With
    // neither, the upload has size 0.
    if (method == "PUT") {
        curl_off_t size = 0;
        if (body.file) {
            t.source.reset(std::fopen(body.file->c_str(), "rb"));
            if (!t.source) throw platform::systemError(errno, "open " + body.file->string());
            std::error_code ec;
            const auto fileSize = std::filesystem::file_size(*body.file, ec);
            if (ec) throw std::system_error(ec, "size of " + body.file->string());
            size = static_cast<curl_off_t>(fileSize);
            curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
            curl_easy_setopt(c, CURLOPT_READDATA, &t);
        } else if (body.bytes) {
            t.sourceBytes = *body.bytes;
            size = static_cast<curl_off_t>(body.bytes->size());
            curl_easy_setopt(c, CURLOPT_READFUNCTION, onReadBytes);
            curl_easy_setopt(c, CURLOPT_READDATA, &t);
        }
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, size);
    } else if (method == "HEAD") {
        // NOBODY also tells curl not to wait for the bytes a HEAD answer's Content-Length
        // announces; changing just the method name would leave it waiting.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        // This replaces only the verb; curl otherwise handles the request like a GET and still
        // reads the response body.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode code = curl_easy_perform(c);
    // The deliberate cut looks like a write error to curl. Clearing it lets the caller receive the
    // status and the kept start of the error body.
    if (t.errorBodyCut && code == CURLE_WRITE_ERROR) code = CURLE_OK;
    // fclose flushes buffered data, so a full disk may show up only now. release() gives up
    // ownership first, or the file would be closed twice.
    if (t.sink && std::fclose(t.sink.release()) != 0 && code == CURLE_OK)
        throw platform::systemError(errno, "write " + bodyFile->string());
    if (code == CURLE_ABORTED_BY_CALLBACK) throw BeamError::cancelled();
    // Must precede the general code check: onBody's stop leaves a write error that would otherwise
    // be thrown as a connection failure.
    if (response.bodyExceededLimit) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
        return response;
    }
    // A failed write also makes curl report an error, so testing this first gives the caller the
    // system's reason instead of curl's general one.
    if (t.fileError != 0)
        throw platform::systemError(t.fileError, bodyFile && !body.file ? "write " + bodyFile->string() : "transfer file");
    // errorBuffer starts zeroed, so an empty first character means curl wrote no detail and its
    // generic text is used.
    if (code != CURLE_OK)
        throw BeamError::connectionFailed(errorBuffer[0] ? std::string(errorBuffer) : curl_easy_strerror(code));

    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    // A 2xx answer with an empty body still leaves the file it promised.
    if (bodyFile && isHttpSuccess(response.status) && !std::filesystem::exists(*bodyFile)) {
        std::unique_ptr<std::FILE, FileCloser> empty(std::fopen(bodyFile->c_str(), "wb"));
        if (!empty) throw platform::systemError(errno, "write " + bodyFile->string());
    }
    return response;
}

}  // namespace vael
