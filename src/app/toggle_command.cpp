#include "app/toggle_command.h"

#include "base/app_paths.h"
#include "base/dir_listing.h"
#include "base/fd_io.h"
#include "base/file_lock.h"
#include "base/local_socket.h"
#include "base/process_start.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kh {

namespace {
constexpr std::string_view kToggleRequest = "toggle-recording";
constexpr std::string_view kPlainToggleRequestLine = "toggle-recording\n";
constexpr std::size_t kMaxLine = 64;
constexpr std::chrono::seconds kLongestStartUp{10};
}  // namespace

std::string toggleRequestLine(MonoTime started) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count();
    return std::string(kToggleRequest) + " " + std::to_string(ns) + "\n";
}

std::optional<ToggleRequestLine> parseToggleRequestLine(std::string_view line) {
    if (!line.starts_with(kToggleRequest)) return std::nullopt;
    line.remove_prefix(kToggleRequest.size());
    if (line.empty()) return ToggleRequestLine{};
    if (line.front() != ' ') return std::nullopt;
    line.remove_prefix(1);
    std::int64_t ns = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), ns);
    if (ec != std::errc() || end != line.data() + line.size() || ns < 0) return std::nullopt;
    return ToggleRequestLine{
        MonoTime(std::chrono::duration_cast<MonoTime::duration>(std::chrono::nanoseconds(ns)))};
}

std::filesystem::path instanceDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') {
        std::error_code ec;
        if (std::filesystem::is_directory(runtime, ec))
            return std::filesystem::path(runtime) / "KestreliaHost";
    }
    return AppPaths::cacheDir() / "instance";
}

std::filesystem::path standInDataLock(const std::filesystem::path& dataDir) {
    const auto status = statPath(dataDir.string());
    if (!status || status->kind != FileKind::directory) return {};
    return AppPaths::cacheDir() / "data-locks" /
           (std::to_string(status->device) + "-" + std::to_string(status->inode) + ".lock");
}

std::string dataLockSocket(const std::filesystem::path& dataDir) {
    for (const std::filesystem::path& lock : {dataDir / "instance.lock", standInDataLock(dataDir)}) {
        if (lock.empty()) continue;
        const auto note = FileLock::readNote(lock);
        const std::string path = note ? note->substr(0, note->find('\n')) : std::string();
        if (!path.empty()) return path;
    }
    return {};
}

ToggleResult sendToggleRequest(const std::filesystem::path& dir, std::chrono::milliseconds wait,
                               std::optional<MonoTime> started) {
    return sendToggleRequestTo((dir / "instance.sock").string(), wait, started);
}

namespace {

enum class LineOutcome { answered, closedUnanswered, failed };

// One connection: sends `request` and reads the answer. An instance that does not take the line
// closes the connection without a word; one that is stuck says nothing until the wait is up.
LineOutcome sendLine(const std::string& path, const std::string& request, std::chrono::milliseconds wait,
                     ToggleResult& connectFailure) {
    LocalConnection connection = connectLocalSocket(path, wait);
    if (!connection.ok()) {
        connectFailure = ToggleResult::noInstance;
        if (connection.failure == LocalConnection::Failure::peer) connectFailure = ToggleResult::otherUser;
        // Refused or missing: nobody listens. Permission denied: the socket, or a folder on the
        // way, is another user's, so whether an instance runs there cannot be told from here.
        const bool denied = connection.errorNumber == EACCES || connection.errorNumber == EPERM;
        if (connection.failure == LocalConnection::Failure::connect && denied)
            connectFailure = ToggleResult::unreachable;
        return LineOutcome::failed;
    }
    UniqueFd fd(connection.fd);
    if (sendAllLocal(fd.get(), request, wait) != static_cast<long>(request.size())) {
        connectFailure = ToggleResult::notAnswering;
        return LineOutcome::failed;
    }
    const LocalReply reply = receiveLocalLine(fd.get(), kMaxLine);
    if (reply.failure == LocalReply::Failure::none && reply.bytes == "ok\n") return LineOutcome::answered;
    const bool closed = (reply.failure == LocalReply::Failure::none && reply.bytes.empty()) ||
                        (reply.failure == LocalReply::Failure::receive &&
                         (reply.errorNumber == ECONNRESET || reply.errorNumber == EPIPE));
    connectFailure = closed ? ToggleResult::refused : ToggleResult::notAnswering;
    return closed ? LineOutcome::closedUnanswered : LineOutcome::failed;
}

}  // namespace

ToggleResult sendToggleRequestTo(const std::string& path, std::chrono::milliseconds wait,
                                 std::optional<MonoTime> started) {
    const std::string timed = toggleRequestLine(started.value_or(std::chrono::steady_clock::now()));
    ToggleResult failure = ToggleResult::notAnswering;
    const LineOutcome first = sendLine(path, timed, wait, failure);
    if (first == LineOutcome::answered) return ToggleResult::delivered;
    if (first == LineOutcome::failed) return failure;
    // Closed without an answer: an instance of an earlier release, which takes only the plain
    // line (and times the press by its arrival). It has toggled nothing, so the plain line counts
    // this press once.
    const LineOutcome plain = sendLine(path, std::string(kPlainToggleRequestLine), wait, failure);
    return plain == LineOutcome::answered ? ToggleResult::delivered : failure;
}

int runToggleCommand() {
    // When the desktop made this run's process: on a busy machine loading and starting the program
    // can take seconds, more for one run than for the next, while the process itself was made at
    // the key's pace. A start time older than any stall (a process that ran something else before
    // it became this command) is not this run's: then now.
    const MonoTime now = std::chrono::steady_clock::now();
    const std::optional<MonoTime> made = processStartTime();
    const MonoTime started = made && *made <= now && now - *made <= kLongestStartUp ? *made : now;
    ToggleResult result = sendToggleRequest(instanceDir(), std::chrono::seconds(2), started);
    if (result == ToggleResult::noInstance || result == ToggleResult::unreachable) {
        // The instance on this data folder may run in another session (another runtime folder):
        // its data folder lock names its socket.
        const std::string path = dataLockSocket(AppPaths::dataDir());
        if (!path.empty() && path != (instanceDir() / "instance.sock").string()) {
            const ToggleResult there = sendToggleRequestTo(path, std::chrono::seconds(2), started);
            if (there != ToggleResult::noInstance) result = there;
        }
    }
    switch (result) {
        case ToggleResult::delivered:
            return 0;
        case ToggleResult::noInstance:
            std::fprintf(stderr,
                         "kestreliahost: KestreliaHost is not running, so there is no dictation to start or "
                         "stop.\nStart KestreliaHost first, then use --toggle-recording again.\n");
            return 1;
        case ToggleResult::notAnswering:
            std::fprintf(stderr,
                         "kestreliahost: the running KestreliaHost did not answer the toggle request.\n");
            return 1;
        case ToggleResult::refused:
            std::fprintf(stderr,
                         "kestreliahost: the running KestreliaHost closed the connection without taking the "
                         "toggle request (a version without the toggle command?); nothing was started or "
                         "stopped.\nRestart KestreliaHost, then use --toggle-recording again.\n");
            return 1;
        case ToggleResult::otherUser:
            std::fprintf(stderr,
                         "kestreliahost: the instance socket belongs to another user; nothing was sent.\n");
            return 1;
        case ToggleResult::unreachable:
            std::fprintf(stderr,
                         "kestreliahost: KestreliaHost cannot be reached: its instance socket belongs to "
                         "another user, or this user may not open it (permission denied); nothing was "
                         "sent.\nRun the command as the user who started KestreliaHost.\n");
            return 1;
    }
    return 1;
}

}  // namespace kh
