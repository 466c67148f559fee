/*
 * Works out where settings, data, models, logs and caches live, and creates private folders. The
 * path functions read the environment anew at each call and keep nothing, so a changed HOME or XDG
 * variable shows at the next call. The XDG-based ones go through xdgBase, which falls back to a
 * folder below home(). Folders are made only by ensureDir, so a returned path need not exist yet.
 */
#include "base/app_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kh::AppPaths {

namespace {

constexpr const char* kAppFolder = "KestreliaHost";

// An XDG variable counts only when it is set to an absolute path (relative values are ignored).
std::optional<Path> xdgVar(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || v[0] != '/') return std::nullopt;
    return Path(v);
}

// `fallbackUnderHome` must be relative: joining an absolute path would replace home() instead of
// extending it.
Path xdgBase(const char* var, const char* fallbackUnderHome) {
    if (auto p = xdgVar(var)) return *p;
    return home() / fallbackUnderHome;
}

}  // namespace

Path home() {
    if (const char* h = std::getenv("HOME"); h && *h) return Path(h);
    // sysconf gives -1 when the system names no limit, hence the size of our own. pw_dir points
    // into `buf`, so it is copied into a Path before `buf` goes away.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384u);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return Path(result->pw_dir);
    return Path("/");
}

Path configDir() {
    return xdgBase("XDG_CONFIG_HOME", ".config") / kAppFolder;
}
Path dataDir() {
    return xdgBase("XDG_DATA_HOME", ".local/share") / kAppFolder;
}
Path modelsDir() {
    return dataDir() / "models";
}
Path stateDir() {
    return xdgBase("XDG_STATE_HOME", ".local/state") / kAppFolder;
}
Path cacheDir() {
    return xdgBase("XDG_CACHE_HOME", ".cache") / kAppFolder;
}
std::vector<Path> dataFolders() {
    std::vector<Path> out{xdgBase("XDG_DATA_HOME", ".local/share")};
    const char* dirsVar = std::getenv("XDG_DATA_DIRS");
    const std::string dirs = dirsVar && *dirsVar ? dirsVar : "/usr/local/share:/usr/share";
    // For "/a::b:/c" this keeps "/a", skips the empty entry and the relative "b", and keeps "/c".
    // The last entry ends at size(), so `at` becomes size() + 1 and the loop stops.
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t colon = dirs.find(':', at);
        if (colon == std::string::npos) colon = dirs.size();
        if (colon > at && dirs[at] == '/') out.emplace_back(dirs.substr(at, colon - at));
        at = colon + 1;
    }
    return out;
}

Path settingsFile() {
    return configDir() / "settings.json";
}

Path debugLogFolder() {
    Path project = home() / "Documents/Projects/Brightmoor";
    std::error_code ec;
    if (std::filesystem::is_directory(project, ec)) return project;
    return stateDir();
}

Path claudeDir() {
    return home() / ".claude";
}

Path codexHomeFrom(const char* value, const Path& home) {
    if (!value || !*value) return home / ".codex";
    const std::string text = value;
    if (text.front() != '~') return Path(text);
    const std::size_t slash = text.find('/');
    // "~name/x" has its slash at 5, giving name "name" and rest "x"; "~/x" has it at 1, giving an
    // empty name and so the passed `home`.
    const std::string name = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    Path base = home;
    if (!name.empty()) {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384u);
        passwd pw{};
        passwd* result = nullptr;
        if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !result->pw_dir)
            return Path(text);
        base = Path(result->pw_dir);
    }
    return rest.empty() ? base : base / rest;
}

Path codexHome() {
    return codexHomeFrom(std::getenv("CODEX_HOME"), home());
}

Path socketDir() {
    return Path("/tmp");
}

Path claudeDesktopSessionsDir() {
    return xdgBase("XDG_CONFIG_HOME", ".config") / "Claude" / "claude-code-sessions";
}

bool ensureDir(const Path& dir) {
    if (dir.empty()) return false;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return false;
        // Our private folders are 0700 whenever they are ours, also when made wider earlier.
        if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700) ::chmod(dir.c_str(), 0700);
        return true;
    }
    // Create the missing components one by one, each with mode 0700.
    Path current;
    // "/a/b" is made as "/", "/a", "/a/b". EEXIST is fine for a folder already there, but a plain
    // file gives it too, which is why the final stat checks the result.
    for (const auto& part : dir.lexically_normal()) {
        current /= part;
        if (part.empty()) continue;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ensurePrivateDataFolders() {
    bool ok = true;
    // ensureDir stands left of &&, so the remaining folders are still tried after a failure. The
    // data folder is listed itself because ensureDir resets the mode of the named folder, not of
    // its parents.
    for (const Path& dir : {dataDir(), dataDir() / "audio", modelsDir()})
        ok = ensureDir(dir) && ok;
    return ok;
}

}  // namespace kh::AppPaths
