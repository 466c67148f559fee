#pragma once
// Starting the application at login (an XDG autostart entry on Linux).

#include <memory>
#include <string>

namespace kh {

enum class LoginItemStatus { notRegistered, enabled, unavailable };

struct LoginItemResult {
    bool ok = false;
    std::string error;
};

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual LoginItemStatus status() const = 0;
    virtual LoginItemResult registerItem() = 0;
    virtual LoginItemResult unregisterItem() = 0;  // ok when nothing was registered
    // Run at start: an entry whose program no longer exists (a build tree removed or moved, a copy
    // uninstalled) is pointed at this program's command again, its arguments and other lines kept.
    // Ok when there was nothing to repair; an entry that cannot be read is left as it is.
    virtual LoginItemResult repairIfStale() { return {true, {}}; }
};

// `executable` is the program started at login; empty = this process's executable.
std::unique_ptr<LoginItem> makeLoginItem(std::string executable = {});  // linux/ adapter

}  // namespace kh
