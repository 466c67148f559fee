// Runs the real overlay on the X display in DISPLAY (with a window manager) and prints what it
// saw, one "key=value" line each, for overlay_x11_test: a stand-in for the user's application
// keeps the focus while the capsule shows; the editor panel takes it; a pre-edit from an input
// method keeps Return from submitting; after the commit, Return submits, the focus goes back to
// the application, and the gate fires on its activation.

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/settings.h"
#include "platform/window_focus.h"
#include "ui/kit/ui_kit.h"
#include "ui/overlay/qml_overlay_panel.h"
#include "ui/overlay/recording_overlay_controller.h"

#include <QApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// A plain X window standing in for the user's application (its own class and process id).
xcb_window_t makeUserWindow(xcb_connection_t* c) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 100, 100, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const char wmClass[] = "probe\0ProbeApp";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                        wmClass);
    auto cookie = xcb_intern_atom(c, 0, 11, "_NET_WM_PID");
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const uint32_t pid = 999999;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, reply->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    free(reply);
    xcb_map_window(c, w);
    xcb_flush(c);
    return w;
}

void say(const std::string& key, const std::string& value) {
    std::printf("%s=%s\n", key.c_str(), value.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    // QApplication, not QGuiApplication: the QTest key helpers take the application for one
    // whenever Qt Widgets is in the build (as it is, through the platform library).
    QApplication app(argc, argv);
    if (argc > 1) kh::DebugLog::overridePathForTesting(argv[1]);
    auto clock = kh::makeSystemClock();
    kh::SettingsStore settings{std::filesystem::path()};
    auto focus = kh::makeWindowFocus();
    say("focus-available", focus->available() ? "1" : "0");

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t user = makeUserWindow(c);
    const kh::FocusedWindow userWindow{user, 999999, "ProbeApp"};
    const auto userActive = [&] {
        const auto active = focus->activeWindow();
        return active && active->windowId == user;
    };
    for (int i = 0; i < 50 && !userActive(); ++i) {
        focus->activate(userWindow);
        QTest::qWait(100);
    }
    say("user-active", userActive() ? "1" : "0");
    if (auto a = focus->activeWindow()) say("user-described", std::to_string(a->pid) + "/" + a->appId);

    auto panels = std::make_shared<kh::QmlOverlayPanelFactory>(settings, *clock,
                                                               [](QQmlEngine& e) { kh::installViewKit(e); });
    kh::RecordingOverlayController controller(*clock, settings, *focus, panels);

    // Capsule: shown without taking the focus.
    controller.showButtonA(false);
    QTest::qWait(800);
    say("capsule-visible", controller.capsulePanel()->isVisible() ? "1" : "0");
    say("capsule-keeps-focus", userActive() ? "1" : "0");
    controller.dismissCapsule();
    QTest::qWait(400);

    // Editor: takes the focus.
    settings.set("overlayMode", "editor");
    std::vector<QString> submitted;
    controller.showEditor(QStringLiteral("你好"), [&](const QString& t) { submitted.push_back(t); });
    auto* editor = static_cast<kh::QmlOverlayPanel*>(controller.editorPanel());
    const bool focused =
        QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == editor->window(); }, 5000);
    say("editor-focused", focused ? "1" : "0");
    QTest::qWait(200);
    QObject* target = QGuiApplication::focusObject();
    say("focus-object", target ? target->objectName().toStdString() : "none");
    if (!target) return 2;
    target->setProperty("cursorPosition", 2);

    QInputMethodEvent preedit(QStringLiteral("shijie"), {});
    QCoreApplication::sendEvent(target, &preedit);
    QTest::keyClick(editor->window(), Qt::Key_Return);
    QTest::qWait(700);
    say("submitted-during-preedit", std::to_string(submitted.size()));
    say("text-during-preedit", controller.overlayState().text().toStdString());

    QInputMethodEvent commit(QString(), {});
    commit.setCommitString(QStringLiteral("世界"));
    QCoreApplication::sendEvent(target, &commit);
    QTest::keyClick(editor->window(), Qt::Key_Return);
    (void)QTest::qWaitFor([&] { return !submitted.empty(); }, 3000);
    say("submitted", submitted.empty() ? "" : submitted[0].toStdString());
    QTest::qWait(300);
    say("user-active-after-submit", userActive() ? "1" : "0");
    say("editor-visible-after-submit", editor->isVisible() ? "1" : "0");
    std::fflush(stdout);
    xcb_disconnect(c);
    return 0;
}
