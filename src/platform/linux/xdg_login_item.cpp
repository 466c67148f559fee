// Login item as an XDG autostart entry: "$XDG_CONFIG_HOME/autostart/kestreliahost.desktop".

#include <unistd.h>

#include <filesystem>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/owned_file.h"
#include "platform/linux/desktop_entry.h"
#include "platform/login_item.h"

namespace kh {

namespace fs = std::filesystem;

// The autostart folder: a sibling of our configuration folder, i.e. $XDG_CONFIG_HOME/autostart
// (AppPaths already applies the XDG rules and the ~/.config default).
fs::path autostartDir() {
    return AppPaths::configDir().parent_path() / "autostart";
}

namespace {

constexpr const char* kFileName = "kestreliahost.desktop";
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// The command the session runs at login: the `kestreliahost` launcher beside this program (the
// application program, which the launcher runs), or this program when there is no launcher.
std::string launcherBesideSelf() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const fs::path launcher = exe.parent_path() / "kestreliahost";
    return fs::is_regular_file(launcher, ec) ? launcher.string() : exe.string();
}

// An entry's program that is one of ours (the command or the application program, by an absolute
// path) and is no longer there. A command found through PATH, or someone else's program, is left.
bool isStaleCommandOfOurs(const std::string& program) {
    const fs::path p(program);
    if (!p.is_absolute()) return false;
    const std::string name = p.filename().string();
    if (name != "kestreliahost" && name != "kestreliahost-app") return false;
    std::error_code ec;
    return !fs::exists(p, ec) && !ec;
}

class XdgLoginItem final : public LoginItem {
public:
    explicit XdgLoginItem(std::string executable)
        : executable_(executable.empty() ? launcherBesideSelf() : std::move(executable)) {}

    LoginItemStatus status() const override {
        const auto text = readWholeFile(file(), kMaxEntryBytes);
        if (!text) return LoginItemStatus::notRegistered;
        return autostartEntryEnabled(*text) ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
    }

    LoginItemResult registerItem() override {
        if (executable_.empty()) return {false, "the program's path is unknown"};
        const fs::path dir = autostartDir();
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return {false, "cannot create " + dir.string() + ": " + ec.message()};
        // An entry there that cannot be read is not written over (one too large is moved aside).
        OwnedFile existing(file(), kMaxEntryBytes, "[LoginItem]");
        existing.load();
        if (!existing.mayWrite()) return {false, file().string() + ": " + existing.problem()->detail};
        const WriteResult written = writeFileAtomically(file(), autostartEntry(executable_), 0644);
        if (!written.ok) return {false, written.error};
        debugLog("[LoginItem] registered " + file().string());
        return {true, {}};
    }

    LoginItemResult repairIfStale() override {
        const auto text = readWholeFile(file(), kMaxEntryBytes);
        if (!text) return {true, {}};
        const auto value = desktopExecValue(*text);
        const auto program = value ? desktopExecProgram(*value) : std::nullopt;
        if (!program || !isStaleCommandOfOurs(*program) || executable_.empty() || *program == executable_)
            return {true, {}};
        const auto repaired = withDesktopExecProgram(*text, executable_);
        if (!repaired) return {true, {}};
        const WriteResult written = writeFileAtomically(file(), *repaired, 0644);
        if (!written.ok) {
            debugLog("[LoginItem] cannot repair " + file().string() + ": " + written.error);
            return {false, written.error};
        }
        debugLog("[LoginItem] repaired " + file().string() + ": " + *program + " -> " + executable_);
        return {true, {}};
    }

    LoginItemResult unregisterItem() override {
        std::error_code ec;
        fs::remove(file(), ec);
        if (ec) return {false, ec.message()};
        debugLog("[LoginItem] unregistered");
        return {true, {}};
    }

private:
    static fs::path file() { return autostartDir() / kFileName; }
    std::string executable_;
};

}  // namespace

std::unique_ptr<LoginItem> makeLoginItem(std::string executable) {
    return std::make_unique<XdgLoginItem>(std::move(executable));
}

}  // namespace kh
