#pragma once
// The person's clipboard and primary selection in a desktop session fixture (GnomeSession,
// KWinSession, anything with run(argv, limit, input)): set with wl-copy as the session's user, in
// a session of its own so that its server outlives the run, and read with wl-paste.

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

}  // namespace kh::test
