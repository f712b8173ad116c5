#include "VaelKit/Net/HttpSession.hpp"

#include "Platform/FileSystem.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Net/CurlLibrary.hpp"

#include <fmt/format.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <span>
#include <utility>

namespace vael {

namespace {

struct EasyDeleter {
    void operator()(CURL* c) const { libcurl::easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { libcurl::multi_cleanup(m); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { libcurl::slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { libcurl::url_cleanup(u); }
};

constexpr int kMaxRedirects = 10;
// The longest a transfer waits without looking at its clocks; curl wakes it sooner when its own
// timers are due.
constexpr int kPollMilliseconds = 1000;

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A line break in a header would end it and start another one of the sender's choosing.
bool isSafeHeader(std::string_view name, std::string_view value) {
    const auto badInName = [](unsigned char c) { return isControl(c) || c == ':' || c == ' '; };
    const auto badInValue = [](unsigned char c) { return isControl(c) && c != '\t'; };
    return !name.empty() && std::none_of(name.begin(), name.end(), badInName) &&
           std::none_of(value.begin(), value.end(), badInValue);
}

// One request on the wire and its answer.
struct Transfer {
    CURL* curl = nullptr;
    const HttpSendOptions* options = nullptr;
    HttpResponse response;
    std::unique_ptr<platform::WritableFile> sink;
    std::unique_ptr<platform::ReadableFile> source;
    ByteView sourceBytes;
    ByteView wholeBytes;  // all of a body in memory, for a rewind
    const HttpBody::Reader* reader = nullptr;
    int fileError = 0;
    std::string fileErrorWhat;
    bool errorBodyCut = false;  // the transfer was ended at errorBodyLimit on purpose
    bool bodyTooLarge = false;  // the transfer was ended at maxResponseBytes
    bool headDelivered = false;
    std::exception_ptr callerError;
};

long currentStatus(CURL* curl) {
    long status = 0;
    libcurl::easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        t->response.headers.clear();  // a new response (after 100 Continue) starts afresh
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

std::size_t keepErrorBody(Transfer& t, const char* data, std::size_t bytes) {
    const std::size_t kept = std::min(HttpSession::errorBodyLimit, t.response.body.size());
    const std::size_t room = HttpSession::errorBodyLimit - kept;
    t.response.body.insert(t.response.body.end(), data, data + std::min(room, bytes));
    if (bytes > room) {
        t.errorBodyCut = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

platform::FileSystem& fileSystemOf(const HttpSendOptions& options) {
    return options.fileSystem ? *options.fileSystem : platform::FileSystem::real();
}

// A new file under `path`, in place of what is there, with the mode the user's umask gives.
std::unique_ptr<platform::WritableFile> replacingFile(platform::FileSystem& fileSystem,
                                                      const std::filesystem::path& path) {
    fileSystem.remove(path);
    return fileSystem.createFile(path, 0666 & ~platform::processUmask().value_or(022));
}

std::size_t writeToFile(Transfer& t, const char* data, std::size_t bytes) {
    try {
        if (!t.sink) t.sink = replacingFile(fileSystemOf(*t.options), *t.options->responseFile);
        t.sink->write(std::span(reinterpret_cast<const std::uint8_t*>(data), bytes));
    } catch (const std::system_error& e) {
        t.fileError = e.code().value();
        t.fileErrorWhat = "write " + t.options->responseFile->string();
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!isHttpSuccess(currentStatus(t->curl))) return keepErrorBody(*t, data, bytes);
    const HttpSendOptions& options = *t->options;
    if (options.onBody) {
        try {
            if (options.onResponseHead && !t->headDelivered) {
                t->headDelivered = true;
                options.onResponseHead(t->response.headers);
            }
            options.onBody(ByteView(reinterpret_cast<const std::uint8_t*>(data), bytes));
        } catch (...) {
            t->callerError = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
        return bytes;
    }
    if (options.responseFile) return writeToFile(*t, data, bytes);
    if (options.maxResponseBytes && std::int64_t(t->response.body.size() + bytes) > *options.maxResponseBytes) {
        t->bodyTooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->response.body.insert(t->response.body.end(), data, data + bytes);
    return bytes;
}

std::size_t onReadBytes(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t got = std::min(size * count, t->sourceBytes.size());
    std::copy_n(t->sourceBytes.data(), got, buffer);
    t->sourceBytes = t->sourceBytes.subspan(got);
    return got;
}

std::size_t onReadFile(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        return t->source->read(std::span(reinterpret_cast<std::uint8_t*>(buffer), size * count));
    } catch (const std::system_error& e) {
        t->fileError = e.code().value();
        t->fileErrorWhat = "transfer file";
        return CURL_READFUNC_ABORT;
    }
}

// Back to the start of a body curl must send again: a connection kept open that the server
// closed meanwhile is found dead only once the request went out, and curl then sends it afresh.
int onSeekBytes(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0 || std::size_t(offset) > t->wholeBytes.size()) return CURL_SEEKFUNC_CANTSEEK;
    t->sourceBytes = t->wholeBytes.subspan(std::size_t(offset));
    return CURL_SEEKFUNC_OK;
}

int onSeekFile(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    try {
        t->source->seek(std::int64_t(offset));
        return CURL_SEEKFUNC_OK;
    } catch (const std::system_error&) {
        return CURL_SEEKFUNC_FAIL;
    }
}

std::size_t onReadStream(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t room = size * count;
    try {
        return std::min(room, (*t->reader)(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer), room)));
    } catch (...) {
        t->callerError = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// Methods are case-sensitive tokens on the wire; callers' "put" means PUT, as when signing.
std::string upperMethod(const std::string& method) {
    if (method.empty()) return "GET";
    std::string upper = method;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// Methods that always carry a body, an empty one when the request has none.
bool alwaysSendsBody(const std::string& method) { return method == "PUT" || method == "POST" || method == "PATCH"; }

void configureMethodAndBody(CURL* c, Transfer& t, const std::string& method, const HttpBody& body) {
    if (method == "HEAD") {
        libcurl::easy_setopt(c, CURLOPT_NOBODY, 1L);
        return;
    }
    if (body.isEmpty() && !alwaysSendsBody(method)) {
        if (method != "GET") libcurl::easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        return;
    }
    // Every body goes as an upload with the method named: curl then adds no content type of its own.
    curl_off_t size = 0;
    if (const auto* bytes = std::get_if<ByteView>(&body.source)) {
        t.sourceBytes = *bytes;
        t.wholeBytes = *bytes;
        size = static_cast<curl_off_t>(bytes->size());
        libcurl::easy_setopt(c, CURLOPT_READFUNCTION, onReadBytes);
        libcurl::easy_setopt(c, CURLOPT_SEEKFUNCTION, onSeekBytes);
        libcurl::easy_setopt(c, CURLOPT_SEEKDATA, &t);
    } else if (const auto* file = std::get_if<std::filesystem::path>(&body.source)) {
        t.source = fileSystemOf(*t.options).openForReading(*file);
        size = static_cast<curl_off_t>(t.source->status().size);
        libcurl::easy_setopt(c, CURLOPT_READFUNCTION, onReadFile);
        libcurl::easy_setopt(c, CURLOPT_SEEKFUNCTION, onSeekFile);
        libcurl::easy_setopt(c, CURLOPT_SEEKDATA, &t);
    } else if (const auto* stream = std::get_if<HttpBody::Stream>(&body.source)) {
        t.reader = &stream->reader;
        size = stream->length ? static_cast<curl_off_t>(*stream->length) : -1;  // -1: chunked
        libcurl::easy_setopt(c, CURLOPT_READFUNCTION, onReadStream);
    } else {
        libcurl::easy_setopt(c, CURLOPT_READFUNCTION, onReadBytes);
    }
    libcurl::easy_setopt(c, CURLOPT_READDATA, &t);
    libcurl::easy_setopt(c, CURLOPT_UPLOAD, 1L);
    libcurl::easy_setopt(c, CURLOPT_INFILESIZE_LARGE, size);
    if (method != "PUT") libcurl::easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
}

// Whether the transfer just ended went out on a connection kept from an earlier one and received
// not a byte of an answer on it.
bool diedUnanswered(CURL* c) {
    long connects = 0, headerBytes = 0;
    libcurl::easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects);
    libcurl::easy_getinfo(c, CURLINFO_HEADER_SIZE, &headerBytes);
    return connects == 0 && headerBytes == 0;
}

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(const char* url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(libcurl::url());
    if (!parsed || libcurl::url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return std::nullopt;
    const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* raw = nullptr;
        if (libcurl::url_get(parsed.get(), which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
        std::string value(raw);
        libcurl::free(raw);
        return value;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return Origin{text::asciiLowercased(*scheme), text::asciiLowercased(*host), *port};
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The address to go to next, when the answer is a redirect the request allows.
std::optional<std::string> allowedRedirect(CURL* c, const HttpRequest& request, const std::string& method,
                                           const std::string& url, long status, const HttpSendOptions& options) {
    if (options.redirects != HttpRedirects::sameOrigin || !isRedirect(status)) return std::nullopt;
    // Only 307 and 308 promise that the method and body stay as they were.
    const bool keepsRequest = method == "GET" || method == "HEAD" || status == 307 || status == 308;
    if (!keepsRequest || !request.body.isReplayable()) return std::nullopt;
    char* target = nullptr;
    if (libcurl::easy_getinfo(c, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target) return std::nullopt;
    const auto from = originOf(url.c_str());
    const auto to = originOf(target);
    if (!from || !to || *from != *to) return std::nullopt;
    return std::string(target);
}

// The handles of one send at a time: its redirects, and later sends given the same exchange,
// reuse the connection when the server keeps it open (the multi handle holds it).
class Exchange {
public:
    Exchange() : multi_(libcurl::multi_init()), easy_(libcurl::easy_init()) {
        if (!multi_ || !easy_) throw HttpError::transport("Could not create an HTTP handle");
        // One transfer at a time: the connection it used, and one to a redirect's origin.
        libcurl::multi_setopt(multi(), CURLMOPT_MAXCONNECTS, 2L);
    }

    CURLM* multi() const { return multi_.get(); }
    CURL* easy() const { return easy_.get(); }

    enum class Outcome { completed, stopped, idle, slow };

    // Runs the configured transfer to its end, to a stop request, until no byte has moved either
    // way for `idle` once the request began to go out (connecting has curl's own limit), or until
    // fewer than `leastPerIdle` bytes moved in a span of `idle` since then.
    Outcome run(const std::stop_token& stop, std::chrono::milliseconds idle, std::int64_t leastPerIdle,
                CURLcode& result) {
        libcurl::multi_add_handle(multi(), easy());
        Outcome outcome = Outcome::stopped;
        curl_off_t moved = 0;
        auto lastMove = std::chrono::steady_clock::now();
        // The span whose bytes are counted: from the first byte on, one idle time after another.
        std::optional<std::chrono::steady_clock::time_point> spanStart;
        curl_off_t movedAtSpanStart = 0;
        while (!stop.stop_requested()) {
            int running = 0;
            CURLMcode status = libcurl::multi_perform(multi(), &running);
            if (status == CURLM_OK && running == 0) {
                outcome = Outcome::completed;
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (const curl_off_t total = bytesMoved(); total != moved) {
                moved = total;
                lastMove = now;
                if (!spanStart) spanStart = now;
            } else if (moved > 0 && now - lastMove >= idle) {
                outcome = Outcome::idle;
                break;
            }
            if (leastPerIdle > 0 && spanStart && now - *spanStart >= idle) {
                if (moved - movedAtSpanStart < leastPerIdle) {
                    outcome = Outcome::slow;
                    break;
                }
                spanStart = now;
                movedAtSpanStart = moved;
            }
            auto until = lastMove + idle;
            if (leastPerIdle > 0 && spanStart) until = std::min(until, *spanStart + idle);
            const auto untilIdle = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
            const int wait = int(std::clamp<std::int64_t>(untilIdle.count() + 1, 1, kPollMilliseconds));
            if (status == CURLM_OK) status = libcurl::multi_poll(multi(), nullptr, 0, wait, nullptr);
            if (status != CURLM_OK) {
                libcurl::multi_remove_handle(multi(), easy());
                throw HttpError::transport(libcurl::multi_strerror(status));
            }
        }
        result = CURLE_OK;
        if (outcome == Outcome::completed) {
            int queued = 0;
            while (CURLMsg* message = libcurl::multi_info_read(multi(), &queued))
                if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        libcurl::multi_remove_handle(multi(), easy());
        return outcome;
    }

private:
    // Request and response bytes so far, headers included.
    curl_off_t bytesMoved() const {
        long requestHeaders = 0, responseHeaders = 0;
        curl_off_t sent = 0, received = 0;
        libcurl::easy_getinfo(easy(), CURLINFO_REQUEST_SIZE, &requestHeaders);
        libcurl::easy_getinfo(easy(), CURLINFO_HEADER_SIZE, &responseHeaders);
        libcurl::easy_getinfo(easy(), CURLINFO_SIZE_UPLOAD_T, &sent);
        libcurl::easy_getinfo(easy(), CURLINFO_SIZE_DOWNLOAD_T, &received);
        return requestHeaders + responseHeaders + sent + received;
    }

    std::unique_ptr<CURLM, MultiDeleter> multi_;
    std::unique_ptr<CURL, EasyDeleter> easy_;
};

}  // namespace

// Exchanges not in use, each with the connection its last send left open, by the origin it went
// to. A send takes one for its origin (or a fresh one) and gives it back only when it ended
// normally; a stopped, stalled or failed send's exchange and connection are closed.
class HttpSession::ConnectionPool {
public:
    std::unique_ptr<Exchange> take(const std::string& url) {
        const std::string key = originKey(url);
        {
            std::lock_guard lock(mutex_);
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
                if (it->first != key) continue;
                auto exchange = std::move(it->second);
                idle_.erase(std::next(it).base());
                return exchange;
            }
        }
        return std::make_unique<Exchange>();
    }

    void giveBack(const std::string& url, std::unique_ptr<Exchange> exchange) {
        std::unique_ptr<Exchange> dropped;  // closed outside the lock
        std::lock_guard lock(mutex_);
        if (idle_.size() >= HttpSession::maxIdleConnections) {
            dropped = std::move(idle_.front().second);
            idle_.erase(idle_.begin());
        }
        idle_.emplace_back(originKey(url), std::move(exchange));
    }

private:
    static std::string originKey(const std::string& url) {
        const auto origin = originOf(url.c_str());
        return origin ? origin->scheme + "://" + origin->host + ":" + origin->port : url;
    }

    std::mutex mutex_;
    std::vector<std::pair<std::string, std::unique_ptr<Exchange>>> idle_;  // oldest first
};

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    return std::nullopt;
}

HttpSession::HttpSession(Options options) : options_(options), pool_(std::make_shared<ConnectionPool>()) {}

std::shared_ptr<HttpSession> HttpSession::shared() {
    static const auto session = std::make_shared<HttpSession>();
    return session;
}

HttpResponse HttpSession::send(const HttpRequest& request, const HttpSendOptions& options,
                               std::stop_token stop) const {
    for (const auto& [name, value] : request.headers)
        if (!isSafeHeader(name, value))
            throw HttpError::unsafeRequest("An HTTP header holds a line break or another control character.");
    if (stop.stop_requested()) throw HttpError::cancelled();

    curl_slist* rawList = nullptr;
    for (const auto& [name, value] : request.headers) rawList = libcurl::slist_append(rawList, (name + ": " + value).c_str());
    rawList = libcurl::slist_append(rawList, "Expect:");
    std::unique_ptr<curl_slist, ListDeleter> headerList(rawList);

    // Outlives every transfer that writes into it: the handle forgets it before each new one.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Given back for the next send only once this one ended normally, and only after the stop
    // callback below is gone, which could otherwise wake an exchange another send has taken.
    struct Lease {
        ConnectionPool& pool;
        const std::string& url;
        std::unique_ptr<Exchange> exchange;
        bool reusable = false;
        ~Lease() {
            if (!reusable) return;
            libcurl::easy_reset(exchange->easy());  // forgets this send's buffers; keeps the connection
            pool.giveBack(url, std::move(exchange));
        }
    } lease{*pool_, request.url, pool_->take(request.url)};
    Exchange& exchange = *lease.exchange;
    const auto keepForNextSend = [&lease] { lease.reusable = true; };
    // Wakes the transfer's wait the moment a stop is requested, from whichever thread asks.
    const std::stop_callback wake(stop, [&exchange] { libcurl::multi_wakeup(exchange.multi()); });

    const std::string method = upperMethod(request.method);
    const std::chrono::seconds idleLimit = options.idleTimeout.value_or(options_.idleTimeout);
    const std::chrono::milliseconds idle = idleLimit;
    const long connect = static_cast<long>(options_.connectTimeout.value_or(idleLimit).count());
    std::string url = request.url;
    bool resent = false, freshConnection = false;
    for (int hop = 0;; ++hop) {
        CURL* c = exchange.easy();
        libcurl::easy_reset(c);
        if (std::exchange(freshConnection, false)) libcurl::easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
        Transfer t;
        t.curl = c;
        t.options = &options;
        errorBuffer[0] = '\0';
        libcurl::easy_setopt(c, CURLOPT_URL, url.c_str());
        libcurl::easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        libcurl::easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        libcurl::easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        libcurl::easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        libcurl::easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        libcurl::easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect);
        libcurl::easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
        libcurl::easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
        libcurl::easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
        libcurl::easy_setopt(c, CURLOPT_HEADERDATA, &t);
        libcurl::easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
        libcurl::easy_setopt(c, CURLOPT_WRITEDATA, &t);
        if (options.uploadBufferBytes) libcurl::easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, *options.uploadBufferBytes);
        configureMethodAndBody(c, t, method, request.body);

        CURLcode code = CURLE_OK;
        const Exchange::Outcome outcome =
            exchange.run(stop, idle, options_.minimumBytesPerSecond * std::int64_t(idleLimit.count()), code);
        if (t.errorBodyCut && code == CURLE_WRITE_ERROR) code = CURLE_OK;
        const bool completed = outcome == Exchange::Outcome::completed;
        const bool wroteFile = t.sink != nullptr;
        if (wroteFile) {
            // A deferred write error shows only here: the body then did not reach the file whole.
            try {
                std::exchange(t.sink, nullptr)->close();
            } catch (const std::system_error& e) {
                if (completed && code == CURLE_OK)
                    throw platform::systemError(e.code().value(), "write " + options.responseFile->string());
            }
        }
        if (outcome == Exchange::Outcome::stopped) throw HttpError::cancelled();
        if (outcome == Exchange::Outcome::idle)
            throw HttpError::timedOut(fmt::format("No data moved for {} seconds", idleLimit.count()));
        if (outcome == Exchange::Outcome::slow)
            throw HttpError::timedOut(fmt::format("Fewer than {} bytes moved in {} seconds",
                                                  options_.minimumBytesPerSecond * idleLimit.count(),
                                                  idleLimit.count()));
        if (t.callerError) std::rethrow_exception(t.callerError);
        t.response.status = currentStatus(c);
        if (t.bodyTooLarge) throw HttpError::responseTooLarge(*options.maxResponseBytes);
        if (t.fileError != 0) throw platform::systemError(t.fileError, t.fileErrorWhat);
        if (code == CURLE_SEND_ERROR && !resent && diedUnanswered(c) && request.body.isReplayable()) {
            // The server closed the kept connection as the request went out on it; it got no whole
            // request and answered nothing, so the request goes again, once, on a new connection.
            resent = freshConnection = true;
            --hop;
            continue;
        }
        const std::string reason = errorBuffer[0] ? errorBuffer : libcurl::easy_strerror(code);
        if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY)
            throw HttpError::cannotConnect(reason);
        if (code == CURLE_OPERATION_TIMEDOUT) {
            // Out of time before the connection was made is a host that cannot be reached.
            curl_off_t connected = 0;
            libcurl::easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
            if (connected == 0) throw HttpError::cannotConnect(reason);
            throw HttpError::timedOut(reason);
        }
        if (code != CURLE_OK) throw HttpError::transport(reason);

        if (hop < kMaxRedirects) {
            if (auto next = allowedRedirect(c, request, method, url, t.response.status, options)) {
                url = std::move(*next);
                continue;
            }
        }
        // A 2xx answer with an empty body still leaves the file it promised.
        if (options.responseFile && !options.onBody && isHttpSuccess(t.response.status) && !wroteFile) {
            try {
                replacingFile(fileSystemOf(options), *options.responseFile)->close();
            } catch (const std::system_error& e) {
                throw platform::systemError(e.code().value(), "write " + options.responseFile->string());
            }
        }
        keepForNextSend();
        return std::move(t.response);
    }
}

}  // namespace vael
