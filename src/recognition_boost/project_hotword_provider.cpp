/*
 * Answers requests for a project's hotwords from a cache, and fills that cache by walking the
 * project directory. A call off the main thread computes in place; a call on it returns at once
 * with cached, expired or makeshift words and leaves the walk to the worker queue. Both ways meet
 * in computeBlocking, which joins names, source identifiers and dependencies under fixed quotas
 * and stores the result. The cleaning step is applied to each group and again to the joined list,
 * so filtering and removal of repeats follow one set of rules.
 */
#include "recognition_boost/project_hotword_provider.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <set>
#include <system_error>

#include "agents/hooks/hook_session.h"
#include "base/clock.h"
#include "base/serial_queue.h"
#include "recognition_boost/project_hotword_cache.h"
#include "recognition_boost/text_units.h"

namespace kh {

namespace {

// Compared as whole words after both sides are lowered, so "README" also stops "readme", while
// "test-runner" passes.
const std::vector<std::string> kWordStopList = {
    ".git",      ".build",      ".swiftpm",     "node_modules", "Pods",      "DerivedData", "src",
    "lib",       "test",        "tests",        "main",         "index",     "app",         "utils",
    "common",    "README",      "swift",        "json",         "md",        "py",          "txt",
    "yml",       "yaml",        "package",      "packages",     "project",   "projects",    "requirements",
    "xcodeproj", "xcworkspace", "xcshareddata", "swiftpm",      "generated", "sources",     "resources",
    "fixtures",  "thirdparty",  "third-party",  "tools"};

// Without an application object no thread counts as the main one, and hotwords() then computes on
// the calling thread.
bool onMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

std::vector<std::string> firstN(std::vector<std::string> v, std::size_t n) {
    if (v.size() > n) v.resize(n);
    return v;
}

// The error_code form turns a failed lookup, such as a denied one, into false instead of an
// exception.
bool pathExists(const std::string& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

// Takes the first title that is set: custom title, then name, then the last part of the directory
// path. The limit must be at least 1, because a negative one would become a huge size in the cast;
// both callers check this first.
std::vector<std::string> titleWords(const ProjectHotwordSession& s, long limit) {
    std::string title;
    if (s.customTitle)
        title = *s.customTitle;
    else if (s.name)
        title = *s.name;
    else
        title = lastPathComponent(s.cwd);
    return firstN(ProjectHotwordProvider::clean({title}), static_cast<std::size_t>(limit));
}

Clock& clockOr(Clock* c) {
    return c ? *c : Clock::instance();
}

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
    // Without an existing directory there is nothing to walk or cache, so the session's title has
    // to do.
    if (session.cwd.empty() || !pathExists(session.cwd)) return titleWords(session, limit);
    if (!onMainThread()) return computeBlocking(session, limit, clock);
    const std::string key = project_hotwords::cacheKey(session.cwd);
    if (auto hit =
            project_hotwords::cachedWords(key, clockOr(clock).monotonic(), static_cast<std::size_t>(limit)))
        return *hit;
    // Never walk a project on the main thread: compute on the worker for the next call and
    // answer now with the words this project had last (expired), else with its own name.
    auto last = project_hotwords::lastWords(key, static_cast<std::size_t>(limit));
    // Only the call that marks the key posts a job, so repeated calls during a walk don't queue
    // more of them. The mark is taken off after the computation, and the key can then be computed
    // again.
    if (project_hotwords::beginComputing(key)) {
        // The session and key are copied into the job, but the clock is a bare pointer: a clock
        // passed in must live until the job has run.
        project_hotwords::worker().post([session, limit, clock, key] {
            computeBlocking(session, limit, clock);
            project_hotwords::endComputing(key);
        });
    }
    if (last) return *last;
    return firstN(clean({lastPathComponent(session.cwd)}), static_cast<std::size_t>(limit));
}

// Goes through the worker on whatever thread it is called, and even when the words are cached;
// computeBlocking then returns them without a walk. A null context means done is never called.
void ProjectHotwordProvider::requestHotwords(const ProjectHotwordSession& session, long limit,
                                             QObject* context,
                                             std::function<void(std::vector<std::string>)> done,
                                             Clock* clock) {
    // The walk can outlast `context` (the application quitting, a test ending): the answer goes to
    // the main thread, which alone reads the guard, and is dropped once the context is gone.
    QPointer<QObject> guard(context);
    project_hotwords::worker().post([session, limit, guard, done = std::move(done), clock] {
        auto words = computeBlocking(session, limit, clock);
        postToMain([guard, done, words = std::move(words)] {
            if (guard) done(words);
        });
    });
}

std::vector<std::string> ProjectHotwordProvider::computeBlocking(const ProjectHotwordSession& session,
                                                                 long limit, Clock* clock) {
    if (limit < 1) return {};
    const std::string& dir = session.cwd;
    if (dir.empty() || !pathExists(dir)) return titleWords(session, limit);
    const std::string key = project_hotwords::cacheKey(dir);
    // Read before the walk and stored as the entry's creation time, so the time spent walking
    // counts towards the entry's age.
    const MonoTime now = clockOr(clock).monotonic();
    // Checked here as well as in hotwords(), because an earlier job on the queue may have filled
    // the slot while this one waited.
    if (auto hit = project_hotwords::cachedWords(key, now, static_cast<std::size_t>(limit))) return *hit;

    const WalkResult walk = filesystemFallbackWords(dir);
    const auto identifiers = sourceIdentifiers(walk.candidates);
    const auto deps = dependencyWords(dir);

    // The order of the groups is their priority: name, up to 20 file and folder words, up to 20
    // identifiers, up to 9 dependencies, 50 at most. With a limit of 30 and full groups, the name
    // and 20 file words leave room for 9 identifiers and no dependencies.
    std::vector<std::string> all = clean({lastPathComponent(dir)});
    std::vector<std::string> fileAndFolder = walk.fileWords;
    fileAndFolder.insert(fileAndFolder.end(), walk.folderWords.begin(), walk.folderWords.end());
    // Cleaning comes before the cut, so rejected words take no slot. Folder words get only what
    // file words leave of the 20.
    for (const auto& w : firstN(clean(fileAndFolder), 20))
        all.push_back(w);
    for (const auto& w : firstN(clean(identifiers), 20))
        all.push_back(w);
    for (const auto& w : firstN(clean(deps), 9))
        all.push_back(w);
    // The second cleaning removes repeats between groups; the word from the earlier group stays.
    std::vector<std::string> result = firstN(clean(all), static_cast<std::size_t>(limit));
    project_hotwords::storeWords(key, now, result);
    return result;
}

void ProjectHotwordProvider::resetCacheForTesting() {
    project_hotwords::resetCache();
}

void ProjectHotwordProvider::drainWorkerForTesting() {
    project_hotwords::worker().drain();
}

// Trims each word, filters it and keeps the first spelling of those that differ only in case, in
// input order. For example " Foo ", "foo", "x", "2024" and "src" leave just "Foo": a repeat, a
// single character, a number and a stop word fall out.
std::vector<std::string> ProjectHotwordProvider::clean(const std::vector<std::string>& words) {
    static const std::set<std::string> stop = [] {
        std::set<std::string> s;
        for (const auto& w : kWordStopList)
            s.insert(rb_text::lower(w));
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
        const bool anyAscii =
            std::any_of(g.begin(), g.end(), [](const std::string& c) { return rb_text::isASCII(c); });
        // A word without a single ASCII character has a tighter cap, 16 characters instead of 64.
        if (!anyAscii && g.size() > 16) continue;
        if (std::all_of(g.begin(), g.end(), [](const std::string& c) { return rb_text::isNumber(c); }))
            continue;
        // Something must be a letter: "v2" stays, "1.2" and "--" go.
        if (std::none_of(g.begin(), g.end(), [](const std::string& c) { return rb_text::isLetter(c); }))
            continue;
        // Comes last, so that only accepted words are entered as seen.
        if (!seen.insert(lowered).second) continue;
        out.push_back(t);
    }
    return out;
}

}  // namespace kh
