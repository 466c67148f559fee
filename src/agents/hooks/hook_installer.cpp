/*
 * Installs, upgrades and removes the Claude Code hook entries and the script they run. Installing
 * puts the script in place, loads settings.json, then walks the event table and edits the file's
 * text entry by entry. The loaded object answers questions about shape, while the text tree gives
 * the positions to edit. Tree nodes hold offsets into one exact text, so the text is parsed again
 * before each further edit. The script name inside a command marks an entry as ours for
 * installing, upgrading and uninstalling alike. The file is saved only when the text has changed.
 */
#include "agents/hooks/hook_installer.h"

#include "agents/hooks/bundled_hook_script.h"
#include "agents/hooks/claude_settings_file.h"
#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/json_util.h"
#include "base/owned_file.h"
#include "base/path_ops.h"
#include "base/process_runner.h"
#include "base/text_utf8.h"

#include <cctype>

namespace kh::HookInstaller {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// One hook event to register. A matcher without a value makes a group with no "matcher" key; a
// string is written as that key's value.
struct EventSpec {
    const char* name;
    std::vector<std::optional<std::string>> matchers;  // one group per entry
};

// The events to follow, built once on the first call. PreCompact has two matchers and so gets two
// groups, one for auto and one for manual; each other event gets one.
const std::vector<EventSpec>& eventTable() {
    static const std::vector<EventSpec> table = {
        {"UserPromptSubmit", {std::nullopt}},
        {"PreToolUse", {"*"}},
        {"PostToolUse", {"*"}},
        {"Notification", {"*"}},
        {"Stop", {std::nullopt}},
        {"StopFailure", {std::nullopt}},
        {"PostToolUseFailure", {"*"}},
        {"SessionStart", {std::nullopt}},
        {"SessionEnd", {std::nullopt}},
        {"PreCompact", {"auto", "manual"}},
        {"PermissionRequest", {"*"}},
    };
    return table;
}

// Whether a matcher group holds a hook object whose command contains `needle`.
bool groupHasCommand(const Json& group, const char* needle) {
    // Other tools write to this file too, so each level is checked for its type, and an odd shape
    // counts as no match instead of throwing.
    if (!group.is_object()) return false;
    const auto hooks = group.find("hooks");
    if (hooks == group.end() || !hooks->is_array()) return false;
    for (const auto& h : *hooks) {
        if (!h.is_object()) continue;
        const auto cmd = h.find("command");
        if (cmd != h.end() && cmd->is_string() && cmd->get<std::string>().find(needle) != std::string::npos)
            return true;
    }
    return false;
}

// Looks through all events in the file, not just those of eventTable(), so a tool is noticed
// wherever it registered its script.
bool anyEventHasCommand(const Json& settings, const char* needle) {
    const auto hooks = settings.find("hooks");
    if (hooks == settings.end() || !hooks->is_object()) return false;
    for (const auto& [event, groups] : hooks->items()) {
        if (!groups.is_array()) continue;
        for (const auto& g : groups)
            if (groupHasCommand(g, needle)) return true;
    }
    return false;
}

// The string a scalar node of `text` holds; none for any other value.
std::optional<std::string> stringAt(const std::string& text, const jsontext::Node& node) {
    if (node.kind != jsontext::Node::Kind::scalar) return std::nullopt;
    const auto decoded = json::decode(std::string_view(text).substr(node.begin, node.end - node.begin));
    if (!decoded.value || !decoded.value->is_string()) return std::nullopt;
    return decoded.value->get<std::string>();
}

// The "command" value of a hook object in the text tree, when it is one of ours.
const jsontext::Node* ourCommandNode(const std::string& text, const jsontext::Node& hook) {
    if (hook.kind != jsontext::Node::Kind::object) return nullptr;
    // When a key is repeated, the last one counts. The pointer returned leads into the parsed
    // tree, so it must not outlive that tree or be used once the text has changed.
    const auto* member = hook.lastMember("command");
    if (!member) return nullptr;
    const auto command = stringAt(text, member->value.front());
    return command && isOurCommand(*command) ? &member->value.front() : nullptr;
}

// The hook objects of a matcher group in the text tree; null when it has no "hooks" array.
const jsontext::Node* hooksArrayOf(const jsontext::Node& group) {
    if (group.kind != jsontext::Node::Kind::object) return nullptr;
    const auto* member = group.lastMember("hooks");
    if (!member || member->value.front().kind != jsontext::Node::Kind::array) return nullptr;
    return &member->value.front();
}

// The empty string is not plain, since it would vanish from the command line; shellQuoted turns it
// into a pair of quotes.
bool plainShellWord(std::string_view text) {
    if (text.empty()) return false;
    // Read as unsigned because isalnum is undefined for the negative values that UTF-8 bytes give
    // where char is signed.
    for (unsigned char c : text)
        if (!std::isalnum(c) && std::string_view("/._-+=:,@%").find(char(c)) == std::string_view::npos)
            return false;
    return true;
}

fs::path settingsFile(const HookInstallerOptions& o) {
    return o.home / ".claude" / "settings.json";
}

fs::path installedScript(const HookInstallerOptions& o) {
    return o.home / ".claude" / "hooks" / kScriptName;
}

}  // namespace

bool isOurCommand(const std::string& command) {
    // A substring search, so entries with another interpreter or other wrapping around the
    // script's name still count as ours.
    return command.find(kScriptName) != std::string::npos;
}

std::string shellQuoted(std::string_view text) {
    if (plainShellWord(text)) return std::string(text);
    // Inside single quotes only the quote itself is special, so each one closes the string, adds
    // an escaped quote and opens the string again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::optional<std::string> shellPath(const fs::path& path, const fs::path& home) {
    // Both sides are normalised, so that spellings such as /home/u/./bin and /home/u/ can be
    // compared as text.
    const std::string full = path.lexically_normal().string();
    std::string base = home.lexically_normal().string();
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string word;
    // The slash after the prefix is required, so that home /home/u takes in /home/u/bin but not
    // /home/u2/bin. The first is cut after 7 characters and becomes "$HOME"/bin, where the double
    // quotes let the shell expand the variable. The home folder itself, an empty home and a home
    // of / get the full path.
    if (!home.empty() && base != "/" && full.size() > base.size() + 1 &&
        full.compare(0, base.size(), base) == 0 && full[base.size()] == '/')
        word = "\"$HOME\"" + shellQuoted(full.substr(base.size()));
    else
        word = shellQuoted(full);
    if (!utf8::isValid(word)) return std::nullopt;  // settings.json holds UTF-8 only
    return word;
}

static std::string interpreterWord(const std::string& interpreter, const fs::path& home) {
    // An absolute path that shellPath cannot spell also fails the next test, because of its
    // leading slash, and ends at python3 below. So does an empty string. A bare name is only
    // quoted, with no path handling.
    if (!interpreter.empty() && interpreter.front() == '/')
        if (auto word = shellPath(interpreter, home)) return *word;
    if (!interpreter.empty() && interpreter.front() != '/' && utf8::isValid(interpreter))
        return shellQuoted(interpreter);
    debugLog(
        "[HookInstaller] The interpreter's path cannot be written into settings.json (not UTF-8); "
        "the hook runs python3 from PATH");
    return "python3";
}

// A typical result is f="$HOME/.claude/hooks/moorpanel-hook.py"; [ -f "$f" ] || exit 0; exec
// /usr/bin/python3 "$f". The shell expands the home folder at run time, and exec puts the
// interpreter in the shell's place, so the script's own exit status is what Claude Code sees.
std::string hookCommand(const HookInstallerOptions& o) {
    // Runs the detector at each call, so installIfNeeded can block for as long as the detector
    // does.
    const std::string interpreter = o.detectPython ? o.detectPython() : std::string("python3");
    // A script that is gone (a settings file synced to another machine, a deleted hooks folder)
    // must not fail the hook: Claude Code takes status 2 as "block".
    return std::string("f=\"$HOME/.claude/hooks/") + kScriptName + "\"; [ -f \"$f\" ] || exit 0; exec " +
           interpreterWord(interpreter, o.home) + " \"$f\"";
}

std::string detectInterpreter() {
    return detectInterpreterPreferring("/usr/bin/python3");
}

std::string detectInterpreterPreferring(const fs::path& preferred) {
    // An absolute interpreter, so that no event pays for a version manager's shim on PATH.
    if (isExecutableByUs(preferred)) return preferred.string();
    // The first name found on PATH decides the result, so at most one interpreter is started here.
    for (const char* name : {"python3", "python"}) {
        const auto found = findExecutable(name);
        if (!found) continue;
        ProcessOptions p;
        p.timeout = std::chrono::seconds(5);
        const auto r = runProcess({*found, "-c", "import sys; sys.stdout.write(sys.executable)"}, p);
        // Only a single absolute path to an executable is accepted. Empty output, a relative path
        // or several lines fall through to the file found on PATH.
        if (r.ok() && !r.out.empty() && r.out.front() == '/' && r.out.find('\n') == std::string::npos &&
            isExecutableByUs(r.out))
            return r.out;
        std::error_code ec;
        // No usable answer came back: follow the links of the file found, or keep it as found when
        // that fails.
        const auto resolved = fs::weakly_canonical(*found, ec);
        return ec ? *found : resolved.string();
    }
    return "python3";
}

namespace {

// Rewrites every hook object of ours under `event` whose command differs from `command`.
bool upgradeCommands(std::string& text, const char* event, const std::string& command) {
    bool changed = false;
    // Each pass replaces one stale entry and parses again, since a replacement shifts the offsets
    // after it. The loop ends because a replaced entry equals `command` and is not picked again.
    // If a later parse fails, `changed` still reports the replacements already made.
    for (;;) {
        const auto top = claudesettings::topLevel(text);
        if (!top) return changed;
        const auto* hooksMember = top->member("hooks");
        if (!hooksMember) return changed;
        const auto* eventMember = hooksMember->value.front().lastMember(event);
        if (!eventMember || eventMember->value.front().kind != jsontext::Node::Kind::array) return changed;
        const jsontext::Node* stale = nullptr;
        for (const auto& group : eventMember->value.front().elements) {
            const auto* hooks = hooksArrayOf(group);
            if (!hooks) continue;
            for (const auto& hook : hooks->elements) {
                const auto* node = ourCommandNode(text, hook);
                // Decoded strings are compared, so an entry that differs only in its JSON escaping
                // is left as it is.
                if (node && stringAt(text, *node) != command) stale = node;
                if (stale) break;
            }
            if (stale) break;
        }
        if (!stale) return changed;
        text = jsontext::replaceValue(text, *stale, Json(command));
        changed = true;
    }
}

}  // namespace

HookInstallerOptions defaultOptions() {
    HookInstallerOptions o;
    o.home = AppPaths::home();
    o.scriptResource = bundledScript();
    // Stored here, not run; hookCommand calls it during an install.
    o.detectPython = detectInterpreter;
    return o;
}

std::optional<fs::path> bundledScript() {
    return bundledHookScript(kScriptName);
}

HookInstallResult installIfNeeded(const HookInstallerOptions& o) {
    HookInstallResult result;
    std::error_code ec;
    fs::create_directories(installedScript(o).parent_path(), ec);
    if (o.scriptResource) {
        const auto bytes = readWholeFile(*o.scriptResource);
        const auto written = bytes ? writeFileAtomically(installedScript(o), *bytes, 0755)
                                   : WriteResult{false, "cannot read " + o.scriptResource->string()};
        // Returning here leaves settings.json untouched, so a failed copy of the script registers
        // nothing.
        if (!written.ok || !setFileMode(installedScript(o), 0755)) {
            const std::string why = written.ok ? "chmod failed" : written.error;
            if (written.otherUsersFile)
                OwnedFileProblems::report({installedScript(o), OwnedFileProblem::Kind::otherUsers, {}, why});
            debugLog("[HookInstaller] Failed to update hook script: " + why);
            return {false, "Failed to update hook script: " + why};
        }
        debugLog("[HookInstaller] Installed hook script to " + installedScript(o).string());
    } else {
        debugLog("[HookInstaller] Hook script not found in bundle");
        // Registration still goes on, and this result is returned at the end unless a later step
        // fails with its own error. An older copy of the script may still be installed; without
        // one the registered command exits with 0.
        result = {false, "Hook script not found in bundle"};
    }

    auto loaded = claudesettings::load(settingsFile(o));
    if (loaded.state == claudesettings::Loaded::State::unusable) {
        debugLog("[HookInstaller] settings.json exists but is unparseable — hooks not registered: " +
                 loaded.error);
        return {false, "settings.json exists but is unparseable: " + loaded.error};
    }
    const Json& settings = loaded.object;
    // Judged once, on the file as loaded. It affects PermissionRequest only; the other events are
    // registered beside Quayline's.
    const bool skipPermission = anyEventHasCommand(settings, kQuaylineScript);
    const std::string command = hookCommand(o);
    const auto hooksIt = settings.find("hooks");
    // Null when "hooks" is absent or not an object. The block below then puts an empty object in
    // the text, so the loop can rely on one being there.
    const Json* hooks = hooksIt != settings.end() && hooksIt->is_object() ? &*hooksIt : nullptr;

    // Only our entries are written, into the file's own text: what else it holds stays as it is.
    std::string text = loaded.text;
    bool changed = false;
    {
        // Scoped so that `top` is gone once the text has been edited and its offsets no longer
        // fit.
        auto top = claudesettings::topLevel(text);
        if (!top) return {false, "settings.json cannot be followed"};
        const auto* member = top->member("hooks");
        if (!member) {
            text = jsontext::appendMember(text, top->root, "hooks", Json::object());
            changed = true;
        } else if (!hooks) {
            text = jsontext::replaceValue(text, member->value.front(), Json::object());
            changed = true;
        }
    }
    // For the log: the events we register, including those already in place. That is 11 from the
    // table, or 10 when PermissionRequest is skipped.
    std::size_t count = 0;
    for (const auto& event : eventTable()) {
        const bool permission = std::string(event.name) == "PermissionRequest";
        if (permission && skipPermission) {
            // Not registered beside Quayline; an entry of ours that is there already still gets
            // today's command.
            changed = upgradeCommands(text, event.name, command) || changed;
            continue;
        }
        ++count;
        std::vector<Json> ours;
        for (const auto& matcher : event.matchers) {
            // nlohmann reads a list of string-keyed pairs as an object, so `hook` and `group`
            // become objects, while Json::array keeps the one-element "hooks" list an array.
            Json hook = {{"type", "command"}, {"command", command}};
            // Claude Code counts hook timeouts in seconds, so a permission request may stay open
            // for a day.
            if (permission) hook["timeout"] = 86400;
            Json group = {{"hooks", Json::array({hook})}};
            if (matcher) group["matcher"] = *matcher;
            ours.push_back(std::move(group));
        }
        // Taken from the object loaded at the start, which still holds for this event: earlier
        // rounds of the loop edited other events only.
        const Json* current = nullptr;
        if (hooks && hooks->contains(event.name)) current = &(*hooks)[event.name];
        if (current && current->is_array()) {
            // Other tools' groups stay first and in their order, whatever their shape.
            bool installed = false;
            // One entry of ours anywhere in the event counts as installed, so installing again
            // does not add a second one.
            for (const auto& g : *current)
                installed = installed || groupHasCommand(g, kScriptName);
            if (installed) {
                // An entry of an earlier version is brought to today's command; the rest of the
                // entry stays as it is.
                changed = upgradeCommands(text, event.name, command) || changed;
                continue;
            }
        }
        // Parsed again because earlier rounds may have moved everything. The "hooks" member is
        // there by now, so it is used without a check.
        const auto top = claudesettings::topLevel(text);
        if (!top) return {false, "settings.json cannot be followed"};
        const jsontext::Node& hooksNode = top->member("hooks")->value.front();
        const auto* eventMember = hooksNode.lastMember(event.name);
        // A missing event is added whole, an array keeps its groups and gets ours at the end, and
        // another kind of value, such as null, is replaced by our groups.
        if (!eventMember)
            text = jsontext::appendMember(text, hooksNode, event.name, Json(ours));
        else if (current && current->is_array())
            text = jsontext::appendElements(text, eventMember->value.front(), ours);
        else
            text = jsontext::replaceValue(text, eventMember->value.front(), Json(ours));
        changed = true;
    }
    // A repeated install with the same command ends here. The result may still carry the error
    // about a missing script.
    if (!changed) {
        if (skipPermission)
            debugLog("[HookInstaller] Quayline detected — skipping PermissionRequest registration");
        return result;  // nothing of ours to add: the file is left alone
    }
    std::string error;
    const bool saved = claudesettings::saveText(settingsFile(o), text, &error);
    if (!saved) debugLog("[HookInstaller] Failed to write settings.json: " + error);
    // After the write, whether it went through or not.
    debugLog("[HookInstaller] Updated settings.json with " + std::to_string(count) + " hook events");
    if (skipPermission)
        debugLog("[HookInstaller] Quayline detected — skipping PermissionRequest registration");
    if (!saved) return {false, "Failed to write settings.json: " + error};
    return result;
}

HookInstallResult uninstall(const HookInstallerOptions& o) {
    // The settings go first: an entry left behind by a failed write still finds its script.
    std::error_code ec;
    auto loaded = claudesettings::load(settingsFile(o));
    if (loaded.state == claudesettings::Loaded::State::unusable) {
        debugLog("[HookInstaller] settings.json cannot be used — hook script kept: " + loaded.error);
        return {false, "settings.json exists but is unparseable: " + loaded.error};
    }
    const auto hooksIt = loaded.object.find("hooks");
    // Without a "hooks" object there can be no entry of ours, so only the script is left to
    // remove. A script that is already gone is not an error.
    if (loaded.state == claudesettings::Loaded::State::missing || hooksIt == loaded.object.end() ||
        !hooksIt->is_object()) {
        fs::remove(installedScript(o), ec);
        return {};
    }
    // One of our hook objects at a time is cut out of the text, until none is left. A matcher
    // group goes only when nothing else is left in it (a user's hook in our group stays), an
    // event when it has no group left, and "hooks" when it is left empty.
    std::string text = loaded.text;
    bool changed = false;
    // Each pass parses, makes at most one cut and starts over, because a cut shifts the offsets. A
    // pass that finds nothing to cut ends the loop.
    for (;;) {
        const auto top = claudesettings::topLevel(text);
        if (!top) break;
        const auto* hooksMember = top->member("hooks");
        if (!hooksMember || hooksMember->value.front().kind != jsontext::Node::Kind::object) break;
        const jsontext::Node& hooksNode = hooksMember->value.front();
        bool cut = false;
        for (std::size_t m = 0; m < hooksNode.members.size() && !cut; ++m) {
            const auto& member = hooksNode.members[m];
            if (hooksNode.lastMember(member.key) != &member) continue;  // an earlier duplicate
            const jsontext::Node& groups = member.value.front();
            if (groups.kind != jsontext::Node::Kind::array) continue;
            for (std::size_t g = 0; g < groups.elements.size() && !cut; ++g) {
                const auto* hooks = hooksArrayOf(groups.elements[g]);
                if (!hooks) continue;
                std::size_t ours = 0;
                std::optional<std::size_t> first;
                for (std::size_t h = 0; h < hooks->elements.size(); ++h)
                    if (ourCommandNode(text, hooks->elements[h])) {
                        ++ours;
                        if (!first) first = h;
                    }
                if (!first) continue;
                // With one user hook and one of ours, ours is 1 of 2 and just that element goes.
                // With ours alone, 1 of 1, the group goes, and the event with it when it has no
                // other group. Two of ours among three hooks take two passes.
                if (ours < hooks->elements.size())
                    text = jsontext::removeElement(text, *hooks, *first);
                else if (groups.elements.size() == 1)
                    text = jsontext::removeMember(text, hooksNode, m);
                else
                    text = jsontext::removeElement(text, groups, g);
                cut = true;
            }
        }
        if (!cut) {
            // A "hooks" object that was empty from the start is kept; it goes only when our own
            // cuts emptied it. Its index is found by address because removeMember takes a
            // position.
            if (changed && hooksNode.members.empty()) {
                for (std::size_t m = 0; m < top->root.members.size(); ++m)
                    if (&top->root.members[m] == hooksMember)
                        text = jsontext::removeMember(text, top->root, m);
            }
            break;
        }
        changed = true;
    }
    if (changed) {
        std::string error;
        if (!claudesettings::saveText(settingsFile(o), text, &error)) {
            debugLog("[HookInstaller] Failed to write settings.json: " + error + " — hook script kept");
            return {false, "Failed to write settings.json: " + error};
        }
    }
    fs::remove(installedScript(o), ec);
    if (changed) debugLog("[HookInstaller] Uninstalled Brightmoor hooks");
    return {};
}

}  // namespace kh::HookInstaller
