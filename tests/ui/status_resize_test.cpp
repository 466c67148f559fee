// The status tab while its cards change and the window's width changes: the main window widens
// to 620 for the settings page and narrows again when the status page comes back, and the cards
// change whenever an agent writes its transcript or sends its next event. A table of card
// histories × width sequences: each case runs in its own process (one ctest entry each) under a
// watchdog, so a crash or a freeze fails that case; after every step each card still holds its
// lines, one under the other, inside the card.

#include <gtest/gtest.h>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "base/settings.h"
#include "ui/status/status_tab_model.h"
#include "ui/status/usage_card_presentation.h"
#include "ui/status_fixture.h"
#include "ui/usage/usage_overview_model.h"
#include "ui/view_render.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
using test::request;
using test::session;

// Ends the process when a case is still running after `limit`: a frozen event loop never comes
// back to fail by itself.
class Watchdog {
public:
    Watchdog(std::string what, std::chrono::seconds limit)
        : thread_([this, what = std::move(what), limit] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "%s: still running after %lld s, the view is frozen\n", what.c_str(),
                               static_cast<long long>(limit.count()));
                  std::fflush(stderr);
                  std::_Exit(3);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

QQuickItem* descendant(QQuickItem* item, const QString& objectName) {
    if (!item) return nullptr;
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == objectName) return child;
        if (QQuickItem* found = descendant(child, objectName)) return found;
    }
    return nullptr;
}

void collect(QQuickItem* item, const QString& prefix, std::vector<QQuickItem*>& out) {
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName().startsWith(prefix)) out.push_back(child);
        collect(child, prefix, out);
    }
}

QRectF sceneBox(const QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// What is wrong with a shown card: a line outside the card, or two lines drawn over each other.
std::vector<std::string> cardFaults(QQuickItem* card) {
    std::vector<std::string> faults;
    const std::string name = card->objectName().toStdString();
    const QRectF box = sceneBox(card);
    std::vector<std::pair<std::string, QRectF>> lines;
    for (const char* line : {"titleRow", "infoLine", "metaLine", "approval"}) {
        QQuickItem* item = descendant(card, QString::fromLatin1(line));
        if (!item) {
            faults.push_back(name + ": no " + line);
            continue;
        }
        if (!item->isVisible()) continue;
        const QRectF at = sceneBox(item);
        if (at.top() < box.top() - 0.5 || at.bottom() > box.bottom() + 0.5)
            faults.push_back(name + ": " + line + " reaches outside the card (" + std::to_string(at.top()) +
                             ".." + std::to_string(at.bottom()) + " in " + std::to_string(box.top()) + ".." +
                             std::to_string(box.bottom()) + ")");
        for (const auto& [other, otherAt] : lines)
            if (at.intersected(otherAt).height() > 0.5)
                faults.push_back(name + ": " + line + " over " + other);
        lines.emplace_back(line, at);
    }
    return faults;
}

struct Case {
    test::StatusWorld world;
    FakeClock clock;
};

// One change of the sessions the tab shows.
using Step = std::function<void(test::StatusWorld&, FakeClock&)>;

struct History {
    const char* name;
    std::vector<Step> steps;
    // Opened before the steps, by a click on the card's button: "details" or "tasksBadge".
    const char* openPopover = nullptr;
    // Each change comes while the settings page is shown.
    bool whileHidden = false;
    // Each change comes while the window is closed to the tray; it comes back on the settings
    // page.
    bool windowClosed = false;
};

HookSession& first(test::StatusWorld& w) {
    return w.providers[0].active[0];
}

// A Claude Code session with a transcript, as the tab shows it after the first turn.
void start(test::StatusWorld& w, FakeClock& clock) {
    w.providers.resize(2);
    w.providers[1].name = "Codex";
    HookSession s = session("c0ffee00-live", clock.now(), SessionPhase::processing());
    s.cwd = "/home/ann/src/kestrelia-web";
    s.pid = 4100;
    s.transcriptSnapshot = TranscriptSnapshot{};
    s.transcriptSnapshot->model = "claude-opus-4-1-20250805";
    s.transcriptSnapshot->gitBranch = "feature/login";
    s.transcriptSnapshot->firstTimestamp = clock.now() - 60s;
    s.transcriptSnapshot->lastTimestamp = clock.now();
    s.transcriptSnapshot->turnCount = 1;
    s.transcriptSnapshot->totalInputTokens = 1200;
    s.lastTool = "Read";
    HookSession other = session("0ther-idle", clock.now() - 5min, SessionPhase::idle());
    w.providers[0].active = {s, other};
    w.wrappedPids = {4100};
}

// The transcript grows a turn: new detail rows (turns, cost, cache, tokens), a longer run time.
void growTurn(test::StatusWorld& w, FakeClock& clock) {
    clock.advance(7s);
    auto& snap = *first(w).transcriptSnapshot;
    ++snap.turnCount;
    snap.lastTimestamp = clock.now();
    snap.totalInputTokens = snap.totalInputTokens.value_or(0) + 5300;
    snap.totalOutputTokens = snap.totalOutputTokens.value_or(0) + 800;
    snap.totalCacheCreationTokens = 2000;
    snap.totalCacheReadTokens = 50'000 * snap.turnCount;
    snap.totalCostUSD = 0.21 * snap.turnCount;
    first(w).lastActivity = clock.now();
}

void phase(test::StatusWorld& w, FakeClock& clock, SessionPhase next, std::string tool = {}) {
    clock.advance(2s);
    first(w).phase = std::move(next);
    if (!tool.empty()) first(w).lastTool = tool;
    first(w).lastActivity = clock.now();
}

std::vector<History> histories() {
    const Step turn = growTurn;
    std::vector<History> list = {
        {"TranscriptGrowsTurns", {turn, turn, turn}},
        {"NextEventsOfTheSameSession",
         {[](auto& w, auto& c) { phase(w, c, SessionPhase::processing(), "Bash"); },
          [](auto& w, auto& c) { phase(w, c, SessionPhase::waitingForApproval(request("u1", "Bash"))); },
          turn, [](auto& w, auto& c) { phase(w, c, SessionPhase::processing(), "Edit"); },
          [](auto& w, auto& c) {
              phase(w, c, SessionPhase::waitingForApproval(request("u2", "mcp__github__create_issue")));
          },
          [](auto& w, auto& c) { phase(w, c, SessionPhase::waitingForInput()); }}},
        {"BackgroundTasksComeAndGo",
         {[](auto& w, auto&) {
              first(w).backgroundTasks = {{"j1", "npm run dev", "running"}};
          },
          [](auto& w, auto&) {
              first(w).backgroundTasks = {{"j1", "npm run dev", "running"},
                                          {"j2", std::nullopt, std::nullopt}};
          },
          turn, [](auto& w, auto&) { first(w).backgroundTasks.clear(); }}},
        {"SessionsComeAndGo",
         {[](auto& w, auto& c) {
              w.providers[1].active.push_back(
                  session("codex-cli:t-1", c.now(),
                          SessionPhase::waitingForApproval(request("u7", "exec_command", "rm -rf build"))));
              w.codexKeys = {{"u7", "key-7"}};
          },
          turn, [](auto& w, auto&) { w.providers[0].active.pop_back(); },
          [](auto& w, auto&) { w.providers[1].active.clear(); },
          [](auto& w, auto& c) { w.providers[0].active.push_back(session("back-again", c.now())); }}},
        {"ACodexRequestArrives",
         {[](auto& w, auto& c) {
              w.providers[1].active = {session("codex-cli:t-2", c.now(), SessionPhase::processing())};
          },
          [](auto& w, auto& c) {
              // As Codex asks: the command, its folder and its reason, one line each.
              PermissionContext ask =
                  request("u8", "exec_command",
                          "cargo test --workspace --all-features -- --nocapture --test-threads=1 2>&1 | tee "
                          "/tmp/test-output-of-the-whole-workspace.log");
              ask.toolInput->emplace("cwd", std::string("/home/ann/src/kestrelia-web"));
              ask.toolInput->emplace("justification", std::string("Run the whole test suite once"));
              w.providers[1].active[0].phase = SessionPhase::waitingForApproval(ask);
              w.providers[1].active[0].lastActivity = c.now();
          },
          [](auto& w, auto&) {
              w.codexKeys = {{"u8", "key-8"}};
          },
          [](auto& w, auto& c) {
              w.providers[1].active[0].phase = SessionPhase::processing();
              w.providers[1].active[0].lastTool = "exec_command";
              w.providers[1].active[0].lastActivity = c.now();
          }}},
        {"ACodexRequestIsHandedBack",
         {[](auto& w, auto& c) {
              w.providers[1].active = {
                  session("codex-desktop:thread-9", c.now(), SessionPhase::processing())};
          },
          // The request, the transcript's first facts and the tool come at once: the info line and
          // the box appear together.
          [](auto& w, auto& c) {
              w.providers[1].active[0].transcriptSnapshot = TranscriptSnapshot{};
              w.providers[1].active[0].transcriptSnapshot->model = "gpt-5-codex";
              w.providers[1].active[0].lastTool = "exec_command";
              w.providers[1].active[0].phase = SessionPhase::waitingForApproval(
                  request("u9", "exec_command", "npm publish --access public"));
              w.codexKeys = {{"u9", "key-9"}};
              w.providers[1].active[0].lastActivity = c.now();
          },
          // Held for 10 s without a device, then handed to the agent's own prompt.
          [](auto& w, auto&) { w.codexKeys.clear(); },
          [](auto& w, auto& c) {
              w.providers[1].active[0].phase = SessionPhase::processing();
              w.providers[1].active[0].lastActivity = c.now();
          }}},
        // The older session asks: its card moves to the front as its box appears.
        {"TheSecondCardAsksAndMovesFirst",
         {[](auto& w, auto& c) {
              c.advance(3s);
              auto& other = w.providers[0].active[1];
              other.phase = SessionPhase::waitingForApproval(request("u5", "Bash", "make -j8 install"));
              other.lastActivity = c.now() - 1min;
          },
          [](auto& w, auto& c) {
              c.advance(3s);
              auto& other = w.providers[0].active[1];
              other.phase = SessionPhase::idle();
          },
          [](auto& w, auto& c) {
              c.advance(3s);
              w.providers[1].active = {session("codex-desktop:t-3", c.now() - 10min)};
          },
          [](auto& w, auto& c) {
              c.advance(3s);
              w.providers[1].active[0].phase =
                  SessionPhase::waitingForApproval(request("u6", "exec_command", "git clean -fdx"));
              w.codexKeys = {{"u6", "key-6"}};
          }}},
        {"DetailsOpenWhileTheTranscriptGrows", {turn, turn, turn}, "details"},
        {"TasksOpenWhileTheTasksChange",
         {[](auto& w, auto&) {
              first(w).backgroundTasks = {{"j1", "npm run dev", "running"}, {"j2", "pytest", "completed"}};
          },
          [](auto& w, auto&) {
              first(w).backgroundTasks = {{"j2", "pytest", "completed"}};
          }},
         "tasksBadge"},
    };
    // The same changes while the settings page is shown.
    for (std::size_t i = 0; i < 4; ++i) {
        History hidden = list[i];
        hidden.whileHidden = true;
        hidden.name = hidden.name == std::string("TranscriptGrowsTurns")         ? "TranscriptGrowsOffPage"
                      : hidden.name == std::string("NextEventsOfTheSameSession") ? "NextEventsOffPage"
                      : hidden.name == std::string("BackgroundTasksComeAndGo")   ? "BackgroundTasksOffPage"
                                                                                 : "SessionsComeAndGoOffPage";
        list.push_back(hidden);
    }
    list.push_back(list[4]);
    list.back().whileHidden = true;
    list.back().name = "ACodexRequestArrivesOffPage";
    list.push_back(list[5]);
    list.back().whileHidden = true;
    list.back().name = "ACodexRequestIsHandedBackOffPage";
    for (const auto& [at, name] :
         {std::pair{1, "NextEventsInTheTray"}, std::pair{2, "BackgroundTasksInTheTray"},
          std::pair{3, "SessionsComeAndGoInTheTray"}}) {
        list.push_back(list[std::size_t(at)]);
        list.back().windowClosed = true;
        list.back().name = name;
    }
    return list;
}

// The window's width on the status page, on the settings page, and on the status page again.
struct Widths {
    const char* name;
    int status, settings, back;
};
const Widths kWidths[] = {
    {"Narrow", 370, 620, 370},
    {"Wide", 800, 620, 800},
    {"NarrowToWide", 370, 1280, 700},
};

class StatusResizeTest : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    StatusResizeTest() { SettingsStore::setStandard(&store); }
    ~StatusResizeTest() override { SettingsStore::setStandard(nullptr); }
    SettingsStore store{std::filesystem::path{}};
};

void settle() {
    for (int i = 0; i < 3; ++i)
        QTest::qWait(15);
}

TEST_P(StatusResizeTest, CardsChangeWhileTheWindowWidthChanges) {
    const History history = histories()[std::size_t(std::get<0>(GetParam()))];
    const Widths widths = kWidths[std::get<1>(GetParam())];
    const Watchdog watchdog(std::string(history.name) + " at " + widths.name, 90s);
    store.set("appLanguageOverride", std::string("zh-Hans"));
    Case c;
    start(c.world, c.clock);
    StatusTabModel model(c.world.sources(c.clock));
    UsageOverviewModel usage(
        [&model] {
            std::vector<AIProviderCardPresentation> cards;
            const std::optional<LocalAIUsageSnapshot> none;
            for (const auto& provider : model.providers())
                cards.push_back(UsageCardPresentation::providerCardPresentation(
                    *provider, {&none, LocalAIUsageManager::State::Kind::available}, {}));
            return cards;
        },
        nullptr, c.clock);
    model.setUsageSection(&usage);

    // The page as the main window holds it: one page of a stack, hidden while another is shown.
    const QString host =
        QUrl::fromLocalFile(QStringLiteral(KH_SOURCE_DIR "/tests/ui/status_first_show.qml")).toString();
    test::ViewRenderer view;
    ASSERT_TRUE(view.load(host, {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}},
                          QSize(widths.status, 700)));
    QQuickItem* stack = view.find(QStringLiteral("statusPage"))->parentItem();
    stack->setProperty("shown", !history.whileHidden);
    view.shoot({});

    if (history.openPopover) {
        if (std::string(history.openPopover) == "tasksBadge") {
            // The badge shows only with tasks: the first step gives them.
            history.steps.front()(c.world, c.clock);
            model.refresh();
            view.shoot({});
        }
        QQuickItem* button = descendant(view.find(QStringLiteral("card:c0ffee00-live")),
                                        QString::fromLatin1(history.openPopover));
        ASSERT_NE(button, nullptr);
        const QPointF at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(view.window(), Qt::LeftButton, {}, at.toPoint());
        settle();
    }

    const auto check = [&](int step, const char* when) {
        std::vector<QQuickItem*> cards;
        collect(view.find(QStringLiteral("statusPage")), QStringLiteral("card:"), cards);
        EXPECT_FALSE(cards.empty());
        for (QQuickItem* card : cards)
            for (const std::string& fault : cardFaults(card))
                ADD_FAILURE() << "step " << step << " " << when << ": " << fault;
    };
    const auto toSettings = [&] {
        stack->setProperty("shown", false);
        view.resize(QSize(widths.settings, 700));
        settle();
    };
    const auto backToStatus = [&] {
        stack->setProperty("shown", true);
        view.resize(QSize(widths.back, 700));
        settle();
        view.resize(QSize(widths.status, 700));
        view.shoot({});
    };
    int step = 0;
    for (const Step& change : history.steps) {
        ++step;
        if (history.whileHidden) toSettings();
        if (history.windowClosed) view.window()->hide();
        change(c.world, c.clock);
        model.refresh();
        usage.reload();
        settle();
        if (history.windowClosed) {
            stack->setProperty("shown", false);
            view.window()->show();
            view.resize(QSize(widths.settings, 700));
            settle();
            backToStatus();
            check(step, "on coming back");
        } else if (history.whileHidden) {
            backToStatus();
            check(step, "on coming back");
        } else {
            view.shoot({});
            check(step, "as it changed");
        }
        toSettings();
        backToStatus();
        check(step, "after the settings page");
    }
}

INSTANTIATE_TEST_SUITE_P(HistoriesAndWidths, StatusResizeTest,
                         ::testing::Combine(::testing::Range(0, int(histories().size())),
                                            ::testing::Range(0, int(std::size(kWidths)))),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(histories()[std::size_t(std::get<0>(info.param))].name) +
                                    "_" + kWidths[std::get<1>(info.param)].name;
                         });

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::viewRenderMain(argc, argv);
}
