#include "agents/hooks/hook_installer.h"

#include "agents/hooks/claude_settings_file.h"
#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/path_ops.h"
#include "base/process_runner.h"

#include <QCoreApplication>

namespace kh::HookInstaller {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

struct EventSpec {
    const char* name;
    std::vector<std::optional<std::string>> matchers;  // one group per entry
};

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

fs::path settingsFile(const HookInstallerOptions& o) {
    return o.home / ".claude" / "settings.json";
}

fs::path installedScript(const HookInstallerOptions& o) {
    return o.home / ".claude" / "hooks" / kScriptName;
}

}  // namespace

std::vector<std::string> eventNames(bool skipPermission) {
    std::vector<std::string> out;
    for (const auto& e : eventTable())
        if (!(skipPermission && std::string(e.name) == "PermissionRequest")) out.emplace_back(e.name);
    return out;
}

HookInstallerOptions defaultOptions() {
    HookInstallerOptions o;
    o.home = AppPaths::home();
    o.scriptResource = bundledScript();
    o.detectPython = [] {
        return findExecutable("python3") ? std::string("python3") : std::string("python");
    };
    return o;
}

std::optional<fs::path> bundledScript() {
    std::vector<fs::path> candidates;
    if (QCoreApplication::instance())
        candidates.push_back(fs::path(QCoreApplication::applicationDirPath().toStdString()) /
                             "../share/kestreliahost/hooks" / kScriptName);
#ifdef KH_HOOKS_SOURCE_DIR
    candidates.push_back(fs::path(KH_HOOKS_SOURCE_DIR) / kScriptName);
#endif
    for (const auto& p : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return fs::weakly_canonical(p, ec);
    }
    return std::nullopt;
}

HookInstallResult installIfNeeded(const HookInstallerOptions& o) {
    HookInstallResult result;
    std::error_code ec;
    fs::create_directories(installedScript(o).parent_path(), ec);
    if (o.scriptResource) {
        const auto bytes = readWholeFile(*o.scriptResource);
        const auto written = bytes ? writeFileAtomically(installedScript(o), *bytes, 0755)
                                   : WriteResult{false, "cannot read " + o.scriptResource->string()};
        if (!written.ok || !setFileMode(installedScript(o), 0755)) {
            const std::string why = written.ok ? "chmod failed" : written.error;
            debugLog("[HookInstaller] Failed to update hook script: " + why);
            return {false, "Failed to update hook script: " + why};
        }
        debugLog("[HookInstaller] Installed hook script to " + installedScript(o).string());
    } else {
        debugLog("[HookInstaller] Hook script not found in bundle");
        result = {false, "Hook script not found in bundle"};
    }

    auto loaded = claudesettings::load(settingsFile(o));
    if (loaded.state == claudesettings::Loaded::State::unusable) {
        debugLog("[HookInstaller] settings.json exists but is unparseable — hooks not registered: " +
                 loaded.error);
        return {false, "settings.json exists but is unparseable: " + loaded.error};
    }
    Json settings = std::move(loaded.object);
    const bool skipPermission = anyEventHasCommand(settings, kQuaylineScript);
    const std::string command =
        (o.detectPython ? o.detectPython() : std::string("python3")) + " ~/.claude/hooks/" + kScriptName;
    Json hooks =
        settings.contains("hooks") && settings["hooks"].is_object() ? settings["hooks"] : Json::object();
    std::size_t count = 0;
    for (const auto& event : eventTable()) {
        const bool permission = std::string(event.name) == "PermissionRequest";
        if (permission && skipPermission) continue;
        ++count;
        Json ours = Json::array();
        for (const auto& matcher : event.matchers) {
            Json hook = {{"type", "command"}, {"command", command}};
            if (permission) hook["timeout"] = 86400;
            Json group = {{"hooks", Json::array({hook})}};
            if (matcher) group["matcher"] = *matcher;
            ours.push_back(std::move(group));
        }
        Json& current = hooks[event.name];
        if (current.is_array()) {
            // Other tools' groups stay first and in their order, whatever their shape.
            bool installed = false;
            for (const auto& g : current)
                installed = installed || groupHasCommand(g, kScriptName);
            if (!installed)
                for (auto& g : ours)
                    current.push_back(std::move(g));
        } else {
            current = std::move(ours);
        }
    }
    settings["hooks"] = std::move(hooks);
    std::string error;
    if (!claudesettings::save(settingsFile(o), settings, &error)) {
        debugLog("[HookInstaller] Failed to write settings.json: " + error);
        return {false, "Failed to write settings.json: " + error};
    }
    debugLog("[HookInstaller] Updated settings.json with " + std::to_string(count) + " hook events");
    if (skipPermission)
        debugLog("[HookInstaller] Quayline detected — skipping PermissionRequest registration");
    return result;
}

HookInstallResult uninstall(const HookInstallerOptions& o) {
    std::error_code ec;
    fs::remove(installedScript(o), ec);
    auto loaded = claudesettings::load(settingsFile(o));
    if (loaded.state != claudesettings::Loaded::State::ok) return {};
    Json settings = std::move(loaded.object);
    const auto hooksIt = settings.find("hooks");
    if (hooksIt == settings.end() || !hooksIt->is_object()) return {};
    Json hooks = *hooksIt;
    const Json original = hooks;
    for (const auto& [event, groups] : original.items()) {
        if (!groups.is_array()) continue;
        Json kept = Json::array();
        for (const auto& g : groups)
            if (!groupHasCommand(g, kScriptName)) kept.push_back(g);
        if (kept.empty())
            hooks.erase(event);
        else
            hooks[event] = std::move(kept);
    }
    if (hooks.empty())
        settings.erase("hooks");
    else
        settings["hooks"] = std::move(hooks);
    std::string error;
    if (!claudesettings::save(settingsFile(o), settings, &error)) {
        debugLog("[HookInstaller] Failed to write settings.json: " + error);
        return {false, "Failed to write settings.json: " + error};
    }
    debugLog("[HookInstaller] Uninstalled Brightmoor hooks");
    return {};
}

}  // namespace kh::HookInstaller
