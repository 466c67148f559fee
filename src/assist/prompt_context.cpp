/*
 * Gathers what the user is working on into one PromptRecommendationContext. The foreground
 * application is classified by its id, choosePromptSession() uses that category to pick an agent
 * session, and collectPromptContext() inspects the session's folder with git before
 * promptContextFrom() combines the three. The result can be turned into JSON and back, or into a
 * fingerprint for comparison. Git runs through a GitRunner passed in by the caller, and the runner
 * made here reports failure as empty text, which is then read as a clean tree that is not ahead.
 */
#include "assist/prompt_context.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "base/process_runner.h"
#include "base/text_utf8.h"
#include "routing/keyboard_simulator.h"

namespace kh {

namespace {

using Json = nlohmann::json;

// Positions must match the enumerators of PromptForegroundAppCategory, since toRaw() indexes by
// value and the reverse lookup casts the index back. These names also appear in the JSON and the
// fingerprint, so renaming one makes saved contexts with the old name unreadable.
constexpr std::array<std::string_view, 6> kCategories = {"codingHost", "aiChat",  "notes",
                                                         "mail",       "browser", "general"};

// The unsigned char parameter matters: passing a negative char to std::tolower is undefined, and
// bytes of non-ASCII text can be negative.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Entries here and in the sets below must be lower case, because classify() lowers the id before
// looking it up; an entry with a capital would not match.
const std::set<std::string, std::less<>>& codingHosts() {
    static const std::set<std::string, std::less<>> s = {
        "com.openai.codex", "com.apple.terminal", "com.googlecode.iterm2", "dev.warp.warp-stable",
        "com.mitchellh.ghostty", "net.kovidgoyal.kitty", "org.alacritty", "com.microsoft.vscode",
        "com.microsoft.vscodeinsiders", "com.todesktop.230313mzl4w4u92", "com.exafunction.windsurf",
        // Linux: Visual Studio Code's desktop id and window class.
        "code"};
    return s;
}
const std::set<std::string, std::less<>>& aiChatApps() {
    static const std::set<std::string, std::less<>> s = {"com.openai.chat", "com.anthropic.claudefordesktop"};
    return s;
}
const std::set<std::string, std::less<>>& noteApps() {
    static const std::set<std::string, std::less<>> s = {"com.apple.notes", "md.obsidian",
                                                         "net.shinyfrog.bear", "notion.id"};
    return s;
}
const std::set<std::string, std::less<>>& mailApps() {
    static const std::set<std::string, std::less<>> s = {"com.apple.mail", "com.microsoft.outlook",
                                                         "com.readdle.smartemail-mac"};
    return s;
}
const std::set<std::string, std::less<>>& browserApps() {
    static const std::set<std::string, std::less<>> s = {"com.apple.safari", "com.google.chrome",
                                                         "com.google.chrome.canary", "com.microsoft.edgemac",
                                                         "org.mozilla.firefox", "company.thebrowser.browser",
                                                         // Linux: Firefox's desktop id and window class.
                                                         "firefox"};
    return s;
}

// Takes the id in its original spelling, because the first test is exact; the lowered copy is used
// just for the second.
bool isTerminal(std::string_view appId) {
    if (KeyboardSimulator::isTerminalApp(appId)) return true;
    // The terminal list is exact; also accept the same ids in another letter case.
    static const std::set<std::string, std::less<>> lowered = [] {
        std::set<std::string, std::less<>> s;
        for (const char* id :
             {"org.gnome.terminal", "org.gnome.console", "org.kde.konsole", "xterm", "uxterm", "kitty",
              "alacritty", "org.wezfurlong.wezterm", "com.gexperts.tilix", "xfce4-terminal", "terminator",
              "foot", "lxterminal", "mate-terminal", "qterminal", "gnome-terminal-server"})
            s.insert(id);
        return s;
    }();
    return lowered.count(lower(appId)) > 0;
}

// Returns a view into the caller's text without copying, so that text must outlive the result.
std::string_view trimBlanks(std::string_view s) {
    // White space but not line ends.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string lastComponent(const std::string& path) {
    return lastPathComponent(path);
}

}  // namespace

std::string_view toRaw(PromptForegroundAppCategory c) {
    return kCategories[std::size_t(c)];
}

// The match is exact and case-sensitive; an unknown name gives no value instead of falling back to
// general.
std::optional<PromptForegroundAppCategory> promptForegroundAppCategoryFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < kCategories.size(); ++i)
        if (kCategories[i] == raw) return PromptForegroundAppCategory(i);
    return std::nullopt;
}

// Gates session lookup: for the other categories choosePromptSession() returns nothing, even when
// a session is selected.
bool usesRecentAgentSession(PromptForegroundAppCategory c) {
    return c == PromptForegroundAppCategory::codingHost || c == PromptForegroundAppCategory::aiChat;
}

PromptForegroundApplication PromptForegroundApplication::make(std::string appId, std::string name) {
    PromptForegroundApplication a;
    // Must come before appId is moved from on the next line, or an empty or unspecified id would
    // be classified.
    a.category = classify(appId);
    a.bundleIdentifier = std::move(appId);
    a.localizedName = std::move(name);
    return a;
}

// The first matching group wins, so coding hosts and terminals take precedence over the later
// sets. Unlisted and empty ids end as general. For example, "XTERM" is not in the coding host set,
// but its lowered form is a known terminal, so it becomes codingHost.
PromptForegroundAppCategory PromptForegroundApplication::classify(std::string_view appId) {
    const std::string id = lower(appId);
    if (codingHosts().count(id) || (!id.empty() && isTerminal(appId)))
        return PromptForegroundAppCategory::codingHost;
    if (aiChatApps().count(id)) return PromptForegroundAppCategory::aiChat;
    if (noteApps().count(id)) return PromptForegroundAppCategory::notes;
    if (mailApps().count(id)) return PromptForegroundAppCategory::mail;
    if (browserApps().count(id)) return PromptForegroundAppCategory::browser;
    return PromptForegroundAppCategory::general;
}

// Terminals and most listed editors yield no value, as the id alone does not tell which agent runs
// inside. The callers choose their own fallback: session choice uses any, the context uses
// general.
std::optional<PromptTemplateProvider> PromptForegroundApplication::inferredAgentProvider() const {
    const std::string id = lower(bundleIdentifier);
    if (id == "com.openai.chat" || id == "com.openai.codex") return PromptTemplateProvider::codex;
    if (id == "com.anthropic.claudefordesktop") return PromptTemplateProvider::claudeCode;
    return std::nullopt;
}

std::vector<std::string> changedAreasFromStatus(std::string_view out) {
    std::set<std::string> areas;
    std::size_t start = 0;
    // The bound includes out.size(), so text ending in a newline gives one last empty line, which
    // is skipped.
    while (start <= out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string_view::npos) end = out.size();
        std::string_view line = out.substr(start, end - start);
        // Advances before the empty-line check; otherwise the continue would loop forever on a
        // blank line.
        start = end + 1;
        if (line.empty()) continue;
        // The two status columns and the blank after them.
        std::size_t i = 0;
        // Steps over characters, not bytes, and stops early on a line shorter than three.
        for (int n = 0; n < 3 && i < line.size(); ++n)
            utf8::decodeNext(line, i);
        std::string_view rest = trimBlanks(line.substr(i));
        // Skips empty components, so a leading slash does not produce an empty area: "/src/a"
        // still gives src. A path made up of slashes alone adds nothing.
        while (!rest.empty()) {
            const std::size_t slash = rest.find('/');
            const std::string_view piece = rest.substr(0, slash);
            if (!piece.empty()) {
                areas.emplace(piece);
                break;
            }
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        if (end == out.size()) break;
    }
    // The set has already removed duplicates and sorted the names.
    return {areas.begin(), areas.end()};
}

// True just for a whole positive integer within the signed 64-bit range. "3\n" and "+5" give true;
// "0", "-2", empty text and an error message give false.
bool aheadFromRevListCount(std::string_view output) {
    const std::string trimmed = utf8::trim(output);
    std::string_view s = trimmed;
    bool negative = false;
    // std::from_chars does not accept a leading plus, so the sign is taken off by hand.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Catches digit strings too large for 64 bits, which pass the digit check above but fail to
    // convert.
    if (ec != std::errc() || ptr != s.data() + s.size()) return false;
    if (!negative && value > std::uint64_t(INT64_MAX)) return false;
    return !negative && value > 0;
}

// The returned callable holds its own copy of options. Those captures live in the closure, not in
// the coroutine frame, so they are read before the co_await; args and cwd are taken by value and
// stay in the frame while the process runs.
GitRunner makeGitRunner(GitRunOptions options) {
    return [options](std::vector<std::string> args, std::string cwd) -> QCoro::Task<std::string> {
        // Git's global options have to precede the subcommand in args. Turning off optional locks
        // keeps a background status from contending with the user's own git commands, and
        // disabling core.fsmonitor keeps the repository's configured monitor from being started.
        std::vector<std::string> argv = {
            options.program, "--no-optional-locks", "-c", "core.fsmonitor=false", "-C", cwd};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions po;
        po.timeout = options.timeout;
        po.environment["GIT_OPTIONAL_LOCKS"] = std::string("0");
        // Makes git fail instead of waiting for credentials on a terminal.
        po.environment["GIT_TERMINAL_PROMPT"] = std::string("0");
        const ProcessResult r = co_await runProcessAsync(std::move(argv), std::move(po));
        // Partial output is discarded as well, because a cut-off result can look valid: a count of
        // 12 truncated to 1 still parses, and a shortened path names the wrong area.
        if (!r.started || r.timedOut || r.termSignal != 0 || r.outputTruncated || !utf8::isValid(r.out))
            co_return std::string();
        std::string out = r.out;
        co_return out;
    };
}

// Runs two git commands one after the other. Without a folder the state stays at its defaults;
// without a runner just the project name is filled in.
QCoro::Task<GitPromptState> inspectGit(std::optional<std::string> cwd, GitRunner run) {
    GitPromptState state;
    if (!cwd || cwd->empty()) co_return state;
    // Set before git is involved, so the name is available even when the folder is not a
    // repository.
    state.projectName = lastComponent(*cwd);
    if (!run) co_return state;
    // GCC 12 mishandles temporaries inside a co_await expression: name them first.
    std::vector<std::string> statusArgs = {"status", "--porcelain"};
    std::string folder = *cwd;
    const std::string status = co_await run(std::move(statusArgs), folder);
    // Whatever status lists counts as dirty, including untracked files when git reports them.
    state.dirty = !utf8::trim(status).empty();
    state.changedAreas = changedAreasFromStatus(status);
    // Counts commits on HEAD that the upstream branch lacks. Without an upstream git reports an
    // error and no count, which reads as not ahead.
    std::vector<std::string> countArgs = {"rev-list", "--count", "@{upstream}..HEAD"};
    const std::string count = co_await run(std::move(countArgs), folder);
    state.ahead = aheadFromRevListCount(count);
    co_return state;
}

// Joins the fields into a string for equality checks. Values are not escaped, so a "|" in a
// project name makes it unsuitable for splitting back into fields.
std::string PromptRecommendationContext::fingerprint() const {
    // Sorts a copy so the order of the areas does not matter: src, docs and docs, src both give
    // "docs,src".
    std::vector<std::string> areas = changedAreas;
    std::sort(areas.begin(), areas.end());
    std::string joined;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        if (i) joined += ",";
        joined += areas[i];
    }
    const auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    // The summary takes part with its first 200 graphemes, although promptContextFrom() keeps up
    // to 500; a change beyond the 200th leaves the fingerprint the same.
    return std::string(toRaw(provider)) + "|" + std::string(toRaw(phase)) + "|" +
           flag(hasUncommittedChanges) + "|" + flag(hasError) + "|" + flag(branchAhead) + "|" + projectName +
           "|" + utf8::firstGraphemes(taskSummary, 200) + "|" + joined + "|" + foregroundAppName + "|" +
           std::string(toRaw(foregroundAppCategory));
}

// Enums are written by name, so their numeric order can change without breaking stored JSON. The
// keys must stay in step with the reader below, which requires all ten.
Json toJson(const PromptRecommendationContext& c) {
    return Json{{"provider", std::string(toRaw(c.provider))},
                {"phase", std::string(toRaw(c.phase))},
                {"hasUncommittedChanges", c.hasUncommittedChanges},
                {"hasError", c.hasError},
                {"branchAhead", c.branchAhead},
                {"projectName", c.projectName},
                {"taskSummary", c.taskSummary},
                {"changedAreas", c.changedAreas},
                {"foregroundAppName", c.foregroundAppName},
                {"foregroundAppCategory", std::string(toRaw(c.foregroundAppCategory))}};
}

// All or nothing: a missing key, a wrong type or an unknown enum name rejects the whole object, so
// no caller sees a half-filled context. Extra keys are ignored.
std::optional<PromptRecommendationContext> promptRecommendationContextFromJson(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    const auto str = [&](const char* key) -> std::optional<std::string> {
        const auto it = v.find(key);
        if (it == v.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto flag = [&](const char* key) -> std::optional<bool> {
        const auto it = v.find(key);
        if (it == v.end() || !it->is_boolean()) return std::nullopt;
        return it->get<bool>();
    };
    PromptRecommendationContext c;
    const auto provider = str("provider");
    const auto phase = str("phase");
    const auto category = str("foregroundAppCategory");
    const auto dirty = flag("hasUncommittedChanges"), error = flag("hasError"), ahead = flag("branchAhead");
    const auto project = str("projectName"), summary = str("taskSummary"), appName = str("foregroundAppName");
    const auto areas = v.find("changedAreas");
    if (!provider || !phase || !category || !dirty || !error || !ahead || !project || !summary || !appName ||
        areas == v.end() || !areas->is_array())
        return std::nullopt;
    const auto p = promptTemplateProviderFromRaw(*provider);
    const auto ph = promptWorkPhaseFromRaw(*phase);
    const auto cat = promptForegroundAppCategoryFromRaw(*category);
    if (!p || !ph || !cat) return std::nullopt;
    // An empty array is accepted, but one element that is not a string rejects the context.
    for (const auto& a : *areas) {
        if (!a.is_string()) return std::nullopt;
        c.changedAreas.push_back(a.get<std::string>());
    }
    c.provider = *p;
    c.phase = *ph;
    c.foregroundAppCategory = *cat;
    c.hasUncommittedChanges = *dirty;
    c.hasError = *error;
    c.branchAhead = *ahead;
    c.projectName = *project;
    c.taskSummary = *summary;
    c.foregroundAppName = *appName;
    return c;
}

// Prefers the selected session where it suits the foreground application, then the most recently
// active one. It returns a copy, so the result does not depend on the source maps staying
// unchanged while git runs later.
std::optional<HookSession> choosePromptSession(const PromptForegroundApplication& foreground,
                                               const PromptSessionSources& sources) {
    // The strict comparison keeps the first session in id order when two share the same last
    // activity. A null or empty map gives null.
    const auto newest = [](const std::map<std::string, HookSession>* sessions) -> const HookSession* {
        if (!sessions) return nullptr;
        const HookSession* best = nullptr;
        for (const auto& [id, s] : *sessions)
            if (!best || s.lastActivity > best->lastActivity) best = &s;
        return best;
    };
    // The id prefix decides which map is searched and whether the selection fits the application's
    // agent.
    const bool selectedIsCodex =
        sources.selectedSessionId && sources.selectedSessionId->starts_with("codex-");
    const HookSession* selected = nullptr;
    if (sources.selectedSessionId) {
        const auto* map = selectedIsCodex ? sources.codexSessions : sources.hookSessions;
        if (map) {
            const auto it = map->find(*sources.selectedSessionId);
            // A selected id that is no longer in its map leaves selected null, so the newest
            // session is used instead.
            if (it != map->end()) selected = &it->second;
        }
    }
    const HookSession* newestHook = newest(sources.hookSessions);
    const HookSession* newestCodex = newest(sources.codexSessions);
    const HookSession* newestOverall = newestHook;
    // A tie between the two maps goes to the hook session.
    if (newestHook && newestCodex)
        newestOverall = newestHook->lastActivity >= newestCodex->lastActivity ? newestHook : newestCodex;
    else if (!newestHook)
        newestOverall = newestCodex;

    if (!usesRecentAgentSession(foreground.category)) return std::nullopt;
    const HookSession* chosen = nullptr;
    // An application tied to one agent ignores a selection from the other. If the newest hook
    // session was active at 10:00 and the newest codex one at 10:05, with nothing selected, a
    // terminal gets the codex session, while an application inferred as claudeCode gets the hook
    // one.
    switch (foreground.inferredAgentProvider().value_or(PromptTemplateProvider::any)) {
        case PromptTemplateProvider::claudeCode:
            chosen = selected && !selectedIsCodex ? selected : newestHook;
            break;
        case PromptTemplateProvider::codex:
            chosen = selected && selectedIsCodex ? selected : newestCodex;
            break;
        default:
            chosen = selected ? selected : newestOverall;
            break;
    }
    if (!chosen) return std::nullopt;
    return *chosen;
}

// Does no input or output of its own, so the same arguments give the same context. Git data is
// used when there is a session; otherwise the context describes just the application.
PromptRecommendationContext promptContextFrom(const std::optional<HookSession>& session,
                                              const PromptForegroundApplication& foreground,
                                              const GitPromptState& git) {
    PromptRecommendationContext c;
    if (session)
        c.provider = session->id.starts_with("codex-") ? PromptTemplateProvider::codex
                                                       : PromptTemplateProvider::claudeCode;
    else
        c.provider = foreground.inferredAgentProvider().value_or(PromptTemplateProvider::general);
    if (session) {
        using K = SessionPhase::Kind;
        c.hasError = session->hasError;
        const K k = session->phase.kind();
        // The order sets the priority: an error outranks ongoing work, and ongoing work outranks
        // the git state. A session waiting for input is verifying with a dirty tree but starting
        // with a clean one; other idle kinds with a dirty tree are completing.
        if (c.hasError)
            c.phase = PromptWorkPhase::debugging;
        else if (k == K::waitingForApproval || k == K::processing || k == K::compacting)
            c.phase = PromptWorkPhase::implementing;
        else if (git.dirty)
            c.phase = k == K::waitingForInput ? PromptWorkPhase::verifying : PromptWorkPhase::completing;
        else
            c.phase = PromptWorkPhase::starting;
        const auto& snap = session->transcriptSnapshot;
        // A custom title wins over the session name, and the last component of the working folder
        // is the fallback.
        if (snap && snap->customTitle)
            c.projectName = *snap->customTitle;
        else if (session->name)
            c.projectName = *session->name;
        else
            c.projectName = lastComponent(session->cwd);
        // Cuts by grapheme, so a long prompt is not split in the middle of a character.
        if (snap && snap->lastPromptText) c.taskSummary = utf8::firstGraphemes(*snap->lastPromptText, 500);
        c.hasUncommittedChanges = git.dirty;
        c.branchAhead = git.ahead;
        c.changedAreas = git.changedAreas;
    } else {
        // The git flags, changed areas and task summary keep their defaults here.
        c.phase = PromptWorkPhase::starting;
        c.projectName = foreground.localizedName;
    }
    c.foregroundAppName = foreground.localizedName;
    c.foregroundAppCategory = foreground.category;
    return c;
}

// Parameters are taken by value because the coroutine may suspend while git runs, and references
// to the caller's objects could dangle by then.
QCoro::Task<PromptRecommendationContext> collectPromptContext(std::optional<HookSession> session,
                                                              PromptForegroundApplication foreground,
                                                              GitRunner git) {
    GitPromptState state;
    // Without a session there is no folder to inspect, so no process is started and state stays at
    // its defaults.
    if (session) state = co_await inspectGit(session->cwd, git);
    PromptRecommendationContext c = promptContextFrom(session, foreground, state);
    co_return c;
}

}  // namespace kh
