// libcurl downloads (see curl_download.h). The rules match the Qt requests: the time-out is the
// longest quiet period, a response that has begun must keep the minimum rate, bodies over the cap
// abort, only a 2xx body reaches the file (error pages stay in memory), only http and https (also
// for redirects, never from https down to http), certificates checked against the system's CAs,
// proxies from the environment (http_proxy, https_proxy, no_proxy) as the Qt requests take them.
// libcurl is loaded the first time a download runs: linked to the program, it and the sixteen
// libraries it brings were loaded, at a cost to every start, for a path most starts never take.

#include "platform/linux/curl_download.h"
#include "base/shared_library.h"
#include "platform/linux/http_abort.h"

#include <QCoroFuture>
#include <QObject>
#include <QPromise>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

namespace kh {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr long kPollMs = 50;
constexpr long kCurlBuffer = 512 * 1024;
// Written data is handed to the disk every few megabytes while the transfer goes on, so the
// final fsync has little left to wait for.
constexpr std::size_t kWriteBehind = 4u << 20;

using Abort = HttpAbort;

// The libcurl functions this file calls, from the library loaded at run time.
struct CurlLibrary {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
    decltype(&curl_multi_init) multiInit = nullptr;
    decltype(&curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&curl_multi_perform) multiPerform = nullptr;
    decltype(&curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&curl_multi_poll) multiPoll = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
    std::string error;  // why it could not be loaded; empty when it was
};

template <typename Fn>
void bind(void* handle, Fn& fn, const char* name, std::string& error) {
    fn = reinterpret_cast<Fn>(sharedLibrarySymbol(handle, name));
    if (!fn && error.empty()) error = std::string("libcurl has no ") + name;
}

// Loaded and initialised once, on first use (any thread); kept for the life of the process.
const CurlLibrary& curlLibrary() {
    static const CurlLibrary library = [] {
        CurlLibrary c;
        const SharedLibraryLoad load = openSharedLibrary("libcurl.so.4");
        if (!load.handle) {
            c.error = "libcurl is not available: " + load.error;
            return c;
        }
        bind(load.handle, c.globalInit, "curl_global_init", c.error);
        bind(load.handle, c.easyInit, "curl_easy_init", c.error);
        bind(load.handle, c.easyCleanup, "curl_easy_cleanup", c.error);
        bind(load.handle, c.easySetopt, "curl_easy_setopt", c.error);
        bind(load.handle, c.easyGetinfo, "curl_easy_getinfo", c.error);
        bind(load.handle, c.easyStrerror, "curl_easy_strerror", c.error);
        bind(load.handle, c.multiInit, "curl_multi_init", c.error);
        bind(load.handle, c.multiCleanup, "curl_multi_cleanup", c.error);
        bind(load.handle, c.multiAddHandle, "curl_multi_add_handle", c.error);
        bind(load.handle, c.multiRemoveHandle, "curl_multi_remove_handle", c.error);
        bind(load.handle, c.multiPerform, "curl_multi_perform", c.error);
        bind(load.handle, c.multiInfoRead, "curl_multi_info_read", c.error);
        bind(load.handle, c.multiPoll, "curl_multi_poll", c.error);
        bind(load.handle, c.slistAppend, "curl_slist_append", c.error);
        bind(load.handle, c.slistFreeAll, "curl_slist_free_all", c.error);
        if (c.error.empty() && c.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            c.error = "libcurl could not be initialised";
        return c;
    }();
    return library;
}

// Lives on the calling thread; the worker posts to it. A queued delivery that arrives after the
// download has returned finds it closed and does nothing.
class ProgressRelay : public QObject {
public:
    explicit ProgressRelay(std::function<void(DownloadProgress)> progress) : progress_(std::move(progress)) {}

    // Worker side: publish the latest counts and post one delivery unless one is pending.
    void publish(std::int64_t received, std::int64_t total) {
        received_.store(received, std::memory_order_relaxed);
        total_.store(total, std::memory_order_relaxed);
        if (!progress_ || queued_.exchange(true)) return;
        QMetaObject::invokeMethod(
            this, [this] { deliver(); }, Qt::QueuedConnection);
    }

    // Calling side, after the worker has ended: the last counts if not yet delivered, then nothing.
    void close() {
        deliver();
        closed_ = true;
    }

    // Set when the awaiting coroutine is destroyed before the end: the worker stops as if cancelled.
    void abandon() { abandoned_.store(true); }
    bool abandoned() const { return abandoned_.load(); }

private:
    void deliver() {
        queued_.store(false);
        if (closed_ || !progress_) return;
        const DownloadProgress p{received_.load(), total_.load()};
        if (p.received == delivered_ && delivered_ >= 0) return;
        delivered_ = p.received;
        progress_(p);
    }

    std::function<void(DownloadProgress)> progress_;
    std::atomic<std::int64_t> received_{0};
    std::atomic<std::int64_t> total_{-1};
    std::atomic<bool> queued_{false};
    std::atomic<bool> abandoned_{false};
    std::int64_t delivered_ = -1;
    bool closed_ = false;
};

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A fresh partial file: whatever is at the name already (a stale part, or a link someone put
// there) is removed, and the new file is created exclusively and never through a link.
int openPartFile(const std::string& path, std::string& error) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        return -1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) error = "cannot create " + path + ": " + std::strerror(errno);
    return fd;
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string trimmed(std::string s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.back()))
        s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && space(s[start]))
        ++start;
    return s.substr(start);
}

// One transfer on the worker thread, from the first byte to the response.
class CurlTransfer {
public:
    CurlTransfer(const CurlLibrary& curl, const HttpRequest& request, int fd, ProgressRelay& relay)
        : c_(curl), request_(request), fd_(fd), relay_(relay) {}

    HttpResponse run() {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(c_.easyInit(), c_.easyCleanup);
        std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(c_.multiInit(), c_.multiCleanup);
        if (!easy || !multi) return failure(HttpError::network, "cannot start the transfer");
        easy_ = easy.get();
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, c_.slistFreeAll);
        for (const auto& [name, value] : request_.headers) {
            const std::string line = name + ": " + value;
            if (curl_slist* grown = c_.slistAppend(headers.get(), line.c_str())) {
                headers.release();
                headers.reset(grown);
            }
        }
        const bool https = request_.url.rfind("https:", 0) == 0 || request_.url.rfind("HTTPS:", 0) == 0;
        c_.easySetopt(easy_, CURLOPT_URL, request_.url.c_str());
        c_.easySetopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        c_.easySetopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
        c_.easySetopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        c_.easySetopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(std::max(request_.maxRedirects, 0)));
        c_.easySetopt(easy_, CURLOPT_NOSIGNAL, 1L);
        c_.easySetopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
        c_.easySetopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
        // OpenSSL's variable for another CA file, as the curl tool reads it; the system's folder of
        // CAs (the build's CA path) stays trusted beside it.
        if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile && *caFile)
            c_.easySetopt(easy_, CURLOPT_CAINFO, caFile);
        c_.easySetopt(easy_, CURLOPT_BUFFERSIZE, kCurlBuffer);
        c_.easySetopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
        c_.easySetopt(easy_, CURLOPT_HTTPHEADER, headers.get());
        c_.easySetopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
        c_.easySetopt(easy_, CURLOPT_HEADERDATA, this);
        c_.easySetopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
        c_.easySetopt(easy_, CURLOPT_WRITEDATA, this);
        if (!request_.body.empty()) {
            c_.easySetopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
            c_.easySetopt(easy_, CURLOPT_POSTFIELDS, request_.body.data());
        }
        if (request_.method != "GET" && request_.method != "POST")
            c_.easySetopt(easy_, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
        c_.multiAddHandle(multi.get(), easy_);

        lastActivity_ = SteadyClock::now();
        const auto startedAt = lastActivity_;
        const auto timeout = std::max<std::chrono::milliseconds>(request_.timeout, 1ms);
        const auto window = std::max<std::chrono::milliseconds>(request_.minimumBytesWindow, 1ms);
        CURLcode result = CURLE_OK;
        bool done = false;
        while (!done && abort_ == Abort::none) {
            if (request_.cancel.cancelled() || relay_.abandoned()) {
                abort_ = Abort::cancelled;
                break;
            }
            int running = 0;
            if (c_.multiPerform(multi.get(), &running) != CURLM_OK) {
                result = CURLE_OUT_OF_MEMORY;
                break;
            }
            int left = 0;
            while (CURLMsg* message = c_.multiInfoRead(multi.get(), &left)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                    done = true;
                }
            }
            if (done || abort_ != Abort::none) break;
            const auto now = SteadyClock::now();
            if (now - lastActivity_ > timeout) {
                abort_ = Abort::timeout;
                break;
            }
            if (request_.deadline > std::chrono::milliseconds(0) && now - startedAt > request_.deadline) {
                abort_ = began_ ? Abort::deadline : Abort::timeout;
                break;
            }
            if (began_ && request_.minimumBytes > 0 && now - windowStart_ >= window) {
                if (windowBytes_ < request_.minimumBytes) {
                    abort_ = Abort::tooSlow;
                    break;
                }
                windowBytes_ = 0;
                windowStart_ = now;
            }
            c_.multiPoll(multi.get(), nullptr, 0, kPollMs, nullptr);
        }
        c_.multiRemoveHandle(multi.get(), easy_);
        return finish(result);
    }

private:
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
        return static_cast<CurlTransfer*>(self)->header(std::string(data, size * count)) ? size * count : 0;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
        return static_cast<CurlTransfer*>(self)->body(data, size * count) ? size * count : 0;
    }

    long status() const {
        long code = 0;
        c_.easyGetinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    bool header(const std::string& line) {
        lastActivity_ = SteadyClock::now();
        if (line.rfind("HTTP/", 0) == 0) {  // a new response (after an interim one or a redirect)
            headers_.clear();
            if (!began_) {
                // From now on it must keep arriving at the minimum rate.
                began_ = true;
                windowStart_ = lastActivity_;
            }
            return true;
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = trimmed(line.substr(0, colon));
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            headers_[name] = trimmed(line.substr(colon + 1));
            return true;
        }
        if (trimmed(line).empty()) {  // end of this response's headers
            const long code = status();
            if (code >= 300 && code < 400) return true;  // a redirect being followed carries no body
            curl_off_t length = -1;
            c_.easyGetinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            total_ = length >= 0 ? static_cast<std::int64_t>(length) : -1;
            if (length > 0 && static_cast<std::uint64_t>(length) > request_.maxResponseBytes) {
                abort_ = Abort::tooLarge;
                return false;
            }
        }
        return true;
    }

    bool body(const char* data, std::size_t size) {
        lastActivity_ = SteadyClock::now();
        received_ += size;
        windowBytes_ += size;
        if (received_ > request_.maxResponseBytes) {
            abort_ = Abort::tooLarge;
            return false;
        }
        const long code = status();
        if (code >= 200 && code < 300) {
            if (!writeAll(fd_, data, size)) {
                abort_ = Abort::sink;
                return false;
            }
            written_ += size;
            if (written_ - flushedTo_ >= kWriteBehind) {
                ::sync_file_range(fd_, static_cast<off_t>(flushedTo_),
                                  static_cast<off_t>(written_ - flushedTo_), SYNC_FILE_RANGE_WRITE);
                flushedTo_ = written_;
            }
        } else {
            // Error pages stay in memory (under the same cap).
            body_.append(data, size);
        }
        relay_.publish(static_cast<std::int64_t>(received_), total_);
        return true;
    }

    HttpResponse failure(HttpError error, std::string text) {
        HttpResponse response;
        response.error = error;
        response.errorText = std::move(text);
        return response;
    }

    HttpResponse finish(CURLcode result) {
        HttpResponse response;
        response.status = static_cast<int>(status());
        response.headers = std::move(headers_);
        response.body = std::move(body_);
        if (applyHttpAbort(abort_, request_, response)) return response;
        if (result == CURLE_OK) return response;
        response.errorText = errorText_[0] ? std::string(errorText_) : std::string(c_.easyStrerror(result));
        switch (result) {
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            case CURLE_SSL_INVALIDCERTSTATUS:
                response.error = HttpError::tls;
                break;
            case CURLE_OPERATION_TIMEDOUT:
                response.error = HttpError::timeout;
                break;
            case CURLE_UNSUPPORTED_PROTOCOL:
            case CURLE_URL_MALFORMAT:
                response.error = HttpError::invalidUrl;
                break;
            case CURLE_COULDNT_RESOLVE_HOST:
                response.error = HttpError::network;
                response.cause = HttpNetworkCause::hostNotFound;
                break;
            case CURLE_COULDNT_CONNECT: {
                // Also an unreachable network: only the system's own refusal is called one.
                long osError = 0;
                c_.easyGetinfo(easy_, CURLINFO_OS_ERRNO, &osError);
                response.error = HttpError::network;
                if (osError == ECONNREFUSED) response.cause = HttpNetworkCause::connectionRefused;
                break;
            }
            case CURLE_GOT_NOTHING:
            case CURLE_PARTIAL_FILE:
            case CURLE_RECV_ERROR:
                response.error = HttpError::network;
                response.cause = HttpNetworkCause::connectionLost;
                break;
            default:
                response.error = HttpError::network;
                break;
        }
        return response;
    }

    const CurlLibrary& c_;
    const HttpRequest& request_;
    const int fd_;
    ProgressRelay& relay_;
    CURL* easy_ = nullptr;
    char errorText_[CURL_ERROR_SIZE] = {};  // outlives the handle that writes to it
    SteadyClock::time_point lastActivity_;
    SteadyClock::time_point windowStart_;
    bool began_ = false;
    std::size_t windowBytes_ = 0;
    std::size_t received_ = 0;
    std::size_t written_ = 0;
    std::size_t flushedTo_ = 0;
    std::int64_t total_ = -1;
    Abort abort_ = Abort::none;
    std::map<std::string, std::string> headers_;
    std::string body_;
};

// The whole download on the worker: transfer, then flush, close, and rename into place (or
// remove the partial file).
HttpResponse downloadOnWorker(const HttpRequest& request, const std::string& destination, int part,
                              ProgressRelay& relay) {
    const std::string partPath = destination + ".part";
    const CurlLibrary& curl = curlLibrary();
    HttpResponse response;
    if (curl.error.empty()) {
        response = CurlTransfer(curl, request, part, relay).run();
    } else {
        response.error = HttpError::network;
        response.errorText = curl.error;
    }
    // On disk before it takes the final name, so a crash never leaves a torn file there.
    const bool synced = ::fsync(part) == 0;
    const bool closed = ::close(part) == 0;
    std::error_code ec;
    if (response.ok() && synced && closed) {
        std::filesystem::rename(partPath, destination, ec);
        if (ec) {
            response.error = HttpError::network;
            response.cause = HttpNetworkCause::localFile;
            response.errorText = "cannot move the download into place: " + ec.message();
        } else {
            syncFolder(std::filesystem::path(destination).parent_path());
        }
    } else if (response.ok()) {
        response.error = HttpError::network;
        response.cause = HttpNetworkCause::localFile;
        response.errorText = "could not write the downloaded data";
    }
    if (!response.ok()) std::filesystem::remove(partPath, ec);
    return response;
}

}  // namespace

QCoro::Task<HttpResponse> curlDownload(HttpRequest request, std::string destination,
                                       std::function<void(DownloadProgress)> progress) {
    std::string openError;
    const int part = openPartFile(destination + ".part", openError);
    if (part < 0) {
        HttpResponse failed;
        failed.error = HttpError::network;
        failed.cause = HttpNetworkCause::localFile;
        failed.errorText = openError;
        co_return failed;
    }
    // Deleted on its own thread whichever side lets go last.
    std::shared_ptr<ProgressRelay> relay(new ProgressRelay(std::move(progress)),
                                         [](ProgressRelay* r) { r->deleteLater(); });
    struct AbandonGuard {
        ProgressRelay& relay;
        ~AbandonGuard() { relay.abandon(); }
    } guard{*relay};
    auto promise = std::make_shared<QPromise<HttpResponse>>();
    QFuture<HttpResponse> future = promise->future();
    promise->start();
    std::thread([promise, relay, request, destination, part] {
        promise->addResult(downloadOnWorker(request, destination, part, *relay));
        promise->finish();
    }).detach();
    co_await future;
    relay->close();
    co_return future.result();
}

}  // namespace kh
