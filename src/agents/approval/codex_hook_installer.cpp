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

// Where the members of an object and the elements of an array sit in a JSON text already known
// to be valid, so that one of them can be cut out without touching any other byte.
struct Item {
    std::size_t begin = 0;  // a member's key, an element's first byte
    std::size_t valueBegin = 0;
    std::size_t end = 0;  // one past the value
    std::string name;     // a member's key, decoded
};
struct Container {
    std::size_t open = 0, close = 0;  // the brackets
    std::vector<Item> items;
};

class SpanScanner {
public:
    explicit SpanScanner(std::string_view text) : t_(text) {}

    std::size_t skipSpace(std::size_t p) const {
        while (p < t_.size() && (t_[p] == ' ' || t_[p] == '\t' || t_[p] == '\n' || t_[p] == '\r'))
            ++p;
        return p;
    }
    // One past the value that starts at `p`.
    std::size_t skipValue(std::size_t p) const {
        if (p >= t_.size()) return p;
        if (t_[p] == '"') return skipString(p);
        if (t_[p] == '{' || t_[p] == '[') {
            int depth = 0;
            while (p < t_.size()) {
                const char c = t_[p];
                if (c == '"') {
                    p = skipString(p);
                    continue;
                }
                if (c == '{' || c == '[') ++depth;
                if (c == '}' || c == ']') {
                    if (--depth == 0) return p + 1;
                }
                ++p;
            }
            return p;
        }
        while (p < t_.size() && t_[p] != ',' && t_[p] != '}' && t_[p] != ']' && t_[p] != ' ' &&
               t_[p] != '\t' && t_[p] != '\n' && t_[p] != '\r')
            ++p;
        return p;
    }
    // The container whose opening bracket is at `p`.
    std::optional<Container> container(std::size_t p) const {
        if (p >= t_.size() || (t_[p] != '{' && t_[p] != '[')) return std::nullopt;
        const bool object = t_[p] == '{';
        Container c;
        c.open = p;
        p = skipSpace(p + 1);
        while (p < t_.size() && t_[p] != (object ? '}' : ']')) {
            Item item;
            item.begin = p;
            if (object) {
                const std::size_t keyEnd = skipString(p);
                const auto key = Json::parse(t_.substr(p, keyEnd - p), nullptr, false);
                if (!key.is_string()) return std::nullopt;
                item.name = key.get<std::string>();
                p = skipSpace(keyEnd);
                if (p >= t_.size() || t_[p] != ':') return std::nullopt;
                p = skipSpace(p + 1);
            }
            item.valueBegin = p;
            item.end = skipValue(p);
            c.items.push_back(std::move(item));
            p = skipSpace(c.items.back().end);
            if (p < t_.size() && t_[p] == ',') p = skipSpace(p + 1);
        }
        if (p >= t_.size()) return std::nullopt;
        c.close = p;
        return c;
    }
    Json parse(const Item& item) const {
        return Json::parse(t_.substr(item.valueBegin, item.end - item.valueBegin), nullptr, false);
    }

private:
    std::size_t skipString(std::size_t p) const {
        ++p;
        while (p < t_.size() && t_[p] != '"')
            p += t_[p] == '\\' ? 2 : 1;
        return p + 1;
    }
    std::string_view t_;
};

// The bytes to cut for item `i` of `c`: the item with the comma and the space that follow it,
// or, for the last one, the comma and space before it; for the only one, all between the brackets.
std::pair<std::size_t, std::size_t> cutFor(const Container& c, std::size_t i) {
    if (c.items.size() == 1) return {c.open + 1, c.close};
    if (i + 1 < c.items.size()) return {c.items[i].begin, c.items[i + 1].begin};
    return {c.items[i - 1].end, c.items[i].end};
}

// The first cut that removes something of ours, coarsest first; none when nothing is ours.
std::optional<std::pair<std::size_t, std::size_t>> nextCut(const std::string& text) {
    const SpanScanner scan(text);
    const auto root = scan.container(scan.skipSpace(0));
    if (!root) return std::nullopt;
    for (const auto& member : root->items) {
        if (member.name != "hooks") continue;
        const auto events = scan.container(member.valueBegin);
        if (!events || text[events->open] != '{') return std::nullopt;
        for (std::size_t e = 0; e < events->items.size(); ++e) {
            const auto groups = scan.container(events->items[e].valueBegin);
            if (!groups || text[groups->open] != '[') continue;
            std::size_t emptied = 0;
            std::optional<std::pair<std::size_t, std::size_t>> cut;
            for (std::size_t g = 0; g < groups->items.size(); ++g) {
                const auto group = scan.container(groups->items[g].valueBegin);
                if (!group || text[group->open] != '{') continue;
                for (const auto& groupMember : group->items) {
                    if (groupMember.name != "hooks") continue;
                    const auto entries = scan.container(groupMember.valueBegin);
                    if (!entries || text[entries->open] != '[') continue;
                    std::size_t mine = 0;
                    std::optional<std::size_t> firstMine;
                    for (std::size_t h = 0; h < entries->items.size(); ++h)
                        if (ours(scan.parse(entries->items[h]))) {
                            ++mine;
                            if (!firstMine) firstMine = h;
                        }
                    if (!mine) continue;
                    if (mine == entries->items.size()) {
                        ++emptied;
                        if (!cut) cut = cutFor(*groups, g);
                    } else if (!cut) {
                        cut = cutFor(*entries, *firstMine);
                    }
                }
            }
            // Every group of the event held only ours: the event goes with them.
            if (emptied && emptied == groups->items.size()) return cutFor(*events, e);
            if (cut) return cut;
        }
    }
    return std::nullopt;
}

}  // namespace

MergeResult removeOurHooks(const std::string& existing) {
    auto decoded = json::decodeObject(existing, existing.size());
    if (!decoded.value) return {std::nullopt, "hooks.json is not a JSON object: " + decoded.error};
    std::string text = existing;
    // One cut at a time, each on the text the last one left; every cut removes at least one entry.
    for (int guard = 0; guard < 10000; ++guard) {
        const auto cut = nextCut(text);
        if (!cut) break;
        text.erase(cut->first, cut->second - cut->first);
    }
    if (!json::decodeObject(text, text.size()).value)
        return {std::nullopt, "hooks.json would not stay a JSON object without our hooks"};
    return {std::move(text), {}};
}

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

namespace kh::CodexHookInstaller {

CodexHookInstallResult uninstall(const CodexHookInstallerOptions& o) {
    std::error_code ec;
    if (!fs::exists(o.dataDir, ec)) return {true, true, {}};
    const fs::path hooksJson = o.dataDir / "hooks.json";
    const fs::path script = o.dataDir / "hooks" / kScriptName;
    const auto current = readFileReporting(hooksJson);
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
    if (current.bytes) {
        const auto removed = removeOurHooks(*current.bytes);
        if (!removed.bytes) {
            qCCritical(lcCodexHook, "hooks.json left unchanged: %s", removed.error.c_str());
            OwnedFileProblems::report({hooksJson, Kind::undecodable, {}, removed.error});
            return {false, false, removed.error};
        }
        if (*removed.bytes != *current.bytes) {
            // The file is rewritten in place of itself: a link to it (dotfiles) stays a link.
            const auto w = writeFileAtomically(hooksJson, *removed.bytes, 0600);
            if (!w.ok) {
                qCCritical(lcCodexHook, "failed to write %s: %s", hooksJson.c_str(), w.error.c_str());
                return {false, false, "failed to write hooks.json: " + w.error};
            }
            qCInfo(lcCodexHook, "removed our hooks from %s", hooksJson.c_str());
        }
    }
    // Only once no entry names it: a registered command whose script is gone would fail.
    fs::remove(script, ec);
    if (ec) return {false, false, "cannot remove " + script.string() + ": " + ec.message()};
    return {};
}

}  // namespace kh::CodexHookInstaller
