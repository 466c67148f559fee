/*
 * Caches the map from session id to title read from a JSON-lines index, and separately records
 * when prompts were last seen. titles calls parse only when the file's time has changed, and parse
 * runs each line through the thread's shared simdjson parser. note stamps a time under a session
 * id and a resolved log path, and prune drops the old stamps from both maps.
 */
#include "agents/monitors/codex_title_index.h"

#include "agents/monitors/codex_simdjson.h"
#include "agents/monitors/pty_wrapper_sidecars.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/text_utf8.h"

#include <system_error>

namespace kh {

namespace sj = codex_simdjson;

CodexTitleIndex::CodexTitleIndex(std::filesystem::path indexFile) : path_(std::move(indexFile)) {}

const CodexTitleIndex::Titles& CodexTitleIndex::titles() {
    std::error_code ec;
    auto mtime = std::filesystem::last_write_time(path_, ec);
    // A fixed time lets the empty result be cached too, so a missing file is not tried again until
    // it has a time.
    if (ec) mtime = std::filesystem::file_time_type::min();  // the distant past
    if (cache_ && cache_->first == mtime) return cache_->second;
    ++reads_;
    // The time was taken before this read, so a write in between leaves the older time in the
    // cache and the next call reads again. A new read replaces the map, which ends references
    // returned earlier.
    const auto text = readWholeFile(path_);
    if (!text || !utf8::isValid(*text))
        cache_.emplace(mtime, Titles{});
    else
        cache_.emplace(mtime, parse(*text));
    return cache_->second;
}

CodexTitleIndex::Titles CodexTitleIndex::parse(std::string_view text) {
    Titles titles;
    if (text.empty()) return titles;
    sj::Parser& parser = sj::Parser::threadLocal();
    // One copy serves every line: each is followed by later lines or by the padding at the end.
    const sj::PaddedView padded(text);
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto lf = text.find('\n', pos);
        if (lf == std::string_view::npos) lf = text.size();
        const std::size_t start = pos, len = lf - pos;
        // For a last line without a newline lf is the text size, so pos ends one past it and the
        // loop stops.
        pos = lf + 1;
        if (len == 0) continue;
        simdjson::error_code error{};
        auto line = parser.parseObjectPadded(padded.data() + start, len, &error);
        if (!line) continue;
        auto id = sj::str(*line, "id");
        auto name = sj::str(*line, "thread_name");
        // The views die when the parser takes the next line, so both strings are copied.
        if (id && name) titles[std::string(*id)] = std::string(*name);
    }
    return titles;
}

void CodexPromptActivity::note(std::string_view sessionId, const std::optional<std::string>& transcriptPath,
                               Time now) {
    const std::string uuid = CodexSessionIds::uuid(sessionId);
    if (!uuid.empty()) byUUID_[uuid] = now;
    if (transcriptPath && !transcriptPath->empty()) byPath_[resolvedPath(*transcriptPath)] = now;
    debugLog("[CodexMonitor] prompt activity uuid=" + uuid +
             " path=" + (transcriptPath ? *transcriptPath : std::string("-")));
}

void CodexPromptActivity::prune(Time cutoff) {
    std::erase_if(byUUID_, [&](const auto& e) { return e.second < cutoff; });
    std::erase_if(byPath_, [&](const auto& e) { return e.second < cutoff; });
}

std::string CodexPromptActivity::resolvedPath(const std::string& path) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    // The fallback works on the text alone: "/a/./b/../c" becomes "/a/c".
    if (ec || resolved.empty()) return std::filesystem::path(path).lexically_normal().string();
    return resolved.string();
}

}  // namespace kh
