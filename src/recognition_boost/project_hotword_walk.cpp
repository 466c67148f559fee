// The project walk: file and folder names and the source files worth reading, found through the
// base's link-safe directory walk, bounded in entries, depth and time.

#include <algorithm>
#include <set>

#include "base/clock.h"
#include "base/dir_walk.h"
#include "recognition_boost/project_hotword_provider.h"
#include "recognition_boost/text_units.h"

namespace kh {

namespace {

// Matched exactly and with case, against files as well as directories: "docs" is left out, "Docs"
// is not.
const std::set<std::string> kWalkSkipped = {
    ".git",    ".build",      ".swiftpm", "node_modules", "Pods", "DerivedData", "target", "build",
    ".gradle", "__pycache__", "pycache",  "docs",         "logs", "results",     "scripts"};
// Compared with the lowered name, so these entries must stay lower case.
const std::vector<std::string> kBundleSuffixes = {".xcodeproj", ".xcworkspace", ".xcassets",
                                                  ".imageset",  ".appiconset",  ".xcframework"};
const std::vector<std::string> kSkippedFileSuffixes = {".log", ".err", ".jsonl", ".json", ".md",   ".pyc",
                                                       ".txt", ".png", ".jpg",   ".jpeg", ".icns", ".pdf"};
// Entries carry their dot, which isSourceFile puts back before the lookup.
const std::set<std::string> kSourceExtensions = {".swift", ".ts", ".tsx", ".js",   ".jsx", ".vue",
                                                 ".py",    ".rs", ".go",  ".java", ".kt",  ".m",
                                                 ".mm",    ".h",  ".hpp", ".cpp",  ".c"};
const std::set<std::string> kTestComponents = {"test",  "tests",   "spec",     "mock",
                                               "mocks", "fixture", "fixtures", "generated"};

constexpr std::uint64_t kMaxSourceBytes = 524'288;

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

struct Recorded {
    std::string fullPath;
    std::string name;
    bool isDir = false;
};

}  // namespace

// The walk gathers names and source candidates in one pass; afterwards both are merged, sorted by
// path and turned into words. When a bound stops the walk, what was found so far is still used.
// The deadline is taken from the process clock, not from the one handed to hotwords().
ProjectHotwordProvider::WalkResult ProjectHotwordProvider::filesystemFallbackWords(
    const std::filesystem::path& workingDirectory, const WalkLimits& limits) {
    WalkResult out;
    std::vector<Recorded> recorded;
    const MonoTime deadline = Clock::instance().monotonic() + limits.timeBudget;

    DirWalkOptions options;
    options.maxDepth = limits.maxDepth;
    walkDirectory(
        workingDirectory,
        [&](const DirWalkEntry& entry) {
            const std::string& name = entry.name;
            if (name.empty() || name[0] == '.') return DirWalkStep::next;  // hidden
            // Hidden entries returned above and use up no budget. The counter is raised before the
            // test, so with a maximum of 50,000 the 50,001st entry stops the walk and is included
            // in visited.
            if (++out.visited > limits.maxVisited || Clock::instance().monotonic() > deadline) {
                out.stoppedEarly = true;
                return DirWalkStep::stop;
            }
            // Returning next instead of descend leaves out the whole subtree of a skipped
            // directory.
            if (kWalkSkipped.count(name)) return DirWalkStep::next;
            const std::string lname = rb_text::lower(name);
            if (std::any_of(kBundleSuffixes.begin(), kBundleSuffixes.end(),
                            [&](const std::string& s) { return endsWith(lname, s); }))
                return DirWalkStep::next;
            if (entry.depth > limits.maxDepth) return DirWalkStep::next;
            const bool isDir = entry.type == DirWalkEntry::Type::directory;
            // Directories are recorded whatever their suffix, files only if their suffix isn't
            // skipped.
            if (recorded.size() < limits.maxRecorded && (isDir || !shouldSkipFile(name))) {
                recorded.push_back({entry.path, name, isDir});
                // Filling the record ends the walk without setting stoppedEarly. The entry that
                // fills it is kept as a name but doesn't become a source candidate.
                if (recorded.size() == limits.maxRecorded) return DirWalkStep::stop;
            }
            if (isDir) return DirWalkStep::descend;
            // Larger files, test files and generated ones still count as names above; they are
            // only kept from being read for identifiers.
            if (entry.type == DirWalkEntry::Type::regular && isSourceFile(name) &&
                entry.size <= kMaxSourceBytes && !shouldSkipSourcePath(entry.relativePath)) {
                SourceFileCandidate c;
                c.url = entry.path;
                c.relativePath = entry.relativePath;
                c.size = entry.size;
                c.modifiedAt = entry.modifiedAt;
                c.depth = entry.depth;
                out.candidates.push_back(std::move(c));
            }
            return DirWalkStep::next;
        },
        options);

    // A source file is usually in both lists under the same path; the set keeps its first
    // appearance, so it gives one word and not two.
    std::vector<Recorded> items = recorded;
    for (const auto& c : out.candidates)
        items.push_back({c.url.string(), c.url.filename().string(), false});
    std::set<std::string> seen;
    std::vector<Recorded> unique;
    for (auto& it : items)
        if (seen.insert(it.fullPath).second) unique.push_back(std::move(it));
    // Sorting by path makes the order independent of how the walk met the entries. It matters
    // because only the first 20 cleaned words are used later.
    std::sort(unique.begin(), unique.end(),
              [](const Recorded& a, const Recorded& b) { return a.fullPath < b.fullPath; });
    for (const auto& it : unique) {
        // Catches directories too, which were recorded without this test: a folder called
        // "notes.md" gives no word.
        if (shouldSkipFile(it.name)) continue;
        if (it.isDir) {
            // A folder gives its full name and its parts: "audio-core" adds "audio-core", "audio"
            // and "core". A name without separators is added twice, and clean() drops the repeat.
            out.folderWords.push_back(it.name);
            for (auto& part : splitIdentifier(it.name))
                out.folderWords.push_back(std::move(part));
        } else {
            out.fileWords.push_back(fileStem(it.name));
        }
    }
    return out;
}

bool ProjectHotwordProvider::shouldSkipFile(std::string_view name) {
    const std::string l = rb_text::lower(name);
    return std::any_of(kSkippedFileSuffixes.begin(), kSkippedFileSuffixes.end(),
                       [&](const std::string& s) { return endsWith(l, s); });
}

// Looks at the last extension only, ignoring case: "View.H" counts as ".h". A name without a dot
// is looked up as ".", which is not in the set.
bool ProjectHotwordProvider::isSourceFile(std::string_view name) {
    const auto dot = name.rfind('.');
    const std::string ext =
        dot == std::string_view::npos ? std::string() : rb_text::lower(name.substr(dot + 1));
    return kSourceExtensions.count("." + ext) > 0;
}

// Compares whole path components, ignoring case: "src/Tests/a.cpp" is skipped, while
// "src/latest/a.cpp" and "src/test.py" are not. The marker ".generated." is searched for anywhere
// in the path.
bool ProjectHotwordProvider::shouldSkipSourcePath(std::string_view rel) {
    const std::string l = rb_text::lower(rel);
    if (l.find(".generated.") != std::string::npos) return true;
    std::size_t start = 0;
    while (start <= l.size()) {
        std::size_t end = l.find('/', start);
        if (end == std::string::npos) end = l.size();
        if (end > start && kTestComponents.count(l.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

// Underscores and dots become hyphens, then the name is cut at each hyphen and pieces under two
// characters are dropped: "my_app.core-x" gives "my", "app" and "core".
std::vector<std::string> ProjectHotwordProvider::splitIdentifier(std::string_view name) {
    std::string s(name);
    std::replace(s.begin(), s.end(), '_', '-');
    std::replace(s.begin(), s.end(), '.', '-');
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find('-', start);
        if (end == std::string::npos) end = s.size();
        const std::string piece = s.substr(start, end - start);
        if (rb_text::length(piece) >= 2) out.push_back(piece);
        start = end + 1;
    }
    return out;
}

std::string ProjectHotwordProvider::fileStem(std::string_view name) {
    std::string s(name);
    const auto dot = s.rfind('.');
    // A leading dot is no extension, so ".env" stays whole.
    if (dot != std::string::npos && dot > 0) s.resize(dot);
    // Takes off the 10 bytes of ".generated", so "api.generated.swift" ends up as "api".
    if (endsWith(rb_text::lower(s), ".generated")) s.resize(s.size() - 10);
    return s;
}

}  // namespace kh
