#include "usage/claude_code_program.h"

#include "base/atomic_file.h"
#include "base/path_ops.h"
#include "base/process_runner.h"

#include <mutex>

namespace kh::ClaudeCodeProgram {

namespace fs = std::filesystem;

namespace {

// What `npm prefix -g` answered (none when it failed), for the PATHs and ~/.npmrc it ran under.
struct NpmAnswer {
    std::string asked;
    std::optional<fs::path> prefix;
};

struct Memo {
    std::mutex mutex;
    bool lookedUp = false;
    std::optional<fs::path> program;
    std::optional<NpmAnswer> npm;
};

Memo& memo() {
    static Memo m;
    return m;
}

bool isExecutableFile(const fs::path& path) {
    return pathInfo(path, /*followLink=*/true).type == PathInfo::Type::regular && isExecutableByUs(path);
}

std::string_view trimmed(std::string_view s) {
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// The executable `name` in the first of PATH's folders that holds one.
std::optional<fs::path> inFolders(std::string_view path, const char* name) {
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const fs::path dir(std::string(path.substr(start, end - start)));
        start = end + 1;
        if (dir.is_absolute() && isExecutableFile(dir / name)) return dir / name;
    }
    return std::nullopt;
}

std::optional<fs::path> fromLoginShell(const ClaudeBillingEnvironment& env,
                                       std::optional<std::string>& path) {
    const auto shell = ClaudeBillingProbe::loginShellPath(env);
    if (!shell) return std::nullopt;
    ProcessOptions options;
    options.timeout = env.shellTimeout;
    options.maxOutputBytes = 1u << 20;
    const ProcessResult result = runProcess({*shell, "-lic", loginPathScript()}, options);
    if (!result.ok()) return std::nullopt;
    path = parseLoginPath(result.out);
    return path ? onPath(*path) : std::nullopt;
}

// npm's global prefix: the one ~/.npmrc sets, else what `npm prefix -g` answers. npm runs once for
// a given PATH (the login shell's and ours) and ~/.npmrc: its answer, or its failure (not a time-out),
// is kept until one of them changes, so a look-up repeated while Claude Code stays missing starts no process.
std::optional<fs::path> npmPrefix(const ClaudeBillingEnvironment& env,
                                  const std::optional<std::string>& loginPath) {
    const std::optional<std::string> npmrc = readWholeFile(env.home / ".npmrc", 1u << 20);
    if (npmrc)
        if (auto prefix = npmrcPrefix(*npmrc, env.home)) return prefix;
    const std::optional<std::string> ourPath = ClaudeBillingProbe::environmentValue(env, "PATH");
    // npm itself: on the login shell's PATH, else on ours.
    std::optional<fs::path> npm;
    for (const auto& path : {loginPath, ourPath})
        if (!npm && path) npm = inFolders(*path, "npm");
    if (!npm) return std::nullopt;
    std::string asked = npm->string();
    for (const auto& part : {loginPath, ourPath, npmrc})
        asked += part ? "\n1" + *part : std::string("\n0");
    {
        std::lock_guard lock(memo().mutex);
        if (memo().npm && memo().npm->asked == asked) return memo().npm->prefix;
    }
    ProcessOptions options;
    options.timeout = env.authStatusTimeout;
    options.maxOutputBytes = 1u << 16;
    // npm is a node script: the node beside it runs it.
    options.environment["PATH"] = npm->parent_path().string() + ":/usr/bin:/bin";
    // Without a debug log of its own in ~/.npm/_logs for each look-up.
    const ProcessResult result = runProcess({npm->string(), "prefix", "-g", "--logs-max=0"}, options);
    std::optional<fs::path> prefix;
    const std::string_view answer = result.ok() ? trimmed(result.out) : std::string_view();
    if (!answer.empty() && answer.front() == '/' && answer.find('\n') == std::string_view::npos)
        prefix = fs::path(std::string(answer));
    if (result.timedOut) return prefix;  // asked again next time: it may only have been slow
    std::lock_guard lock(memo().mutex);
    memo().npm = NpmAnswer{std::move(asked), prefix};
    return prefix;
}

std::optional<fs::path> fromNpm(const ClaudeBillingEnvironment& env,
                                const std::optional<std::string>& loginPath) {
    const std::optional<fs::path> prefix = npmPrefix(env, loginPath);
    if (!prefix) return std::nullopt;
    const fs::path claude = *prefix / "bin" / "claude";
    if (isExecutableFile(claude)) return claude;
    return std::nullopt;
}

}  // namespace

std::string loginPathScript() {
    return "printf '\\n%s\\n%s\\n' " + std::string(kPathMarker) + " \"$PATH\"";
}

std::optional<std::string> parseLoginPath(std::string_view output) {
    const auto at = output.rfind(kPathMarker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = output.substr(at + std::string_view(kPathMarker).size());
    if (rest.empty() || rest.front() != '\n') return std::nullopt;
    rest.remove_prefix(1);
    const auto end = rest.find('\n');
    const std::string_view path = trimmed(rest.substr(0, end));
    if (path.empty()) return std::nullopt;
    return std::string(path);
}

std::optional<fs::path> npmrcPrefix(std::string_view text, const fs::path& home) {
    std::optional<fs::path> prefix;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || trimmed(line.substr(0, eq)) != "prefix") continue;
        std::string value(trimmed(line.substr(eq + 1)));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value.rfind("~/", 0) == 0)
            value = (home / value.substr(2)).string();
        else if (value.rfind("$HOME/", 0) == 0)
            value = (home / value.substr(6)).string();
        else if (value.rfind("${HOME}/", 0) == 0)
            value = (home / value.substr(8)).string();
        if (!value.empty() && value.front() == '/') prefix = fs::path(value);  // a later line wins
    }
    return prefix;
}

std::optional<fs::path> onPath(std::string_view path) {
    return inFolders(path, "claude");
}

std::optional<fs::path> find(const ClaudeBillingEnvironment& env) {
    std::optional<fs::path> found;
    if (isExecutableFile(env.home / ".local" / "bin" / "claude"))
        found = env.home / ".local" / "bin" / "claude";
    if (!found) found = known();  // found before and still there: no shell to run again
    std::optional<std::string> loginPath;
    if (!found) found = fromLoginShell(env, loginPath);
    if (!found) found = fromNpm(env, loginPath);
    std::lock_guard lock(memo().mutex);
    memo().lookedUp = true;
    memo().program = found;
    return found;
}

std::optional<fs::path> known() {
    std::optional<fs::path> program;
    {
        std::lock_guard lock(memo().mutex);
        program = memo().program;
    }
    if (program && !isExecutableFile(*program)) return std::nullopt;
    return program;
}

bool lookedUp() {
    std::lock_guard lock(memo().mutex);
    return memo().lookedUp;
}

void forgetForTesting() {
    std::lock_guard lock(memo().mutex);
    memo().lookedUp = false;
    memo().program.reset();
    memo().npm.reset();
}

}  // namespace kh::ClaudeCodeProgram
