// The ChatGPT conversation monitor over an in-memory accessible tree: the walk's cuts, the row
// rule, ids of equal titles, the Codex index exclusion, the published states, and opening a row
// by press, by the click fallback, or not at all.

#include "scenes/actions/chatgpt_conversation_monitor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <map>
#include <mutex>

#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/wait_until.h"

namespace kh {
namespace {

using Availability = ChatGPTConversationAvailability;

// Checks how the ChatGPT conversation monitor finds, publishes and opens sidebar rows, with an
// in-memory tree standing in for the accessible desktop. Tests build nodes with add() and row(),
// then either call the static scan and press functions directly or drive a monitor object through
// the fixture on a fake clock. Calls that act on the desktop are recorded in the tree, so a test
// can tell a press from a coordinate click. The fixture's tests wait for isScanning() to turn
// false before they change the tree again, and the log lines are part of what is checked.
class MemoryTree final : public ChatGPTAccessibleTree {
public:
    // Field order matters: add() is called with brace lists that fill it from the front.
    // pressSelects stands last so that those lists leave it true.
    struct Node {
        std::string role, title, description;
        bool selected = false;
        // Empty unless given; row() fills both, because the click fallback computes its point from
        // them.
        std::optional<AccessiblePoint> position, size;
        std::vector<std::uint64_t> children;
        // When false, press() returns a nonzero result and leaves the node unselected, which is
        // how a test forces the click fallback.
        bool pressSelects = true;
    };
    // Tests set this and the application between scans: trusted() and runningApplication() read
    // them without taking the mutex.
    bool isTrusted = true;
    std::optional<std::string> app = std::string("com.openai.codex");
    std::vector<std::uint64_t> windowList;
    // False makes windows() return nullopt, a failed read, which differs from an empty list of
    // windows.
    bool windowsReadable = true;
    std::map<std::uint64_t, Node> nodes;
    // Failed presses are recorded as well, so an empty list proves that no press was tried.
    std::vector<std::uint64_t> pressed;
    std::vector<std::pair<double, double>> clicks;
    std::vector<std::string> activated;
    // Not recursive: row() must not hold it, since the add() it calls takes it for each node.
    mutable std::mutex mutex;

    // Ids count up from 1 and stay unique because nodes are not removed. Without a parent the node
    // becomes a window; with one it is appended, so children keep the order of insertion, on which
    // the occurrence numbers of equal titles depend.
    std::uint64_t add(Node n, std::optional<std::uint64_t> parent = std::nullopt) {
        std::lock_guard lock(mutex);
        const std::uint64_t id = nodes.size() + 1;
        nodes[id] = std::move(n);
        if (parent)
            nodes[*parent].children.push_back(id);
        else
            windowList.push_back(id);
        return id;
    }
    // A sidebar row: a button with a menu three levels down carrying the two labels.
    std::uint64_t row(std::uint64_t parent, const std::string& title, bool selected = false,
                      std::string pin = "Pin chat", std::string archive = "Archive chat") {
        // Every row gets the same place, (10,100) sized 200 by 30. A recorded click therefore
        // cannot tell two rows apart; the pressed ids can.
        const auto b = add(
            {"AXButton", title, "", selected, AccessiblePoint{10, 100}, AccessiblePoint{200, 30}}, parent);
        const auto menu = add({"AXGroup"}, b);
        const auto items = add({"AXGroup"}, menu);
        // The labels go into the description with the title left empty, as the row rule looks at
        // the descriptions of descendants.
        add({"AXMenuItem", "", pin}, items);
        add({"AXMenuItem", "", archive}, items);
        return b;
    }

    bool trusted() const override { return isTrusted; }
    std::optional<std::string> runningApplication() override { return app; }
    std::optional<std::vector<AccessibleNodeRef>> windows(const std::string&) override {
        std::lock_guard lock(mutex);
        if (!windowsReadable) return std::nullopt;
        std::vector<AccessibleNodeRef> out;
        for (auto w : windowList)
            out.push_back({w});
        return out;
    }
    std::vector<AccessibleNodeRef> children(AccessibleNodeRef n) override {
        std::lock_guard lock(mutex);
        std::vector<AccessibleNodeRef> out;
        // operator[] would insert an empty node for an unknown id and shift the ids add() gives
        // out later, so references must come from this tree.
        for (auto c : nodes[n.id].children)
            out.push_back({c});
        return out;
    }
    std::string text(AccessibleNodeRef n, const char* attribute) override {
        std::lock_guard lock(mutex);
        const Node& node = nodes[n.id];
        const std::string a = attribute;
        // An attribute other than these three reads as empty text, not as an error.
        return a == "AXRole"          ? node.role
               : a == "AXTitle"       ? node.title
               : a == "AXDescription" ? node.description
                                      : "";
    }
    bool selected(AccessibleNodeRef n) override {
        std::lock_guard lock(mutex);
        return nodes[n.id].selected;
    }
    std::optional<AccessiblePoint> position(AccessibleNodeRef n) override {
        std::lock_guard lock(mutex);
        return nodes[n.id].position;
    }
    std::optional<AccessiblePoint> size(AccessibleNodeRef n) override {
        std::lock_guard lock(mutex);
        return nodes[n.id].size;
    }
    int press(AccessibleNodeRef n) override {
        std::lock_guard lock(mutex);
        pressed.push_back(n.id);
        // Selection changes at once, so a check made right after a successful press already sees
        // it.
        if (nodes[n.id].pressSelects) nodes[n.id].selected = true;
        return nodes[n.id].pressSelects ? 0 : -25204;
    }
    void activate(const std::string& a) override { activated.push_back(a); }
    bool click(AccessiblePoint at) override {
        std::lock_guard lock(mutex);
        clicks.emplace_back(at.x, at.y);
        return true;
    }
};

// Passed wherever the monitor takes a sleep function, so its waits cost the tests no real time.
const auto noSleep = [](std::chrono::milliseconds) {};

TEST(ChatGPTConversationTest, TitleKeysRowsAndCodexIndex) {
    using namespace ChatGPTConversationClassifier;
    // The key trims the ends, drops the accent and lowers the case; equal keys make two titles
    // count as the same.
    EXPECT_EQ(titleKey("  Café Plan \n"), "cafe plan");
    EXPECT_EQ(titleKey("Plan"), titleKey(" plan "));
    ChatGPTConversationCandidate c{"AXButton", "Plan", {"Pin chat", "Archive chat"}, false};
    EXPECT_TRUE(isConversationRow(c));
    // One of the two labels is not enough; the pair is needed.
    c.descendantDescriptions = {"Pin chat"};
    EXPECT_FALSE(isConversationRow(c));
    c.descendantDescriptions = {"釘選對話", "封存對話"};
    EXPECT_TRUE(isConversationRow(c));
    c.descendantDescriptions = {"pin chat", "archive chat"};  // exact, case-sensitive labels
    EXPECT_FALSE(isConversationRow(c));
    // Both labels are present, but a title of blanks alone disqualifies the row.
    c = {"AXButton", "  ", {"Pin chat", "Archive chat"}, false};
    EXPECT_FALSE(isConversationRow(c));
    // The index is read line by line: the blank line, the text that is not JSON and the numeric
    // thread_name are skipped without losing the good lines around them.
    EXPECT_EQ(codexWorkTitlesFromIndex("{\"thread_name\":\"Fix build\"}\n\nnot json\n{\"thread_name\":3}\n"
                                       "{\"id\":\"x\",\"thread_name\":\"Ship\"}"),
              (std::set<std::string>{"Fix build", "Ship"}));
    // A byte that is not valid UTF-8 gives no title instead of an exception.
    EXPECT_TRUE(codexWorkTitlesFromIndex("{\"thread_name\":\"\xff\"}").empty());
}

TEST(ChatGPTMonitorWalkTest, CutsAtSixThousandElementsAndDepthThirtySix) {
    MemoryTree tree;
    // A chain 40 deep with a row hanging below depth 36 and one at depth 35.
    std::uint64_t node = tree.add({"AXWindow"});
    // The window counts as depth 0, so the loop's groups have depths 1 to 40 and a row below depth
    // 35 is itself at 36, the last depth collected.
    std::uint64_t atDepth35 = 0;
    for (int depth = 1; depth <= 40; ++depth) {
        node = tree.add({"AXGroup"}, node);
        if (depth == 35) atDepth35 = node;
    }
    tree.row(atDepth35, "Visible");  // row at depth 36: collected, its menu read by the candidate walk
    // Its button is at depth 41, past the cut, so it must not show up.
    tree.row(node, "Too deep");
    auto result = ChatGPTConversationMonitor::scan(tree, {});
    ASSERT_EQ(result.availability, Availability::ready);
    ASSERT_EQ(result.conversations.size(), 1u);
    EXPECT_EQ(result.conversations[0].title, "Visible");

    MemoryTree wide;
    const auto window = wide.add({"AXWindow"});
    // The window is element 1 and these texts are 2 to 5998, which puts the group at 5999.
    for (int i = 0; i < 5997; ++i)
        wide.add({"AXStaticText"}, window);
    const auto list = wide.add({"AXGroup"}, window);  // element 5999; its rows are beyond 6,000
    // As the window's next child its button is element 6000, the last one taken. This holds only
    // for a breadth-first walk: going depth first, the group's "Late 0" would take that place.
    wide.row(window, "Early");
    for (int i = 0; i < 3; ++i)
        wide.row(list, "Late " + std::to_string(i));
    EXPECT_EQ(ChatGPTConversationMonitor::traversedElements(wide, {{window}}).size(), 6000u);
    result = ChatGPTConversationMonitor::scan(wide, {});
    ASSERT_EQ(result.conversations.size(), 1u);
    EXPECT_EQ(result.conversations[0].title, "Early");
    // Opening is bound by the same cut: a row the scan cannot reach cannot be pressed either.
    EXPECT_FALSE(ChatGPTConversationMonitor::pressConversation(wide, "Late 0", 0, noSleep));
}

TEST(ChatGPTMonitorWalkTest, EqualTitlesAndCodexExclusion) {
    MemoryTree tree;
    const auto w = tree.add({"AXWindow"});
    tree.row(w, "Plan");
    tree.row(w, "Fix build");
    tree.row(w, "Weekly");
    // Shares the key "plan" with the first row, so it gets occurrence 1. Its shown title is
    // trimmed but keeps its own letter case.
    tree.row(w, " plan ", true);
    tree.add({"AXButton", "Settings", "Pin chat"}, w);  // no archive label below: not a row
    // The exclusion compares keys as well, so "fix BUILD" removes "Fix build".
    const auto result = ChatGPTConversationMonitor::scan(tree, {"fix BUILD"});
    ASSERT_EQ(result.availability, Availability::ready);
    EXPECT_EQ(result.conversations,
              (std::vector<ChatGPTConversation>{{"chatgpt:plan:0", "Plan", 0, false},
                                                {"chatgpt:weekly:0", "Weekly", 0, false},
                                                {"chatgpt:plan:1", "plan", 1, true}}));
}

TEST(ChatGPTMonitorWalkTest, OpeningPressesTheRightRowOrFallsBack) {
    MemoryTree tree;
    const auto w = tree.add({"AXWindow"});
    // Both titles have the key "plan": first is occurrence 0 and second is occurrence 1.
    const auto first = tree.row(w, "Plan");
    const auto second = tree.row(w, " plan ");
    // Already selected: true without a press.
    tree.nodes[second].selected = true;
    EXPECT_TRUE(ChatGPTConversationMonitor::pressConversation(tree, "plan", 1, noSleep));
    EXPECT_TRUE(tree.pressed.empty());
    tree.nodes[second].selected = false;
    EXPECT_TRUE(ChatGPTConversationMonitor::pressConversation(tree, "plan", 1, noSleep));
    // Exactly one entry, the second row: the press selected it, so nothing further was tried.
    EXPECT_EQ(tree.pressed, (std::vector<std::uint64_t>{second}));
    // A press that selects nothing: the click at x + min(w - 12, max(0.35 w, 36)), mid-height.
    tree.nodes[first].pressSelects = false;
    test::LogCapture log;
    // True comes from the click having been delivered; the row itself stays unselected, as the log
    // line says. That also lets the calls below go through press and fallback again.
    EXPECT_TRUE(ChatGPTConversationMonitor::pressConversation(tree, "Plan", 0, noSleep));
    ASSERT_EQ(tree.clicks.size(), 1u);
    // Width 200: max(70, 36) = 70 and min(188, 70) = 70, added to x = 10. The height gives 100 +
    // 15 = 115.
    EXPECT_DOUBLE_EQ(tree.clicks[0].first, 10 + 70);
    EXPECT_DOUBLE_EQ(tree.clicks[0].second, 115);
    EXPECT_TRUE(
        log.contains("[ChatGPTConversation] AXPress result=-25204 selected=false coordinateFallback=true"));
    tree.nodes[first].size = AccessiblePoint{40, 30};  // min(28, max(14, 36)) = 28
    EXPECT_TRUE(ChatGPTConversationMonitor::pressConversation(tree, "Plan", 0, noSleep));
    EXPECT_DOUBLE_EQ(tree.clicks[1].first, 10 + 28);
    // Width 1 gives min(-11, 36) = -11, a point left of the row, so no click is made.
    tree.nodes[first].size = AccessiblePoint{1, 30};  // too narrow: fails
    EXPECT_FALSE(ChatGPTConversationMonitor::pressConversation(tree, "Plan", 0, noSleep));
    EXPECT_TRUE(
        log.contains("[ChatGPTConversation] AXPress result=-25204 selected=false coordinateFallback=false"));
    // Two rows share the key, so occurrence 2 does not exist.
    EXPECT_FALSE(ChatGPTConversationMonitor::pressConversation(tree, "Plan", 2, noSleep));
}

// Gives each test a monitor over a tree with one empty window, a fake clock and a temporary Codex
// home. Nothing is scanned until a test calls start() or rescan().
class ChatGPTMonitorTest : public ::testing::Test {
protected:
    ChatGPTMonitorTest() {
        tree = std::make_shared<MemoryTree>();
        window = tree->add({"AXWindow"});
        ChatGPTConversationMonitor::Options o;
        o.clock = &clock;
        o.codexHome = [this] { return codexHome.path(); };
        o.sleep = noSleep;
        monitor = std::make_unique<ChatGPTConversationMonitor>(tree, o);
        QObject::connect(monitor.get(), &ChatGPTConversationMonitor::conversationsChanged,
                         [this] { ++listChanges; });
    }
    // Relies on isScanning() being true once rescan() returns; otherwise the wait would end before
    // the scan. A failed ASSERT here leaves this helper, not the calling test.
    void scanNow() {
        monitor->rescan();
        ASSERT_TRUE(test::waitUntil([&] { return !monitor->isScanning(); }));
    }
    test::LogCapture log;
    test::TempDir codexHome;
    // Declared before the monitor, as are the tree and the Codex home, so that they outlive it:
    // the monitor's options point to them.
    FakeClock clock;
    std::shared_ptr<MemoryTree> tree;
    std::uint64_t window = 0;
    std::unique_ptr<ChatGPTConversationMonitor> monitor;
    int listChanges = 0;
};

TEST_F(ChatGPTMonitorTest, PublishesStatesAndKeepsTheListOnFailures) {
    // The application is set in the tree, so this is the value before the first scan, not a
    // finding.
    EXPECT_EQ(monitor->availability(), Availability::appNotRunning);
    tree->row(window, "Weekly plan");
    tree->row(window, "Fix the build");
    test::writeFile(codexHome.path() / "session_index.jsonl", "{\"thread_name\":\"Fix the build\"}\n");
    // Starting scans at once, without waiting for the first timer period.
    monitor->start();
    ASSERT_TRUE(test::waitUntil([&] { return !monitor->isScanning(); }));
    EXPECT_EQ(monitor->availability(), Availability::ready);
    // Two rows are in the tree, but "Fix the build" is listed in the Codex index and left out.
    ASSERT_EQ(monitor->conversations().size(), 1u);
    EXPECT_EQ(monitor->conversations()[0].id, "chatgpt:weekly plan:0");
    EXPECT_TRUE(monitor->lastUpdated());
    EXPECT_TRUE(log.contains("[ChatGPTConversation] scan availability=ready conversations=1"));
    EXPECT_EQ(listChanges, 1);
    scanNow();  // the same rows: no change to tell
    EXPECT_EQ(listChanges, 1);
    // Untrusted, no windows, no rows: the list stays; not running: it empties.
    tree->isTrusted = false;
    clock.advance(Millis(4000));  // the timer's scan
    ASSERT_TRUE(test::waitUntil([&] { return !monitor->isScanning(); }));
    EXPECT_EQ(monitor->availability(), Availability::accessibilityDenied);
    EXPECT_EQ(monitor->conversations().size(), 1u);
    // Trust is restored first, so that the unreadable windows are what this scan fails on.
    tree->isTrusted = true;
    tree->windowsReadable = false;
    scanNow();
    EXPECT_EQ(monitor->availability(), Availability::scanFailed);
    EXPECT_EQ(monitor->conversations().size(), 1u);
    // The windows are still unreadable, yet the result is appNotRunning: the missing application
    // takes precedence.
    tree->app.reset();
    scanNow();
    EXPECT_EQ(monitor->availability(), Availability::appNotRunning);
    EXPECT_TRUE(monitor->conversations().empty());
}

// The scan runs every 4 s for the life of the process: its line tells what a scan found when that
// changed, not every scan of an idle desktop.
TEST_F(ChatGPTMonitorTest, ScanLineIsWrittenWhenWhatTheScanFoundChanges) {
    auto scanLines = [&] {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.starts_with("[ChatGPTConversation] scan ")) out.push_back(line);
        return out;
    };
    // One timer period followed by the end of its scan, so that ticks do not run into each other.
    auto tick = [&] {
        clock.advance(Millis(4000));
        ASSERT_TRUE(test::waitUntil([&] { return !monitor->isScanning(); }));
    };
    tree->app.reset();
    monitor->start();
    ASSERT_TRUE(test::waitUntil([&] { return !monitor->isScanning(); }));
    // With the scan from start() this makes six equal results, which must leave a single line.
    for (int i = 0; i < 5; ++i)
        tick();
    tree->app = "com.openai.codex";
    tree->row(window, "Plan");
    tick();
    tick();
    // Availability stays ready and only the count changes, from 1 to 2, which is enough for a new
    // line. No index file exists here, so this title is not excluded.
    tree->row(window, "Fix the build");
    tick();
    tree->app.reset();
    tick();
    tick();
    // Eleven scans, four lines: 6 without the application, 2 with one row, 1 with two rows and 2
    // without the application again.
    EXPECT_EQ(scanLines(), (std::vector<std::string>{
                               "[ChatGPTConversation] scan availability=appNotRunning conversations=0",
                               "[ChatGPTConversation] scan availability=ready conversations=1",
                               "[ChatGPTConversation] scan availability=ready conversations=2",
                               "[ChatGPTConversation] scan availability=appNotRunning conversations=0",
                           }));
}

TEST_F(ChatGPTMonitorTest, CodexIndexIsReadAgainOnlyWhenItChanges) {
    // A cache of its own, apart from the monitor's, so that reads() counts these calls alone.
    CodexTitleCache cache;
    const auto file = codexHome.path() / "session_index.jsonl";
    EXPECT_TRUE(cache.titles(codexHome.path()).empty());
    test::writeFile(file, "{\"thread_name\":\"A\"}\n");
    EXPECT_EQ(cache.titles(codexHome.path()), (std::set<std::string>{"A"}));
    EXPECT_EQ(cache.titles(codexHome.path()), (std::set<std::string>{"A"}));
    // Three calls so far but one read: the missing file did not count, and the third call was
    // answered from the cache.
    EXPECT_EQ(cache.reads(), 1);
    test::writeFile(file, "{\"thread_name\":\"A\"}\n{\"thread_name\":\"B\"}\n");
    EXPECT_EQ(cache.titles(codexHome.path()), (std::set<std::string>{"A", "B"}));
    EXPECT_EQ(cache.reads(), 2);
}

TEST_F(ChatGPTMonitorTest, OpenByIdPressesThenRescansOrMarksTheSidebar) {
    tree->row(window, "Plan");
    const auto second = tree->row(window, " plan ");
    // Opening looks the id up in the last published list, so a scan has to come first. start() is
    // not called, which keeps the periodic scan out of this test.
    scanNow();
    ASSERT_EQ(monitor->conversations().size(), 2u);
    EXPECT_FALSE(monitor->openConversation("chatgpt:nothing:0"));
    EXPECT_TRUE(log.contains("[ChatGPTConversation] device open missing cached id=chatgpt:nothing:0"));
    EXPECT_TRUE(monitor->openConversation("chatgpt:plan:1"));
    // One entry after two calls: the unknown id did not bring the application forward.
    EXPECT_EQ(tree->activated, (std::vector<std::string>{"com.openai.codex"}));
    // The press waits 180 ms after the activation.
    clock.advance(Millis(180));
    ASSERT_TRUE(test::waitUntil(
        [&] { return log.contains("[ChatGPTConversation] open succeeded title=plan occurrence=1"); }));
    EXPECT_EQ(tree->pressed, (std::vector<std::uint64_t>{second}));
    // The published list still shows the old selection; the rescan 800 ms after the press brings
    // in the new one.
    clock.advance(Millis(800));
    ASSERT_TRUE(test::waitUntil([&] { return !monitor->isScanning(); }));
    EXPECT_EQ(monitor->conversations()[1].isSelected, true);
    // With the application gone the open fails: the sidebar is reported unavailable.
    tree->app.reset();
    // True although the application is gone: the answer says that the id was known and the attempt
    // has begun. The failure arrives later, through the availability and the log.
    EXPECT_TRUE(monitor->openConversation("chatgpt:plan:0"));
    clock.advance(Millis(180));
    ASSERT_TRUE(test::waitUntil([&] { return monitor->availability() == Availability::sidebarUnavailable; }));
    EXPECT_TRUE(log.contains("[ChatGPTConversation] open failed title=Plan occurrence=0"));
}

TEST(ChatGPTMonitorLinuxTest, TheDesktopAdapterReportsNoApplication) {
    auto tree = makeChatGPTAccessibleTree();
    EXPECT_EQ(ChatGPTConversationMonitor::scan(*tree, {}).availability, Availability::appNotRunning);
}

}  // namespace
}  // namespace kh
