#include "agents/hooks/status_line_installer.h"

#include "agents/hooks/claude_settings_file.h"
#include "agents/hooks/hook_installer.h"
#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/json_util.h"
#include "base/owned_file.h"
#include "base/path_ops.h"

namespace kh::StatusLineInstaller {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

fs::path appFolder(const StatusLineInstallerOptions& o) {
    return o.home / ".claude" / ".kestreliahost";
}

fs::path originalScript(const StatusLineInstallerOptions& o) {
    return appFolder(o) / "statusline-original.sh";
}

std::string trimmed(const std::string& s) {
    const char* ws = " \t\n\r\v\f";
    const auto a = s.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// The state in `file`; one that does not decode is moved aside, one that cannot be read stays
// (and `file.mayWrite()` is then false).
std::optional<InstallState> readState(OwnedFile& file) {
    const auto bytes = file.load();
    if (!bytes) return std::nullopt;
    const auto decoded = json::decodeObject(*bytes);
    const auto had = decoded.value ? json::getBool(*decoded.value, "hadStatusLine") : std::nullopt;
    if (!had) {
        file.reject(decoded.value ? "no \"hadStatusLine\"" : decoded.error);
        return std::nullopt;
    }
    return InstallState{json::getString(*decoded.value, "wrappedCommand"), *had};
}

OwnedFile stateFile(const StatusLineInstallerOptions& o) {
    return OwnedFile(o.stateFile, 1 << 20, "[StatusLineInstaller]");
}

bool saveState(const StatusLineInstallerOptions& o, const InstallState& state) {
    Json j = {{"hadStatusLine", state.hadStatusLine}};
    if (state.wrappedCommand) j["wrappedCommand"] = *state.wrappedCommand;
    std::error_code ec;
    fs::create_directories(o.stateFile.parent_path(), ec);
    const auto text = json::encode(j);
    return text && writePrivateFileAtomically(o.stateFile, *text).ok;
}

void writeExecutable(const fs::path& path, const std::string& text, const char* failureLine) {
    const auto r = writeFileAtomically(path, text, 0755);
    if (r.otherUsersFile) OwnedFileProblems::report({path, OwnedFileProblem::Kind::otherUsers, {}, r.error});
    if (!r.ok || !setFileMode(path, 0755))
        debugLog(std::string("[StatusLineInstaller] ") + failureLine + (r.ok ? "chmod failed" : r.error));
}

// The captures hold the session id, working folder, transcript path, model and cost: our folders
// are 0700 and the captures 0600, also those an earlier version left wider.
void keepPrivate(const StatusLineInstallerOptions& o) {
    for (const fs::path& folder : {appFolder(o), appFolder(o) / "statusline"}) {
        const PathInfo info = pathInfo(folder);
        if (info.type == PathInfo::Type::directory && info.uid == currentEffectiveUserId() &&
            (info.mode & 0777) != 0700 && !setFileMode(folder, 0700))
            debugLog("[StatusLineInstaller] cannot make " + folder.string() + " private");
    }
    const fs::path captures = appFolder(o) / "statusline";
    for (const auto& name : listDirectoryNames(captures).value_or(std::vector<std::string>{})) {
        if (name.find(".json") == std::string::npos) continue;
        const fs::path file = captures / name;
        const PathInfo info = pathInfo(file);
        if (info.type == PathInfo::Type::regular && info.uid == currentEffectiveUserId() &&
            (info.mode & 0777) != 0600)
            setFileMode(file, 0600);
    }
}

void writeScripts(const StatusLineInstallerOptions& o, const std::optional<std::string>& wrapped) {
    std::error_code ec;
    fs::create_directories(o.home / ".claude", ec);
    makeDirectory(appFolder(o), 0700);
    makeDirectory(appFolder(o) / "statusline", 0700);
    writeExecutable(wrapperPath(o), wrapperScript(), "write wrapper script failed: ");
    if (wrapped)
        writeExecutable(originalScript(o), "#!/bin/sh\n" + *wrapped + "\n",
                        "write original statusLine script failed: ");
    else
        fs::remove(originalScript(o), ec);
}

}  // namespace

StatusLineInstallerOptions defaultOptions() {
    return {AppPaths::home(), AppPaths::dataDir() / "statusline-state.json"};
}

fs::path wrapperPath(const StatusLineInstallerOptions& o) {
    return appFolder(o) / "statusline.sh";
}

std::string wrapperCommand(const StatusLineInstallerOptions&) {
    // Spelled from "$HOME", so that the command reaches the wrapper whatever bytes the home
    // folder's name holds (settings.json holds UTF-8 only).
    return "\"$HOME\"/.claude/.kestreliahost/statusline.sh";
}

bool isWrapperCommand(const StatusLineInstallerOptions& o, const std::string& command) {
    // Earlier versions wrote the absolute path, plain or single-quoted.
    const std::string path = wrapperPath(o).string();
    return command == wrapperCommand(o) || command == path || command == HookInstaller::shellQuoted(path);
}

std::optional<std::string> commandInOriginalScript(const StatusLineInstallerOptions& o) {
    const auto bytes = readWholeFile(originalScript(o), 1 << 20);
    if (!bytes) return std::nullopt;
    const std::string head = "#!/bin/sh\n";
    if (bytes->compare(0, head.size(), head) != 0) return std::nullopt;
    const std::string command = trimmed(bytes->substr(head.size()));
    if (command.empty()) return std::nullopt;
    return command;
}

const std::string& wrapperScript() {
    static const std::string script = R"SH(#!/bin/sh
# KestreliaHost statusLine wrapper — AUTO-GENERATED, do not edit (regenerated on app launch).
here=$(cd "$(dirname "$0")" && pwd)
dir="$here/statusline"
mkdir -p -m 700 "$dir" 2>/dev/null
find "$dir" -type f -name '*.json*' -mtime +7 -exec rm -f {} + 2>/dev/null
raw="$dir/$$.json.tmp"
(umask 077; cat > "$raw")
sid=$(sed -n 's/.*"session_id"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' "$raw" | tail -n 1)
case "$sid" in */*) sid="" ;; esac
src="$raw"
if [ -n "$sid" ] && mv -f "$raw" "$dir/$sid.json"; then src="$dir/$sid.json"; fi
orig="$here/statusline-original.sh"
if [ -f "$orig" ] && [ -x "$orig" ]; then "$orig" < "$src"; fi
rm -f "$raw" 2>/dev/null
exit 0
)SH";
    return script;
}

std::optional<InstallState> loadState(const StatusLineInstallerOptions& o) {
    OwnedFile file = stateFile(o);
    return readState(file);
}

StatusLineInstallResult installIfNeeded(const StatusLineInstallerOptions& o) {
    keepPrivate(o);  // an earlier version's folders and captures, whatever happens below
    const fs::path file = o.home / ".claude" / "settings.json";
    auto loaded = claudesettings::load(file);
    if (loaded.state == claudesettings::Loaded::State::unusable) {
        debugLog(
            "[StatusLineInstaller] settings.json exists but is unparseable — aborting statusLine install");
        return {false, "settings.json exists but is unparseable: " + loaded.error};
    }
    Json settings = std::move(loaded.object);
    const auto line = settings.find("statusLine");
    const bool hadStatusLine = line != settings.end() && line->is_object();
    std::optional<std::string> current;
    if (hadStatusLine) current = json::getString(*line, "command");
    const std::string ourCommand = wrapperCommand(o);
    if (current && isWrapperCommand(o, *current)) {
        OwnedFile stateOnDisk = stateFile(o);
        auto state = readState(stateOnDisk);
        if (!state && stateOnDisk.problem()) {
            // The user's own command still runs from its script; a state that cannot be used
            // says nothing about it, so only the wrapper is refreshed.
            writeExecutable(wrapperPath(o), wrapperScript(), "write wrapper script failed: ");
            return {false, "statusline-state.json cannot be used: " + stateOnDisk.problem()->detail};
        }
        if (!state) {
            // Without its state the wrapped command's script is the one copy of the user's
            // command: it is kept, and the state written again from it.
            const auto recovered = commandInOriginalScript(o);
            state = InstallState{recovered, recovered.has_value()};
            if (recovered) {
                debugLog(
                    "[StatusLineInstaller] statusline-state.json missing — wrapped command taken from "
                    "statusline-original.sh");
                saveState(o, *state);
            }
        }
        writeScripts(o, state->wrappedCommand);
        if (*current == ourCommand) return {};
        // A command of an earlier version is brought to today's spelling.
        std::string text = loaded.text;
        const auto top = claudesettings::topLevel(text);
        const auto* member = top ? top->member("statusLine") : nullptr;
        const auto* cmd = member ? member->value.front().lastMember("command") : nullptr;
        if (!cmd) return {};
        text = jsontext::replaceValue(text, cmd->value.front(), Json(ourCommand));
        std::string error;
        if (!claudesettings::saveText(file, text, &error))
            return {false, "Failed to write settings.json: " + error};
        return {};
    }
    std::optional<std::string> wrapped;
    if (current && !trimmed(*current).empty()) wrapped = trimmed(*current);
    // The state is what puts the user's command back at uninstall: one that cannot be read now is
    // not written over, and without a state of its own the wrapper is not installed.
    OwnedFile state = stateFile(o);
    readState(state);
    if (!state.mayWrite()) {
        debugLog("[StatusLineInstaller] statusline-state.json cannot be read — aborting statusLine install");
        return {false, "statusline-state.json cannot be read: " + state.problem()->detail};
    }
    saveState(o, {wrapped, hadStatusLine});
    writeScripts(o, wrapped);
    // Only "type" and "command" of "statusLine" are written, into the file's own text.
    std::string text = loaded.text;
    const auto top = claudesettings::topLevel(text);
    if (!top) return {false, "settings.json cannot be followed"};
    const auto* member = top->member("statusLine");
    if (!member) {
        text = jsontext::appendMember(text, top->root, "statusLine",
                                      Json{{"type", "command"}, {"command", ourCommand}});
    } else if (!hadStatusLine) {
        text = jsontext::replaceValue(text, member->value.front(),
                                      Json{{"type", "command"}, {"command", ourCommand}});
    } else {
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"type", "command"}, {"command", ourCommand}}) {
            const auto now = claudesettings::topLevel(text);
            if (!now) return {false, "settings.json cannot be followed"};
            const jsontext::Node& object = now->member("statusLine")->value.front();
            if (json::getString(*line, key) == value) continue;
            if (const auto* m = object.lastMember(key))
                text = jsontext::replaceValue(text, m->value.front(), Json(value));
            else
                text = jsontext::appendMember(text, object, key, Json(value));
        }
    }
    std::string error;
    if (!claudesettings::saveText(file, text, &error)) {
        debugLog("[StatusLineInstaller] Failed to write settings.json: " + error);
        return {false, "Failed to write settings.json: " + error};
    }
    debugLog(std::string("[StatusLineInstaller] Installed statusLine wrapper (wrapped: ") +
             (wrapped ? "1" : "0") + ")");
    return {};
}

StatusLineInstallResult uninstall(const StatusLineInstallerOptions& o) {
    const fs::path file = o.home / ".claude" / "settings.json";
    StatusLineInstallResult result;
    OwnedFile stateOwned = stateFile(o);
    const auto state = readState(stateOwned);
    auto loaded = claudesettings::load(file);
    if (loaded.state == claudesettings::Loaded::State::ok) {
        Json settings = std::move(loaded.object);
        const auto line = settings.find("statusLine");
        const auto command =
            line != settings.end() && line->is_object() ? json::getString(*line, "command") : std::nullopt;
        if (command && isWrapperCommand(o, *command)) {
            std::string text = loaded.text;
            const auto top = claudesettings::topLevel(text);
            if (top) {
                const auto* member = top->member("statusLine");
                // Without a state, the wrapped command's script still holds the user's command.
                std::optional<std::string> restore;
                if (state && state->hadStatusLine)
                    restore = state->wrappedCommand;
                else if (!state)
                    restore = commandInOriginalScript(o);
                if (restore) {
                    const auto* cmd = member->value.front().lastMember("command");
                    text = jsontext::replaceValue(text, cmd->value.front(), Json(*restore));
                } else {
                    for (std::size_t m = 0; m < top->root.members.size(); ++m)
                        if (&top->root.members[m] == member)
                            text = jsontext::removeMember(text, top->root, m);
                }
                std::string error;
                if (!claudesettings::saveText(file, text, &error)) {
                    // The settings still run the wrapper: it stays, and so does the state.
                    debugLog("[StatusLineInstaller] Failed to write settings.json: " + error +
                             " — wrapper kept");
                    return {false, "Failed to write settings.json: " + error};
                }
            }
        }
    }
    std::error_code ec;
    fs::remove_all(appFolder(o), ec);
    if (stateOwned.mayWrite())
        fs::remove(o.stateFile, ec);  // a state that cannot be read now stays, with the user's command
    else
        debugLog("[StatusLineInstaller] statusline-state.json cannot be read and is left in place");
    debugLog("[StatusLineInstaller] Uninstalled statusLine wrapper");
    return result;
}

}  // namespace kh::StatusLineInstaller
