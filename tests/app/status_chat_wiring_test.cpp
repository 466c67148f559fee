// The status tab's ChatGPT section as the application wires it: the real ChatGPT conversation
// monitor over an in-memory accessible tree. The section lists the sidebar's chats, marks the open
// one, follows each scan (a new chat, another chat opened, ChatGPT gone), and hands the rescan and
// open buttons to the monitor.

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "app/status_tab_wiring.h"
#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "scenes/actions/chatgpt_conversation_monitor.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/status/chat_section_model.h"
#include "ui/status/status_tab_model.h"

namespace kh {
namespace {

// ChatGPT's window: one sidebar of chat rows, each a button whose menu carries the pin and
// archive labels.
class SidebarTree final : public ChatGPTAccessibleTree {
public:
    struct Node {
        std::string role, title, description;
        bool selected = false;
        std::vector<std::uint64_t> children;
    };
    std::optional<std::string> app = std::string("com.openai.chat");
    std::map<std::uint64_t, Node> nodes{{1, {"AXWindow"}}};
    std::vector<std::uint64_t> pressed;
    mutable std::mutex mutex;

    std::uint64_t add(Node n, std::uint64_t parent) {
        const std::uint64_t id = nodes.size() + 1;
        nodes[id] = std::move(n);
        nodes[parent].children.push_back(id);
        return id;
    }
    std::uint64_t row(const std::string& title, bool selected = false) {
        std::lock_guard lock(mutex);
        const auto b = add({"AXButton", title, "", selected}, 1);
        const auto menu = add({"AXGroup"}, b);
        add({"AXMenuItem", "", "Pin chat"}, menu);
        add({"AXMenuItem", "", "Archive chat"}, menu);
        return b;
    }
    void select(std::uint64_t id) {
        std::lock_guard lock(mutex);
        for (auto& [key, node] : nodes)
            node.selected = key == id;
    }
    void quit() {
        std::lock_guard lock(mutex);
        app.reset();
    }

    bool trusted() const override { return true; }
    std::optional<std::string> runningApplication() override {
        std::lock_guard lock(mutex);
        return app;
    }
    std::optional<std::vector<AccessibleNodeRef>> windows(const std::string&) override {
        return std::vector<AccessibleNodeRef>{{1}};
    }
    std::vector<AccessibleNodeRef> children(AccessibleNodeRef n) override {
        std::lock_guard lock(mutex);
        std::vector<AccessibleNodeRef> out;
        for (auto c : nodes[n.id].children)
            out.push_back({c});
        return out;
    }
    std::string text(AccessibleNodeRef n, const char* attribute) override {
        std::lock_guard lock(mutex);
        const Node& node = nodes[n.id];
        const std::string a = attribute;
        return a == "AXRole"          ? node.role
               : a == "AXTitle"       ? node.title
               : a == "AXDescription" ? node.description
                                      : "";
    }
    bool selected(AccessibleNodeRef n) override {
        std::lock_guard lock(mutex);
        return nodes[n.id].selected;
    }
    std::optional<AccessiblePoint> position(AccessibleNodeRef) override { return AccessiblePoint{10, 100}; }
    std::optional<AccessiblePoint> size(AccessibleNodeRef) override { return AccessiblePoint{200, 30}; }
    int press(AccessibleNodeRef n) override {
        std::lock_guard lock(mutex);
        pressed.push_back(n.id);
        return 0;
    }
    void activate(const std::string&) override {}
    bool click(AccessiblePoint) override { return true; }
};

QStringList titles(const ChatSectionModel& chat) {
    QStringList out;
    for (const QVariant& row : chat.rows())
        out << row.toMap().value(QStringLiteral("title")).toString();
    return out;
}

// The settings the texts are looked up in, for one test.
struct StandardSettings {
    SettingsStore store{std::filesystem::path{}};
    StandardSettings() { SettingsStore::setStandard(&store); }
    ~StandardSettings() { SettingsStore::setStandard(nullptr); }
};

TEST(StatusChatWiringTest, TheSectionFollowsTheMonitorAndHandsItTheButtons) {
    test::TempHome home;
    StandardSettings settings;
    SettingsStore& store = settings.store;
    store.set("appLanguageOverride", std::string("en"));
    auto tree = std::make_shared<SidebarTree>();
    const auto trip = tree->row("Trip to Lisbon", true);
    const auto budget = tree->row("Budget 2027");
    ChatGPTConversationMonitor::Options options;
    options.codexHome = [&home] { return home.path() / ".codex"; };
    options.sleep = [](std::chrono::milliseconds) {};
    ChatGPTConversationMonitor monitor(tree, options);

    StatusTabManagers managers;
    managers.chatGPT = &monitor;
    const auto tab = makeStatusTabModel(managers);
    ChatSectionModel& chat = *tab->chatSection();
    EXPECT_FALSE(chat.ready()) << "nothing read yet";
    EXPECT_EQ(chat.hintSymbol(), QStringLiteral("app.dashed"));

    chat.rescan();
    EXPECT_TRUE(chat.scanning()) << "the header shows the scan in flight";
    ASSERT_TRUE(test::waitUntil([&] { return chat.rows().size() == 2; }, std::chrono::seconds(20)));
    EXPECT_TRUE(test::waitUntil([&] { return !chat.scanning(); }));
    EXPECT_TRUE(chat.ready());
    EXPECT_EQ(chat.countText(), QStringLiteral("Visible: 2"));
    EXPECT_EQ(titles(chat), (QStringList{"Trip to Lisbon", "Budget 2027"}));
    const QVariantMap first = chat.rows()[0].toMap(), second = chat.rows()[1].toMap();
    EXPECT_TRUE(first.value(QStringLiteral("selected")).toBool());
    EXPECT_EQ(first.value(QStringLiteral("stateText")).toString(), QStringLiteral("Current chat"));
    EXPECT_FALSE(second.value(QStringLiteral("selected")).toBool());
    EXPECT_EQ(second.value(QStringLiteral("stateText")).toString(), QStringLiteral("Status unavailable"));

    // A new chat in the sidebar, and the other chat opened in ChatGPT: the next scan shows both.
    tree->row("Budget 2027");
    tree->select(budget);
    chat.rescan();
    ASSERT_TRUE(test::waitUntil([&] { return chat.rows().size() == 3; }, std::chrono::seconds(20)));
    EXPECT_EQ(titles(chat), (QStringList{"Trip to Lisbon", "Budget 2027", "Budget 2027"}));
    EXPECT_TRUE(chat.rows()[1].toMap().value(QStringLiteral("selected")).toBool());
    EXPECT_FALSE(chat.rows()[0].toMap().value(QStringLiteral("selected")).toBool());
    EXPECT_NE(chat.rows()[1].toMap().value(QStringLiteral("id")),
              chat.rows()[2].toMap().value(QStringLiteral("id")))
        << "equal titles are told apart";

    // The row's open button presses that chat's own row in ChatGPT's sidebar.
    chat.open(chat.rows()[0].toMap().value(QStringLiteral("id")).toString());
    EXPECT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard lock(tree->mutex);
            return !tree->pressed.empty();
        },
        std::chrono::seconds(20)));
    {
        std::lock_guard lock(tree->mutex);
        EXPECT_EQ(tree->pressed.front(), trip);
    }

    // ChatGPT quits: the hint says so, the count follows the list the monitor publishes.
    // (A rescan asked while one is in flight is dropped: ask until one reads the quit.)
    tree->quit();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            if (!chat.ready() && !chat.scanning()) return true;
            if (!chat.scanning()) chat.rescan();
            return false;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(chat.hintSymbol(), QStringLiteral("app.dashed"));
    EXPECT_EQ(chat.hint(),
              QString::fromStdString(AppL10n::tr("ChatGPT 未运行，打开 ChatGPT 后会自动读取。")));
    EXPECT_EQ(chat.countText(), QStringLiteral("Visible: %1").arg(chat.rows().size()));
}

TEST(StatusChatWiringTest, WithoutAMonitorTheSectionSaysChatGPTIsNotRunning) {
    StandardSettings settings;
    settings.store.set("appLanguageOverride", std::string("zh-Hans"));
    const auto tab = makeStatusTabModel({});
    ChatSectionModel* chat = tab->chatSection();
    ASSERT_NE(chat, nullptr);
    EXPECT_FALSE(chat->ready());
    EXPECT_EQ(chat->hint(), QStringLiteral("ChatGPT 未运行，打开 ChatGPT 后会自动读取。"));
    EXPECT_EQ(chat->countText(), QStringLiteral("可见：0"));
    chat->rescan();  // nothing to ask
    chat->open(QStringLiteral("chatgpt:x:0"));
}

}  // namespace
}  // namespace kh
