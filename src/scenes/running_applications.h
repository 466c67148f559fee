#pragma once
// The device application switcher's list: running applications in the order of recent use, then
// by name, at most 32, with the item preselected on the device, and how a dial turn moves it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kh {

struct RunningApplicationDescriptor {
    int processIdentifier = 0;
    std::string bundleIdentifier;  // empty when the application has none
    std::string name;
    bool isEligible = true;  // an ordinary application with windows of its own
    bool operator==(const RunningApplicationDescriptor&) const = default;
};

struct RunningApplicationSelection {
    std::vector<RunningApplicationDescriptor> applications;
    int selectedIndex = 0;
    bool operator==(const RunningApplicationSelection&) const = default;

    // ((index - (delta rem n)) + n) rem n: a clockwise turn moves toward the start, wrapping.
    RunningApplicationSelection moving(int delta) const;
};

namespace RunningApplicationListBuilder {
inline constexpr std::size_t kMaxApplications = 32;
RunningApplicationSelection build(const std::vector<RunningApplicationDescriptor>& applications,
                                  const std::vector<std::string>& recentBundleIdentifiers,
                                  const std::optional<std::string>& frontmostBundleIdentifier,
                                  const std::optional<std::string>& excludedBundleIdentifier);
}  // namespace RunningApplicationListBuilder

// The recent-use list after an activation: the id moved to the front (compared ignoring case),
// at most 32 entries.
void noteApplicationActivation(std::vector<std::string>& recent, const std::string& bundleIdentifier);

}  // namespace kh
