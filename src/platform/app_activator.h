#pragma once
// Bringing a running application to the front, or launching it.

#include <memory>
#include <string>

namespace kh {

class AppActivator {
public:
    virtual ~AppActivator() = default;
    virtual bool available() const = 0;
    // Raises the windows of the process (un-minimising them when all are minimised).
    virtual bool activate(int pid) = 0;
    // Raises the running application with this id, or launches it; false when neither works.
    virtual bool activateApp(const std::string& appId) = 0;
};

std::unique_ptr<AppActivator> makeAppActivator();  // linux/ adapter

}  // namespace kh
