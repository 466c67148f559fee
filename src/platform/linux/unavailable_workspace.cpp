// Workspace on Linux: no adapter yet. It says "not available", so callers take their fallbacks.

#include "platform/workspace.h"

namespace kh {
namespace {

class UnavailableWorkspace final : public Workspace {
public:
    bool available() const override { return false; }
    std::vector<RunningApp> runningApps() override { return {}; }
    std::optional<RunningApp> frontmostApp() override { return std::nullopt; }
    bool openUrl(const std::string&) override { return false; }
};

}  // namespace

std::unique_ptr<Workspace> makeWorkspace() {
    return std::make_unique<UnavailableWorkspace>();
}

}  // namespace kh
