#pragma once
// The toggle command ("kestreliahost --toggle-recording"): one request over the running instance's
// socket that starts or stops a dictation. Nothing here needs Qt, so the small entry program that
// handles the command loads none of the application's libraries.

#include <chrono>
#include <filesystem>
#include <string>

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
    otherUser,     // the socket there belongs to another user: nothing was sent
    unreachable,   // this user may not open the socket there (another user's folder or socket)
};

// Sends the toggle request to the instance listening in `dir` and waits at most `wait` for its
// answer. Does not take the instance lock and never starts anything.
ToggleResult sendToggleRequest(const std::filesystem::path& dir,
                               std::chrono::milliseconds wait = std::chrono::seconds(2));
// The same, to the instance socket at `socketPath`.
ToggleResult sendToggleRequestTo(const std::string& socketPath,
                                 std::chrono::milliseconds wait = std::chrono::seconds(2));

// The command itself: sends the request to this user's instance (in this session's runtime folder,
// else the one the data folder's lock names) and says on stderr why it did not arrive. Exit status 0 when the
// running instance took it, 1 otherwise.
int runToggleCommand();

}  // namespace kh
