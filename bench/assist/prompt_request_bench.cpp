// The pad's prompt screen: from a prompt request (0x34 with sub-code 4) to the ready frame of
// titles, with the work context read from a real git repository of 20,000 files (a few changed,
// one untracked) and no fast LLM. A cache miss runs the engine on a fresh controller; a cache hit
// is the second request within the cache's 120 seconds. Both collect the context (git) first: the
// cache is keyed by it.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "assist/prompt_context.h"
#include "assist/prompt_recommendation_controller.h"
#include "assist/prompt_template_store.h"
#include "base/process_runner.h"
#include "base/settings.h"
#include "common/bench_common.h"

namespace kh {
namespace {

using SteadyClock = std::chrono::steady_clock;
// The spread over folders in World takes each number modulo 50 and modulo 7, so this count gives
// 350 folders of 57 or 58 files.
constexpr int kFiles = 20000;

// Runs one git command inside `repo` and tells whether it succeeded. The identity is passed with
// -c, because a commit fails on a machine where git has no user name and email set.
bool git(const std::filesystem::path& repo, std::vector<std::string> args) {
    std::vector<std::string> argv = {
        "git", "-C", repo.string(), "-c", "user.name=bench", "-c", "user.email=bench@example.invalid"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions o;
    o.timeout = std::chrono::minutes(5);
    return runProcess(argv, o).ok();
}

// The fixture the benchmarks share. Members are destroyed in reverse order, so `store` goes before
// the `settings` it was built with, and `dir`, which deletes the files on disk, goes last.
struct World {
    QTemporaryDir dir;
    std::filesystem::path repo;
    SettingsStore settings{std::filesystem::path{}};
    std::unique_ptr<PromptTemplateStore> store;
    // Stays false unless init, add and commit all succeed. Each benchmark checks it first and
    // skips with an error, since timings over a half-made repository would mean nothing.
    bool ok = false;

    World() {
        repo = std::filesystem::path(dir.path().toStdString()) / "project";
        for (int i = 0; i < kFiles; ++i) {
            // 50 and 7 share no factor, so every pair of folders is used. File 123 goes to
            // src23/part4, as 123 % 50 = 23 and 123 % 7 = 4.
            const auto folder = repo / ("src" + std::to_string(i % 50)) / ("part" + std::to_string(i % 7));
            std::filesystem::create_directories(folder);
            std::ofstream(folder / ("file" + std::to_string(i) + ".cpp"))
                << "int f" << i << "() { return " << i << "; }\n";
        }
        // The chain stops at the first failure. The commit has to come before the writes below, so
        // that these stay uncommitted and git has something to report.
        ok = git(repo, {"init", "-q"}) && git(repo, {"add", "-A"}) &&
             git(repo, {"commit", "-q", "-m", "init"});
        for (int i = 0; i < 5; ++i)
            std::ofstream(
                repo / ("src" + std::to_string(i)) / "part0" / ("file" + std::to_string(i * 350) + ".cpp"),
                std::ios::app)
                << "// changed\n";
        std::ofstream(repo / "NOTES.md") << "untracked\n";
        settings.set(PromptRecommendationController::kEnabledKey, true);
        const auto builtIns = PromptTemplateStore::packagedBuiltInData();
        store = std::make_unique<PromptTemplateStore>(
            settings, std::filesystem::path(dir.path().toStdString()) / "templates.json", builtIns);
    }
};

// Built at the first call and kept until the program ends, so the slow repository setup is paid
// once, before the first timed request.
World& world() {
    static World w;
    return w;
}

// `fixedContext`: the context as git gave it once, without git on each request (the cache and
// engine alone).
std::unique_ptr<PromptRecommendationController> makeController(bool& ready, bool fixedContext = false) {
    World& w = world();
    PromptRecommendationDeps d;
    d.settings = &w.settings;
    d.store = w.store.get();
    // Only a frame with titles counts as ready; an empty one sets the flag back to false and the
    // wait goes on. The flag is captured by reference, so the caller declares it before the
    // controller and it outlives the controller.
    d.sendRecommendations = [&ready](std::uint8_t, std::vector<std::string> titles) {
        ready = !titles.empty();
    };
    const GitRunner run = makeGitRunner();
    const std::string cwd = w.repo.string();
    // A coroutine lambda reaches its captures through the lambda object, not through its own
    // frame. The stored provider must therefore stay alive until the task it returned has
    // finished.
    d.contextProvider = [run, cwd]() -> QCoro::Task<PromptRecommendationContext> {
        HookSession s;
        s.id = "bench-session";
        s.cwd = cwd;
        s.phase = SessionPhase::processing();
        PromptRecommendationContext c = co_await collectPromptContext(
            s, PromptForegroundApplication::make("code", "Visual Studio Code"), run);
        co_return c;
    };
    if (fixedContext) {
        // Held by shared pointer, so copies of the provider share one stored context instead of
        // each running git for its own.
        auto once = std::make_shared<std::optional<PromptRecommendationContext>>();
        // The capture copies the git provider before the assignment replaces it. Calling
        // d.contextProvider from inside would reach this wrapper again.
        d.contextProvider = [provider = d.contextProvider,
                             once]() -> QCoro::Task<PromptRecommendationContext> {
            // The first request pays for git; later ones get a copy of the stored result.
            if (!*once) {
                PromptRecommendationContext first = co_await provider();
                *once = first;
            }
            PromptRecommendationContext c = **once;
            co_return c;
        };
    }
    return std::make_unique<PromptRecommendationController>(std::move(d));
}

// One request to its ready frame, in seconds.
double requestToReady(PromptRecommendationController& c, bool& ready, std::uint8_t id) {
    // Must be cleared before the request: the previous one left it true, which would end the wait
    // at once, and clearing it afterwards would lose an answer given during the call.
    ready = false;
    const auto start = SteadyClock::now();
    c.request(id);
    // The context and the reply depend on this thread's event loop, so it has to be kept turning
    // here. Only a frame with titles ends the wait.
    while (!ready)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return bench::seconds(SteadyClock::now() - start);
}

// A new controller for each iteration means nothing is cached from the one before, so the same
// request id can be used again. Building the controller is not counted, because only the time
// returned by requestToReady is reported.
void BM_PromptRequestCacheMiss(benchmark::State& state) {
    if (!world().ok) {
        state.SkipWithError("the git repository could not be made");
        return;
    }
    for (auto _ : state) {
        bool ready = false;
        auto controller = makeController(ready);
        state.SetIterationTime(requestToReady(*controller, ready, 7));
    }
    state.counters["load"] = bench::loadAverage();
}
// Manual time makes the report use the value from SetIterationTime. Three repetitions of 20
// iterations give 60 timed requests, of which only the aggregates are printed.
BENCHMARK(BM_PromptRequestCacheMiss)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// One controller serves all iterations, so its cache survives between them. The request that fills
// it runs before the loop and is not in the figures.
void BM_PromptRequestCacheHit(benchmark::State& state) {
    if (!world().ok) {
        state.SkipWithError("the git repository could not be made");
        return;
    }
    bool ready = false;
    auto controller = makeController(ready);
    requestToReady(*controller, ready, 7);  // fills the cache
    // The 20 iterations use ids 8 to 27, all different from the filling request's 7 and far below
    // the wrap after 255.
    std::uint8_t id = 8;
    for (auto _ : state)
        state.SetIterationTime(requestToReady(*controller, ready, id++));
    state.counters["load"] = bench::loadAverage();
}
BENCHMARK(BM_PromptRequestCacheHit)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The cache path alone: the same context without running git again.
void BM_PromptRequestCacheHitWithoutGit(benchmark::State& state) {
    if (!world().ok) {
        state.SkipWithError("the git repository could not be made");
        return;
    }
    bool ready = false;
    auto controller = makeController(ready, true);
    // This untimed request does two jobs: it runs git once to store the fixed context, and it
    // fills the controller's cache. The loop then pays for neither.
    requestToReady(*controller, ready, 7);
    std::uint8_t id = 8;
    for (auto _ : state)
        state.SetIterationTime(requestToReady(*controller, ready, id++));
    state.counters["load"] = bench::loadAverage();
}
BENCHMARK(BM_PromptRequestCacheHitWithoutGit)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace kh
