#pragma once
// The person's clipboard and primary selection in a desktop session fixture (GnomeSession,
// KWinSession, anything with run(argv, limit, input)): set with wl-copy as the session's user, in
// a session of its own so that its server outlives the run, and read with wl-paste.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/process_runner.h"

namespace kh::test {

template <typename Session>
bool setSelectionText(const Session& session, const std::string& text, bool primary) {
    std::vector<std::string> argv{"/usr/bin/setsid", "-w", "/usr/bin/wl-copy", "--type",
                                  "text/plain;charset=utf-8"};
    if (primary) argv.push_back("--primary");
    return session.run(argv, std::chrono::seconds(20), text).ok();
}

// The selection's text; none when it holds none (or cannot be read).
template <typename Session>
std::optional<std::string> selectionText(const Session& session, bool primary) {
    std::vector<std::string> argv{"/usr/bin/wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8"};
    if (primary) argv.push_back("--primary");
    const ProcessResult r = session.run(argv, std::chrono::seconds(20));
    if (!r.ok()) return std::nullopt;
    return r.out;
}

// Every type the selection offers with its bytes, sorted by type; empty when it holds nothing.
template <typename Session>
std::vector<std::pair<std::string, std::string>> selectionContent(const Session& session, bool primary) {
    std::vector<std::string> list{"/usr/bin/wl-paste", "--list-types"};
    if (primary) list.push_back("--primary");
    const ProcessResult types = session.run(list, std::chrono::seconds(20));
    std::vector<std::pair<std::string, std::string>> all;
    if (!types.ok()) return all;
    for (std::size_t at = 0; at < types.out.size();) {
        const std::size_t end = std::min(types.out.find('\n', at), types.out.size());
        const std::string type = types.out.substr(at, end - at);
        at = end + 1;
        if (type.empty()) continue;
        std::vector<std::string> read{"/usr/bin/wl-paste", "--no-newline", "--type", type};
        if (primary) read.push_back("--primary");
        const ProcessResult data = session.run(read, std::chrono::seconds(20));
        all.emplace_back(type, data.ok() ? data.out : std::string("<unreadable>"));
    }
    std::sort(all.begin(), all.end());
    return all;
}

}  // namespace kh::test
