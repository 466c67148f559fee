#pragma once
// The toggle command ("kestreliahost --toggle-recording"): one request over the running instance's
// socket that starts or stops a dictation. Nothing here needs Qt, so the small entry program that
// handles the command loads none of the application's libraries.
//
// The request is the line "toggle-recording <started>", `started` being the system's monotonic time
// in nanoseconds when the command started (the clock every process of the system shares): when the
// desktop made its process, as /proc tells it, not when the program got going, which on a busy
// machine can be seconds later and more for one run than for the next. A desktop runs the command
// again at every repeat of a held key; the instance tells a held key's repeats from new presses by
// when the runs started, which follows the key repeats as the desktop produced them, not by when
// they reached it, which also holds how long each start took on a busy machine and how long the
// instance's own main thread was busy (starting the dictation the press asked for).
// An instance of an earlier release takes only the plain line "toggle-recording" and closes the
// connection on any other without answering; the command then sends it the plain line on a new
// connection, so a shortcut keeps working across an update until the instance is restarted.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace kh {

// The folder of the instance lock and socket: $XDG_RUNTIME_DIR/KestreliaHost, or the cache folder
// when there is no runtime folder.
std::filesystem::path instanceDir();

// The lock that stands in for the data folder's own where that one cannot be had at all (a read-only
// folder, something else at its owner file): in this user's cache folder, named by the data
// folder's device and inode, so every start on that folder meets it. Empty when the data folder
// cannot be looked at.
std::filesystem::path standInDataLock(const std::filesystem::path& dataDir);

// The socket path the note of the data folder's lock names (or, without one, its stand-in's);
// empty when neither names one.
std::string dataLockSocket(const std::filesystem::path& dataDir);

enum class ToggleResult {
    delivered,     // the running instance took the request and answered
    noInstance,    // no instance of this user listens in `dir`
    notAnswering,  // one listens but did not answer within the wait
    refused,       // one listens but closed the connection without taking either request line
    otherUser,     // the socket there belongs to another user: nothing was sent
    unreachable,   // this user may not open the socket there (another user's folder or socket)
};

// The request line, newline included, of a command that started at `started`.
std::string toggleRequestLine(MonoTime started);
// The start time a request line (without its newline) carries: `line` is the toggle request, with
// `started` present when the line names one (a plain "toggle-recording" names none). Absent when
// the line is not the toggle request.
struct ToggleRequestLine {
    std::optional<MonoTime> started;
};
std::optional<ToggleRequestLine> parseToggleRequestLine(std::string_view line);

// Sends the toggle request to the instance listening in `dir` and waits at most `wait` for its
// answer. Does not take the instance lock and never starts anything. `started`: when the command
// started (now when absent).
ToggleResult sendToggleRequest(const std::filesystem::path& dir,
                               std::chrono::milliseconds wait = std::chrono::seconds(2),
                               std::optional<MonoTime> started = std::nullopt);
// The same, to the instance socket at `socketPath`.
ToggleResult sendToggleRequestTo(const std::string& socketPath,
                                 std::chrono::milliseconds wait = std::chrono::seconds(2),
                                 std::optional<MonoTime> started = std::nullopt);

// The command itself: sends the request to this user's instance (in this session's runtime folder,
// else the one the data folder's lock names) and says on stderr why it did not arrive. Exit status 0 when the
// running instance took it, 1 otherwise.
int runToggleCommand();

}  // namespace kh
