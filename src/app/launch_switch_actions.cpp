/*
 * Turns the parsed launch flags into work on the running application. apply() is the entry:
 * overlay previews and the palette are handled at once, while selecting a session, routing a text
 * and taking the snapshot are put on one clock around snapshotDelay. A timed step asks for its
 * target through a getter in deps_ when it fires, so a target that has gone by then is noticed
 * before it is used. The snapshot comes last because it normally ends the process.
 */
#include "app/launch_switch_actions.h"

#include "agents/approval/codex_approval_server.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/text_utf8.h"
#include "l10n/app_l10n.h"
#include "routing/input_router.h"
#include "routing/session_selection_store.h"
#include "ui/main/main_window_controller.h"
#include "ui/overlay/recording_overlay_controller.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>

#include <algorithm>
#include <cstdio>

namespace kh {

namespace {

// Lines of the timed launch-switch actions go to standard output, unbuffered.
void printLine(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// The clamp comes before the conversion, so a negative delay fires at once and a huge one cannot
// overflow: 2.5 gives 2500, -2 gives 0 and 100000 is cut to one day, 86400000.
Millis toMillis(double seconds) {
    return Millis(static_cast<std::int64_t>(std::clamp(seconds, 0.0, 86'400.0) * 1000.0));
}

// An unset getter and a getter that returns null look the same to callers, so one null check
// covers both.
template <typename T>
T* ask(const std::function<T*()>& get) {
    return get ? get() : nullptr;
}

}  // namespace

LaunchSwitchActions::LaunchSwitchActions(UITestFlags flags, LaunchSwitchDeps deps, QObject* parent)
    : QObject(parent), flags_(std::move(flags)), deps_(std::move(deps)) {}

Clock& LaunchSwitchActions::clock() const {
    return deps_.clock ? *deps_.clock : Clock::instance();
}

// Actions may capture a raw `this`: the QPointer turns null when this object is destroyed, and a
// timer that fires later then skips the action.
void LaunchSwitchActions::after(double seconds, std::function<void()> action) {
    QPointer<LaunchSwitchActions> self(this);
    clock().singleShot(toMillis(seconds), [self, action = std::move(action)] {
        if (self) action();
    });
}

void LaunchSwitchActions::apply() {
    const double d = flags_.snapshotDelay;
    if (deps_.overlay) applyOverlayPreviews();
    if (flags_.codexApproval) startCodexApprovalTimer(*flags_.codexApproval);
    if (flags_.exclusiveSid) {
        const std::string sid = *flags_.exclusiveSid;
        // Three seconds ahead of the route, but not before 1 s: a delay of 5 selects at 2 s and
        // routes at 5 s, while a delay of 2 selects at 1 s.
        after(std::max(d - 3.0, 1.0), [this, sid] { selectExclusiveSession(sid); });
    }
    if (flags_.routeText) {
        const std::string text = *flags_.routeText;
        after(d, [this, text] { routeLaunchText(text); });
    }
    if (flags_.isHeadless) applyHeadlessAppearance();
    // A routed text gets 5 s to take effect before the picture: with a delay of 5 the snapshot is
    // taken at 10 s, without a text at 5 s.
    if (flags_.snapshotPath) after(d + (flags_.routeText ? 5.0 : 0.0), [this] { writeSnapshot(); });
}

void LaunchSwitchActions::startCodexApprovalTimer(const std::string& decision) {
    // Every second: the first pending Codex request found is answered 5 s later with the decision
    // (passed on as it is; the server sends it as a JSON string). Waits for ever without one.
    QPointer<LaunchSwitchActions> self(this);
    // The callback has to cancel its own timer, but the id is known only once repeating() returns.
    // Both sides therefore share this heap cell, which outlives the function.
    auto timer = std::make_shared<TimerId>(0);
    *timer = clock().repeating(Millis(1000), [self, timer, decision] {
        CodexApprovalServer* codex = self ? ask(self->deps_.codexApproval) : nullptr;
        if (!codex || codex->pending().empty()) return;
        // Cancelled before the answer is scheduled: the request can stay pending during the 5 s,
        // and a further tick would schedule a second answer for it.
        self->clock().cancel(*timer);
        const std::string key = codex->pending().begin()->first;
        printLine("[ui-test-codex-approval] pending " + key + " -> " + decision + " in 5s");
        // The server may be destroyed during the wait, which the guard in after() does not cover,
        // so it is watched separately.
        QPointer<CodexApprovalServer> server(codex);
        self->after(5.0, [server, key, decision] {
            if (!server) return;
            server->respond(key, decision, std::nullopt);
            printLine("[ui-test-codex-approval] responded " + decision);
        });
    });
}

void LaunchSwitchActions::selectExclusiveSession(const std::string& id) {
    if (SessionSelectionStore* selection = ask(deps_.selection)) {
        // The debug log gets just the start of the id; the store gets it whole.
        debugLog("[Selection] select sid=" + utf8::firstCodePoints(id, 8));
        selection->setSelectedSessionId(id);
    }
    printLine("[ui-test-exclusive-sid] selected " + id);
}

// Prints the routing state before it routes, so the output shows what the text met. Without a
// router that line still appears, as mode=free found=false pid=nil phase=?, and nothing is routed.
void LaunchSwitchActions::routeLaunchText(const std::string& text) {
    InputRouter* router = ask(deps_.router);
    std::string mode = "free";
    std::optional<HookSession> session;
    if (router) {
        const InputRoutingMode current = router->currentMode();
        mode = current.logForm();
        if (current.isExclusive() && deps_.lookUpSession)
            session = deps_.lookUpSession(*current.exclusiveSessionId);
    }
    // A session without a process id also prints nil, so found=true with pid=nil is a valid
    // result.
    const std::string pid = session && session->pid ? std::to_string(*session->pid) : std::string("nil");
    const std::string phase = session ? session->phase.description() : std::string("?");
    printLine("[ui-test-route-text] pre: mode=" + mode + " found=" + (session ? "true" : "false") +
              " pid=" + pid + " phase=" + phase);
    if (!router) return;
    router->route(text, InputSource::text);
    printLine("[ui-test-route-text] routed " + std::to_string(utf8::graphemeCount(text)) + " chars");
}

// The error takes the focus: it is shown once the window the start opened has taken it (or a few
// seconds have passed), so that the desktop's activation of that window, which comes whenever the
// machine gets to it, does not take the focus from the error.
void LaunchSwitchActions::showErrorPreviewOnceSettled(int triesLeft) {
    // Each retry goes through the clock with one try less, so the event loop keeps running in
    // between and the window can take the focus.
    if (QGuiApplication::focusWindow() == nullptr && triesLeft > 0) {
        after(0.1, [this, triesLeft] { showErrorPreviewOnceSettled(triesLeft - 1); });
        return;
    }
    deps_.overlay->showError(QString::fromStdString(AppL10n::tr("识别失败:网络超时")), std::nullopt, [] {});
}

void LaunchSwitchActions::applyOverlayPreviews() {
    RecordingOverlayController& overlay = *deps_.overlay;
    if (flags_.editorPreview) {
        if (flags_.editorPreview->isError) {
            // 50 tries at 0.1 s apart: after about 5 s the error is shown even if no window has
            // the focus.
            showErrorPreviewOnceSettled(50);
        } else {
            overlay.showEditor(QString::fromStdString(flags_.editorPreview->text), [](const QString&) {});
        }
    }
    if (flags_.editorDraft) {
        overlay.showButtonA(false);
        // The draft is set only if the overlay really is in its recording phase after the call
        // above; otherwise it is dropped.
        if (overlay.overlayState().phase() == OverlayPhase::recording) {
            overlay.overlayState().setDraft(QString::fromStdString(*flags_.editorDraft));
            if (overlay.isCapsuleMode()) overlay.resizeCapsule();
        }
    }
    if (flags_.overlayPhase == "recording")
        overlay.showButtonA(false);
    else if (flags_.overlayPhase == "processing")
        overlay.showProcessing(QString(), std::nullopt);
}

void LaunchSwitchActions::applyHeadlessAppearance() {
    // Headless runs always render in the light appearance.
    QPalette light(QColor(0xef, 0xef, 0xef), QColor(0xf5, 0xf5, 0xf7));
    // Qt derives the other roles from the two colours given above; the text and base roles are
    // fixed here so that they do not depend on that.
    light.setColor(QPalette::WindowText, Qt::black);
    light.setColor(QPalette::Text, Qt::black);
    light.setColor(QPalette::ButtonText, Qt::black);
    light.setColor(QPalette::Base, Qt::white);
    QGuiApplication::setPalette(light);
}

// Needs flags_.snapshotPath to be set, which apply() checks. A missing window, an empty image, a
// failed encoding and a failed write all leave ok false and share one way out.
void LaunchSwitchActions::writeSnapshot() {
    const std::string path = *flags_.snapshotPath;
    MainWindowController* window = ask(deps_.window);
    bool ok = false;
    const QImage image = window ? window->grabContent() : QImage();
    if (!image.isNull()) {
        QByteArray png;
        // The PNG is encoded in memory first, so a failed encoding leaves the file at the path
        // untouched.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (image.save(&buffer, "PNG")) {
            ok = writeFileAtomically(
                     path, std::string_view(png.constData(), static_cast<std::size_t>(png.size())), 0644)
                     .ok;
        }
    }
    printLine("[ui-test-snapshot] " + std::string(ok ? "written" : "FAILED") + " -> " + path);
    if (!ok && deps_.exitOnFailedSnapshot) {
        // A snapshot that was not written fails the run: the process exits with status 1.
        if (window) window->resetAutoExpandedWindow();
        QCoreApplication::exit(1);
        // exit() only asks the event loop to end and then returns; without this return the normal
        // quit would follow it.
        return;
    }
    if (deps_.quit) deps_.quit();
}

}  // namespace kh
