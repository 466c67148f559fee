#pragma once
// While an agent may be asking in its own terminal prompt, whose single keys answer it ("y", "a",
// "n" in Codex's), dictated text must not be typed into a terminal: the free-mode typing guard of
// the input router. Codex terminal sessions waiting for approval count: a request held here keeps
// keys typed meanwhile for the prompt that follows a hand-back, and a handed-back one shows it.

#include "agents/hooks/hook_session.h"
#include "platform/window_focus.h"
#include "routing/routing_types.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kh {

// The sessions of `codexSessions` whose terminal may show Codex's own approval prompt.
std::vector<HookSession> sessionsAskingInTheirTerminal(
    const std::map<std::string, HookSession>& codexSessions);

// A refusal while one of `asking` waits, unless the focused window is known to belong to an
// application that is neither a terminal nor an editor. `exeOf` gives a process's executable path
// (empty when unknown).
std::optional<FallbackReason> promptTypingRefusal(const std::vector<HookSession>& asking,
                                                  const std::optional<FocusedWindow>& focused,
                                                  const std::function<std::string(int pid)>& exeOf);

}  // namespace kh
