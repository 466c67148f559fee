#include "app/text_typing.h"

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>

#include "app/remote_desktop_grant.h"
#include "base/ids_time.h"
#include "base/path_ops.h"
#include "l10n/app_l10n.h"
#include "platform/credential_store.h"
#include "platform/input_session.h"
#include "platform/notifier.h"
#include "platform/window_focus.h"
#include "routing/fallback_toast_center.h"
#include "routing/input_router.h"
#include "routing/keyboard_simulator.h"
#include "routing/pty_injector.h"

namespace kh {

namespace {

void tellTextLeftOnClipboard(const TextTypingDeps& deps, const std::string& message) {
    FallbackToast toast;
    toast.id = makeUuid();
    toast.message = message;
    toast.systemImage = "exclamationmark.triangle.fill";
    toast.iconTint = QColor(255, 149, 0);
    if (FallbackToastCenter* toasts = deps.toasts ? deps.toasts() : nullptr) toasts->show(toast);
    if (Notifier* notifier = deps.notifier ? deps.notifier() : nullptr)
        notifier->post(UserNotification{AppL10n::tr("BM 声澜助手"), message, false});
}

// Runs `fn` on the main thread and waits for it (the typing adapters call from their own threads).
void onMainThread(const std::function<void()>& fn) {
    if (QThread::currentThread() == qApp->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(qApp, fn, Qt::BlockingQueuedConnection);
}

}  // namespace

TextTyping::TextTyping() = default;
TextTyping::~TextTyping() {
    // The keyboard's last jobs may still answer the router: they end before it goes.
    keyboard.reset();
}

void TextTyping::finish() {
    if (keyboard) keyboard->waitIdle();
    // An outcome handed over just before is told too.
    if (QCoreApplication::instance() && QThread::currentThread() == qApp->thread())
        QCoreApplication::sendPostedEvents();
    *tells = false;
}

std::unique_ptr<TextTyping> makeTextTyping(TextTypingDeps deps) {
    auto typing = std::make_unique<TextTyping>();
    SettingsStore& settings = *deps.settings;
    // Once finished, what is still handed to the main thread reaches none of these.
    const auto whileTelling = [tells = typing->tells](auto lookUp) {
        return [tells, lookUp]() -> decltype(lookUp()) { return *tells && lookUp ? lookUp() : nullptr; };
    };
    deps.toasts = whileTelling(deps.toasts);
    deps.notifier = whileTelling(deps.notifier);
    deps.windowFocus = whileTelling(deps.windowFocus);
    const auto tell = [deps](const std::string& message) { tellTextLeftOnClipboard(deps, message); };
    // Wayland sessions: the portal's keyboard grant is kept in the credential store; a text that
    // could not be typed at all is on the clipboard, and the person is told to paste it.
    typing->credentials = makeCredentialStore();
    typing->remoteDesktopGrant = std::make_unique<RemoteDesktopGrant>(*typing->credentials, settings);
    TypingSessionHooks hooks;
    hooks.loadRemoteDesktopToken = [grant = typing->remoteDesktopGrant.get()] {
        return grant->waitForToken(std::chrono::seconds(3));
    };
    hooks.saveRemoteDesktopToken = [grant = typing->remoteDesktopGrant.get()](const std::string& token) {
        grant->save(token);
    };
    hooks.isTerminalApp = [](const std::string& app) { return KeyboardSimulator::isTerminalApp(app); };
    hooks.clipboardRestoreDelay = [&settings] { return KeyboardSimulator::clipboardRestoreDelay(settings); };
    hooks.textLeftOnClipboard = [tell] {
        tell(AppL10n::tr("无法在此桌面直接输入，文字已复制到剪贴板，请手动粘贴"));
    };
    hooks.textNotCopied = [tell] {
        tell(AppL10n::tr("无法输入文字，也无法复制到剪贴板；文字已保存在历史记录中"));
    };
    // The window manager's active window, where it names one: mutter keeps it for our windows on
    // Xwayland and names none while a native window or the overview has the keyboard.
    hooks.ownWindowFocused = [windowFocus = deps.windowFocus] {
        bool focused = false;
        onMainThread([&] {
            WindowFocus* focus = windowFocus ? windowFocus() : nullptr;
            if (focus && focus->available()) {
                const std::optional<FocusedWindow> active = focus->activeWindow();
                focused = active && active->pid == static_cast<int>(currentProcessId());
            } else {
                focused = QGuiApplication::focusWindow() != nullptr;
            }
        });
        return focused;
    };
    typing->clipboard = deps.makeClipboard ? deps.makeClipboard() : makeClipboard();
    hooks.keepOnOwnClipboard = [clipboard = typing->clipboard.get()](const std::string& text) {
        bool kept = false;
        onMainThread([&] { kept = clipboard->setText(text); });
        return kept;
    };
    typing->input =
        deps.makeSyntheticInput ? deps.makeSyntheticInput() : makeSessionSyntheticInput(std::move(hooks));
    KeyboardSimulator::Environment keyboardEnv;
    keyboardEnv.ownWindowActive = [] { return QGuiApplication::focusWindow() != nullptr; };
    keyboardEnv.textKeptOnClipboard = [tell](KeyboardSimulator::KeptReason why) {
        tell(AppL10n::tr(why == KeyboardSimulator::KeptReason::keysHeld
                             ? "按键未松开，文字已复制到剪贴板，请手动粘贴"
                             : "输入窗口已切换，文字已复制到剪贴板，请手动粘贴"));
    };
    typing->keyboard = std::make_unique<KeyboardSimulator>(*typing->input, *typing->clipboard, settings,
                                                           std::move(keyboardEnv));
    typing->injector = std::make_unique<PtyInjector>();
    InputRouter::Environment routerEnv;
    routerEnv.recordHourlyStat = deps.recordHourlyStat;
    typing->router =
        std::make_unique<InputRouter>(*typing->keyboard, *typing->injector, settings, std::move(routerEnv));
    return typing;
}

}  // namespace kh
