/*
 * Installs and removes a Codex hook by editing the text of hooks.json in place instead of writing
 * the document out anew. The helpers parse the text into nodes that hold offsets, make one edit,
 * then parse again, because an edit shifts the offsets behind it. mergeHooksJSON and
 * removeOurHooks drive those helpers on strings alone; installIfNeeded and uninstall add the file
 * reads, atomic writes and problem reports. Order matters in both: the script is written before an
 * entry names it, and deleted after the entries are gone. An entry counts as ours when its command
 * contains the script's file name.
 */
#include "agents/approval/codex_hook_installer.h"

#include "agents/hooks/bundled_hook_script.h"
#include "agents/hooks/hook_installer.h"
#include "agents/hooks/json_text_edit.h"
#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/json_util.h"
#include "base/owned_file.h"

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
    // A substring match, not equality: an entry that names the script in another folder or runs it
    // with another interpreter is still found, so it can be updated or removed. Renaming
    // kScriptName would make entries already installed unrecognisable.
    return c != entry.end() && c->is_string() && c->get<std::string>().find(kScriptName) != std::string::npos;
}

Json newGroup(const std::string& command, int timeout) {
    // For timeout 70 this gives {"hooks":[{"type":"command","command":"...","timeout":70}]}: one
    // group with a single entry, the same nesting that ourEntries and cutOne walk.
    return Json{
        {"hooks", Json::array({Json{{"type", "command"}, {"command", command}, {"timeout", timeout}}})}};
}

// The event's group list, or an error when the member has a shape we must not rewrite.
bool groupsOf(const Json& hooks, const char* event, std::string& error) {
    // A missing event passes, since addUnlessPresent can create it; only a member that exists and
    // is not a list is refused.
    const auto it = hooks.find(event);
    if (it != hooks.end() && !it->is_array()) {
        error = std::string("\"") + event + "\" in hooks.json is not a list";
        return false;
    }
    return true;
}

using jsontext::Node;

Json valueAt(const std::string& text, const Node& node) {
    // The node's offsets are only valid for the very text it was parsed from, so `text` must not
    // have been edited since. A range that does not decode becomes a null value, which ours()
    // rejects.
    auto decoded = json::decode(std::string_view(text).substr(node.begin, node.end - node.begin));
    return decoded.value ? std::move(*decoded.value) : Json();
}

// The value a JSON reader sees for `key` (the last member of that name), or null.
const Node* memberValue(const Node* object, std::string_view key) {
    // Accepts null and non-objects, so lookups can be chained without a check at each level: a
    // missing "hooks" simply makes the event lookup null too.
    if (!object || object->kind != Node::Kind::object) return nullptr;
    const auto* member = object->lastMember(key);
    return member ? &member->value.front() : nullptr;
}

// Our entries in an event's list of groups, in order.
std::vector<const Node*> ourEntries(const std::string& text, const Node* groups) {
    // The pointers lead into the caller's parse tree, so they last no longer than that tree.
    // Groups of an unexpected shape are passed over, not treated as an error.
    std::vector<const Node*> out;
    if (!groups || groups->kind != Node::Kind::array) return out;
    for (const auto& group : groups->elements) {
        const Node* entries = memberValue(&group, "hooks");
        if (!entries || entries->kind != Node::Kind::array) continue;
        for (const auto& entry : entries->elements)
            if (ours(valueAt(text, entry))) out.push_back(&entry);
    }
    return out;
}

// Our permission entries get "timeout" 70 back, one edit at a time on the text the last one left;
// the rest of each entry stays as written.
bool restorePermissionTimeouts(std::string& text) {
    for (;;) {
        // Parsed afresh on every pass, because the edit of the previous pass moved the offsets.
        const auto root = jsontext::parse(text);
        if (!root) return false;
        const Node* hooks = memberValue(&*root, "hooks");
        bool edited = false;
        for (const Node* entry : ourEntries(text, memberValue(hooks, "PermissionRequest"))) {
            const Node* timeout = memberValue(entry, "timeout");
            if (!timeout) {
                text = jsontext::appendMember(text, *entry, "timeout", Json(kPermissionTimeout));
            } else if (const Json v = valueAt(text, *timeout);
                       !v.is_number_integer() || v.get<std::int64_t>() != kPermissionTimeout) {
                // A value of another type is replaced as well: 5, "70" and 70.0 all become the
                // integer 70, and only an integer 70 is left alone.
                text = jsontext::replaceValue(text, *timeout, Json(kPermissionTimeout));
            } else {
                continue;
            }
            edited = true;
            // The remaining entries still point at offsets of the old text, so the scan must stop
            // here and start over. Entries with timeouts 5, none and 70 take two edits and a third
            // pass that finds nothing to do.
            break;
        }
        if (!edited) return true;
    }
}

// Every entry of ours, under any event, whose command is not `command` gets it, one edit at a
// time on the text the last one left; the rest of each entry stays as written.
bool pointCommandsAt(std::string& text, const std::string& command) {
    for (;;) {
        const auto root = jsontext::parse(text);
        if (!root) return false;
        const Node* hooks = memberValue(&*root, "hooks");
        // Without a hooks object there is no command to update, which is success; addUnlessPresent
        // deals with the missing member later.
        if (!hooks || hooks->kind != Node::Kind::object) return true;
        const Node* stale = nullptr;
        for (const auto& event : hooks->members) {
            if (hooks->lastMember(event.key) != &event) continue;  // an earlier duplicate
            for (const Node* entry : ourEntries(text, &event.value.front())) {
                const Node* current = memberValue(entry, "command");
                // Decoded values are compared, not raw text, so a command that merely uses
                // different JSON escapes is not rewritten.
                if (current && valueAt(text, *current) != Json(command)) stale = current;
                if (stale) break;
            }
            if (stale) break;
        }
        if (!stale) return true;
        // The entry now equals `command` and is not picked again, so each pass lowers the number
        // of stale entries by one and the loop ends.
        text = jsontext::replaceValue(text, *stale, Json(command));
    }
}

// Appends our group to the event's list unless the list already holds an entry of ours.
bool addUnlessPresent(std::string& text, const char* event, const Json& group) {
    const auto root = jsontext::parse(text);
    if (!root) return false;
    const Node* hooks = memberValue(&*root, "hooks");
    if (!hooks) {
        // Starting from {}, the call for "PermissionRequest" creates "hooks" with that event
        // inside; the call for "UserPromptSubmit" then finds "hooks" and adds only its own event.
        text = jsontext::appendMember(text, *root, "hooks", Json{{event, Json::array({group})}});
        return true;
    }
    // mergeHooksJSON has already checked that "hooks" is an object and that this event, if
    // present, is a list; the appends below rely on that.
    const Node* groups = memberValue(hooks, event);
    if (!groups)
        text = jsontext::appendMember(text, *hooks, event, Json::array({group}));
    else if (ourEntries(text, groups).empty())
        text = jsontext::appendElements(text, *groups, {group});
    return true;
}

// The first cut that removes something of ours, coarsest first; none when nothing is ours.
std::optional<std::string> cutOne(const std::string& text) {
    const auto root = jsontext::parse(text);
    if (!root || root->kind != Node::Kind::object) return std::nullopt;
    for (const auto& member : root->members) {
        // Walks every member named "hooks", not just the last one as memberValue does, so entries
        // in earlier duplicates, which a JSON reader would not see, are cut too.
        if (member.key != "hooks") continue;
        const Node& events = member.value.front();
        if (events.kind != Node::Kind::object) continue;
        for (std::size_t e = 0; e < events.members.size(); ++e) {
            const Node& groups = events.members[e].value.front();
            if (groups.kind != Node::Kind::array) continue;
            // Counts the groups that go entirely. The scan runs through the whole event before it
            // returns, because only then is it known whether the event itself can go.
            std::size_t emptied = 0;
            // The first smaller cut found, kept in reserve for when the event has to stay.
            std::optional<std::string> cut;
            for (std::size_t g = 0; g < groups.elements.size(); ++g) {
                const Node& group = groups.elements[g];
                if (group.kind != Node::Kind::object) continue;
                bool onlyOurs = false;
                for (const auto& groupMember : group.members) {
                    if (groupMember.key != "hooks") continue;
                    const Node& entries = groupMember.value.front();
                    if (entries.kind != Node::Kind::array) continue;
                    std::size_t mine = 0;
                    std::optional<std::size_t> firstMine;
                    for (std::size_t h = 0; h < entries.elements.size(); ++h)
                        if (ours(valueAt(text, entries.elements[h]))) {
                            ++mine;
                            if (!firstMine) firstMine = h;
                        }
                    if (!mine) continue;
                    // Groups [ours] and [other, ours] take two calls: the first removes the whole
                    // first group, the second finds one of two entries ours and removes just that
                    // entry. With groups [ours] and [ours] the count reaches 2 of 2 and the event
                    // is removed in one cut.
                    if (mine == entries.elements.size()) {
                        onlyOurs = true;
                        if (!cut) cut = jsontext::removeElement(text, groups, g);
                    } else if (!cut) {
                        cut = jsontext::removeElement(text, entries, *firstMine);
                    }
                }
                if (onlyOurs) ++emptied;
            }
            // Every group of the event held only ours: the event goes with them.
            if (emptied && emptied == groups.elements.size()) return jsontext::removeMember(text, events, e);
            // One cut per call, since the offsets of this parse do not fit the shortened text;
            // removeOurHooks calls again with the result.
            if (cut) return cut;
        }
    }
    return std::nullopt;
}

// A hooks.json that links to a file of another user is not ours to write: it is left alone and
// the user told. The reason, or empty when the file may be written.
std::string leftAsAnotherUsersFile(const fs::path& hooksJson) {
    // Has a side effect beyond the answer: a refusal is logged and reported here, so callers only
    // need to pass the reason on in their result.
    const auto target = linkedFileOfAnotherUser(hooksJson);
    if (!target) return {};
    const std::string why = "links to " + target->string() + ", a file of another user";
    qCCritical(lcCodexHook, "hooks.json left unchanged: %s", why.c_str());
    OwnedFileProblems::report({hooksJson, OwnedFileProblem::Kind::otherUsers, {}, why});
    return "hooks.json " + why;
}

}  // namespace

MergeResult removeOurHooks(const std::string& existing) {
    // Both readers have to accept the content: the decoder establishes that it is a JSON object,
    // the text parser that its members can be located for cutting.
    auto decoded = json::decodeObject(existing, existing.size());
    if (!decoded.value || !jsontext::parse(existing))
        return {std::nullopt, "hooks.json is not a JSON object: " +
                                  (decoded.value ? std::string("cannot be followed") : decoded.error)};
    std::string text = existing;
    // One cut at a time, each on the text the last one left; every cut removes at least one entry.
    for (int guard = 0; guard < 10000; ++guard) {
        auto cut = cutOne(text);
        if (!cut) break;
        text = std::move(*cut);
    }
    // The edited text is decoded once more before it is handed out, so a result that is no longer
    // a JSON object never reaches the file.
    if (!json::decodeObject(text, text.size()).value)
        return {std::nullopt, "hooks.json would not stay a JSON object without our hooks"};
    // With nothing cut this is the input byte for byte, which uninstall uses to decide that no
    // write is needed.
    return {std::move(text), {}};
}

fs::path dataDirFrom(const char* codexHome, const fs::path& home) {
    // Takes the environment value and home folder as arguments, so the result depends on nothing
    // read here; dataDir supplies the real ones.
    return AppPaths::codexHomeFrom(codexHome, home);
}

fs::path dataDir() {
    // getenv gives null when the variable is unset, and that null is passed on as it is.
    return dataDirFrom(std::getenv("CODEX_HOME"), AppPaths::home());
}

std::optional<fs::path> bundledScript() {
    return bundledHookScript(kScriptName);
}

CodexHookInstallerOptions defaultOptions() {
    // The detector is handed over as a function, not called: it runs during an install, once
    // hooks.json has been read.
    return {dataDir(), bundledScript(), HookInstaller::detectInterpreter};
}

std::string commandFor(const std::string& scriptPath, const std::string& interpreter) {
    // The path is put into a shell variable, so it is quoted once and used by both the file test
    // and the run. With exec the interpreter takes the shell's place, and its exit status becomes
    // that of the hook. An empty interpreter falls back to python3.
    return "f=" + HookInstaller::shellQuoted(scriptPath) + "; [ -f \"$f\" ] || exit 0; exec " +
           HookInstaller::shellQuoted(interpreter.empty() ? std::string("python3") : interpreter) + " \"$f\"";
}

MergeResult mergeHooksJSON(const std::optional<std::string>& existing, const std::string& command) {
    // The two groups share one command and differ only in timeout, 70 for permission requests and
    // 1 for prompts.
    const Json permissionGroup = newGroup(command, kPermissionTimeout);
    const Json promptGroup = newGroup(command, kPromptTimeout);
    // No file, or one with nothing in it: a new document in the usual layout.
    if (!existing || existing->find_first_not_of(" \t\r\n") == std::string::npos) {
        auto bytes = json::encode(Json{{"hooks",
                                        {{"PermissionRequest", Json::array({permissionGroup})},
                                         {"UserPromptSubmit", Json::array({promptGroup})}}}},
                                  2);
        if (!bytes) return {std::nullopt, "hooks.json cannot be written as JSON"};
        // Text of only spaces, tabs or line ends gets here too, and is replaced by the new
        // document.
        return {*bytes + "\n", {}};
    }
    auto decoded = json::decodeObject(*existing, existing->size());  // read whole: decode whole
    if (!decoded.value) return {std::nullopt, "hooks.json is not a JSON object: " + decoded.error};
    if (!jsontext::parse(*existing)) return {std::nullopt, "hooks.json cannot be followed"};
    const Json& root = *decoded.value;
    // Shapes are checked before the first edit, because the editing helpers skip what they do not
    // recognise and could not name the member at fault.
    if (const auto it = root.find("hooks"); it != root.end()) {
        if (!it->is_object()) return {std::nullopt, "\"hooks\" in hooks.json is not an object"};
        std::string error;
        if (!groupsOf(*it, "PermissionRequest", error) || !groupsOf(*it, "UserPromptSubmit", error))
            return {std::nullopt, error};
    }
    // Only our entries are written, into the file's own text: every other byte stays as it is.
    std::string text = *existing;
    // Existing entries are brought up to date first, and a group is added only where an event has
    // none of ours. The steps work on a copy and stop at the first failure, so a half-edited text
    // is dropped. Running the merge on its own output with the same command changes nothing, which
    // lets installIfNeeded skip the write.
    if (!pointCommandsAt(text, command) || !restorePermissionTimeouts(text) ||
        !addUnlessPresent(text, "PermissionRequest", permissionGroup) ||
        !addUnlessPresent(text, "UserPromptSubmit", promptGroup) ||
        !json::decodeObject(text, text.size()).value)
        return {std::nullopt, "hooks.json cannot be merged"};
    return {std::move(text), {}};
}

CodexHookInstallResult installIfNeeded(const CodexHookInstallerOptions& o) {
    std::error_code ec;
    // A missing data folder counts as success with `skipped` set, and the folder is not created.
    // The error_code overload keeps a failed lookup from throwing; it is treated like a missing
    // folder.
    if (!fs::exists(o.dataDir, ec)) return {true, true, {}};
    const fs::path hooksDir = o.dataDir / "hooks";
    // The result is not examined here: if the folder could not be made, writing the script into it
    // fails below and is reported there.
    fs::create_directories(hooksDir, ec);
    if (!o.scriptResource) {
        qCCritical(lcCodexHook, "codex hook script missing from bundle");
        return {false, false, "codex hook script missing from bundle"};
    }
    const fs::path script = hooksDir / kScriptName;
    // The script is rewritten on every install, and before hooks.json is touched, so that a
    // failure here leaves the registered hooks as they were.
    const auto bytes = readWholeFile(*o.scriptResource);
    WriteResult written = bytes ? writeFileAtomically(script, *bytes, 0755)
                                : WriteResult{false, "cannot read " + o.scriptResource->string()};
    if (written.ok) {
        // Sets the mode explicitly after the write; failing to do so counts as failing to install
        // the script.
        fs::permissions(script, fs::perms(0755), fs::perm_options::replace, ec);
        if (ec) written = {false, ec.message()};
    }
    if (!written.ok) {
        if (written.otherUsersFile)
            OwnedFileProblems::report({script, OwnedFileProblem::Kind::otherUsers, {}, written.error});
        qCCritical(lcCodexHook, "failed to update codex hook script: %s", written.error.c_str());
        return {false, false, "failed to update codex hook script: " + written.error};
    }
    const fs::path hooksJson = o.dataDir / "hooks.json";
    using Kind = OwnedFileProblem::Kind;
    // Comes before the read and the merge, so nothing is worked out for a file that may not be
    // written.
    if (const std::string why = leftAsAnotherUsersFile(hooksJson); !why.empty()) return {false, false, why};
    // A missing file is no error: `bytes` stays empty and mergeHooksJSON turns that into a new
    // document. Any other failure has to stop here, or an unreadable file would be taken for an
    // absent one and overwritten.
    const auto current = readFileReporting(hooksJson);
    // Codex's own file: what cannot be read or merged is left exactly as it is, and the user is told.
    if (!current.bytes && current.failure != ReadResult::Failure::missing) {
        qCCritical(lcCodexHook, "cannot read %s: %s", hooksJson.c_str(), current.error.c_str());
        OwnedFileProblems::report(
            {hooksJson,
             current.failure == ReadResult::Failure::tooLarge ? Kind::tooLarge : Kind::unreadable,
             {},
             current.error});
        return {false, false, "cannot read hooks.json: " + current.error};
    }
    const std::string interpreter = o.detectPython ? o.detectPython() : std::string("python3");
    const auto merged = mergeHooksJSON(current.bytes, commandFor(script.string(), interpreter));
    if (!merged.bytes) {
        qCCritical(lcCodexHook, "hooks.json left unchanged: %s", merged.error.c_str());
        OwnedFileProblems::report({hooksJson, Kind::undecodable, {}, merged.error});
        return {false, false, merged.error};
    }
    // Both sides are optionals: an absent file compares unequal to any merged document, so it is
    // written, while a file already up to date is left untouched.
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
    // The default result means ok, not skipped, no error.
    return {};
}

}  // namespace kh::CodexHookInstaller

namespace kh::CodexHookInstaller {

CodexHookInstallResult uninstall(const CodexHookInstallerOptions& o) {
    std::error_code ec;
    if (!fs::exists(o.dataDir, ec)) return {true, true, {}};
    const fs::path hooksJson = o.dataDir / "hooks.json";
    const fs::path script = o.dataDir / "hooks" / kScriptName;
    if (const std::string why = leftAsAnotherUsersFile(hooksJson); !why.empty()) return {false, false, why};
    const auto current = readFileReporting(hooksJson);
    using Kind = OwnedFileProblem::Kind;
    // A missing hooks.json does not end the uninstall: there are no entries to cut, but the script
    // may still be there to delete.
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
        // Each failure from here to the write returns before the script is deleted, so entries
        // that remain still have a script to run.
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
    // Removing a file that does not exist sets no error, so a second uninstall succeeds as well.
    // The "hooks" folder itself is kept.
    if (ec) return {false, false, "cannot remove " + script.string() + ": " + ec.message()};
    return {};
}

}  // namespace kh::CodexHookInstaller
