// PTY-wrapper sidecars on a private socket folder with live and exited child processes, process
// assignment to Codex command-line sessions, change detection and the session-id helpers.

#include "agents/monitors/pty_wrapper_sidecars.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kh {
namespace {

namespace fs = std::filesystem;
using namespace PtyWrapperSidecars;
using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

Time at(std::int64_t unixSeconds) {
    return Time(std::chrono::seconds(unixSeconds));
}

// The child sleeps for ten minutes unless it is killed, so the caller has to kill and reap it.
pid_t spawnSleeper() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(4);
    }
    return pid;
}

// The child is reaped before its pid is returned. An exited child that nobody has waited for still
// holds its pid and would look alive to a signal check.
pid_t exitedPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Binding creates the socket file, and closing the descriptor leaves it on disk, just as a wrapper
// that has exited would.
void makeSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Writes at most the size of sun_path, which is short (108 bytes on Linux), so the temporary
    // folder's path has to be short too.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

class Sidecars : public ::testing::Test {
protected:
    void TearDown() override {
        for (pid_t p : children_) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
    }
    // The fixture keeps the pid, so a test can start as many children as it likes and leave the
    // killing and reaping to TearDown.
    pid_t live() {
        children_.push_back(spawnSleeper());
        return children_.back();
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_.path() / name) << text;
    }
    // Builds the JSON by joining strings without escaping, so `cwd` and `cmd` must hold no quotes
    // or backslashes. The extra key checks that unknown fields do no harm.
    std::string sidecar(std::int64_t pid, const std::string& cwd, double started,
                        const std::string& cmd = "codex") {
        return "{\"pid\":" + std::to_string(pid) + ",\"cmd\":\"" + cmd + "\",\"cwd\":\"" + cwd +
               "\",\"started_at\":" + std::to_string(started) + ",\"extra\":[1]}";
    }

    test::TempDir dir_;
    test::TempDir work_;
    std::vector<pid_t> children_;
};

TEST_F(Sidecars, OnlyUsableFilesOfLiveCodexProcessesAreRead) {
    // `a` gets the one good file. `b` is alive as well, so the files that carry its pid are
    // refused for their own flaw and not because the process has ended.
    const auto a = live();
    const auto b = live();
    fs::create_directory_symlink(work_.path(), dir_.path() / "cwd-link");
    write("moorpty-" + std::to_string(a) + ".json", sidecar(a, (dir_.path() / "cwd-link").string(), 100.5));
    write("moorpty-dead.json", sidecar(exitedPid(), work_.path().string(), 100));
    write("moorpty-bash.json", sidecar(b, work_.path().string(), 100, "bash"));
    write("moorpty-nocwd.json",
          "{\"pid\":" + std::to_string(b) + ",\"cmd\":\"codex\",\"cwd\":\"\",\"started_at\":1}");
    // 4294967297 is 2^32 + 1. Cut down to 32 bits it would become pid 1, which is always running,
    // so the range has to be checked before the number is narrowed.
    write("moorpty-big.json", "{\"pid\":4294967297,\"cmd\":\"codex\",\"cwd\":\"/\",\"started_at\":1}");
    // Signalling pid 0 addresses the caller's own process group and succeeds, so a bare check for
    // life would accept it.
    write("moorpty-zero.json", "{\"pid\":0,\"cmd\":\"codex\",\"cwd\":\"/\",\"started_at\":1}");
    write("moorpty-array.json", "[1,2]");
    write("moorpty-broken.json", "{\"pid\":");
    // This name has the right start but the wrong ending, and the next one the wrong start. Both
    // hold valid text, so only the name can rule them out.
    write("moorpty-" + std::to_string(b) + ".json.tmp", sidecar(b, work_.path().string(), 100));
    write("other-" + std::to_string(b) + ".json", sidecar(b, work_.path().string(), 100));
    // Following this link would list process `a` a second time.
    fs::create_symlink(dir_.path() / ("moorpty-" + std::to_string(a) + ".json"),
                       dir_.path() / "moorpty-link.json");

    const auto found = readCodexSidecars(dir_.path());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, a);
    // The file names the folder through a link, but the result holds the real path, so it can be
    // compared with other resolved paths.
    EXPECT_EQ(found[0].cwd, fs::canonical(work_.path()).string());
    // The start was written as 100.5, and the half second must survive the conversion.
    EXPECT_EQ(found[0].startedAt, at(100) + 500ms);
    EXPECT_TRUE(readCodexSidecars(dir_.path() / "missing").empty());
}

TEST_F(Sidecars, FloatingPidIsTruncated) {
    write("moorpty-f.json", "{\"pid\":3.9,\"cmd\":\"codex\",\"cwd\":\"/\",\"started_at\":7}");
    // The second argument stands in for the check that the process is alive and accepts just pid
    // 3. Rounding 3.9 up to 4 would leave the list empty.
    const auto found = readCodexSidecars(dir_.path(), [](std::int64_t pid) { return pid == 3; });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, 3);
}

TEST_F(Sidecars, ReaperRemovesOnlyLeftoversOfExitedProcesses) {
    const auto alive = live();
    const auto gone = exitedPid();
    const auto liveFile = dir_.path() / ("moorpty-" + std::to_string(alive) + ".json");
    const auto deadFile = dir_.path() / ("moorpty-" + std::to_string(gone) + ".json");
    const auto deadSock = dir_.path() / ("moorpty-" + std::to_string(gone) + ".sock");
    const auto liveSock = dir_.path() / ("moorpty-" + std::to_string(alive) + ".sock");
    write(liveFile.filename(), sidecar(alive, "/", 1));
    // The text has no command, folder or start time: for removal the pid of an exited process is
    // enough.
    write(deadFile.filename(), "{\"pid\":" + std::to_string(gone) + ".0}");  // a float pid counts too
    // A socket has no text to read, so the pid in its name is all that tells the dead one from the
    // live one.
    makeSocket(deadSock);
    makeSocket(liveSock);
    reapDeadMoorptySidecars(dir_.path());
    EXPECT_TRUE(fs::exists(liveFile));
    EXPECT_TRUE(fs::exists(liveSock));
    EXPECT_FALSE(fs::exists(deadFile));
    EXPECT_FALSE(fs::exists(deadSock));
}

HookSession session(const std::string& key, const std::string& cwd, Time start) {
    HookSession s;
    s.id = key;
    s.cwd = cwd;
    // Set five minutes after the start on purpose. Were it used in place of the first timestamp,
    // the wrapper at +90 s would be 210 s away and nothing would match.
    s.lastActivity = start + 5min;
    s.transcriptSnapshot = TranscriptSnapshot{};
    s.transcriptSnapshot->firstTimestamp = start;
    return s;
}

TEST(SidecarAssignment, LatestWrapperWithinTheToleranceWins) {
    const Time ten = at(36000);
    const std::string dir = "/";
    SessionMap map;
    map["codex-cli:a"] = session("codex-cli:a", dir, ten);
    // Same folder and start as the first session, so the prefix of its key alone keeps it from
    // getting a pid.
    map["codex-desktop:b"] = session("codex-desktop:b", dir, ten);
    map["codex-cli:c"] = session("codex-cli:c", "/tmp", ten);
    map["codex-cli:d"] = session("codex-cli:d", dir, ten);
    map["codex-cli:d"].transcriptSnapshot.reset();
    map["codex-cli:d"].lastActivity = ten - 1h;  // no snapshot: its last activity is its start

    // Measured from `ten`, the wrappers start at -120, +90, +90 and +121 s. The first is just
    // within the tolerance but loses to the later ones.
    const std::vector<MoorptySidecar> sidecars = {
        {11, "/", ten - 2min}, {12, "/", ten + 90s}, {13, "/", ten + 90s}, {14, "/", ten + 121s}};
    assignSidecarPids(map, sidecars);
    EXPECT_EQ(map["codex-cli:a"].pid, 12);  // 12 and 13 tie: the first read wins; 14 is too late
    EXPECT_EQ(map["codex-desktop:b"].pid, std::nullopt);
    EXPECT_EQ(map["codex-cli:c"].pid, std::nullopt);
    EXPECT_EQ(map["codex-cli:d"].pid, std::nullopt);  // every wrapper started over 120 s after it

    map["codex-cli:c"].pid = 99;
    // With no wrappers at all, a pid that is already set must not be cleared.
    assignSidecarPids(map, {});
    EXPECT_EQ(map["codex-cli:c"].pid, 99);  // no match: left as it is
}

TEST(ChangeDetection, OnlyTheComparedFieldsCount) {
    SessionMap published;
    published["k"] = session("k", "/", at(1000));
    published["k"].phase = SessionPhase::waitingForApproval({"tool-1", "Bash", std::nullopt, at(1)});
    auto fresh = published;
    // None of these changes counts: the last tool, the folder, and the tool name and time inside
    // the approval phase. The approval keeps the id "tool-1", which is the part that is compared,
    // as the second phase change below shows.
    fresh["k"].lastTool = "Edit";
    fresh["k"].cwd = "/elsewhere";
    fresh["k"].phase = SessionPhase::waitingForApproval({"tool-1", "Write", std::nullopt, at(2)});
    EXPECT_TRUE(dictEqual(fresh, published));

    auto renamed = published;
    renamed["k"].name = "title";
    EXPECT_FALSE(dictEqual(renamed, published));
    auto otherTool = published;
    otherTool["k"].phase = SessionPhase::waitingForApproval({"tool-2", "Bash", std::nullopt, at(1)});
    EXPECT_FALSE(dictEqual(otherTool, published));
    auto snapshot = published;
    snapshot["k"].transcriptSnapshot->totalOutputTokens = 5;
    EXPECT_FALSE(dictEqual(snapshot, published));
    // The smaller map goes first: its one key is in the other with an equal value, so looking up
    // the first map's keys alone would call them equal. The sizes have to be compared too.
    auto bigger = published;
    bigger["k2"] = published["k"];
    EXPECT_FALSE(dictEqual(published, bigger));
    // Same size and same session, but under another key: a key missing from the other map means a
    // difference.
    SessionMap otherKey;
    otherKey["j"] = published["k"];
    EXPECT_FALSE(dictEqual(otherKey, published));
}

TEST(SessionIds, FromFileNamesAndKeys) {
    using namespace CodexSessionIds;
    const std::string id = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    // The time in the name contains dashes as well, so the id has to be taken from the end of the
    // name.
    EXPECT_EQ(uuidFromFilename("/x/sessions/2026/01/02/rollout-2026-01-02T10-11-12-" + id + ".jsonl"), id);
    EXPECT_EQ(uuidFromFilename("a-b-c-d.jsonl"), std::nullopt);
    // The last group has 11 digits here and 13 in the next line. Exactly 12 are required, and a
    // longer one is not shortened to fit.
    EXPECT_EQ(uuidFromFilename("rollout-x-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5.jsonl"), std::nullopt);
    EXPECT_EQ(uuidFromFilename("rollout-x-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5bb.jsonl"), std::nullopt);
    EXPECT_EQ(uuid("codex-cli:" + id), id);
    EXPECT_EQ(uuid("plain"), "plain");
    // The key is cut at the first colon that has text before it, so later colons remain part of
    // the id.
    EXPECT_EQ(uuid("a:b:c"), "b:c");
    // Empty pieces do not count. With nothing after the colon the prefix itself is returned, a key
    // made of colons alone comes back whole, and leading colons are skipped.
    EXPECT_EQ(uuid("codex-cli:"), "codex-cli");
    EXPECT_EQ(uuid(":::"), ":::");
    EXPECT_EQ(uuid(""), "");
    EXPECT_EQ(uuid("::x"), "x");
}

}  // namespace
}  // namespace kh
