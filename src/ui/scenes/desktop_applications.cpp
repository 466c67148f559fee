/*
 * Lists installed desktop applications from XDG desktop entries. desktopApplications walks the
 * applications folder of one data folder at a time, turns file paths into ids, then reads the
 * files in path order and passes their text to desktopEntryName, which answers with a display name
 * or with nothing. The set of seen ids spans the data folders, so their order decides which entry
 * wins an id. The limits on depth, entries and listings start afresh for the next data folder,
 * which keeps one huge folder from using up the share of another.
 */
#include "ui/scenes/desktop_applications.h"

#include "base/atomic_file.h"
#include "base/dir_walk.h"
#include "base/text_utf8.h"

#include <QString>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace kh {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxFolderDepth = 4;  // levels of subfolders below applications/
constexpr std::size_t kMaxEntries = 4096;   // entries looked at per applications folder
constexpr std::size_t kMaxListings = 64;    // folders listed per applications folder
constexpr std::string_view kSuffix = ".desktop";

}  // namespace

// Collects the keys of the [Desktop Entry] group first and judges them afterwards, since Type,
// Hidden and the names may come in whatever order. Keys in other groups, such as the Name of a
// [Desktop Action] group, are ignored.
std::optional<std::string> desktopEntryName(std::string_view fileText, std::string_view locale) {
    std::map<std::string, std::string> keys;
    bool inEntry = false;
    std::stringstream in{std::string(fileText)};
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = utf8::trim(std::string_view(line).substr(0, eq));
        // The first of two equal keys wins. The split is at the first '=', so a value may hold
        // more of them: "Exec=a=b" gives the value "a=b".
        if (!keys.count(key)) keys[key] = utf8::trim(std::string_view(line).substr(eq + 1));
    }
    // A missing key reads as an empty string here, so an entry without Type is refused while one
    // without NoDisplay or Hidden passes.
    if (keys["Type"] != "Application" || keys["NoDisplay"] == "true" || keys["Hidden"] == "true")
        return std::nullopt;
    const std::string loc(locale);
    // "zh_CN" gives "zh", so Name[zh_CN], Name[zh] and Name are tried in turn. Without '_' the
    // whole locale is kept, and "en" just looks up Name[en] twice. An empty value counts as
    // missing.
    const std::string lang = loc.substr(0, loc.find('_'));
    for (const std::string& k : {"Name[" + loc + "]", "Name[" + lang + "]", std::string("Name")}) {
        auto it = keys.find(k);
        if (it != keys.end() && !it->second.empty()) return utf8::sanitize(it->second);
    }
    return std::nullopt;
}

std::vector<SceneModeAppReference> desktopApplications(const std::vector<fs::path>& dataDirs,
                                                       std::string_view locale) {
    std::vector<SceneModeAppReference> out;
    std::set<std::string> seen;
    for (const fs::path& dir : dataDirs) {
        const fs::path apps = dir / "applications";
        std::vector<std::pair<std::string, fs::path>> files;  // id, file
        std::size_t entriesLeft = kMaxEntries;
        std::size_t listingsLeft = kMaxListings - 1;  // the applications folder is one
        DirWalkOptions options;
        options.maxDepth = kMaxFolderDepth;
        // Folder links are not followed (so no loop of them can hold the walk); file links are,
        // when the entry is read.
        walkDirectory(
            apps,
            [&](const DirWalkEntry& entry) {
                // The test comes before the decrement: 4096 entries are handled and the next one
                // ends the walk.
                if (entriesLeft-- == 0) return DirWalkStep::stop;
                // An id that is not UTF-8 could be neither stored nor started by the desktop.
                if (!utf8::isValid(entry.name)) return DirWalkStep::next;
                if (entry.type == DirWalkEntry::Type::directory) {
                    // With the listings used up, further subfolders are passed over, but the files
                    // of folders already being listed are still taken.
                    if (listingsLeft == 0) return DirWalkStep::next;
                    --listingsLeft;
                    return DirWalkStep::descend;
                }
                if (entry.name.size() > kSuffix.size() && entry.name.ends_with(kSuffix)) {
                    // The id comes from the path below applications/: "kde/foo.desktop" becomes
                    // "kde-foo".
                    std::string id = entry.relativePath.substr(0, entry.relativePath.size() - kSuffix.size());
                    std::replace(id.begin(), id.end(), '/', '-');
                    files.emplace_back(std::move(id), entry.path);
                }
                return DirWalkStep::next;
            },
            options);
        // Two files of one folder can share an id, as "a/b.desktop" and "a-b.desktop" both give
        // "a-b". Sorting by path makes the winner independent of the order the walk reports them
        // in; here it is "a/b.desktop".
        std::sort(files.begin(), files.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });
        for (const auto& [id, file] : files) {
            // The id is taken before the file is read, so an entry that is hidden or unreadable
            // still hides its namesakes in later folders.
            if (!seen.insert(id).second) continue;  // an earlier folder's entry hides this one
            const auto text = readWholeFile(file, 256u << 10);
            if (!text) continue;
            if (auto name = desktopEntryName(*text, locale)) out.push_back({id, *name});
        }
    }
    // Stable, so applications with equal names keep the order of their data folders and paths.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return QString::fromStdString(a.appName).compare(QString::fromStdString(b.appName),
                                                         Qt::CaseInsensitive) < 0;
    });
    return out;
}

}  // namespace kh
