// The global hotkey on Wayland through org.freedesktop.portal.GlobalShortcuts (GNOME 48+, KDE
// Plasma 5.27+, Hyprland's portal): a session is created, our shortcut bound with the stored key
// as the preferred trigger (the desktop may show a dialog, and the user may choose another key),
// and the portal's Activated / Deactivated signals become pressed / released events of the key we
// were asked for. Everything runs on the main thread, without blocking: registerHotkey answers 0
// ("waiting for the desktop") until the binding is confirmed, and the hotkey manager's 2 s retry
// picks up the confirmed binding. A refusal is final for this run (no dialog every 2 s); a session
// the desktop closes is created again once.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QObject>
#include <QTimer>

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "base/debug_log.h"
#include "platform/key_codes.h"
#include "platform/linux/portal_request.h"
#include "platform/linux/wayland_session.h"

struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcut)

QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& s) {
    arg.beginStructure();
    arg << s.id << s.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& s) {
    arg.beginStructure();
    arg >> s.id >> s.properties;
    arg.endStructure();
    return arg;
}

namespace kh {

namespace {

constexpr auto kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr std::chrono::milliseconds kSessionLimit{10'000};
// The user may be looking at the desktop's shortcut dialog.
constexpr std::chrono::milliseconds kBindLimit{120'000};

// "ALT+1": the preferred trigger as the desktop portal writes shortcuts.
QString triggerFor(const HotkeySpec& hotkey) {
    QStringList parts;
    for (const ModifierKey& m : kModifierKeys)
        if (hotkey.modifiers & m.bit) parts << QString::fromLatin1(m.portalName);
    char name[64] = "";
    if (const auto sym = keysymForKeyCode(hotkey.keyCode)) xkb_keysym_get_name(*sym, name, sizeof name);
    parts << QString::fromUtf8(name);
    return parts.join(QLatin1Char('+'));
}

QString shortcutId(const HotkeySpec& hotkey) {
    return QStringLiteral("kestreliahost-hotkey-%1-%2").arg(hotkey.keyCode).arg(hotkey.modifiers, 0, 16);
}

class PortalGlobalShortcuts final : public QObject, public GlobalHotkey {
    Q_OBJECT
public:
    PortalGlobalShortcuts()
        : bus_(portal::connectSessionBus(QStringLiteral("kh-global-shortcuts-%1").arg(quintptr(this)))) {
        // The slots below are found by their signatures: the types must be known by name first.
        qRegisterMetaType<QDBusObjectPath>();
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        const QString path = QLatin1String(portal::kPath);
        bus_.connect(QLatin1String(portal::kService), path, QLatin1String(kInterface),
                     QStringLiteral("Activated"), this,
                     SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        bus_.connect(QLatin1String(portal::kService), path, QLatin1String(kInterface),
                     QStringLiteral("Deactivated"), this,
                     SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    }

    ~PortalGlobalShortcuts() override {
        if (!session_.isEmpty())
            bus_.asyncCall(QDBusMessage::createMethodCall(QLatin1String(portal::kService), session_,
                                                          QStringLiteral("org.freedesktop.portal.Session"),
                                                          QStringLiteral("Close")));
        portal_shortcut_state::setHeld(false);
        QDBusConnection::disconnectFromBus(bus_.name());
    }

    bool available() const override { return bus_.isConnected() && !refused_; }
    std::string unavailableReason() const override {
        if (refused_) return "the desktop refused the global shortcut";
        return bus_.isConnected() ? std::string() : "no session bus";
    }

    HotkeyId registerHotkey(HotkeySpec hotkey, std::function<void(const HotkeyEvent&)> onEvent,
                            std::string* error) override {
        auto fail = [&](const std::string& text) -> HotkeyId {
            if (error) *error = text;
            return 0;
        };
        if (refused_) return fail("the desktop refused the global shortcut");
        const QString id = shortcutId(hotkey);
        if (state_ == State::bound && bound_.count(id)) {
            const HotkeyId handle = ++lastId_;
            registrations_[handle] = {hotkey, id, std::move(onEvent)};
            return handle;
        }
        wanted_[id] = hotkey;
        if (state_ == State::idle)
            createSession();
        else if (state_ == State::bound)
            bind();
        return fail("waiting for the desktop to confirm the global shortcut " +
                    triggerFor(hotkey).toStdString());
    }

    void unregisterHotkey(HotkeyId id) override { registrations_.erase(id); }

private slots:
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
        deliver(session, id, true);
    }
    void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
        deliver(session, id, false);
    }
    void onSessionClosed(const QVariantMap&) {
        debugLog("[GlobalHotkey] the desktop closed the global-shortcut session");
        bus_.disconnect(QLatin1String(portal::kService), session_,
                        QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"), this,
                        SLOT(onSessionClosed(QVariantMap)));
        session_.clear();
        bound_.clear();
        state_ = State::idle;
        portal_shortcut_state::setHeld(false);
        if (reopened_ || refused_) return;
        reopened_ = true;
        // Once: bind what was registered again (the registrations keep their ids).
        for (const auto& [handle, r] : registrations_)
            wanted_[r.shortcut] = r.hotkey;
        QTimer::singleShot(2000, this, [this] {
            if (state_ == State::idle && !wanted_.empty()) createSession();
        });
    }

private:
    enum class State { idle, creating, binding, bound };
    struct Registration {
        HotkeySpec hotkey;
        QString shortcut;
        std::function<void(const HotkeyEvent&)> onEvent;
    };

    void deliver(const QDBusObjectPath& session, const QString& id, bool pressed) {
        if (session.path() != session_) return;
        portal_shortcut_state::setHeld(pressed);
        // The held state of each shortcut gives the repeat mark (the portal repeats nothing itself).
        const bool repeat = pressed && held_[id];
        held_[id] = pressed;
        std::vector<std::pair<HotkeySpec, std::function<void(const HotkeyEvent&)>>> targets;
        for (const auto& [handle, r] : registrations_)
            if (r.shortcut == id) targets.emplace_back(r.hotkey, r.onEvent);
        for (auto& [hotkey, fn] : targets) {
            // The desktop chose the key; we report the key we were asked for, with the left Alt
            // device bit where Alt is part of it.
            const std::uint64_t flags =
                hotkey.modifiers | ((hotkey.modifiers & KeyModifier::option) ? KeyModifier::leftOption : 0);
            if (fn) fn(HotkeyEvent{pressed, repeat, false, hotkey.keyCode, flags});
        }
    }

    void createSession() {
        state_ = State::creating;
        const QString token = portal::newToken();
        QVariantMap options{{QStringLiteral("session_handle_token"), token}};
        portal::Call::start(bus_, QLatin1String(kInterface), QStringLiteral("CreateSession"), {options},
                            kSessionLimit, this, [this](portal::Response r) {
                                if (r.outcome != portal::Outcome::granted) {
                                    debugLog("[GlobalHotkey] the portal did not make a shortcut session: " +
                                             r.error.toStdString());
                                    state_ = State::idle;
                                    return;
                                }
                                session_ = portal::sessionHandleFrom(r.results);
                                bus_.connect(QLatin1String(portal::kService), session_,
                                             QStringLiteral("org.freedesktop.portal.Session"),
                                             QStringLiteral("Closed"), this,
                                             SLOT(onSessionClosed(QVariantMap)));
                                bind();
                            });
    }

    void bind() {
        state_ = State::binding;
        QList<PortalShortcut> shortcuts;
        for (const auto& [id, hotkey] : wanted_)
            shortcuts.append({id,
                              {{QStringLiteral("description"), QStringLiteral("Start or stop a dictation")},
                               {QStringLiteral("preferred_trigger"), triggerFor(hotkey)}}});
        for (const QString& id : bound_)
            if (!wanted_.count(id)) {
                // Keep what is bound already.
                for (const auto& [h, r] : registrations_)
                    if (r.shortcut == id) {
                        shortcuts.append(
                            {id,
                             {{QStringLiteral("description"), QStringLiteral("Start or stop a dictation")},
                              {QStringLiteral("preferred_trigger"), triggerFor(r.hotkey)}}});
                        break;
                    }
            }
        const QVariantList args{QVariant::fromValue(QDBusObjectPath(session_)),
                                QVariant::fromValue(shortcuts), QString(), QVariantMap()};
        portal::Call::start(
            bus_, QLatin1String(kInterface), QStringLiteral("BindShortcuts"), args, kBindLimit, this,
            [this, shortcuts](portal::Response r) {
                if (r.outcome == portal::Outcome::cancelled) {
                    debugLog("[GlobalHotkey] the global shortcut was refused in the desktop's dialog");
                    refused_ = true;
                    state_ = State::bound;
                    return;
                }
                if (r.outcome != portal::Outcome::granted) {
                    debugLog("[GlobalHotkey] binding the global shortcut failed: " + r.error.toStdString());
                    state_ = State::bound;  // asked again at the next registration
                    return;
                }
                for (const PortalShortcut& s : shortcuts)
                    bound_.insert(s.id);
                wanted_.clear();
                state_ = State::bound;
                debugLog("[GlobalHotkey] the desktop bound the global shortcut");
            });
    }

    QDBusConnection bus_;
    State state_ = State::idle;
    QString session_;
    std::map<QString, HotkeySpec> wanted_;
    std::set<QString> bound_;
    std::map<QString, bool> held_;
    std::map<HotkeyId, Registration> registrations_;
    HotkeyId lastId_ = 0;
    bool refused_ = false;
    bool reopened_ = false;
};

class UnavailableGlobalHotkey final : public GlobalHotkey {
public:
    explicit UnavailableGlobalHotkey(std::string reason) : reason_(std::move(reason)) {}
    bool available() const override { return false; }
    HotkeyId registerHotkey(HotkeySpec, std::function<void(const HotkeyEvent&)>,
                            std::string* error) override {
        if (error) *error = reason_;
        return 0;
    }
    void unregisterHotkey(HotkeyId) override {}
    std::string unavailableReason() const override { return reason_; }

private:
    std::string reason_;
};

}  // namespace

namespace {
// The portal's answers, asked once per bus and interface: the hotkey, the typing adapter and the
// start-up report all want to know, and a portal slow to answer would otherwise hold the start
// each time. Each question runs on a thread of its own, so the two interfaces are asked at once
// and the start goes on meanwhile.
std::shared_future<bool> portalAnswer(const char* interfaceName, std::chrono::milliseconds limit) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_future<bool>> answers;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string key = std::string(address ? address : "") + "\n" + interfaceName;
    std::lock_guard lock(mutex);
    if (const auto it = answers.find(key); it != answers.end()) return it->second;
    const std::string interfaceCopy = interfaceName;
    auto answer = std::async(std::launch::async, [interfaceCopy, limit] {
                      const QString name =
                          QStringLiteral("kh-portal-probe-") + QString::fromStdString(interfaceCopy);
                      bool offered = false;
                      {
                          QDBusConnection bus = portal::connectSessionBus(name);
                          offered = portal::offers(bus, QString::fromStdString(interfaceCopy), limit);
                      }
                      QDBusConnection::disconnectFromBus(name);
                      return offered;
                  }).share();
    answers.emplace(key, answer);
    return answer;
}
}  // namespace

bool portalOffers(const char* interfaceName, std::chrono::milliseconds limit) {
    return portalAnswer(interfaceName, limit).get();
}

void askPortalOffersEarly(std::chrono::milliseconds limit) {
    for (const char* interfaceName : {kInterface, "org.freedesktop.portal.RemoteDesktop"})
        (void)portalAnswer(interfaceName, limit);
}

std::unique_ptr<GlobalHotkey> makePortalGlobalShortcuts() {
    if (!portalOffers(kInterface, std::chrono::milliseconds(2000))) return nullptr;
    return std::make_unique<PortalGlobalShortcuts>();
}

std::unique_ptr<GlobalHotkey> makeUnavailableGlobalHotkey(std::string reason) {
    return std::make_unique<UnavailableGlobalHotkey>(std::move(reason));
}

}  // namespace kh

#include "portal_global_shortcuts.moc"
