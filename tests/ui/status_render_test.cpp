// The status tab rendered offscreen at its two sizes, light and dark, in each interface language,
// at the process's scale (the program runs once with --scale=1 and once with --scale=2): PNGs
// under status-shots/ in the build folder, no text wider than its box, and a session name written
// as markup shown as plain text (its image address is never fetched).

#include <gtest/gtest.h>
#include <QDir>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

#include <functional>

#include "base/settings.h"
#include "ui/kit/theme.h"
#include "ui/status/chat_section_model.h"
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

// Loads the status tab's QML into an offscreen renderer, bound to a model that reads a made-up
// world of providers and sessions, then takes pictures and inspects the items found by object
// name. The fixture owns the world, the clock and the settings store each test shares with its
// model. Data goes from the world through the model's refresh() into the page, so a test that
// alters the world or the language after building the model refreshes it before looking. Layout is
// settled by taking a shot, which therefore comes before the checks on sizes and clipped texts.
const QString kShots = QStringLiteral(KH_BINARY_DIR "/status-shots");
const QString kUrl = QStringLiteral("qrc:/qt/qml/Kh/Status/StatusTab.qml");

// A realistic tab: a waiting request, a thinking session with a long title, an error, a Codex
// desktop request, background tasks, and inactive sessions.
void fill(test::StatusWorld& world, std::chrono::system_clock::time_point now) {
    // The resize comes before the two references are taken: growing the vector later could move
    // its elements and leave `cc` and `codex` dangling.
    world.providers.resize(2);
    auto& cc = world.providers[0];
    auto& codex = world.providers[1];
    codex.name = "Codex";

    HookSession approval =
        session("a1b2c3d4-approval", now,
                SessionPhase::waitingForApproval(request(
                    "u1", "Bash",
                    "git push origin feature/login-page --force-with-lease && npm run test -- --coverage")));
    approval.cwd = "/home/ann/src/kestrelia-web";
    approval.pid = 4100;
    approval.transcriptSnapshot = TranscriptSnapshot{};
    approval.transcriptSnapshot->model = "claude-opus-4-1-20250805";
    approval.transcriptSnapshot->gitBranch = "feature/login-page";
    // 5460 s is 1 h 31 min between the first and last timestamps, against 42 s in the thinking
    // session below, so the tab gets one long span and one short one.
    approval.transcriptSnapshot->firstTimestamp = now - 5460s;
    approval.transcriptSnapshot->lastTimestamp = now;
    approval.transcriptSnapshot->customTitle = "登录页改版";
    approval.lastTool = "Bash";

    HookSession thinking = session("e5f6-thinking", now - 20s, SessionPhase::processing());
    thinking.modelInferring = true;
    // The folder and the name are longer than a 370 wide card can hold on a line, so this session
    // is the one that strains the layout.
    thinking.cwd = "/home/ann/src/very-long-project-name-for-the-backend-service/packages/api";
    thinking.name = "Refactor the session store so that stale sessions are pruned on every publish";
    thinking.pid = 4200;
    thinking.transcriptSnapshot = TranscriptSnapshot{};
    thinking.transcriptSnapshot->model = "claude-sonnet-4-5-20250929";
    thinking.transcriptSnapshot->gitBranch = "main";
    thinking.transcriptSnapshot->firstTimestamp = now - 42s;
    thinking.transcriptSnapshot->lastTimestamp = now;
    thinking.lastTool = "mcp__github__create_issue";
    // The three entries cover a short command with a status, a task with neither command nor
    // status (both are optional), and a command too long for a narrow list. The popover test
    // relies on this session having tasks: its badge is the one clicked there.
    thinking.backgroundTasks = {
        {"j1", "npm run dev", "running"},
        {"j2", std::nullopt, std::nullopt},
        {"j3", "pytest -x tests/integration/test_sessions_prune_on_publish.py", "completed"}};
    thinking.transcriptSnapshot->turnCount = 48;
    thinking.transcriptSnapshot->totalCostUSD = 3.2;
    thinking.transcriptSnapshot->totalInputTokens = 182'400;
    thinking.transcriptSnapshot->totalCacheCreationTokens = 96'000;
    thinking.transcriptSnapshot->totalCacheReadTokens = 1'830'000;
    thinking.transcriptSnapshot->totalOutputTokens = 44'100;
    thinking.tty = "/dev/pts/7";

    HookSession failed = session("0aa0-error", now - 3min, SessionPhase::idle());
    failed.hasError = true;
    failed.lastError = "API Error: 529 overloaded";
    failed.cwd = "/home/ann";

    HookSession input = session("77ee-input", now - 1min, SessionPhase::waitingForInput());
    input.cwd = "/home/ann/notes";
    // The order matters to ALiveChangeLaysTheCardOutAgain, which reaches `input` as active[3].
    // Adding or moving a session here changes which card that test alters.
    cc.active = {approval, thinking, failed, input};

    HookSession desktop =
        session("codex-desktop:thread-42", now - 30s,
                SessionPhase::waitingForApproval(request("u2", "exec_command", "rm -rf build")));
    desktop.cwd = "/home/ann/src/tools";
    codex.active = {desktop};
    // Keyed by the id of the request, so "u2" has to match the id given to the desktop session's
    // request above.
    world.codexKeys = {{"u2", "key-42"}};

    // Gives old-0, old-1 and old-2, last active 2, 3 and 4 hours ago. They are appended, not
    // assigned, so calling fill() twice on one world would leave these ids in the list twice.
    for (int i = 0; i < 3; ++i) {
        HookSession old =
            session("old-" + std::to_string(i), now - std::chrono::hours(i + 2), SessionPhase::ended());
        old.cwd = "/home/ann/src/archive-" + std::to_string(i);
        cc.inactive.push_back(old);
    }
    // Keyed by session id, with low, high and nearly full values. The `input` and `desktop`
    // sessions have no entry, so sessions with and without a context value are both present.
    world.context = {{"a1b2c3d4-approval", 78}, {"e5f6-thinking", 34}, {"0aa0-error", 95}};
    // The pid of the approval session above; the thinking session's 4200 is left out on purpose of
    // contrast, so both cases are drawn.
    world.wrappedPids = {4100};
    world.selected = "e5f6-thinking";
}

class StatusRenderTest : public ::testing::Test {
protected:
    StatusRenderTest() {
        QDir().mkpath(kShots);
        // The body runs after the members are built, so `store` already exists when its address is
        // handed out. Each test gets a fresh fixture, and with it an empty-handed store of its
        // own.
        SettingsStore::setStandard(&store);
    }
    // Theme and the standard store are process-wide and outlive the test. Dark mode is switched
    // off so that the next test starts light, and the pointer is cleared here because `store` is
    // destroyed right after this body.
    ~StatusRenderTest() override {
        Theme::instance().setDark(false);
        SettingsStore::setStandard(nullptr);
    }
    SettingsStore store{std::filesystem::path{}};
    FakeClock clock;
    test::StatusWorld world;
};

TEST_F(StatusRenderTest, EachSizeLanguageAndAppearanceFitsItsBoxes) {
    fill(world, clock.now());
    StatusTabModel model(world.sources(clock));
    // This is a toggle on a model that lives through all the passes, so it is called once, outside
    // the loops. Inside them it would flip the inactive list from one picture to the next.
    model.toggleInactive();
    for (const char* language : {"zh-Hans", "zh-Hant", "en"}) {
        store.set("appLanguageOverride", std::string(language));
        for (const bool dark : {false, true}) {
            Theme::instance().setDark(dark);
            model.refresh();
            // The main window rebuilds its pages after a language change: a new view each time.
            test::ViewRenderer view;
            // The page gets a bare pointer to the model. The model is declared outside the loop
            // and the view inside it, so the view is gone before the model in every pass.
            ASSERT_TRUE(view.load(kUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}},
                                  QSize(370, 500)));
            // Adding 0.5 before the cast rounds to the nearest whole number; a scale stored as
            // 1.9999 would otherwise be cut to 1.
            const int scale = int(view.scale() + 0.5);
            for (const QSize size : {QSize(370, 500), QSize(800, 600)}) {
                view.resize(size);
                // The name carries everything that varies, for example
                // status-en-370x500-dark-s2.png, so the 12 pictures of one run (3 languages, 2
                // appearances, 2 sizes) and those of the run at the other scale do not overwrite
                // each other.
                const QString name = QStringLiteral("%1/status-%2-%3x%4-%5-s%6.png")
                                         .arg(kShots, QString::fromLatin1(language))
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                         .arg(scale);
                const QImage image = view.shoot(name);
                // The view is sized in logical pixels and the picture in device pixels: 370x500 at
                // scale 2 must give 740x1000.
                EXPECT_EQ(image.size(), size * scale) << name.toStdString();
                for (const std::string& clipped : view.clippedTexts())
                    ADD_FAILURE() << name.toStdString() << ": " << clipped;
            }
        }
    }
}

// A session that changes while the tab is shown: its card is laid out again for the new texts.
// (A language switch rebuilds the whole view instead: the main window reloads the page.)
TEST_F(StatusRenderTest, ALiveChangeLaysTheCardOutAgain) {
    fill(world, clock.now());
    store.set("appLanguageOverride", std::string("en"));
    StatusTabModel model(world.sources(clock));
    test::ViewRenderer view;
    ASSERT_TRUE(
        view.load(kUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}}, QSize(370, 500)));
    // Lays the cards out with the old texts first. Without this shot the change below would be
    // part of the first layout, and laying out again would not be tested.
    view.shoot({});
    // active[3] is the `input` session from fill(). Going from waiting for input to waiting for
    // approval changes what its card has to show, not only the wording.
    world.providers[0].active[3].phase = SessionPhase::waitingForApproval(request("u9", "Bash"));
    world.providers[0].active[3].lastTool = "Bash";
    model.refresh();
    view.shoot(kShots + QStringLiteral("/status-live-change.png"));
    for (const std::string& clipped : view.clippedTexts())
        ADD_FAILURE() << clipped;
}

// The usage section in its place below the device section, fed by the tab's providers.
TEST_F(StatusRenderTest, TheUsageSectionSitsBelowTheDeviceSection) {
    fill(world, clock.now());
    store.set("appLanguageOverride", std::string("zh-Hans"));
    StatusTabModel model(world.sources(clock));
    // The callback holds the tab's model by reference, so `section` is declared after `model` and
    // destroyed before it.
    UsageOverviewModel section(
        [&model] {
            std::vector<AIProviderCardPresentation> cards;
            // An empty optional stands for no usage read yet. Only its address is passed on, and
            // it dies when the callback returns, so a card presentation must not hold on to that
            // pointer.
            const std::optional<LocalAIUsageSnapshot> none;
            for (const auto& provider : model.providers())
                cards.push_back(UsageCardPresentation::providerCardPresentation(
                    *provider, {&none, LocalAIUsageManager::State::Kind::available}, {}));
            return cards;
        },
        nullptr, clock);
    test::ViewRenderer view;
    ASSERT_TRUE(
        view.load(kUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}}, QSize(800, 900)));
    EXPECT_EQ(view.find(QStringLiteral("usageSection"))->property("status").toInt(),
              0);  // nothing loaded yet
    // Set after the page is loaded and the empty state checked, so the section has to appear on a
    // live page through the model's change, not through the first load.
    model.setUsageSection(&section);
    const int scale = int(view.scale() + 0.5);
    view.shoot(kShots + QStringLiteral("/status-with-usage-800-s%1.png").arg(scale));
    QQuickItem* usage = view.find(QStringLiteral("usageSection"));
    ASSERT_NE(usage, nullptr);
    // The height shows that the section has real content; an item that exists but stayed collapsed
    // would pass the null check alone.
    EXPECT_GT(usage->height(), 100);
    EXPECT_NE(view.find(QStringLiteral("refreshUsage")), nullptr);
    for (const std::string& clipped : view.clippedTexts())
        ADD_FAILURE() << clipped;
}

// Searches depth first through the visual children, testing each child before its own subtree and
// never `item` itself. Starting from one card keeps the search to that card, where a search of the
// whole view could return the same-named button of another. A null start gives null.
QQuickItem* descendant(QQuickItem* item, const QString& objectName) {
    if (!item) return nullptr;
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == objectName) return child;
        if (QQuickItem* found = descendant(child, objectName)) return found;
    }
    return nullptr;
}

// A click at the middle of `item`, as the mouse gives it.
void click(test::ViewRenderer& view, QQuickItem* item) {
    // The click is sent in window coordinates, so the middle is mapped from the item's own
    // coordinates to the scene first.
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    // A failed ASSERT returns from this helper only, not from the test that called it; the caller
    // goes on and notices through its own wait on the button's state.
    ASSERT_TRUE(QRect(QPoint(0, 0), view.window()->size()).contains(at)) << "off screen";
    QTest::mouseClick(view.window(), Qt::LeftButton, {}, at);
    QTest::qWait(50);
}

// The background-task list and the details popover, each opened by a click on its button and
// closed by a second click: below the button (above it without room below), never over it, inside
// the window at both sizes, every text fitting.
TEST_F(StatusRenderTest, BadgePopoversOpenBelowTheirButtonsInsideTheWindow) {
    fill(world, clock.now());
    StatusTabModel model(world.sources(clock));
    for (const char* language : {"zh-Hans", "zh-Hant", "en"}) {
        store.set("appLanguageOverride", std::string(language));
        model.refresh();
        // A new view for each size, so no popover or scroll position carries over from the size
        // before.
        for (const QSize size : {QSize(370, 800), QSize(800, 600)}) {
            test::ViewRenderer view;
            ASSERT_TRUE(view.load(kUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}}, size));
            view.shoot({});
            const int scale = int(view.scale() + 0.5);
            QQuickItem* card = view.find(QStringLiteral("card:e5f6-thinking"));
            ASSERT_NE(card, nullptr);
            for (const char* which : {"tasksBadge", "details"}) {
                QQuickItem* button = descendant(card, QString::fromLatin1(which));
                ASSERT_NE(button, nullptr) << which;
                // The two buttons report an open popover through different properties: "presented"
                // on the details button, "expanded" on the tasks badge.
                const char* flag = std::string(which) == "details" ? "presented" : "expanded";
                const QString name =
                    QStringLiteral("%1/status-popover-%2-%3-%4x%5-s%6.png")
                        .arg(kShots, QString::fromLatin1(which), QString::fromLatin1(language))
                        .arg(size.width())
                        .arg(size.height())
                        .arg(scale);
                click(view, button);
                // Opening may take several turns of the event loop, so the state is polled for up
                // to 3 s. It is an ASSERT because the measurements below need an open popover.
                ASSERT_TRUE(QTest::qWaitFor([&] { return button->property(flag).toBool(); }, 3000))
                    << name.toStdString();
                view.shoot(name);
                QQuickItem* popover = nullptr;
                // The search covers the whole window rather than the card, so it does not depend
                // on where the popover is parented. The first match is kept.
                for (QQuickItem* top : view.window()->contentItem()->childItems())
                    if (!popover)
                        popover = descendant(top, QString::fromLatin1(which) == QStringLiteral("details")
                                                      ? QStringLiteral("detailsPopover")
                                                      : QStringLiteral("tasksPopover"));
                ASSERT_NE(popover, nullptr);
                // Measures the item that holds the popover, so a frame or padding around the
                // content counts as part of the box too.
                const QRectF box = popover->parentItem()->mapRectToScene(
                    QRectF(0, 0, popover->parentItem()->width(), popover->parentItem()->height()));
                const QRectF under = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
                EXPECT_GE(box.left(), 0) << name.toStdString();
                // QRectF::right() is left plus width, so a box flush with the edge of a 370 wide
                // window gives exactly 370 and passes.
                EXPECT_LE(box.right(), size.width()) << name.toStdString();
                // Below its button, or above it where the window has no room below.
                EXPECT_TRUE(box.top() >= under.bottom() || box.bottom() <= under.top()) << name.toStdString();
                for (const std::string& clipped : view.clippedTexts())
                    ADD_FAILURE() << name.toStdString() << ": " << clipped;
                click(view, button);  // the second click closes it
                // Waiting for the close also matters to the next round: a tasks popover still open
                // could lie over the details button and take its click.
                EXPECT_TRUE(QTest::qWaitFor([&] { return !button->property(flag).toBool(); }, 3000))
                    << name.toStdString();
            }
        }
    }
}

// The ChatGPT section with chats read: two columns at 800, one at 370; the open chat in green,
// a three-line title cut after two lines, equal titles as two rows.
TEST_F(StatusRenderTest, TheChatSectionListsTheChats) {
    world.providers.resize(1);
    store.set("appLanguageOverride", std::string("zh-Hans"));
    // The two "Budget 2027" chats differ only in their id and in the number after the title, 0 and
    // 1, so a list that told rows apart by title would lose one of them.
    ChatGPTConversationsView chats{ChatGPTConversationAvailability::ready,
                                   {{"chatgpt:a:0", "周末去里斯本的行程", 0, true},
                                    {"chatgpt:b:0",
                                     "A long conversation about migrating the billing service from the old "
                                     "queue to the new event bus without losing a single invoice on the way",
                                     0, false},
                                    {"chatgpt:c:0", "Budget 2027", 0, false},
                                    {"chatgpt:c:1", "Budget 2027", 1, false}}};
    bool scanning = true;
    // The callbacks capture the locals by reference and read them when called. That is why
    // assigning to `chats` or `scanning` later is enough, once chat.refresh() has run.
    ChatSectionModel chat({[&] { return chats; }, [&] { return scanning; }, {}, {}});
    StatusTabModel model(world.sources(clock));
    model.setChatSection(&chat);
    for (const char* language : {"zh-Hans", "zh-Hant", "en"}) {
        store.set("appLanguageOverride", std::string(language));
        chat.refresh();
        model.refresh();
        test::ViewRenderer view;
        ASSERT_TRUE(
            view.load(kUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}}, QSize(370, 900)));
        const int scale = int(view.scale() + 0.5);
        for (const QSize size : {QSize(370, 900), QSize(800, 700)}) {
            view.resize(size);
            const QString name = QStringLiteral("%1/status-chats-%2-%3x%4-s%5.png")
                                     .arg(kShots, QString::fromLatin1(language))
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(scale);
            view.shoot(name);
            QQuickItem* grid = view.find(QStringLiteral("chatGrid"));
            ASSERT_NE(grid, nullptr);
            EXPECT_TRUE(grid->isVisible());
            // Only the widths 370 and 800 are tried: the first must give one column, the second
            // two.
            EXPECT_EQ(grid->property("columns").toInt(), size.width() < 800 ? 1 : 2) << name.toStdString();
            EXPECT_FALSE(view.find(QStringLiteral("chatHint"))->isVisible());
            EXPECT_TRUE(view.find(QStringLiteral("chatScanning"))->isVisible());
            int rows = 0;
            // A std::function, because the lambda has to call itself by name. It counts rows at
            // any depth below the grid, so a wrapper added around the rows does not upset the
            // count of 4.
            std::function<void(QQuickItem*)> count = [&](QQuickItem* item) {
                for (QQuickItem* child : item->childItems()) {
                    if (child->objectName() == QStringLiteral("chatRow")) {
                        ++rows;
                        EXPECT_GE(child->height(), 68);
                    }
                    count(child);
                }
            };
            count(grid);
            EXPECT_EQ(rows, 4);
            for (const std::string& clipped : view.clippedTexts())
                ADD_FAILURE() << name.toStdString() << ": " << clipped;
        }
    }
    // ChatGPT gone: the hint instead of the list, the header stays.
    chats.availability = ChatGPTConversationAvailability::appNotRunning;
    scanning = false;
    chat.refresh();
    test::ViewRenderer view;
    ASSERT_TRUE(
        view.load(kUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}}, QSize(370, 900)));
    view.shoot({});
    EXPECT_FALSE(view.find(QStringLiteral("chatGrid"))->isVisible());
    EXPECT_TRUE(view.find(QStringLiteral("chatHint"))->isVisible());
    EXPECT_FALSE(view.find(QStringLiteral("chatScanning"))->isVisible());
}

// What the device section draws: each shown text (the box its glyphs take), symbol, dot and
// button, in scene coordinates.
struct DrawnPart {
    // Not owned: the pointer is good only while the view that made the item lives and the item is
    // not rebuilt.
    QQuickItem* item;
    std::string what;
    QRectF box;
};

std::vector<DrawnPart> drawnParts(QQuickItem* section) {
    std::vector<DrawnPart> parts;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        // isVisible() already takes the ancestors into account, but opacity() is the item's own.
        // Returning here skips the whole subtree, so children of a transparent parent are left out
        // as well.
        if (!item->isVisible() || item->opacity() < 0.01) return;
        const QString name = item->objectName();
        if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty()) {
            // A text item is often wider than its glyphs, and using the full width would report
            // overlaps nobody sees. For an item 100 wide with 40 of glyphs, the box starts at 60
            // when right aligned, at 30 when centred and at 0 otherwise. The height stays that of
            // the item.
            const double drawn = item->property("contentWidth").toDouble();
            const int align = item->property("effectiveHorizontalAlignment").toInt();
            const double left = align == Qt::AlignRight     ? item->width() - drawn
                                : align == Qt::AlignHCenter ? (item->width() - drawn) / 2
                                                            : 0;
            parts.push_back({item, "text \"" + item->property("text").toString().toStdString() + "\"",
                             item->mapRectToScene(QRectF(left, 0, drawn, item->height()))});
        } else if ((item->inherits("QQuickImage") && !item->property("source").toString().isEmpty()) ||
                   name.endsWith(QLatin1String("Dot")) || name == QLatin1String("connectDevice")) {
            parts.push_back({item, (item->inherits("QQuickImage") ? "symbol " : "item ") + name.toStdString(),
                             item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))});
        }
        for (QQuickItem* child : item->childItems())
            visit(child);
    };
    visit(section);
    return parts;
}

bool isAncestor(const QQuickItem* a, const QQuickItem* b) {
    // Starts at the parent, so an item does not count as its own ancestor.
    for (const QQuickItem* p = b->parentItem(); p; p = p->parentItem())
        if (p == a) return true;
    return false;
}

// The device section's faults: parts drawn over each other, texts cut or wider than their box.
std::vector<std::string> deviceSectionFaults(QQuickItem* section) {
    std::vector<std::string> faults;
    const std::vector<DrawnPart> parts = drawnParts(section);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const DrawnPart& a = parts[i];
        if (a.item->inherits("QQuickText")) {
            // Wrap mode 0 is no wrapping. A wrapping text may well have an implicit width, that of
            // its unbroken line, greater than its box, so only texts that do not wrap are held to
            // the width test.
            const bool wraps = a.item->property("wrapMode").toInt() != 0;
            if (a.item->property("truncated").toBool() ||
                (!wraps && a.item->implicitWidth() > a.item->width() + 0.5))
                faults.push_back(a.what + " is cut");
        }
        // Starting at i + 1 compares each pair once and no part with itself.
        for (std::size_t j = i + 1; j < parts.size(); ++j) {
            const DrawnPart& b = parts[j];
            // A part drawn inside another, such as a label in its button, overlaps it by design.
            if (isAncestor(a.item, b.item) || isAncestor(b.item, a.item)) continue;
            const QRectF both = a.box.intersected(b.box);
            // Both directions must exceed half a pixel. Rows at 0..20 and 20..40 share an edge but
            // no height, and rounding of positions is not reported either.
            if (both.width() > 0.5 && both.height() > 0.5) faults.push_back(a.what + " overlaps " + b.what);
        }
    }
    // With few or no parts drawn, the checks above would pass without having compared anything;
    // the lower bound turns an empty section into a fault.
    if (parts.size() < 8) faults.push_back("only " + std::to_string(parts.size()) + " parts drawn");
    return faults;
}

// The first show of the tab as the main window gives it: made on a page of the window's stack
// while another page is shown (the device page, with no device connected), its model publishing
// meanwhile, then shown. The device and recognition rows draw no text over another text or a
// symbol, and cut none, in each language, with a device and without, with a usable engine and
// without.
TEST_F(StatusRenderTest, TheFirstShowLaysTheDeviceSectionOutInEachLanguage) {
    const QString host =
        QUrl::fromLocalFile(QStringLiteral(KH_SOURCE_DIR "/tests/ui/status_first_show.qml")).toString();
    using Kind = DeviceLifecycleState::Kind;
    // The state the page is made in, and the one its model publishes before it is shown: every
    // part of both rows changes while the page is hidden.
    const struct {
        // The name tells the state after the change. Each row flips both the device and the
        // engine: "no-device" is made connected and unconfigured, then shown without a device and
        // configured.
        const char* name;
        Kind before, after;
        bool configuredBefore, configuredAfter;
    } states[] = {
        {"no-device", Kind::memorizedConnected, Kind::noMemory, false, true},
        {"unconfigured", Kind::memorizedConnected, Kind::noMemory, true, false},
        {"connected", Kind::noMemory, Kind::memorizedConnected, false, true},
    };
    for (const char* language : {"zh-Hans", "zh-Hant", "en"}) {
        store.set("appLanguageOverride", std::string(language));
        for (const auto& state : states) {
            world.lifecycle = DeviceLifecycleState::of(state.before);
            world.configured = state.configuredBefore;
            // Built after the world is put in its "before" state, and anew for each row, so the
            // page's first bindings see that state.
            StatusTabModel model(world.sources(clock));
            test::ViewRenderer view;
            ASSERT_TRUE(view.load(host, {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}},
                                  QSize(370, 500)));
            view.shoot({});
            world.lifecycle = DeviceLifecycleState::of(state.after);
            world.configured = state.configuredAfter;
            model.refresh();
            // Renders once more while the page is still hidden, so the new texts are taken in
            // before the page is shown. Showing it before this shot would test a change on a
            // visible page instead.
            view.shoot({});
            // The page's parent is the host's stack, and its "shown" property decides whether the
            // status page or the other one is visible.
            view.find(QStringLiteral("statusPage"))->parentItem()->setProperty("shown", true);
            const int scale = int(view.scale() + 0.5);
            const QString name =
                QStringLiteral("%1/status-first-show-%2-%3-s%4.png")
                    .arg(kShots, QString::fromLatin1(language), QString::fromLatin1(state.name))
                    .arg(scale);
            view.shoot(name);
            QQuickItem* section = view.find(QStringLiteral("deviceSection"));
            ASSERT_NE(section, nullptr);
            for (const std::string& fault : deviceSectionFaults(section))
                ADD_FAILURE() << name.toStdString() << ": " << fault;
        }
    }
}

TEST_F(StatusRenderTest, MarkupInASessionNameIsShownAsPlainText) {
    QTcpServer server;
    // No port is given, so the system picks a free one, and serverPort() below puts it in the
    // session name. An image load would then connect to this very server.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    world.providers.resize(1);
    HookSession s = session("markup", clock.now());
    s.name = QStringLiteral("<img src=\"http://127.0.0.1:%1/x.png\"><b>bold</b>")
                 .arg(server.serverPort())
                 .toStdString();
    world.providers[0].active = {s};
    StatusTabModel model(world.sources(clock));
    test::ViewRenderer view;
    ASSERT_TRUE(
        view.load(kUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}}, QSize(370, 500)));
    view.shoot(kShots + QStringLiteral("/status-markup.png"));
    QQuickItem* title = view.find(QStringLiteral("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("textFormat").toInt(), int(Qt::PlainText));
    // Waits up to 300 ms for a connection, so a load that starts late is still noticed; a passing
    // test spends that whole time here.
    EXPECT_FALSE(server.waitForNewConnection(300)) << "the image address was fetched";
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::viewRenderMain(argc, argv);
}
