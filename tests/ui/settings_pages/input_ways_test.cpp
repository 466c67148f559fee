// What the shortcuts and permissions pages say about the session's hotkey and typing ways: the
// names, tones and to-do lines for an X11 session, GNOME on Wayland without a global shortcut
// service, KDE on Wayland with the portals and a desktop with nothing; the toggle command with its
// GNOME, KDE and sway examples (the running desktop's first, the stored key in them) where the
// desktop gives no shortcut; the pages reading the start-up report when shown, not before.

#include <gtest/gtest.h>

#include "base/settings.h"
#include "l10n/app_l10n.h"
#include "platform/fake/fake_permission_probe.h"
#include "ui/kit/theme.h"
#include "ui/settings_pages/input_ways.h"
#include "ui/settings_pages/permissions_page_model.h"
#include "ui/settings_pages/shortcuts_page_model.h"

namespace kh {
namespace {

using settings_pages::WayTone;

// The sample sessions give, in order, the display session, the hotkey path, the typing path and
// the desktop's name. The RemoteDesktop version follows only where typing goes through that
// portal; the others leave it at the member's default.
const InputCapabilities kX11{DisplaySession::x11, HotkeyPath::x11Grab, TypingPath::xtest, "XFCE"};
// GNOME 43 and KDE Plasma 5.27: version 1 of the RemoteDesktop interface; a later GNOME: 2.
const InputCapabilities kGnomeWayland{DisplaySession::wayland, HotkeyPath::toggleCommand,
                                      TypingPath::portalRemoteDesktop, "ubuntu:GNOME", 1};
// Differs from kGnomeWayland in two ways that the tests tell apart: the hotkey comes from the
// portal instead of a bound command, and version 2 turns the typing to-do from `allow` into
// `allowOnce`.
const InputCapabilities kLaterGnomeWayland{DisplaySession::wayland, HotkeyPath::portalShortcut,
                                           TypingPath::portalRemoteDesktop, "GNOME", 2};
// The shortcut portal and the RemoteDesktop version are independent: the hotkey can be bound here
// while version 1 still brings the `allow` line.
const InputCapabilities kKdeWayland{DisplaySession::wayland, HotkeyPath::portalShortcut,
                                    TypingPath::portalRemoteDesktop, "KDE", 1};
// The desktop's name is empty, so the session line is expected as plain "Wayland session", with no
// brackets after it.
const InputCapabilities kBareWayland{DisplaySession::wayland, HotkeyPath::toggleCommand,
                                     TypingPath::clipboardOnly, ""};
// Typing works without a step by the user here, but the hotkey does not, so the bind line is the
// only to-do expected.
const InputCapabilities kSway{DisplaySession::wayland, HotkeyPath::toggleCommand, TypingPath::virtualKeyboard,
                              "sway"};

// Makes a store of its own the standard one for the length of a test. The store is a member, so it
// is already built when the constructor body hands out its address.
class InputWaysTest : public ::testing::Test {
protected:
    InputWaysTest() {
        SettingsStore::setStandard(&settings);
        // The expected texts below are English, so the language is fixed before a test asks for
        // any. A test may change it later, as the permissions page test does.
        settings.set("appLanguageOverride", std::string("en"));
    }
    // A destructor body runs before the members are destroyed, so the standard pointer is cleared
    // while the store still exists. Otherwise it would dangle until the next test sets it.
    ~InputWaysTest() override { SettingsStore::setStandard(nullptr); }
    SettingsStore settings{std::filesystem::path{}};
};

// Runs one table through inputWays(). Rows that share the same capabilities differ only in
// hotkeyActive, which shows what the flag alone changes: for X11 the hotkey tone goes from ready
// to needsAction, while the names and the empty to-do list stay.
TEST_F(InputWaysTest, EachSessionNamesItsWaysAndWhatToDo) {
    struct Case {
        const char* name;
        InputCapabilities capabilities;
        // Whether the hotkey works at the moment, as opposed to the path it would take. For KDE,
        // false keeps the way's name but lowers the tone and adds two to-do lines around `allow`.
        bool hotkeyActive;
        const char* session;
        const char* hotkeyWay;
        WayTone hotkeyTone;
        const char* typingWay;
        WayTone typingTone;
        // Compared as a whole vector, so a missing line, an extra one or a changed order fails the
        // row.
        std::vector<std::string> todo;
    };
    // Expected in the rows whose hotkey path is toggleCommand: "gnome", "nothing offered" and
    // "sway".
    const std::string bind =
        "Bind the command kestreliahost --toggle-recording to a key in the system keyboard settings";
    // Expected where the RemoteDesktop version is 1, whether or not the hotkey is bound: "gnome"
    // and both KDE rows.
    const std::string allow =
        "This desktop does not keep the keyboard-control grant: it asks again the first time text is typed "
        "after every start (GNOME 43 shows the \"Remote desktop\" dialog each time; KDE Plasma 5.27 shows no "
        "dialog, only a \"Remote control session started\" notification)";
    // The version 2 counterpart of `allow`; a row has one or the other, not both.
    const std::string allowOnce =
        "The desktop may ask you to allow keyboard control the first time text is typed (GNOME shows a "
        "\"Remote desktop\" dialog); your choice is kept and later starts ask nothing";
    // The typing tone follows the path alone: XTest and the virtual keyboard are ready, the portal
    // and the clipboard need action, and no path is missing. The last row passes value-initialised
    // capabilities, which must read as no graphical session with nothing to do.
    const Case cases[] = {
        {"x11",
         kX11,
         true,
         "X11 session (XFCE)",
         "X11 key grab",
         WayTone::ready,
         "X11 XTest extension",
         WayTone::ready,
         {}},
        {"x11 grab taken",
         kX11,
         false,
         "X11 session (XFCE)",
         "X11 key grab",
         WayTone::needsAction,
         "X11 XTest extension",
         WayTone::ready,
         {}},
        {"gnome",
         kGnomeWayland,
         false,
         "Wayland session (ubuntu:GNOME)",
         "The desktop's own shortcut settings (bind the toggle command)",
         WayTone::needsAction,
         "XDG desktop portal RemoteDesktop (paste)",
         WayTone::needsAction,
         {bind, allow}},
        {"later gnome bound",
         kLaterGnomeWayland,
         true,
         "Wayland session (GNOME)",
         "XDG desktop portal GlobalShortcuts",
         WayTone::ready,
         "XDG desktop portal RemoteDesktop (paste)",
         WayTone::needsAction,
         {allowOnce}},
        {"kde bound",
         kKdeWayland,
         true,
         "Wayland session (KDE)",
         "XDG desktop portal GlobalShortcuts",
         WayTone::ready,
         "XDG desktop portal RemoteDesktop (paste)",
         WayTone::needsAction,
         {allow}},
        {"kde not bound",
         kKdeWayland,
         false,
         "Wayland session (KDE)",
         "XDG desktop portal GlobalShortcuts",
         WayTone::needsAction,
         "XDG desktop portal RemoteDesktop (paste)",
         WayTone::needsAction,
         {"The desktop may ask you to confirm the shortcut the first time: GNOME shows a dialog; KDE takes "
          "the suggested key, which you can change in System Settings → Shortcuts → kestreliahost",
          allow,
          "The desktop has bound no key to the shortcut: give it a key in the desktop's shortcut settings, "
          "or bind the command kestreliahost --toggle-recording to a key"}},
        {"nothing offered",
         kBareWayland,
         false,
         "Wayland session",
         "The desktop's own shortcut settings (bind the toggle command)",
         WayTone::needsAction,
         "None (copied to the clipboard)",
         WayTone::needsAction,
         {bind, "Press Ctrl+V to paste the recognised text"}},
        {"sway",
         kSway,
         false,
         "Wayland session (sway)",
         "The desktop's own shortcut settings (bind the toggle command)",
         WayTone::needsAction,
         "Wayland virtual keyboard protocol",
         WayTone::ready,
         {bind}},
        {"no display",
         {},
         false,
         "No graphical session",
         "None",
         WayTone::missing,
         "None",
         WayTone::missing,
         {}},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message. The checks below are EXPECTs, so one bad row does
        // not hide the ones after it.
        SCOPED_TRACE(c.name);
        const settings_pages::InputWays w = settings_pages::inputWays(c.capabilities, c.hotkeyActive);
        EXPECT_EQ(w.session, c.session);
        EXPECT_EQ(w.hotkeyWay, c.hotkeyWay);
        EXPECT_EQ(w.hotkeyTone, c.hotkeyTone);
        EXPECT_EQ(w.typingWay, c.typingWay);
        EXPECT_EQ(w.typingTone, c.typingTone);
        EXPECT_EQ(w.todo, c.todo);
        // The notes' wording is not pinned here, only that there is one, even for the row without
        // a display.
        EXPECT_FALSE(w.hotkeyNote.empty());
        EXPECT_FALSE(w.typingNote.empty());
    }
}

// The answer depends on both arguments: an inactive hotkey is not enough on X11, where there is no
// command to offer, and a portal desktop shows the command only until its shortcut is active.
TEST_F(InputWaysTest, TheToggleCommandShowsWhereTheDesktopGaveNoShortcut) {
    EXPECT_FALSE(settings_pages::showsToggleCommand(kX11, false));
    EXPECT_TRUE(settings_pages::showsToggleCommand(kGnomeWayland, false));
    EXPECT_TRUE(settings_pages::showsToggleCommand(kKdeWayland, false));  // refused or not yet confirmed
    EXPECT_FALSE(settings_pages::showsToggleCommand(kKdeWayland, true));

    // The hotkey's warning says what stops it in this session.
    EXPECT_EQ(settings_pages::hotkeyWarning(nullptr).title,
              "The hotkey cannot work without accessibility access");
    // A null pointer stands for a session not known yet. It gets the same warning as X11, and the
    // two are compared whole, not by title only.
    EXPECT_EQ(settings_pages::hotkeyWarning(&kX11), settings_pages::hotkeyWarning(nullptr));
    EXPECT_EQ(
        settings_pages::hotkeyWarning(&kGnomeWayland),
        (settings_pages::HotkeyWarning{
            "This desktop offers no global shortcut service",
            "Bind the command kestreliahost --toggle-recording to a key in the system keyboard settings"}));
    EXPECT_EQ(settings_pages::hotkeyWarning(&kKdeWayland).title,
              "The desktop has bound no key to the shortcut: the hotkey does not work");
}

// The running desktop's example moves to the front and the other two keep the order GNOME, KDE,
// sway: "sway" gives sway, GNOME, KDE. An unknown or empty name leaves that order as it is, and
// "ubuntu:GNOME" counts as GNOME.
TEST_F(InputWaysTest, TheExamplesBindAltAndTheStoredKeyTheRunningDesktopFirst) {
    const auto desktops = [](const std::vector<settings_pages::DesktopExample>& examples) {
        std::vector<std::string> out;
        for (const auto& e : examples)
            out.push_back(e.desktop);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(desktops(settings_pages::toggleCommandExamples(18, "ubuntu:GNOME")),
              (V{"GNOME", "KDE", "sway"}));
    EXPECT_EQ(desktops(settings_pages::toggleCommandExamples(18, "KDE")), (V{"KDE", "GNOME", "sway"}));
    EXPECT_EQ(desktops(settings_pages::toggleCommandExamples(18, "sway")), (V{"sway", "GNOME", "KDE"}));
    EXPECT_EQ(desktops(settings_pages::toggleCommandExamples(18, "Hyprland")), (V{"GNOME", "KDE", "sway"}));
    EXPECT_EQ(desktops(settings_pages::toggleCommandExamples(18, "")), (V{"GNOME", "KDE", "sway"}));

    // With GNOME running the default order holds, so index 0 is GNOME and index 2 is sway. Key
    // code 49 is spelled differently in the two: "Alt+Space" in the GNOME steps, "Mod1+space" in
    // the sway binding.
    const auto space = settings_pages::toggleCommandExamples(49, "GNOME");
    EXPECT_EQ(space[0].text,
              "Settings → Keyboard → View and Customize Shortcuts → Custom Shortcuts → Add: command "
              "kestreliahost --toggle-recording, shortcut Alt+Space");
    EXPECT_EQ(space[2].text,
              "Add bindsym Mod1+space exec kestreliahost --toggle-recording to ~/.config/sway/config, then "
              "run swaymsg reload");
    // Key code 0 is a real key, A, and must not be taken for "no key stored".
    EXPECT_NE(settings_pages::toggleCommandExamples(0, "KDE")[0].text.find("Alt+A"), std::string::npos);

    // These names go into a bindsym line, hence the lower-case "a" and "space".
    EXPECT_EQ(settings_pages::swayKeyName(18), "1");
    EXPECT_EQ(settings_pages::swayKeyName(0), "a");
    EXPECT_EQ(settings_pages::swayKeyName(49), "space");
    EXPECT_EQ(settings_pages::swayKeyName(36), "1");  // no name here: the default key
}

// The state behind a shortcuts page. The callbacks capture `this`, so a test changes a field and
// the page gets the new value the next time it asks. The object must therefore stay in place and
// outlive the page; the tests declare it first.
struct Session {
    // Empty until the start-up report is there, which differs from a report that found nothing.
    std::optional<InputCapabilities> capabilities;
    bool active = false;
    // Collects what the page asks to copy, so the tests need no clipboard.
    std::vector<std::string> copied;
    ShortcutsPageSources shortcuts() {
        ShortcutsPageSources s;
        s.hotkeyEnabled = [] { return true; };
        // Key code 18 is the key "1", which is why the examples on the page end in "Alt+1".
        s.hotkeyKeyCode = [] { return std::int64_t{18}; };
        s.hotkeyActive = [this] { return active; };
        s.hasDefaultInput = [] { return true; };
        s.inputCapabilities = [this] { return capabilities; };
        s.copyText = [this](const std::string& text) { copied.push_back(text); };
        return s;
    }
};

TEST_F(InputWaysTest, TheShortcutsPageShowsTheCommandWhereGnomeOffersNoShortcut) {
    Session session;
    session.capabilities = kGnomeWayland;
    ShortcutsPageModel page(session.shortcuts());
    EXPECT_TRUE(page.showInputWays());
    EXPECT_EQ(page.hotkeyWay(),
              QStringLiteral("The desktop's own shortcut settings (bind the toggle command)"));
    EXPECT_EQ(page.typingWay(), QStringLiteral("XDG desktop portal RemoteDesktop (paste)"));
    // The hotkey never becomes active here: the warning says what to do on this desktop.
    EXPECT_TRUE(page.showAccessibilityWarning());
    EXPECT_EQ(page.accessibilityWarning(), QStringLiteral("This desktop offers no global shortcut service"));
    ASSERT_TRUE(page.showToggleCommand());
    EXPECT_EQ(page.toggleCommand(), QStringLiteral("kestreliahost --toggle-recording"));
    const QVariantList examples = page.examples();
    // An ASSERT, because the lines after it index into the list.
    ASSERT_EQ(examples.size(), 3);
    EXPECT_EQ(examples[0].toMap()[QStringLiteral("desktop")].toString(), QStringLiteral("GNOME"));
    EXPECT_TRUE(examples[0].toMap()[QStringLiteral("text")].toString().endsWith(QStringLiteral("Alt+1")));

    EXPECT_EQ(page.copyLabel(), QStringLiteral("Copy command"));
    page.copyToggleCommand();
    // Exactly one copy, holding the bare command and none of the example's text around it.
    EXPECT_EQ(session.copied, std::vector<std::string>{"kestreliahost --toggle-recording"});
    EXPECT_EQ(page.copyLabel(), QStringLiteral("Copied"));
    // Showing the page again takes back the "Copied" label, so it does not linger from an earlier
    // visit.
    page.pageShown();
    EXPECT_EQ(page.copyLabel(), QStringLiteral("Copy command"));
}

TEST_F(InputWaysTest, TheShortcutsPageFollowsThePortalsBindingAndTheX11Grab) {
    Session session;
    session.capabilities = kKdeWayland;
    ShortcutsPageModel page(session.shortcuts());
    // Until the desktop confirms the shortcut the command stands by.
    EXPECT_TRUE(page.showToggleCommand());
    EXPECT_EQ(page.examples()[0].toMap()[QStringLiteral("desktop")].toString(), QStringLiteral("KDE"));
    // The field alone is not announced to the page; sourcesChanged() tells it to look again. Once
    // the shortcut is active the command, its examples and the warning go together.
    session.active = true;
    page.sourcesChanged();
    EXPECT_FALSE(page.showToggleCommand());
    EXPECT_TRUE(page.examples().isEmpty());
    EXPECT_FALSE(page.showAccessibilityWarning());

    // X11: the accessibility warning as before, no command.
    session.capabilities = kX11;
    session.active = false;
    // This time the new session is picked up through pageShown(), the other way the page comes to
    // read its sources again.
    page.pageShown();
    EXPECT_EQ(page.hotkeyWay(), QStringLiteral("X11 key grab"));
    EXPECT_EQ(page.hotkeyWayLine(), QStringLiteral("Hotkey via: X11 key grab"));
    EXPECT_EQ(page.typingWayLine(), QStringLiteral("Typing via: X11 XTest extension"));
    // The hotkey is inactive here too, yet the X11 session gets the accessibility warning instead
    // of the command.
    EXPECT_FALSE(page.showToggleCommand());
    EXPECT_EQ(page.accessibilityWarning(),
              QStringLiteral("The hotkey cannot work without accessibility access"));

    // Not known yet (the start-up report comes later): nothing about the session is shown.
    Session unknown;
    ShortcutsPageModel early(unknown.shortcuts());
    EXPECT_FALSE(early.showInputWays());
    // The hotkey is inactive here as well, but without a report that must not bring up the
    // command.
    EXPECT_FALSE(early.showToggleCommand());
    EXPECT_TRUE(early.hotkeyWay().isEmpty());
}

// The callbacks capture the locals by reference and the page is given the probe's address, so
// these are declared before the page and outlive it.
TEST_F(InputWaysTest, ThePermissionsPageReadsTheReportWhenShown) {
    FakePermissionProbe probe;
    std::optional<InputCapabilities> capabilities;
    bool active = false;
    PermissionsPageSources s;
    s.probe = &probe;
    s.inputCapabilities = [&] { return capabilities; };
    s.hotkeyActive = [&] { return active; };
    PermissionsPageModel page(s);
    EXPECT_FALSE(page.showInputWays());
    EXPECT_TRUE(page.todo().isEmpty());

    capabilities = kBareWayland;
    // The report arrived after the page was built; refresh() makes the page take it up.
    page.refresh();
    EXPECT_TRUE(page.showInputWays());
    EXPECT_EQ(page.typingWay(), QStringLiteral("None (copied to the clipboard)"));
    EXPECT_EQ(
        page.typingNote(),
        QStringLiteral(
            "This desktop does not allow simulated typing: recognised text is copied to the clipboard"));
    EXPECT_EQ(page.typingDotColor(), Theme::instance().orange());
    // The two lines are the bind command and the paste hint, with the paste hint last.
    EXPECT_EQ(page.todo().size(), 2);
    EXPECT_EQ(page.todo().last(), QStringLiteral("Press Ctrl+V to paste the recognised text"));

    capabilities = kX11;
    active = true;
    page.refresh();
    EXPECT_EQ(page.hotkeyDotColor(), Theme::instance().green());
    EXPECT_EQ(page.typingDotColor(), Theme::instance().green());
    // The lines of the earlier session must be gone, not merely joined by new ones.
    EXPECT_TRUE(page.todo().isEmpty());

    // Chinese is the keys' own language.
    settings.set("appLanguageOverride", std::string("zh-Hans"));
    // No refresh() follows either language change, so the texts have to follow the setting by
    // themselves.
    EXPECT_EQ(page.hotkeyWay(), QStringLiteral("X11 按键抓取"));
    settings.set("appLanguageOverride", std::string("zh-Hant"));
    EXPECT_EQ(page.hotkeyWay(), QStringLiteral("X11 按鍵擷取"));
}

}  // namespace
}  // namespace kh
