// Application activation on Linux: no adapter yet. It says "not available" and activates nothing.

#include "platform/app_activator.h"

namespace kh {
namespace {

class UnavailableAppActivator final : public AppActivator {
public:
    bool available() const override { return false; }
    bool activate(int) override { return false; }
    bool activateApp(const std::string&) override { return false; }
};

}  // namespace

std::unique_ptr<AppActivator> makeAppActivator() {
    return std::make_unique<UnavailableAppActivator>();
}

}  // namespace kh
