/*
 * Both selections search a fresh filtered and sorted copy from cycleOrder, so a disabled mode is
 * never chosen, the caller's list stays unchanged and no state is kept between calls.
 */
#include "scenes/scene_mode_registry.h"

#include <algorithm>

#include "base/text_utf8.h"

namespace kh::SceneModeRegistry {

std::vector<SceneModeDefinition> cycleOrder(const std::vector<SceneModeDefinition>& modes) {
    std::vector<SceneModeDefinition> out;
    for (const auto& m : modes)
        if (m.isEnabled) out.push_back(m);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    return out;
}

std::optional<SceneModeDefinition> preferredMode(const std::optional<std::string>& frontmostBundleIdentifier,
                                                 bool isActive,
                                                 const std::vector<SceneModeDefinition>& modes) {
    const auto order = cycleOrder(modes);
    if (order.empty()) return std::nullopt;
    if (isActive && frontmostBundleIdentifier) {
        // Only the wanted identifier is trimmed; bindings are just case-folded, so one stored with
        // outer spaces would not match.
        const std::string wanted = utf8::foldCase(utf8::trim(*frontmostBundleIdentifier));
        // A blank identifier skips the binding search and falls through to the defaults, as an
        // inactive state does.
        if (!wanted.empty())
            for (const auto& mode : order)
                for (const auto& app : mode.appBindings)
                    if (utf8::foldCase(app.bundleIdentifier) == wanted) return mode;
    }
    for (const auto& mode : order)
        if (mode.id == SceneModeDefinition::customOneID) return mode;
    return order.front();
}

std::optional<SceneModeDefinition> nextMode(const std::optional<std::string>& after,
                                            const std::vector<SceneModeDefinition>& modes) {
    const auto order = cycleOrder(modes);
    if (order.empty()) return std::nullopt;
    // With three enabled modes, index 2 gives (2 + 1) % 3 = 0; a mode disabled meanwhile is not
    // found, so cycling restarts at the first.
    if (after)
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i].id == *after) return order[(i + 1) % order.size()];
    return order.front();
}

}  // namespace kh::SceneModeRegistry
