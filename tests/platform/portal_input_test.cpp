// The desktop-portal clients against a stand-in portal (fake_portal.py) on a private session bus:
// GlobalShortcuts binds the hotkey, maps Activated / Deactivated to pressed / released, takes a
// refusal as final and binds again once after the desktop closed the session; RemoteDesktop asks
// for the keyboard once, keeps the restore token, sends the paste keys as keysyms, stops asking
// after a refusal and starts again after a closed session.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/file_read.h"
#include "base/process_runner.h"
#include "platform/key_codes.h"
#include "platform/linux/wayland_session.h"
#include "platform/private_bus.h"
#include "platform/sway_session.h"
#include "support/readable_copies.h"
#include "support/temp_home.h"

namespace kh {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

template <typename Pred>
bool spinUntil(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// Runs work on another thread (the adapters wait for the portal only off the main thread) while
// this one keeps the event loop turning.
template <typename Work>
auto offMain(Work work) {
    auto future = std::async(std::launch::async, std::move(work));
    while (future.wait_for(5ms) != std::future_status::ready)
        QCoreApplication::processEvents();
    return future.get();
}

class PortalTest : public ::testing::Test {
public:
    void startPortal(std::map<std::string, std::string> env = {}) {
        ASSERT_TRUE(bus.ok());
        logPath = (dir.path() / "portal.log").string();
        env["FAKE_PORTAL_LOG"] = logPath;
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e)
            envStrings.emplace_back(*e);
        for (auto& [k, v] : env)
            envStrings.push_back(k + "=" + v);
        const std::string script = std::string(KH_SOURCE_DIR) + "/tests/platform/fake_portal.py";
        std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                                nullptr};
        std::vector<char*> envp;
        for (auto& s : envStrings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        QDBusConnection probe =
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "kh-test-probe");
        ASSERT_TRUE(spinUntil([&] {
            return probe.interface() &&
                   probe.interface()->isServiceRegistered("org.freedesktop.portal.Desktop");
        })) << "the fake portal did not start";
    }
    void TearDown() override {
        stopPortal();
        QDBusConnection::disconnectFromBus("kh-test-probe");
        QDBusConnection::disconnectFromBus("kh-test-control");
    }
    void stopPortal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::string portalLog() const { return readWholeFile(logPath).value_or(""); }
    int count(const std::string& what) const {
        const std::string log = portalLog();
        int n = 0;
        for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    }
    void control(const QString& method, const QVariantList& args = {}) {
        QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/control",
                                                        "org.kestreliahost.FakePortal", method);
        m.setArguments(args);
        QDBusConnection::connectToBus(bus.address().c_str(), "kh-test-control").call(m);
    }

    test::TempDir dir;
    test::PrivateBus bus;
    std::string logPath;
    pid_t pid_ = -1;
};

struct Recorded {
    std::vector<HotkeyEvent> events;
};

HotkeyId registerUntilBound(GlobalHotkey& hotkey, Recorded& rec, std::string* lastError) {
    HotkeyId id = 0;
    spinUntil(
        [&] {
            id = hotkey.registerHotkey(
                HotkeySpec{18, KeyModifier::option},
                [&rec](const HotkeyEvent& e) { rec.events.push_back(e); }, lastError);
            return id != 0;
        },
        10s);
    return id;
}

TEST_F(PortalTest, GlobalShortcutIsBoundAndActivatedBecomesPressedAndReleased) {
    startPortal();
    auto hotkey = makePortalGlobalShortcuts();
    ASSERT_TRUE(hotkey);
    Recorded rec;
    std::string error;
    EXPECT_EQ(hotkey->registerHotkey(
                  HotkeySpec{18, KeyModifier::option}, [](const HotkeyEvent&) {}, &error),
              0u);
    EXPECT_NE(error.find("waiting for the desktop"), std::string::npos) << error;
    const HotkeyId id = registerUntilBound(*hotkey, rec, &error);
    ASSERT_NE(id, 0u) << error;
    EXPECT_EQ(count("GS.BindShortcuts kestreliahost-hotkey-18-80000 ALT+1"), 1) << portalLog();

    control("Fire", {"kestreliahost-hotkey-18-80000", true});
    ASSERT_TRUE(spinUntil([&] { return rec.events.size() == 1; }));
    EXPECT_TRUE(rec.events[0].pressed);
    EXPECT_FALSE(rec.events[0].isRepeat);
    EXPECT_EQ(rec.events[0].keyCode, 18);
    // What the hotkey manager's matcher asks for: Alt with the left-Alt bit.
    EXPECT_EQ(rec.events[0].flags & 0x1E0020u, 0x80020u);
    // Typing waits while the shortcut is held.
    EXPECT_FALSE(portal_shortcut_state::waitUntilReleased(20ms));
    control("Fire", {"kestreliahost-hotkey-18-80000", false});
    ASSERT_TRUE(spinUntil([&] { return rec.events.size() == 2; }));
    EXPECT_FALSE(rec.events[1].pressed);
    EXPECT_TRUE(portal_shortcut_state::waitUntilReleased(20ms));
    // Another shortcut's activation reaches nobody; an unregistered one neither.
    control("Fire", {"someone-else", true});
    hotkey->unregisterHotkey(id);
    control("Fire", {"kestreliahost-hotkey-18-80000", true});
    spinUntil([] { return false; }, 300ms);
    EXPECT_EQ(rec.events.size(), 2u);
}

// The portal answers the two questions only once both were asked: asked one after the other (the
// first waiting its whole limit), the first would find nothing offered.
TEST_F(PortalTest, BothInterfacesAreAskedAtOnceAndTheAdaptersFindTheAnswers) {
    startPortal({{"FAKE_PORTAL_HOLD_VERSIONS", "1"}});
    askPortalOffersEarly(2000ms);
    EXPECT_TRUE(portalOffers("org.freedesktop.portal.GlobalShortcuts", 2000ms)) << portalLog();
    EXPECT_TRUE(portalOffers("org.freedesktop.portal.RemoteDesktop", 2000ms)) << portalLog();
    // Later questions are answered from what was learnt.
    EXPECT_TRUE(makePortalGlobalShortcuts());
    EXPECT_EQ(count("Get version org.freedesktop.portal.GlobalShortcuts"), 1) << portalLog();
    EXPECT_EQ(count("Get version org.freedesktop.portal.RemoteDesktop"), 1) << portalLog();
}

TEST_F(PortalTest, ARefusedShortcutIsNotAskedForAgain) {
    startPortal({{"FAKE_PORTAL_BIND", "refuse"}});
    auto hotkey = makePortalGlobalShortcuts();
    ASSERT_TRUE(hotkey);
    Recorded rec;
    std::string error;
    // The hotkey manager retries every 2 s; here as fast as the loop turns.
    EXPECT_FALSE(spinUntil(
        [&] {
            return hotkey->registerHotkey(
                       HotkeySpec{18, KeyModifier::option}, [](const HotkeyEvent&) {}, &error) != 0;
        },
        1500ms));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_FALSE(hotkey->available());
    EXPECT_EQ(count("GS.BindShortcuts"), 1) << portalLog();
}

TEST_F(PortalTest, AClosedShortcutSessionIsBoundAgainOnce) {
    startPortal();
    auto hotkey = makePortalGlobalShortcuts();
    ASSERT_TRUE(hotkey);
    Recorded rec;
    std::string error;
    ASSERT_NE(registerUntilBound(*hotkey, rec, &error), 0u) << error;
    control("CloseSessions");
    ASSERT_TRUE(spinUntil([&] { return count("GS.BindShortcuts") == 2; }, 8s)) << portalLog();
    EXPECT_EQ(count("GS.CreateSession"), 2);
    spinUntil([] { return false; }, 200ms);
    control("Fire", {"kestreliahost-hotkey-18-80000", true});
    ASSERT_TRUE(spinUntil([&] { return rec.events.size() == 1; }))
        << "the kept registration hears the new session";
    control("Fire", {"kestreliahost-hotkey-18-80000", false});
    ASSERT_TRUE(spinUntil([&] { return rec.events.size() == 2; }));
}

struct TokenStore {
    std::string token;
    int saves = 0;
};

TypingSessionHooks hooksFor(TokenStore& store, int* told = nullptr, int* notCopied = nullptr) {
    TypingSessionHooks hooks;
    hooks.loadRemoteDesktopToken = [&store] { return store.token; };
    hooks.saveRemoteDesktopToken = [&store](const std::string& t) {
        store.token = t;
        ++store.saves;
    };
    if (told) hooks.textLeftOnClipboard = [told] { ++*told; };
    if (notCopied) hooks.textNotCopied = [notCopied] { ++*notCopied; };
    return hooks;
}

TEST_F(PortalTest, RemoteDesktopIsGrantedOnceAndItsTokenKept) {
    startPortal();
    TokenStore store;
    {
        auto input = makePortalRemoteDesktopInput(hooksFor(store));
        ASSERT_TRUE(input);
        // Control+V: Control_L and v down, then up in reverse.
        EXPECT_TRUE(offMain([&] { return input->postKeyEvent(9, true, KeyModifier::command); }));
        EXPECT_TRUE(offMain([&] { return input->postKeyEvent(9, false, KeyModifier::command); }));
        ASSERT_TRUE(spinUntil([&] { return store.token == "token-42"; }));
        const std::string log = portalLog();
        const auto ctrlDown = log.find("RD.Keysym 0xffe3 1"), vDown = log.find("RD.Keysym 0x76 1"),
                   vUp = log.find("RD.Keysym 0x76 0"), ctrlUp = log.find("RD.Keysym 0xffe3 0");
        ASSERT_NE(ctrlUp, std::string::npos) << log;
        EXPECT_LT(ctrlDown, vDown);
        EXPECT_LT(vDown, vUp);
        EXPECT_LT(vUp, ctrlUp);
        EXPECT_NE(log.find("RD.SelectDevices types=1 persist=2 token=\n"), std::string::npos) << log;
        EXPECT_EQ(count("RD.Start"), 1);
    }
    // The next run restores the grant with the kept token.
    auto again = makePortalRemoteDesktopInput(hooksFor(store));
    EXPECT_TRUE(offMain([&] { return again->postKey(36, 0); }));
    EXPECT_NE(portalLog().find("RD.SelectDevices types=1 persist=2 token=token-42"), std::string::npos)
        << portalLog();
    // A key asked for on the main thread never waits for a dialog.
}

TEST_F(PortalTest, ARefusedRemoteDesktopIsNotAskedForAgainAndForgetsTheToken) {
    startPortal({{"FAKE_PORTAL_START", "refuse"}});
    TokenStore store{"stale-token", 0};
    auto input = makePortalRemoteDesktopInput(hooksFor(store));
    ASSERT_TRUE(input);
    EXPECT_FALSE(offMain([&] { return input->postKey(36, 0); }));
    EXPECT_FALSE(offMain([&] { return input->postKey(36, 0); }));
    EXPECT_EQ(count("RD.Start"), 1) << portalLog();
    EXPECT_EQ(count("RD.Keysym"), 0);
    EXPECT_TRUE(spinUntil([&] { return store.token.empty() && store.saves == 1; }));
}

TEST_F(PortalTest, AnUnansweredDialogIsClosedAtItsLimitAndNotAskedAgainAtOnce) {
    startPortal({{"FAKE_PORTAL_START", "silent"}});
    TokenStore store;
    TypingSessionHooks hooks = hooksFor(store);
    hooks.dialogLimit = 400ms;
    auto input = makePortalRemoteDesktopInput(hooks);
    ASSERT_TRUE(input);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(offMain([&] { return input->postKey(36, 0); }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The dialog was closed, and the next key does not open another one right away.
    EXPECT_TRUE(spinUntil([&] { return count("Request.Close") == 1; })) << portalLog();
    EXPECT_FALSE(offMain([&] { return input->postKey(36, 0); }));
    EXPECT_EQ(count("RD.Start"), 1);
    EXPECT_EQ(count("RD.Keysym"), 0);
}

TEST_F(PortalTest, AClosedRemoteDesktopSessionIsStartedAgain) {
    startPortal();
    TokenStore store;
    auto input = makePortalRemoteDesktopInput(hooksFor(store));
    ASSERT_TRUE(input);
    EXPECT_TRUE(offMain([&] { return input->postKey(36, 0); }));
    control("CloseSessions");
    // The key that meets the closed session is not posted; the next one starts a new session.
    EXPECT_FALSE(offMain([&] { return input->postKey(36, 0); }));
    EXPECT_TRUE(offMain([&] { return input->postKey(36, 0); }));
    EXPECT_EQ(count("RD.CreateSession"), 2) << portalLog();
}

// With a compositor for the clipboard: a text is put on the Wayland clipboard and the primary
// selection whole and pasted with the portal's Shift+Insert once, after the text ended (terminals
// paste the primary selection with it, other windows the clipboard).
TEST_F(PortalTest, RemoteDesktopPastesTheWholeTextFromTheWaylandClipboard) {
    test::SwaySession sway;
    if (!sway.installed()) GTEST_SKIP() << "sway is not installed";
    ASSERT_TRUE(sway.ok());
    if (!wayland_clipboard::available()) GTEST_SKIP() << "wl-clipboard is not installed";
    startPortal();
    TokenStore store;
    auto input = makePortalRemoteDesktopInput(hooksFor(store));
    ASSERT_TRUE(input);
    offMain([&] {
        input->beginText();
        input->typeText("第一部分 ");
        input->typeText("second 😀");
        input->endText();
        return true;
    });
    EXPECT_EQ(wayland_clipboard::text().value_or("<none>"), "第一部分 second 😀");
    ProcessOptions options;
    options.timeout = 5s;
    EXPECT_EQ(runProcess({"wl-paste", "--primary", "--no-newline"}, options).out, "第一部分 second 😀");
    EXPECT_EQ(count("RD.Paste mods=Shift_L "), 1) << portalLog();
    EXPECT_EQ(count("RD.Keysym 0x76 1"), 0) << portalLog();
}

// A selection as the person left it: its content set through wl-copy (in a session of its own,
// so that its server outlives the run), read back through wl-paste.
void putOnSelection(const std::optional<std::pair<std::string, std::string>>& content, bool primary) {
    ProcessOptions options;
    options.timeout = 5s;
    std::vector<std::string> argv{"setsid", "-w", "wl-copy"};
    if (content) {
        argv.insert(argv.end(), {"--type", content->first});
        options.stdinData = content->second;
    } else {
        argv.push_back("--clear");
    }
    if (primary) argv.push_back("--primary");
    ASSERT_TRUE(runProcess(argv, options).ok());
}

// (type, bytes) of what the selection offers under `type`; none when it is empty.
std::optional<std::pair<std::string, std::string>> onSelection(const std::string& type, bool primary) {
    ProcessOptions options;
    options.timeout = 5s;
    std::vector<std::string> list{"wl-paste", "--list-types"},
        read{"wl-paste", "--no-newline", "--type", type};
    if (primary) {
        list.push_back("--primary");
        read.push_back("--primary");
    }
    const ProcessResult types = runProcess(list, options);
    if (!types.ok() || types.out.empty()) return std::nullopt;
    const ProcessResult data = runProcess(read, options);
    if (!data.ok()) return std::make_pair(std::string("<not offered: ") + types.out + ">", std::string());
    return std::make_pair(type, data.out);
}

std::string debugLogText(const fs::path& file) {
    DebugLog::flush();
    return readWholeFile(file).value_or("");
}

struct KeptSelection {
    const char* name;
    std::optional<std::pair<std::string, std::string>> clipboard, primary;
};

// The person's own clipboard and primary selection come back once the paste is done, whatever
// they held: text, an image, nothing at all.
TEST_F(PortalTest, ThePersonsClipboardAndPrimarySelectionAreGivenBackAfterThePaste) {
    test::SwaySession sway;
    if (!sway.installed()) GTEST_SKIP() << "sway is not installed";
    ASSERT_TRUE(sway.ok());
    if (!wayland_clipboard::available()) GTEST_SKIP() << "wl-clipboard is not installed";
    startPortal();
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR binary", 24);
    const KeptSelection cases[] = {
        {"text", std::make_pair("text/plain;charset=utf-8", "我的剪贴板 mine 😀\nline two"),
         std::make_pair("text/plain;charset=utf-8", "selected words")},
        {"image", std::make_pair("image/png", png), std::nullopt},
        {"nothing", std::nullopt, std::nullopt},
    };
    TokenStore store;
    int told = 0;
    TypingSessionHooks hooks = hooksFor(store, &told);
    hooks.clipboardRestoreDelay = [] { return 30ms; };
    auto input = makePortalRemoteDesktopInput(hooks);
    ASSERT_TRUE(input);
    for (const KeptSelection& c : cases) {
        SCOPED_TRACE(c.name);
        putOnSelection(c.clipboard, false);
        putOnSelection(c.primary, true);
        offMain([&] {
            input->beginText();
            input->typeText("第一部分 ");
            input->typeText("second 😀");
            return input->endText() == TypingOutcome::typed;
        });
        // The window the paste went to reads it (what lets the giving back begin).
        EXPECT_EQ(wayland_clipboard::text(true).value_or("<none>"), "第一部分 second 😀");
        const std::string clipboardType = c.clipboard ? c.clipboard->first : "text/plain;charset=utf-8";
        const std::string primaryType = c.primary ? c.primary->first : "text/plain;charset=utf-8";
        EXPECT_TRUE(spinUntil([&] {
            return onSelection(clipboardType, false) == c.clipboard &&
                   onSelection(primaryType, true) == c.primary;
        })) << "clipboard: "
            << onSelection(clipboardType, false).value_or(std::make_pair("<empty>", "")).second
            << "\nprimary: " << onSelection(primaryType, true).value_or(std::make_pair("<empty>", "")).second;
    }
    EXPECT_EQ(count("RD.Paste mods=Shift_L "), 3) << portalLog();
    EXPECT_EQ(told, 0);
}

// Every type a selection offers with its bytes, sorted by type; empty when it holds nothing.
using Offered = std::vector<std::pair<std::string, std::string>>;
Offered offered(bool primary) {
    ProcessOptions options;
    options.timeout = 10s;
    options.maxOutputBytes = 64u << 20;
    std::vector<std::string> list{"wl-paste", "--list-types"};
    if (primary) list.push_back("--primary");
    const ProcessResult types = runProcess(list, options);
    Offered all;
    if (!types.ok()) return all;
    std::istringstream lines(types.out);
    for (std::string type; std::getline(lines, type);) {
        if (type.empty()) continue;
        std::vector<std::string> read{"wl-paste", "--no-newline", "--type", type};
        if (primary) read.push_back("--primary");
        const ProcessResult data = runProcess(read, options);
        all.emplace_back(type, data.ok() ? data.out : "<unreadable>");
    }
    std::sort(all.begin(), all.end());
    return all;
}

std::string typesOf(const Offered& content) {
    std::string out;
    for (const auto& [type, bytes] : content)
        out += type + " (" + std::to_string(bytes.size()) + " bytes) ";
    return out.empty() ? "<empty>" : out;
}

// A Qt window of the session that puts content on a selection, every type Qt offers for it, at
// the first key it gets (a virtual keyboard's: the compositor takes a selection only with the
// serial of an input event). The session's user runs the window from a copy it can read.
bool offerFromQtWindow(test::SwaySession& sway, const std::vector<std::string>& args, const fs::path& log) {
    static std::unique_ptr<SyntheticInput> keyboard = makeWaylandVirtualKeyboardInput();
    if (!keyboard) return false;
    static test::ReadableCopies copies;
    static const fs::path offerer = copies.add(KH_SELECTION_OFFERER);
    std::vector<std::string> argv{offerer.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (sway.start(argv, log.string(), {"QT_QPA_PLATFORM=wayland"}) <= 0) return false;
    const auto says = [&](const char* what) {
        return readWholeFile(log).value_or("").find(what) != std::string::npos;
    };
    if (!spinUntil([&] { return says("ready"); }, 20s)) return false;
    return spinUntil(
        [&] {
            if (says("offered")) return true;
            offMain([&] { return keyboard->postKey(0, 0); });  // "a"
            return spinUntil([&] { return says("offered"); }, 1s);
        },
        20s);
}

// The dictation, pasted and read by its window; true once the clipboard offers `before` again.
bool dictateAndWaitForGiveBack(SyntheticInput& input, const Offered& before, const std::string& text) {
    offMain([&] {
        input.beginText();
        input.typeText(text);
        return input.endText() == TypingOutcome::typed;
    });
    EXPECT_EQ(wayland_clipboard::text(false).value_or("<none>"), text);
    return spinUntil([&] { return offered(false) == before; }, 15s);
}

// The person's clipboard in each shape comes back with every type it offered and the same bytes:
// an image from a Qt window (image/png among a dozen types), HTML with its text, a file list as a
// file manager offers it, a 5 MB text, and an empty clipboard.
TEST_F(PortalTest, EveryTypeOfThePersonsClipboardIsGivenBackWithItsBytes) {
    test::SwaySession sway;
    if (!sway.installed()) GTEST_SKIP() << "sway is not installed";
    ASSERT_TRUE(sway.ok());
    if (!wayland_clipboard::available()) GTEST_SKIP() << "wl-clipboard is not installed";
    startPortal();
    const fs::path big = sway.files() / "big.txt";
    std::string fiveMegabytes;
    for (int i = 0; fiveMegabytes.size() < (5u << 20); ++i)
        fiveMegabytes += "line " + std::to_string(i) + " 剪贴板的内容\n";
    ASSERT_TRUE(writeFileAtomically(big, fiveMegabytes).ok);
    fs::permissions(big, fs::perms::owner_all | fs::perms::others_read);
    TokenStore store;
    int told = 0;
    TypingSessionHooks hooks = hooksFor(store, &told);
    hooks.clipboardRestoreDelay = [] { return 30ms; };
    auto input = makePortalRemoteDesktopInput(hooks);
    ASSERT_TRUE(input);
    const std::vector<std::vector<std::string>> shapes{
        {"image"}, {"html"}, {"files"}, {"text", big.string()}, {}};
    int n = 0;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.empty() ? "empty" : shape[0]);
        if (shape.empty()) {
            putOnSelection(std::nullopt, false);
        } else {
            ASSERT_TRUE(
                offerFromQtWindow(sway, shape, dir.path() / ("offerer" + std::to_string(n++) + ".log")));
        }
        const Offered before = offered(false);
        if (shape.empty()) {
            EXPECT_TRUE(before.empty());
        } else if (shape[0] == "image") {
            EXPECT_GE(before.size(), 3u)
                << typesOf(before) << readWholeFile(dir.path() / "offerer0.log").value_or("") << sway.log();
            EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const auto& t) {
                return t.first == "image/png";
            })) << typesOf(before);
        }
        EXPECT_TRUE(dictateAndWaitForGiveBack(*input, before, "第一部分 dictated 😀"))
            << "before: " << typesOf(before) << "\nnow: " << typesOf(offered(false));
    }
    EXPECT_EQ(told, 0);
}

// wl-paste's way of reading a selection (where no connection of ours may) keeps every type too.
TEST_F(PortalTest, ASelectionSavedThroughWlPasteKeepsEveryType) {
    test::SwaySession sway;
    if (!sway.installed()) GTEST_SKIP() << "sway is not installed";
    ASSERT_TRUE(sway.ok());
    if (!wayland_clipboard::available()) GTEST_SKIP() << "wl-clipboard is not installed";
    for (const char* shape : {"image", "files"}) {
        SCOPED_TRACE(shape);
        ASSERT_TRUE(offerFromQtWindow(sway, {shape}, dir.path() / (std::string(shape) + ".log")));
        const Offered before = offered(false);
        ASSERT_GE(before.size(), 3u) << typesOf(before);
        const wayland_clipboard::Saved saved = wayland_clipboard::save(false);
        EXPECT_TRUE(saved.read);
        EXPECT_TRUE(saved.left.empty());
        Offered kept = saved.types;
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, before) << typesOf(kept) << "\nbefore: " << typesOf(before);
    }
}

// A window that reads the clipboard a while after the paste key still gets the dictation; the
// person's clipboard comes back once it has.
TEST_F(PortalTest, AWindowThatReadsTheClipboardLateGetsTheDictation) {
    test::SwaySession sway;
    if (!sway.installed()) GTEST_SKIP() << "sway is not installed";
    ASSERT_TRUE(sway.ok());
    if (!wayland_clipboard::available()) GTEST_SKIP() << "wl-clipboard is not installed";
    startPortal();
    const auto mine = std::make_pair(std::string("text/plain;charset=utf-8"), std::string("mine"));
    putOnSelection(mine, false);
    TokenStore store;
    TypingSessionHooks hooks = hooksFor(store);
    hooks.clipboardRestoreDelay = [] { return 1000ms; };  // the keyboard simulator's default
    auto input = makePortalRemoteDesktopInput(hooks);
    ASSERT_TRUE(input);
    offMain([&] {
        input->beginText();
        input->typeText("read late");
        return input->endText() == TypingOutcome::typed;
    });
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(wayland_clipboard::text(false).value_or("<none>"), "read late");
    EXPECT_TRUE(spinUntil([&] { return onSelection(mine.first, false) == mine; }, 5s))
        << wayland_clipboard::text(false).value_or("<none>");
}

// With a clipboard manager that takes every new clipboard over (as GNOME's and KDE's do), the
// person's content is still what the clipboard offers after the dictation.
TEST_F(PortalTest, WithAClipboardManagerThePersonsClipboardIsStillGivenBack) {
    test::SwaySession sway;
    if (!sway.installed()) GTEST_SKIP() << "sway is not installed";
    ASSERT_TRUE(sway.ok());
    if (!wayland_clipboard::available()) GTEST_SKIP() << "wl-clipboard is not installed";
    startPortal();
    // The manager: each clipboard that is not its own copy is read and offered again by itself.
    const fs::path last = sway.files() / "manager-last";
    const fs::path took = sway.files() / "manager-took";
    const std::string script = "c=$(cat); l=$(cat '" + last.string() +
                               "' 2>/dev/null); [ \"$c\" = \"$l\" ] && exit 0; " + "printf %s \"$c\" > '" +
                               last.string() + "'; echo \"$c\" >> '" + took.string() +
                               "'; printf %s \"$c\" | setsid wl-copy --type 'text/plain;charset=utf-8'";
    const auto mine = std::make_pair(std::string("text/plain;charset=utf-8"), std::string("mine"));
    putOnSelection(mine, false);
    ASSERT_GT(sway.start({"/usr/bin/wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8",
                          "--watch", "/bin/sh", "-c", script},
                         (dir.path() / "manager.log").string()),
              0);
    ASSERT_TRUE(
        spinUntil([&] { return readWholeFile(took).value_or("").find("mine") != std::string::npos; }, 10s));
    TokenStore store;
    TypingSessionHooks hooks = hooksFor(store);
    hooks.clipboardRestoreDelay = [] { return 1000ms; };  // the keyboard simulator's default
    auto input = makePortalRemoteDesktopInput(hooks);
    ASSERT_TRUE(input);
    offMain([&] {
        input->beginText();
        input->typeText("dictated");
        return input->endText() == TypingOutcome::typed;
    });
    ASSERT_TRUE(spinUntil(
        [&] { return readWholeFile(took).value_or("").find("dictated") != std::string::npos; }, 10s))
        << readWholeFile(took).value_or("");
    EXPECT_EQ(wayland_clipboard::text(false).value_or("<none>"), "dictated");
    EXPECT_TRUE(spinUntil(
        [&] {
            const std::string log = readWholeFile(took).value_or("");
            return log.rfind("mine") != std::string::npos && log.rfind("mine") > log.find("dictated") &&
                   onSelection(mine.first, false) == mine;
        },
        15s))
        << readWholeFile(took).value_or("") << "\nnow: " << wayland_clipboard::text(false).value_or("<none>");
}

// What someone else puts on a selection after the paste stays there; the other selection, still
// holding our text, is given back.
TEST_F(PortalTest, ContentPutThereAfterThePasteIsLeftAlone) {
    test::SwaySession sway;
    if (!sway.installed()) GTEST_SKIP() << "sway is not installed";
    ASSERT_TRUE(sway.ok());
    if (!wayland_clipboard::available()) GTEST_SKIP() << "wl-clipboard is not installed";
    const fs::path log = dir.path() / "debug.log";
    DebugLog::overridePathForTesting(log);
    startPortal();
    const auto mine = std::make_pair(std::string("text/plain;charset=utf-8"), std::string("mine"));
    const auto theirs = std::make_pair(std::string("text/plain;charset=utf-8"), std::string("theirs"));
    putOnSelection(mine, false);
    putOnSelection(mine, true);
    TokenStore store;
    TypingSessionHooks hooks = hooksFor(store);
    // Long enough for the copy below to come first.
    hooks.clipboardRestoreDelay = [] { return 3s; };
    auto input = makePortalRemoteDesktopInput(hooks);
    ASSERT_TRUE(input);
    offMain([&] {
        input->beginText();
        input->typeText("dictated");
        return input->endText() == TypingOutcome::typed;
    });
    putOnSelection(theirs, false);
    EXPECT_TRUE(spinUntil(
        [&] { return debugLogText(log).find("primary selection was given back") != std::string::npos; }, 20s))
        << debugLogText(log);
    EXPECT_NE(debugLogText(log).find("restore skipped: the clipboard changed after the paste"),
              std::string::npos)
        << debugLogText(log);
    EXPECT_EQ(onSelection(mine.first, false), theirs);
    EXPECT_EQ(onSelection(mine.first, true), mine);
    DebugLog::overridePathForTesting({});
}

// wl-copy refusing the text (a headless GNOME seat without a keyboard says "This seat has no
// keyboard"): nothing is pasted, and the user is told (the text stays in the history) by the
// portal's adapter and by the clipboard-only one alike.
TEST_F(PortalTest, AClipboardThatRefusesTheTextIsToldNotDropped) {
    if (!wayland_clipboard::available()) GTEST_SKIP() << "wl-clipboard is not installed";
    startPortal();
    test::TempDir bin;
    writeFileAtomically(bin.path() / "wl-copy", "#!/bin/sh\necho 'This seat has no keyboard' >&2\nexit 1\n");
    fs::permissions(bin.path() / "wl-copy", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);
    TokenStore store;
    for (const bool portal : {true, false}) {
        SCOPED_TRACE(portal ? "portal" : "clipboard only");
        // The user hears that the text is in the history, never that it is on the clipboard.
        int told = 0;
        int notCopied = 0;
        auto input = portal ? makePortalRemoteDesktopInput(hooksFor(store, &told, &notCopied))
                            : makeClipboardOnlyInput(hooksFor(store, &told, &notCopied));
        ASSERT_TRUE(input);
        offMain([&] {
            input->beginText();
            input->typeText("lost without a word");
            input->endText();
            return true;
        });
        EXPECT_TRUE(spinUntil([&] { return notCopied == 1; }, 2s));
        EXPECT_EQ(told, 0);
    }
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(count("RD.Keysym"), 0) << portalLog();
}

// A second text the clipboard refuses, inside the first one's wait: the first text's giving back
// still comes (wl-clipboard stood in for by a clipboard in files, with no compositor).
TEST_F(PortalTest, ARefusedSecondTextLeavesTheFirstOnesGivingBackInPlace) {
    startPortal();
    test::TempDir bin;
    const fs::path clip = bin.path() / "clipboard", refuse = bin.path() / "refuse";
    const std::string copy =
        "#!/bin/sh\n[ -e '" + refuse.string() +
        "' ] && { echo 'This seat has no keyboard' >&2; exit 1; }\n"
        "f='" +
        clip.string() +
        "'\nfor a; do [ \"$a\" = --primary ] && f=\"$f.primary\"; done\n"
        "for a; do [ \"$a\" = --clear ] && { rm -f \"$f\"; exit 0; }; done\ncat > \"$f\"\n";
    const std::string paste = "#!/bin/sh\nf='" + clip.string() +
                              "'\nfor a; do [ \"$a\" = --primary ] && f=\"$f.primary\"; done\n"
                              "[ -e \"$f\" ] || { echo 'No selection' >&2; exit 1; }\n"
                              "for a; do [ \"$a\" = --list-types ] && { echo 'text/plain;charset=utf-8'; "
                              "exit 0; }; done\ncat \"$f\"\n";
    ASSERT_TRUE(writeFileAtomically(bin.path() / "wl-copy", copy).ok);
    ASSERT_TRUE(writeFileAtomically(bin.path() / "wl-paste", paste).ok);
    ASSERT_TRUE(writeFileAtomically(clip, "mine").ok);
    fs::permissions(bin.path() / "wl-copy", fs::perms::owner_all);
    fs::permissions(bin.path() / "wl-paste", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const std::optional<std::string> savedDisplay =
        display ? std::optional<std::string>(display) : std::nullopt;
    unsetenv("WAYLAND_DISPLAY");
    setenv("WAYLAND_DISPLAY", "kh-no-compositor", 1);
    TokenStore store;
    int notCopied = 0;
    TypingSessionHooks hooks = hooksFor(store, nullptr, &notCopied);
    hooks.clipboardRestoreDelay = [] { return 30ms; };
    auto input = makePortalRemoteDesktopInput(hooks);
    ASSERT_TRUE(input);
    const auto dictate = [&](const std::string& text) {
        return offMain([&] {
            input->beginText();
            input->typeText(text);
            return input->endText();
        });
    };
    EXPECT_EQ(dictate("first"), TypingOutcome::typed);
    EXPECT_EQ(readWholeFile(clip).value_or("<none>"), "first");
    ASSERT_TRUE(writeFileAtomically(refuse, "").ok);
    EXPECT_EQ(dictate("second"), TypingOutcome::unavailable);
    EXPECT_TRUE(spinUntil([&] { return notCopied == 1; }, 2s));
    fs::remove(refuse);
    EXPECT_TRUE(spinUntil([&] { return readWholeFile(clip).value_or("<none>") == "mine"; }, 15s))
        << readWholeFile(clip).value_or("<none>");
    input.reset();
    setenv("PATH", path.c_str(), 1);
    if (savedDisplay)
        setenv("WAYLAND_DISPLAY", savedDisplay->c_str(), 1);
    else
        unsetenv("WAYLAND_DISPLAY");
}

// What real desktops do, one row each: the environment the fake portal gets and what the
// adapters must make of it.
struct DesktopMode {
    const char* name;
    std::map<std::string, std::string> env;
    std::function<void(PortalTest&)> check;
};

constexpr auto kShortcut = "kestreliahost-hotkey-18-80000";

// XDG_CURRENT_DESKTOP while the object lives (the adapters ask it what the compositor does).
class DesktopName {
public:
    explicit DesktopName(const char* name) {
        if (const char* old = std::getenv("XDG_CURRENT_DESKTOP")) saved_ = old;
        setenv("XDG_CURRENT_DESKTOP", name, 1);
    }
    ~DesktopName() {
        if (saved_)
            setenv("XDG_CURRENT_DESKTOP", saved_->c_str(), 1);
        else
            unsetenv("XDG_CURRENT_DESKTOP");
    }

private:
    std::optional<std::string> saved_;
};

// Alt+1 pressed on the keyboard, as the fake desktop sees it.
void pressAltOne(PortalTest& t) {
    t.control("PressKey", {"Alt_L"});
    t.control("PressKey", {"1"});
}

const DesktopMode kDesktopModes[] = {
    // KDE Plasma 5.27 registers shortcuts only from CreateSession's options; its BindShortcuts
    // registers nothing, answers 0 and opens System Settings.
    {"Kde527TakesTheShortcutWithTheSession",
     {{"FAKE_PORTAL_DESKTOP", "kde"}},
     [](PortalTest& t) {
         auto hotkey = makePortalGlobalShortcuts();
         ASSERT_TRUE(hotkey);
         Recorded rec;
         std::string error;
         ASSERT_NE(registerUntilBound(*hotkey, rec, &error), 0u) << error << t.portalLog();
         EXPECT_EQ(t.count(std::string("shortcuts=") + kShortcut), 1) << t.portalLog();
         // Bound with the session: the desktop's settings are not brought up.
         EXPECT_EQ(t.count("GS.OpenSystemSettings"), 0) << t.portalLog();
         pressAltOne(t);
         ASSERT_TRUE(spinUntil([&] { return rec.events.size() == 1; })) << t.portalLog();
         EXPECT_TRUE(rec.events[0].pressed);
         t.control("ReleaseKey", {"1"});
         ASSERT_TRUE(spinUntil([&] { return rec.events.size() == 2; })) << t.portalLog();
         EXPECT_FALSE(rec.events[1].pressed);
         t.control("ReleaseKey", {"Alt_L"});
     }},
    // A desktop that answers BindShortcuts with 0 and binds nothing: not bound, and not asked for
    // again at every retry (each request may bring up the desktop's settings).
    {"BindAnsweredWithNoShortcutIsNotBound",
     {{"FAKE_PORTAL_BIND", "empty"}},
     [](PortalTest& t) {
         auto hotkey = makePortalGlobalShortcuts();
         ASSERT_TRUE(hotkey);
         Recorded rec;
         std::string error;
         EXPECT_FALSE(spinUntil(
             [&] {
                 return hotkey->registerHotkey(
                            HotkeySpec{18, KeyModifier::option}, [](const HotkeyEvent&) {}, &error) != 0;
             },
             1500ms));
         EXPECT_NE(error.find("no key"), std::string::npos) << error;
         EXPECT_EQ(t.count("GS.BindShortcuts"), 1) << t.portalLog();
     }},
    // KDE names the shortcuts' component after the session token: a new token at every start
    // leaves the key with the first start's component.
    {"TwoLifetimesInARowKeepTheSessionToken",
     {{"FAKE_PORTAL_DESKTOP", "kde"}},
     [](PortalTest& t) {
         std::string error;
         for (int lifetime : {1, 2}) {
             auto hotkey = makePortalGlobalShortcuts();
             ASSERT_TRUE(hotkey);
             Recorded rec;
             ASSERT_NE(registerUntilBound(*hotkey, rec, &error), 0u)
                 << "lifetime " << lifetime << ": " << error << "\n"
                 << t.portalLog();
             pressAltOne(t);
             EXPECT_TRUE(spinUntil([&] { return rec.events.size() == 1; })) << "lifetime " << lifetime << "\n"
                                                                            << t.portalLog();
             t.control("ReleaseKey", {"1"});
             t.control("ReleaseKey", {"Alt_L"});
             spinUntil([&] { return rec.events.size() == 2; });
         }
         EXPECT_EQ(t.count("GS.CreateSession token=kestreliahost "), 2) << t.portalLog();
     }},
    // KDE gives no key when another shortcut has it: not bound (and the desktop's settings not
    // brought up at every start) until the user gives it one there.
    {"KdeWithTheKeyTakenBindsOnceTheUserGivesOne",
     {{"FAKE_PORTAL_DESKTOP", "kde"}},
     [](PortalTest& t) {
         t.control("OwnKey", {"ALT+1"});
         auto hotkey = makePortalGlobalShortcuts();
         ASSERT_TRUE(hotkey);
         Recorded rec;
         std::string error;
         EXPECT_FALSE(spinUntil(
             [&] {
                 return hotkey->registerHotkey(
                            HotkeySpec{18, KeyModifier::option}, [](const HotkeyEvent&) {}, &error) != 0;
             },
             1000ms));
         EXPECT_NE(error.find("no key"), std::string::npos) << error;
         EXPECT_EQ(t.count("GS.BindShortcuts"), 0) << t.portalLog();
         t.control("AssignKey", {kShortcut, "ALT+2"});
         ASSERT_NE(registerUntilBound(*hotkey, rec, &error), 0u) << error << "\n" << t.portalLog();
         t.control("PressKey", {"Alt_L"});
         t.control("PressKey", {"2"});
         EXPECT_TRUE(spinUntil([&] { return rec.events.size() == 1; })) << t.portalLog();
         t.control("ReleaseKey", {"2"});
         t.control("ReleaseKey", {"Alt_L"});
     }},
    // The user gives the shortcut another key in KDE's settings: that key is the one named, and the
    // application is told at once (the shortcuts page shows it).
    {"KdeKeyChangedInTheDesktopSettingsIsTheKeyNamed",
     {{"FAKE_PORTAL_DESKTOP", "kde"}},
     [](PortalTest& t) {
         auto hotkey = makePortalGlobalShortcuts();
         ASSERT_TRUE(hotkey);
         int changes = 0;
         hotkey->setBindingChangedHandler([&changes] { ++changes; });
         Recorded rec;
         std::string error;
         const HotkeyId id = registerUntilBound(*hotkey, rec, &error);
         ASSERT_NE(id, 0u) << error << t.portalLog();
         EXPECT_EQ(hotkey->boundKeyDescription(id), "ALT+1");
         const int before = changes;
         t.control("AssignKey", {kShortcut, "ALT+3"});
         ASSERT_TRUE(spinUntil([&] { return changes > before; })) << t.portalLog();
         EXPECT_EQ(hotkey->boundKeyDescription(id), "ALT+3");
         t.control("PressKey", {"Alt_L"});
         t.control("PressKey", {"3"});
         EXPECT_TRUE(spinUntil([&] { return rec.events.size() == 1; })) << t.portalLog();
         t.control("ReleaseKey", {"3"});
         t.control("ReleaseKey", {"Alt_L"});
         hotkey->unregisterHotkey(id);
         EXPECT_EQ(hotkey->boundKeyDescription(id), "");
     }},
    // RemoteDesktop version 1 (KDE Plasma 5.27) has no restore token: the store is never read,
    // and the grant is asked for without persistence.
    {"RemoteDesktopVersion1ReadsNoKeyring",
     {{"FAKE_PORTAL_RD_VERSION", "1"}},
     [](PortalTest& t) {
         int loads = 0, saves = 0;
         TypingSessionHooks hooks;
         hooks.loadRemoteDesktopToken = [&loads] {
             ++loads;
             return std::string("old-token");
         };
         hooks.saveRemoteDesktopToken = [&saves](const std::string&) { ++saves; };
         auto input = makePortalRemoteDesktopInput(hooks);
         ASSERT_TRUE(input);
         EXPECT_TRUE(offMain([&] { return input->postKey(36, 0); }));
         spinUntil([] { return false; }, 100ms);
         EXPECT_EQ(loads, 0);
         EXPECT_EQ(saves, 0);
         EXPECT_EQ(t.count("RD.SelectDevices types=1 persist=0 token=\n"), 1) << t.portalLog();
     }},
    // KDE ends the shortcut when 1 is released, Alt still down, and combines the keyboard's Alt
    // with the portal's keys: the paste must not go out as Control+Alt+V.
    {"DeactivatedWithAltStillDownPastesWithoutAlt",
     {{"FAKE_PORTAL_DESKTOP", "kde"}},
     [](PortalTest& t) {
         auto hotkey = makePortalGlobalShortcuts();
         ASSERT_TRUE(hotkey);
         Recorded rec;
         std::string error;
         ASSERT_NE(registerUntilBound(*hotkey, rec, &error), 0u) << error << t.portalLog();
         TokenStore store;
         auto input = makePortalRemoteDesktopInput(hooksFor(store));
         ASSERT_TRUE(input);
         // The session is granted beforehand, so the paste below goes out as soon as it may.
         EXPECT_TRUE(offMain([&] { return input->postKey(36, 0); }));
         pressAltOne(t);
         ASSERT_TRUE(spinUntil([&] { return rec.events.size() == 1; })) << t.portalLog();
         // As the keyboard simulator does: wait for the keys, then paste.
         auto paste = std::async(std::launch::async, [&] {
             if (!input->waitForKeysReleased(5s)) return false;
             return input->postKeyEvent(9, true, KeyModifier::command) &&
                    input->postKeyEvent(9, false, KeyModifier::command);
         });
         spinUntil([] { return false; }, 100ms);
         EXPECT_EQ(t.count("RD.Paste"), 0) << "pasted while the shortcut was held";
         t.control("ReleaseKey", {"1"});
         while (paste.wait_for(5ms) != std::future_status::ready)
             QCoreApplication::processEvents();
         EXPECT_TRUE(paste.get());
         EXPECT_EQ(t.count("RD.Paste mods=Control_L "), 1) << t.portalLog();
         t.control("ReleaseKey", {"Alt_L"});
         // The figure, for the record: the key's release to the paste key (both seen by the portal).
         const std::string log = t.portalLog();
         const auto released = log.find("Deactivated "), pasted = log.find("RD.Paste ");
         if (released != std::string::npos && pasted != std::string::npos) {
             auto at = [&](std::size_t from) { return std::stod(log.substr(log.find("at=", from) + 3)); };
             std::cout << "key release -> paste key: " << (at(pasted) - at(released)) * 1000 << " ms\n";
         }
     }},
    // The toggle command bound to Alt+1 on KDE: nothing tells us Alt is down when the text is
    // pasted, and KWin takes the portal's release of it.
    {"CommandRoadAltHeldWhileTheTextIsPasted",
     {{"FAKE_PORTAL_DESKTOP", "kde"}},
     [](PortalTest& t) {
         DesktopName kde("KDE");
         test::SwaySession sway;
         if (!sway.installed()) GTEST_SKIP() << "sway is not installed";
         ASSERT_TRUE(sway.ok());
         if (!wayland_clipboard::available()) GTEST_SKIP() << "wl-clipboard is not installed";
         TokenStore store;
         int told = 0;
         auto input = makePortalRemoteDesktopInput(hooksFor(store, &told));
         ASSERT_TRUE(input);
         t.control("PressKey", {"Alt_L"});
         offMain([&] {
             if (!input->waitForKeysReleased(2s)) return false;
             input->beginText();
             input->typeText("第一部分 ");
             input->typeText("second 😀");
             input->endText();
             return true;
         });
         EXPECT_EQ(wayland_clipboard::text().value_or("<none>"), "第一部分 second 😀");
         EXPECT_EQ(t.count("RD.Paste mods=Shift_L "), 1) << t.portalLog();
         spinUntil([] { return false; }, 100ms);
         EXPECT_EQ(told, 0);
     }},
};

class DesktopModeTest : public PortalTest, public ::testing::WithParamInterface<DesktopMode> {};

TEST_P(DesktopModeTest, AdaptersDoWhatTheDesktopAllows) {
    startPortal(GetParam().env);
    GetParam().check(*this);
}

INSTANTIATE_TEST_SUITE_P(PortalTest, DesktopModeTest, ::testing::ValuesIn(kDesktopModes),
                         [](const ::testing::TestParamInfo<DesktopMode>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kh
