#pragma once
// Two side channels of the Codex session monitor: the titles Codex keeps for its sessions in
// "session_index.jsonl" (read again only when the file's modification time changes), and the
// prompts the Codex hook reports, noted per session id and per rollout log so that a session
// counts as busy before its log shows the new turn. Main thread only.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

class CodexTitleIndex {
public:
    using Titles = std::map<std::string, std::string>;  // session id -> title

    explicit CodexTitleIndex(std::filesystem::path indexFile);

    // The titles; the file is read only when its modification time differs from the cached one.
    // A missing, unreadable or non-UTF-8 file gives no titles.
    const Titles& titles();
    // The lines of an index: the last non-empty "thread_name" per non-empty "id" wins.
    static Titles parse(std::string_view text);

    const std::filesystem::path& path() const { return path_; }
    std::size_t reads() const { return reads_; }  // how often the file was read (for tests)

private:
    std::filesystem::path path_;
    std::optional<std::pair<std::filesystem::file_time_type, Titles>> cache_;
    std::size_t reads_ = 0;
};

class CodexPromptActivity {
public:
    using Time = std::chrono::system_clock::time_point;

    // Notes a prompt for a session key ("codex-cli:<id>") or bare id, and for the rollout log it
    // writes to; logs one line.
    void note(std::string_view sessionId, const std::optional<std::string>& transcriptPath, Time now);
    // Forgets times before `cutoff` (a time exactly at the cutoff stays).
    void prune(Time cutoff);

    const std::map<std::string, Time, std::less<>>& byUUID() const { return byUUID_; }
    const std::map<std::string, Time, std::less<>>& byPath() const { return byPath_; }

    // The path with symbolic links resolved as far as it exists; the path itself when that fails
    // (for example on a link loop).
    static std::string resolvedPath(const std::string& path);

private:
    std::map<std::string, Time, std::less<>> byUUID_;
    std::map<std::string, Time, std::less<>> byPath_;
};

}  // namespace kh
