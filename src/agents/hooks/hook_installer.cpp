#include "agents/hooks/hook_installer.h"

#include "agents/hooks/bundled_hook_script.h"
#include "agents/hooks/claude_settings_file.h"
#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/json_util.h"
#include "base/path_ops.h"
#include "base/process_runner.h"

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
    const Json& settings = loaded.object;
    const bool skipPermission = anyEventHasCommand(settings, kQuaylineScript);
    const std::string command =
        (o.detectPython ? o.detectPython() : std::string("python3")) + " ~/.claude/hooks/" + kScriptName;
    const auto hooksIt = settings.find("hooks");
    const Json* hooks = hooksIt != settings.end() && hooksIt->is_object() ? &*hooksIt : nullptr;

    // Only our entries are written, into the file's own text: what else it holds stays as it is.
    std::string text = loaded.text;
    bool changed = false;
    {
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
    std::size_t count = 0;
    for (const auto& event : eventTable()) {
        const bool permission = std::string(event.name) == "PermissionRequest";
        if (permission && skipPermission) continue;
        ++count;
        std::vector<Json> ours;
        for (const auto& matcher : event.matchers) {
            Json hook = {{"type", "command"}, {"command", command}};
            if (permission) hook["timeout"] = 86400;
            Json group = {{"hooks", Json::array({hook})}};
            if (matcher) group["matcher"] = *matcher;
            ours.push_back(std::move(group));
        }
        const Json* current = nullptr;
        if (hooks && hooks->contains(event.name)) current = &(*hooks)[event.name];
        if (current && current->is_array()) {
            // Other tools' groups stay first and in their order, whatever their shape.
            bool installed = false;
            for (const auto& g : *current)
                installed = installed || groupHasCommand(g, kScriptName);
            if (installed) continue;
        }
        const auto top = claudesettings::topLevel(text);
        if (!top) return {false, "settings.json cannot be followed"};
        const jsontext::Node& hooksNode = top->member("hooks")->value.front();
        const auto* eventMember = hooksNode.lastMember(event.name);
        if (!eventMember)
            text = jsontext::appendMember(text, hooksNode, event.name, Json(ours));
        else if (current && current->is_array())
            text = jsontext::appendElements(text, eventMember->value.front(), ours);
        else
            text = jsontext::replaceValue(text, eventMember->value.front(), Json(ours));
        changed = true;
    }
    if (!changed) {
        if (skipPermission)
            debugLog("[HookInstaller] Quayline detected — skipping PermissionRequest registration");
        return result;  // nothing of ours to add: the file is left alone
    }
    std::string error;
    if (!claudesettings::saveText(settingsFile(o), text, &error)) {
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
    const auto hooksIt = loaded.object.find("hooks");
    if (hooksIt == loaded.object.end() || !hooksIt->is_object()) return {};
    // One of our groups at a time is cut out of the text, until none is left; an event left
    // without groups goes, and so does "hooks" when it is left empty.
    std::string text = loaded.text;
    bool changed = false;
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
            for (std::size_t g = 0; g < groups.elements.size(); ++g) {
                const auto& element = groups.elements[g];
                const auto decoded =
                    json::decode(std::string_view(text).substr(element.begin, element.end - element.begin));
                if (!decoded.value || !groupHasCommand(*decoded.value, kScriptName)) continue;
                text = groups.elements.size() == 1 ? jsontext::removeMember(text, hooksNode, m)
                                                   : jsontext::removeElement(text, groups, g);
                cut = true;
                break;
            }
        }
        if (!cut) {
            if (changed && hooksNode.members.empty()) {
                for (std::size_t m = 0; m < top->root.members.size(); ++m)
                    if (&top->root.members[m] == hooksMember)
                        text = jsontext::removeMember(text, top->root, m);
            }
            break;
        }
        changed = true;
    }
    if (!changed) return {};
    std::string error;
    if (!claudesettings::saveText(settingsFile(o), text, &error)) {
        debugLog("[HookInstaller] Failed to write settings.json: " + error);
        return {false, "Failed to write settings.json: " + error};
    }
    debugLog("[HookInstaller] Uninstalled Brightmoor hooks");
    return {};
}

}  // namespace kh::HookInstaller
