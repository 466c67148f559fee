/*
 * Moves the process into a fresh temporary folder by pointing HOME and the XDG variables at it,
 * and undoes this at destruction. The constructor records the old values before its first setenv;
 * the destructor puts them back and then deletes the tree.
 */
#include "support/temp_home.h"

#include <unistd.h>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>

namespace kh::test {

namespace {
std::filesystem::path makeTempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kh-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the created folder's name afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}
// Every variable the constructor changes must be listed here, since the destructor restores only
// these.
const char* const kVars[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                             "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "CODEX_HOME"};
}  // namespace

struct TempHome::Saved {
    std::map<std::string, std::optional<std::string>> values;
};

TempHome::TempHome() : root_(makeTempFolder()), saved_(new Saved) {
    for (const char* v : kVars) {
        const char* old = std::getenv(v);
        // nullopt marks a variable that was unset, as distinct from one set to an empty string.
        saved_->values[v] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / ".local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (root_ / ".local/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / ".cache").c_str(), 1);
    const std::filesystem::path runtime = root_ / ".run";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("CODEX_HOME");
}

TempHome::~TempHome() {
    for (auto& [k, v] : saved_->values) {
        if (v)
            setenv(k.c_str(), v->c_str(), 1);
        else
            unsetenv(k.c_str());
    }
    delete saved_;
    std::error_code ec;
    // With an error_code, a failed removal is ignored instead of throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
}

TempDir::TempDir() : root_(makeTempFolder()) {}
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

}  // namespace kh::test
