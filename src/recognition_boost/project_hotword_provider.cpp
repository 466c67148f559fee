#include "recognition_boost/project_hotword_provider.h"

#include <QCoreApplication>
#include <QThread>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "base/json_util.h"
#include "agents/hooks/hook_session.h"
#include "base/clock.h"
#include "base/serial_queue.h"
#include "base/text_utf8.h"
#include "recognition_boost/text_units.h"

namespace kh {

namespace {

using Clk = std::chrono::system_clock;

const std::set<std::string> kWalkSkipped = {".git", ".build", ".swiftpm", "node_modules", "Pods",
                                            "DerivedData", "target", "build", ".gradle", "__pycache__",
                                            "pycache", "docs", "logs", "results", "scripts"};
const std::vector<std::string> kBundleSuffixes = {".xcodeproj", ".xcworkspace", ".xcassets",
                                                  ".imageset", ".appiconset", ".xcframework"};
const std::vector<std::string> kSkippedFileSuffixes = {".log", ".err", ".jsonl", ".json", ".md", ".pyc",
                                                       ".txt", ".png", ".jpg", ".jpeg", ".icns", ".pdf"};
const std::set<std::string> kSourceExtensions = {".swift", ".ts", ".tsx", ".js", ".jsx", ".vue",
                                                 ".py", ".rs", ".go", ".java", ".kt", ".m",
                                                 ".mm", ".h", ".hpp", ".cpp", ".c"};
const std::set<std::string> kTestComponents = {"test", "tests", "spec", "mock", "mocks", "fixture",
                                               "fixtures", "generated"};
const std::set<std::string> kIdentifierStopWords = {
    "func", "let", "var", "class", "struct", "enum", "return", "import", "private", "public",
    "internal", "static", "final", "extension", "if", "else", "for", "while", "switch", "case",
    "break", "continue", "true", "false", "nil", "null", "undefined", "async", "await", "data",
    "text", "value", "item", "result", "error", "string", "number"};
const std::vector<std::string> kWordStopList = {
    ".git", ".build", ".swiftpm", "node_modules", "Pods", "DerivedData", "src", "lib", "test", "tests",
    "main", "index", "app", "utils", "common", "README", "swift", "json", "md", "py", "txt", "yml",
    "yaml", "package", "packages", "project", "projects", "requirements", "xcodeproj", "xcworkspace",
    "xcshareddata", "swiftpm", "generated", "sources", "resources", "fixtures", "thirdparty",
    "third-party", "tools"};
constexpr std::string_view kDependencySeparators = "=<>~![](),; ";

constexpr std::uint64_t kMaxSourceBytes = 524'288;
constexpr std::size_t kMaxSourceFiles = 50;
constexpr std::size_t kHeadBytes = 32'768;
constexpr std::size_t kTotalBudget = 1'048'576;
constexpr std::size_t kManifestMaxBytes = 1u << 20;
constexpr std::size_t kManifestLines = 300;

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Opens a regular file without following a symbolic link and without blocking on a FIFO.
int openRegular(int dirfd, const char* path) {
    const int fd = ::openat(dirfd, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::string> readHead(int fd, std::size_t maxBytes) {
    std::string out;
    out.resize(maxBytes);
    std::size_t got = 0;
    while (got < maxBytes) {
        const ssize_t n = ::read(fd, out.data() + got, maxBytes - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

// A manifest in the working directory: regular file only, bounded in size.
std::optional<std::string> readManifest(const std::filesystem::path& file) {
    const int fd = openRegular(AT_FDCWD, file.c_str());
    if (fd < 0) return std::nullopt;
    auto bytes = readHead(fd, kManifestMaxBytes + 1);
    ::close(fd);
    if (!bytes || bytes->size() > kManifestMaxBytes) return std::nullopt;
    return bytes;
}

std::vector<std::string> manifestLines(std::string_view contents) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= contents.size() && lines.size() < kManifestLines) {
        std::size_t end = contents.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = contents.size();
        std::string_view line = contents.substr(start, end - start);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
        if (last) break;
        start = end + 1;
    }
    return lines;
}

std::optional<std::string> firstPiece(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && kDependencySeparators.find(line[i]) != std::string_view::npos) ++i;
        std::size_t j = i;
        while (j < line.size() && kDependencySeparators.find(line[j]) == std::string_view::npos) ++j;
        if (j > i) return std::string(line.substr(i, j - i));
        i = j;
    }
    return std::nullopt;
}

std::string stripComment(std::string_view line) {
    const auto hash = line.find('#');
    return std::string(hash == std::string_view::npos ? line : line.substr(0, hash));
}

std::string lastComponent(const std::string& path) { return lastPathComponent(path); }

// The process-wide cache slot and the worker queue.
struct CacheEntry {
    std::string key;
    MonoTime createdAt;
    std::vector<std::string> words;
};

struct Shared {
    std::mutex lock;
    std::optional<CacheEntry> cache;
    std::set<std::string> inFlight;
    std::unique_ptr<SerialQueue> queue;
    SerialQueue& worker() {
        std::lock_guard guard(lock);
        if (!queue) queue = std::make_unique<SerialQueue>("boost.project-hotwords");
        return *queue;
    }
};

Shared& shared() {
    static Shared* s = new Shared();
    return *s;
}

bool onMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

std::string cacheKey(const std::string& cwd) { return cwd + "\n" + lastComponent(cwd); }

std::vector<std::string> firstN(std::vector<std::string> v, std::size_t n) {
    if (v.size() > n) v.resize(n);
    return v;
}

bool pathExists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

std::vector<std::string> titleWords(const ProjectHotwordSession& s, long limit) {
    std::string title;
    if (s.customTitle) title = *s.customTitle;
    else if (s.name) title = *s.name;
    else title = lastComponent(s.cwd);
    return firstN(ProjectHotwordProvider::clean({title}), static_cast<std::size_t>(limit));
}

std::optional<std::vector<std::string>> cached(const std::string& key, MonoTime now, long limit) {
    auto& sh = shared();
    std::lock_guard guard(sh.lock);
    if (sh.cache && sh.cache->key == key && now - sh.cache->createdAt < ProjectHotwordProvider::kCacheLifetime)
        return firstN(sh.cache->words, static_cast<std::size_t>(limit));
    return std::nullopt;
}

Clock& clockOr(Clock* c) { return c ? *c : Clock::instance(); }

}  // namespace

ProjectHotwordSession ProjectHotwordSession::from(const HookSession& session) {
    ProjectHotwordSession s;
    s.cwd = session.cwd;
    s.name = session.name;
    if (session.transcriptSnapshot && session.transcriptSnapshot->customTitle)
        s.customTitle = *session.transcriptSnapshot->customTitle;
    return s;
}

std::vector<std::string> ProjectHotwordProvider::hotwords(const HookSession& session, long limit) {
    return hotwords(ProjectHotwordSession::from(session), limit);
}

std::vector<std::string> ProjectHotwordProvider::hotwords(const ProjectHotwordSession& session, long limit,
                                                          Clock* clock) {
    if (limit < 1) return {};
    if (session.cwd.empty() || !pathExists(session.cwd)) return titleWords(session, limit);
    if (!onMainThread()) return computeBlocking(session, limit, clock);
    const std::string key = cacheKey(session.cwd);
    if (auto hit = cached(key, clockOr(clock).monotonic(), limit)) return *hit;
    // Never walk a project on the main thread: compute on the worker for the next call and
    // answer with the project's own name now.
    auto& sh = shared();
    bool schedule = false;
    {
        std::lock_guard guard(sh.lock);
        schedule = sh.inFlight.insert(key).second;
    }
    if (schedule) {
        sh.worker().post([session, limit, clock, key] {
            computeBlocking(session, limit, clock);
            auto& s = shared();
            std::lock_guard guard(s.lock);
            s.inFlight.erase(key);
        });
    }
    return firstN(clean({lastComponent(session.cwd)}), static_cast<std::size_t>(limit));
}

void ProjectHotwordProvider::requestHotwords(const ProjectHotwordSession& session, long limit, QObject* context,
                                             std::function<void(std::vector<std::string>)> done, Clock* clock) {
    shared().worker().post([session, limit, context, done = std::move(done), clock] {
        auto words = computeBlocking(session, limit, clock);
        postTo(context, [done, words = std::move(words)] { done(words); });
    });
}

std::vector<std::string> ProjectHotwordProvider::computeBlocking(const ProjectHotwordSession& session, long limit,
                                                                 Clock* clock) {
    if (limit < 1) return {};
    const std::string& D = session.cwd;
    if (D.empty() || !pathExists(D)) return titleWords(session, limit);
    const std::string P = lastComponent(D);
    const std::string key = cacheKey(D);
    const MonoTime T = clockOr(clock).monotonic();
    if (auto hit = cached(key, T, limit)) return *hit;

    const WalkResult walk = filesystemFallbackWords(D);
    const auto identifiers = sourceIdentifiers(walk.candidates);
    const auto deps = dependencyWords(D);

    std::vector<std::string> all = clean({P});
    std::vector<std::string> fileAndFolder = walk.fileWords;
    fileAndFolder.insert(fileAndFolder.end(), walk.folderWords.begin(), walk.folderWords.end());
    for (const auto& w : firstN(clean(fileAndFolder), 20)) all.push_back(w);
    for (const auto& w : firstN(clean(identifiers), 20)) all.push_back(w);
    for (const auto& w : firstN(clean(deps), 9)) all.push_back(w);
    std::vector<std::string> result = firstN(clean(all), static_cast<std::size_t>(limit));

    auto& sh = shared();
    std::lock_guard guard(sh.lock);
    sh.cache = CacheEntry{key, T, result};
    return result;
}

void ProjectHotwordProvider::resetCacheForTesting() {
    auto& sh = shared();
    std::lock_guard guard(sh.lock);
    sh.cache.reset();
}

void ProjectHotwordProvider::drainWorkerForTesting() { shared().worker().drain(); }

ProjectHotwordProvider::WalkResult ProjectHotwordProvider::filesystemFallbackWords(
    const std::filesystem::path& workingDirectory, const WalkLimits& limits) {
    WalkResult out;
    std::string root = workingDirectory.string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return out;

    struct Recorded {
        std::string fullPath;
        std::string name;
    };
    std::vector<Recorded> recorded;
    const MonoTime deadline = Clock::instance().monotonic() + limits.timeBudget;
    bool stop = false;

    // Depth first: a folder's contents come right after it, before its next sibling.
    std::function<void(int, const std::string&, const std::string&, std::size_t)> walkDir =
        [&](int dirfd, const std::string& dirPath, const std::string& relPrefix, std::size_t depth) {
            DIR* dir = ::fdopendir(dirfd);
            if (!dir) {
                ::close(dirfd);
                return;
            }
            while (!stop) {
                errno = 0;
                const dirent* entry = ::readdir(dir);
                if (!entry) break;
                const std::string name = entry->d_name;
                if (name.empty() || name[0] == '.') continue;  // hidden, "." and ".."
                if (++out.visited > limits.maxVisited || Clock::instance().monotonic() > deadline) {
                    out.stoppedEarly = true;
                    stop = true;
                    break;
                }
                if (kWalkSkipped.count(name)) continue;
                const std::string lname = rb_text::lower(name);
                if (std::any_of(kBundleSuffixes.begin(), kBundleSuffixes.end(),
                                [&](const std::string& s) { return endsWith(lname, s); }))
                    continue;
                const std::string rel = relPrefix.empty() ? name : relPrefix + "/" + name;
                const std::size_t entryDepth = depth + 1;
                if (entryDepth > limits.maxDepth) continue;
                struct stat st {};
                const bool statted = ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
                const bool isDir = statted && S_ISDIR(st.st_mode);
                const std::string full = dirPath + "/" + name;
                if (recorded.size() < limits.maxRecorded && (isDir || !shouldSkipFile(name))) {
                    recorded.push_back({full, name});
                    if (recorded.size() == limits.maxRecorded) {
                        stop = true;
                        break;
                    }
                }
                if (isDir) {
                    const int child = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (child >= 0) walkDir(child, full, rel, entryDepth);
                    continue;
                }
                const std::uint64_t size = statted ? static_cast<std::uint64_t>(st.st_size) : 0;
                if (statted && S_ISREG(st.st_mode) && isSourceFile(name) && size <= kMaxSourceBytes &&
                    !shouldSkipSourcePath(rel)) {
                    SourceFileCandidate c;
                    c.url = full;
                    c.relativePath = rel;
                    c.size = size;
                    c.modifiedAt = Clk::time_point(std::chrono::duration_cast<Clk::duration>(
                        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
                    c.depth = entryDepth;
                    out.candidates.push_back(std::move(c));
                }
            }
            ::closedir(dir);
        };
    walkDir(rootFd, root, "", 0);

    std::vector<Recorded> items = recorded;
    for (const auto& c : out.candidates) items.push_back({c.url.string(), c.url.filename().string()});
    std::set<std::string> seen;
    std::vector<Recorded> unique;
    for (auto& it : items)
        if (seen.insert(it.fullPath).second) unique.push_back(std::move(it));
    std::sort(unique.begin(), unique.end(),
              [](const Recorded& a, const Recorded& b) { return a.fullPath < b.fullPath; });
    for (const auto& it : unique) {
        if (shouldSkipFile(it.name)) continue;
        struct stat st {};
        const bool isDir = ::lstat(it.fullPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (isDir) {
            out.folderWords.push_back(it.name);
            for (auto& part : splitIdentifier(it.name)) out.folderWords.push_back(std::move(part));
        } else {
            out.fileWords.push_back(fileStem(it.name));
        }
    }
    return out;
}

std::vector<std::string> ProjectHotwordProvider::sourceIdentifiers(const std::vector<SourceFileCandidate>& input) {
    std::vector<SourceFileCandidate> sorted = input;
    std::stable_sort(sorted.begin(), sorted.end(), [](const SourceFileCandidate& a, const SourceFileCandidate& b) {
        const auto ta = a.modifiedAt.value_or(Clk::time_point::min());
        const auto tb = b.modifiedAt.value_or(Clk::time_point::min());
        if (ta != tb) return ta > tb;
        if (a.size != b.size) return a.size < b.size;
        return a.depth < b.depth;
    });
    if (sorted.size() > kMaxSourceFiles) sorted.resize(kMaxSourceFiles);
    std::size_t budget = kTotalBudget;
    struct Forms {
        std::size_t index;
        std::map<std::string, std::size_t> counts;
    };
    std::unordered_map<std::string, Forms> byKey;
    std::size_t nextIndex = 0;
    for (const auto& c : sorted) {
        if (budget == 0 || c.size == 0) continue;
        const int fd = openRegular(AT_FDCWD, c.url.c_str());
        if (fd < 0) continue;
        const std::size_t want = std::min<std::size_t>({budget, static_cast<std::size_t>(c.size), kHeadBytes});
        auto bytes = readHead(fd, want);
        ::close(fd);
        if (!bytes || bytes->empty()) continue;
        budget -= bytes->size();
        for (const auto& id : extractIdentifiers(utf8::sanitize(*bytes))) {
            const std::string k = rb_text::lower(id);
            auto [it, fresh] = byKey.try_emplace(k, Forms{nextIndex, {}});
            if (fresh) ++nextIndex;
            it->second.counts[id] += 1;
        }
    }
    std::vector<std::pair<std::size_t, std::string>> chosen;
    for (const auto& [k, forms] : byKey) {
        const std::string* best = nullptr;
        std::size_t bestCount = 0;
        bool bestUpper = false;
        for (const auto& [form, count] : forms.counts) {  // map order: code-point order for ties
            const bool upper = std::any_of(form.begin(), form.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
            if (!best || count > bestCount || (count == bestCount && upper && !bestUpper)) {
                best = &form;
                bestCount = count;
                bestUpper = upper;
            }
        }
        chosen.emplace_back(forms.index, *best);
    }
    std::sort(chosen.begin(), chosen.end());
    std::vector<std::string> out;
    for (auto& [i, form] : chosen) out.push_back(std::move(form));
    return out;
}

std::vector<std::string> ProjectHotwordProvider::extractIdentifiers(std::string_view textIn) {
    static std::once_flag once;
    static icu::RegexPattern* pattern = nullptr;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError pe;
        pattern = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("\\b[A-Za-z_][A-Za-z0-9_]{2,63}\\b"), 0,
                                             pe, status);
        if (U_FAILURE(status)) {
            delete pattern;
            pattern = nullptr;
        }
    });
    std::vector<std::string> out;
    if (!pattern) return out;
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(textIn.data(), static_cast<int32_t>(textIn.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(u, status));
    if (U_FAILURE(status)) return out;
    while (m->find(status) && U_SUCCESS(status)) {
        std::string id;
        m->group(status).toUTF8String(id);
        if (!shouldSkipSourceIdentifier(id)) out.push_back(std::move(id));
    }
    return out;
}

bool ProjectHotwordProvider::shouldSkipSourceIdentifier(std::string_view id) {
    const std::string lowered = rb_text::lower(id);
    if (kIdentifierStopWords.count(lowered)) return true;
    const auto g = rb_text::graphemes(id);
    if (g.size() < 3 || g.size() > 64) return true;
    if (std::none_of(g.begin(), g.end(), [](const std::string& c) { return rb_text::isLetter(c); })) return true;
    const bool allLowerOrUnderscore = std::all_of(g.begin(), g.end(), [](const std::string& c) {
        return c == "_" || (rb_text::isLetter(c) && rb_text::isLowercaseLetter(c));
    });
    return allLowerOrUnderscore && g.size() < 5;
}

std::vector<std::string> ProjectHotwordProvider::packageJSONWords(std::string_view contents) {
    std::vector<std::string> out;
    const json::DecodeResult parsed = json::decodeObject(contents);
    if (!parsed.value) return out;
    const json::Json& root = *parsed.value;
    for (const char* key : {"dependencies", "devDependencies", "peerDependencies"}) {
        auto it = root.find(key);
        if (it == root.end() || !it->is_object()) continue;
        for (const auto& item : it->items()) out.push_back(item.key());
    }
    return out;
}

std::vector<std::string> ProjectHotwordProvider::cargoTomlWords(std::string_view contents) {
    std::vector<std::string> out;
    if (!utf8::isValid(contents)) return out;
    bool inDependencies = false;
    for (const auto& raw : manifestLines(contents)) {
        const std::string line = rb_text::trimWhiteSpaceProperty(stripComment(raw));
        if (!line.empty() && line[0] == '[') {
            inDependencies = line == "[dependencies]";
            continue;
        }
        if (!inDependencies) continue;
        if (auto piece = firstPiece(line)) out.push_back(*piece);
    }
    return out;
}

std::vector<std::string> ProjectHotwordProvider::simpleDependencyFileWords(std::string_view contents) {
    std::vector<std::string> out;
    if (!utf8::isValid(contents)) return out;
    for (const auto& raw : manifestLines(contents))
        if (auto piece = firstPiece(stripComment(raw))) out.push_back(*piece);
    return out;
}

std::vector<std::string> ProjectHotwordProvider::dependencyWords(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    if (auto c = readManifest(dir / "package.json")) {
        auto w = packageJSONWords(*c);
        out.insert(out.end(), w.begin(), w.end());
    }
    if (auto c = readManifest(dir / "Cargo.toml")) {
        auto w = cargoTomlWords(*c);
        out.insert(out.end(), w.begin(), w.end());
    }
    if (auto c = readManifest(dir / "requirements.txt")) {
        auto w = simpleDependencyFileWords(*c);
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

std::vector<std::string> ProjectHotwordProvider::clean(const std::vector<std::string>& words) {
    static const std::set<std::string> stop = [] {
        std::set<std::string> s;
        for (const auto& w : kWordStopList) s.insert(rb_text::lower(w));
        return s;
    }();
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& w : words) {
        const std::string t = rb_text::trimWhiteSpaceProperty(w);
        const auto g = rb_text::graphemes(t);
        if (g.size() < 2 || g.size() > 64) continue;
        const std::string lowered = rb_text::lower(t);
        if (stop.count(lowered)) continue;
        const bool anyAscii = std::any_of(g.begin(), g.end(), [](const std::string& c) { return rb_text::isASCII(c); });
        if (!anyAscii && g.size() > 16) continue;
        if (std::all_of(g.begin(), g.end(), [](const std::string& c) { return rb_text::isNumber(c); })) continue;
        if (std::none_of(g.begin(), g.end(), [](const std::string& c) { return rb_text::isLetter(c); })) continue;
        if (!seen.insert(lowered).second) continue;
        out.push_back(t);
    }
    return out;
}

bool ProjectHotwordProvider::shouldSkipFile(std::string_view name) {
    const std::string l = rb_text::lower(name);
    return std::any_of(kSkippedFileSuffixes.begin(), kSkippedFileSuffixes.end(),
                       [&](const std::string& s) { return endsWith(l, s); });
}

bool ProjectHotwordProvider::isSourceFile(std::string_view name) {
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string_view::npos ? std::string() : rb_text::lower(name.substr(dot + 1));
    return kSourceExtensions.count("." + ext) > 0;
}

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
    if (dot != std::string::npos && dot > 0) s.resize(dot);
    if (endsWith(rb_text::lower(s), ".generated")) s.resize(s.size() - 10);
    return s;
}

}  // namespace kh
