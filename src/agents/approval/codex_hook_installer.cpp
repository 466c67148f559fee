#include "agents/approval/codex_hook_installer.h"

#include "agents/hooks/bundled_hook_script.h"
#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/json_util.h"
#include "base/owned_file.h"
#include "base/text_utf8.h"

#include <QLoggingCategory>

#include <cstdlib>

namespace kh::CodexHookInstaller {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

Q_LOGGING_CATEGORY(lcCodexHook, "com.brightmoor.KestreliaHost.CodexApproval")

bool ours(const Json& entry) {
    if (!entry.is_object()) return false;
    const auto c = entry.find("command");
    return c != entry.end() && c->is_string() && c->get<std::string>().find(kScriptName) != std::string::npos;
}

Json newGroup(const std::string& command, int timeout) {
    return Json{
        {"hooks", Json::array({Json{{"type", "command"}, {"command", command}, {"timeout", timeout}}})}};
}

// The event's group list, or an error when the member has a shape we must not rewrite.
bool groupsOf(const Json& hooks, const char* event, Json& out, std::string& error) {
    const auto it = hooks.find(event);
    if (it == hooks.end()) {
        out = Json::array();
        return true;
    }
    if (!it->is_array()) {
        error = std::string("\"") + event + "\" in hooks.json is not a list";
        return false;
    }
    out = *it;
    return true;
}

}  // namespace

fs::path dataDirFrom(const char* codexHome, const fs::path& home) {
    if (codexHome && *codexHome) {
        std::string v(codexHome);
        if (v == "~") return home;
        if (v.rfind("~/", 0) == 0) return home / v.substr(2);
        return fs::path(v);
    }
    return home / ".codex";
}

fs::path dataDir() {
    return dataDirFrom(std::getenv("CODEX_HOME"), AppPaths::home());
}

std::optional<fs::path> bundledScript() {
    return bundledHookScript(kScriptName);
}

CodexHookInstallerOptions defaultOptions() {
    return {dataDir(), bundledScript()};
}

std::string commandFor(const std::string& scriptPath) {
    return "python3 '" + utf8::replaceAll(scriptPath, "'", "'\\''") + "'";
}

MergeResult mergeHooksJSON(const std::optional<std::string>& existing, const std::string& scriptPath) {
    Json root = Json::object();
    if (existing) {
        auto decoded = json::decodeObject(*existing, existing->size());  // read whole: decode whole
        if (!decoded.value) return {std::nullopt, "hooks.json is not a JSON object: " + decoded.error};
        root = std::move(*decoded.value);
    }
    Json hooks = Json::object();
    if (const auto it = root.find("hooks"); it != root.end()) {
        if (!it->is_object()) return {std::nullopt, "\"hooks\" in hooks.json is not an object"};
        hooks = *it;
    }
    std::string error;
    Json permission, prompt;
    if (!groupsOf(hooks, "PermissionRequest", permission, error) ||
        !groupsOf(hooks, "UserPromptSubmit", prompt, error))
        return {std::nullopt, error};
    const std::string command = commandFor(scriptPath);

    // Our permission entries get their timeout back; groups and entries of other shapes stay as found.
    bool foundPermission = false;
    for (auto& group : permission) {
        if (!group.is_object()) continue;
        const auto h = group.find("hooks");
        if (h == group.end() || !h->is_array()) continue;
        for (auto& entry : *h)
            if (ours(entry)) {
                entry["timeout"] = kPermissionTimeout;
                foundPermission = true;
            }
    }
    if (!foundPermission) permission.push_back(newGroup(command, kPermissionTimeout));

    bool foundPrompt = false;
    for (const auto& group : prompt) {
        if (!group.is_object()) continue;
        const auto h = group.find("hooks");
        if (h == group.end() || !h->is_array()) continue;
        for (const auto& entry : *h)
            foundPrompt = foundPrompt || ours(entry);
    }
    if (!foundPrompt) prompt.push_back(newGroup(command, kPromptTimeout));

    hooks["PermissionRequest"] = std::move(permission);
    hooks["UserPromptSubmit"] = std::move(prompt);
    root["hooks"] = std::move(hooks);
    auto bytes = json::encode(root, 2);
    if (!bytes) return {std::nullopt, "hooks.json cannot be written as JSON"};
    return {*bytes + "\n", {}};
}

CodexHookInstallResult installIfNeeded(const CodexHookInstallerOptions& o) {
    std::error_code ec;
    if (!fs::exists(o.dataDir, ec)) return {true, true, {}};
    const fs::path hooksDir = o.dataDir / "hooks";
    fs::create_directories(hooksDir, ec);
    if (!o.scriptResource) {
        qCCritical(lcCodexHook, "codex hook script missing from bundle");
        return {false, false, "codex hook script missing from bundle"};
    }
    const fs::path script = hooksDir / kScriptName;
    const auto bytes = readWholeFile(*o.scriptResource);
    WriteResult written = bytes ? writeFileAtomically(script, *bytes, 0755)
                                : WriteResult{false, "cannot read " + o.scriptResource->string()};
    if (written.ok) {
        fs::permissions(script, fs::perms(0755), fs::perm_options::replace, ec);
        if (ec) written = {false, ec.message()};
    }
    if (!written.ok) {
        qCCritical(lcCodexHook, "failed to update codex hook script: %s", written.error.c_str());
        return {false, false, "failed to update codex hook script: " + written.error};
    }
    const fs::path hooksJson = o.dataDir / "hooks.json";
    const auto current = readFileReporting(hooksJson);
    // Codex's own file: what cannot be read or merged is left exactly as it is, and the user is told.
    using Kind = OwnedFileProblem::Kind;
    if (!current.bytes && current.failure != ReadResult::Failure::missing) {
        qCCritical(lcCodexHook, "cannot read %s: %s", hooksJson.c_str(), current.error.c_str());
        OwnedFileProblems::report(
            {hooksJson,
             current.failure == ReadResult::Failure::tooLarge ? Kind::tooLarge : Kind::unreadable,
             {},
             current.error});
        return {false, false, "cannot read hooks.json: " + current.error};
    }
    const auto merged = mergeHooksJSON(current.bytes, script.string());
    if (!merged.bytes) {
        qCCritical(lcCodexHook, "hooks.json left unchanged: %s", merged.error.c_str());
        OwnedFileProblems::report({hooksJson, Kind::undecodable, {}, merged.error});
        return {false, false, merged.error};
    }
    if (current.bytes == merged.bytes) {
        qCInfo(lcCodexHook, "merged PermissionRequest hook into %s", hooksJson.c_str());
        return {};
    }
    const auto w = writeFileAtomically(hooksJson, *merged.bytes, 0600);
    if (!w.ok) {
        qCCritical(lcCodexHook, "failed to write %s: %s", hooksJson.c_str(), w.error.c_str());
        return {false, false, "failed to write hooks.json: " + w.error};
    }
    qCInfo(lcCodexHook, "merged PermissionRequest hook into %s", hooksJson.c_str());
    return {};
}

}  // namespace kh::CodexHookInstaller
