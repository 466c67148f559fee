/*
 * Builds the switcher's list from the running applications and the recent-use ids, and keeps that
 * recent-use list up to date. Identifiers are compared by their case-folded form throughout, while
 * the entries keep their own spelling. Activations recorded by `noteApplicationActivation` give
 * the order that `build` puts first, and `moving` returns a changed copy of the selection.
 */
#include "scenes/running_applications.h"

#include <QCollator>
#include <QString>

#include <algorithm>
#include <set>

#include "base/text_utf8.h"

namespace kh {

RunningApplicationSelection RunningApplicationSelection::moving(int delta) const {
    RunningApplicationSelection out = *this;
    const int n = int(applications.size());
    if (n == 0) return out;
    // With 5 entries, index 1 and delta 7, the remainder is 2 and (1 - 2 + 5) % 5 gives 4. Adding
    // n keeps the sum from going negative, provided the index is already within the list.
    out.selectedIndex = ((selectedIndex - (delta % n)) + n) % n;
    return out;
}

namespace RunningApplicationListBuilder {

RunningApplicationSelection build(const std::vector<RunningApplicationDescriptor>& applications,
                                  const std::vector<std::string>& recentBundleIdentifiers,
                                  const std::optional<std::string>& frontmostBundleIdentifier,
                                  const std::optional<std::string>& excludedBundleIdentifier) {
    const std::string excluded =
        excludedBundleIdentifier ? utf8::foldCase(*excludedBundleIdentifier) : std::string();
    std::vector<RunningApplicationDescriptor> candidates;
    std::set<std::string> seen;
    for (const auto& app : applications) {
        const std::string key = utf8::foldCase(app.bundleIdentifier);
        if (!app.isEligible || utf8::trim(app.name).empty() || key.empty() || key == excluded) continue;
        // The first of several entries with one identifier wins. Ineligible ones were skipped
        // before this, so they do not block a later eligible entry.
        if (!seen.insert(key).second) continue;
        candidates.push_back(app);
    }
    std::vector<RunningApplicationDescriptor> list;
    std::set<std::string> taken;
    for (const auto& id : recentBundleIdentifiers) {
        const std::string key = utf8::foldCase(id);
        if (taken.count(key)) continue;
        // A recent id with no running candidate adds nothing to the list.
        for (const auto& c : candidates)
            if (utf8::foldCase(c.bundleIdentifier) == key) {
                list.push_back(c);
                taken.insert(key);
                break;
            }
    }
    std::vector<RunningApplicationDescriptor> rest;
    for (const auto& c : candidates)
        if (!taken.count(utf8::foldCase(c.bundleIdentifier))) rest.push_back(c);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(rest.begin(), rest.end(), [&](const auto& a, const auto& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    list.insert(list.end(), rest.begin(), rest.end());
    // The cut comes after the ordering, so names at the end of the alphabet go before recently
    // used applications do.
    if (list.size() > kMaxApplications) list.resize(kMaxApplications);
    RunningApplicationSelection selection{list, 0};
    // Preselects the first entry that is not in front: with the front application at 0, index 1 is
    // chosen. Index 0 stays when no other entry exists or the front one is unknown.
    if (frontmostBundleIdentifier) {
        const std::string front = utf8::foldCase(*frontmostBundleIdentifier);
        for (std::size_t i = 0; i < list.size(); ++i)
            if (utf8::foldCase(list[i].bundleIdentifier) != front) {
                selection.selectedIndex = int(i);
                break;
            }
    }
    return selection;
}

}  // namespace RunningApplicationListBuilder

void noteApplicationActivation(std::vector<std::string>& recent, const std::string& bundleIdentifier) {
    if (bundleIdentifier.empty()) return;
    const std::string key = utf8::foldCase(bundleIdentifier);
    // Erasing first keeps each id single and lets the newest spelling replace the old.
    // `bundleIdentifier` must not refer to an element of `recent`, because the erase shifts
    // elements before it is read again.
    std::erase_if(recent, [&](const std::string& r) { return utf8::foldCase(r) == key; });
    recent.insert(recent.begin(), bundleIdentifier);
    if (recent.size() > RunningApplicationListBuilder::kMaxApplications)
        recent.resize(RunningApplicationListBuilder::kMaxApplications);
}

}  // namespace kh
