// The global hotkey on Wayland through org.freedesktop.portal.GlobalShortcuts (GNOME 48+, KDE
// Plasma 5.27+, Hyprland's portal): a session is created with our shortcut in its options (KDE
// Plasma takes it there, with the stored key as the preferred trigger), and bound with
// BindShortcuts where the session did not take it (GNOME shows a dialog, and the user may choose
// another key); the portal's Activated / Deactivated signals become pressed / released events of
// the key we were asked for. The shortcut counts as bound only when the desktop lists it with a
// key (its trigger description): a desktop may answer 0 and bind nothing. Everything runs on the
// main thread, without blocking: registerHotkey answers 0 ("waiting for the desktop", or "no key
// bound") until the desktop lists a key, and the hotkey manager's 2 s retry picks it up, also when
// the user assigns one later in the desktop's settings (ShortcutsChanged). A shortcut is asked for
// once per session; a refusal is final for this run; a session the desktop closes is created again
// once.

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
#include <optional>
#include <set>
#include <vector>

#include "base/debug_log.h"
#include "platform/key_codes.h"
#include "platform/linux/portal_backends.h"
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
// The same session token at every start: KDE Plasma names the shortcuts' component after it for an
// application without an app id, and keeps the key the user gave them under that name.
constexpr auto kSessionToken = "kestreliahost";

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

// The shortcuts the portal lists in a response or a ShortcutsChanged signal: id and trigger
// description ("Alt+1"; empty when the desktop holds the shortcut without a key). Absent when the
// answer has no list.
std::optional<std::map<QString, QString>> listedShortcuts(const QVariant& value) {
    if (!value.isValid()) return std::nullopt;
    QList<PortalShortcut> shortcuts;
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        shortcuts = qdbus_cast<QList<PortalShortcut>>(value.value<QDBusArgument>());
    else if (value.canConvert<QList<PortalShortcut>>())
        shortcuts = value.value<QList<PortalShortcut>>();
    std::map<QString, QString> out;
    for (const PortalShortcut& s : shortcuts)
        out[s.id] = s.properties.value(QStringLiteral("trigger_description")).toString();
    return out;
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
        bus_.connect(QLatin1String(portal::kService), path, QLatin1String(kInterface),
                     QStringLiteral("ShortcutsChanged"), this, SLOT(onShortcutsChanged(QDBusMessage)));
    }

    ~PortalGlobalShortcuts() override {
        if (!session_.isEmpty())
            bus_.call(QDBusMessage::createMethodCall(QLatin1String(portal::kService), session_,
                                                     QStringLiteral("org.freedesktop.portal.Session"),
                                                     QStringLiteral("Close")),
                      QDBus::Block, 1000);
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
        hotkeys_[id] = hotkey;
        if (state_ == State::settled && hasKey(id)) {
            const HotkeyId handle = ++lastId_;
            registrations_[handle] = {hotkey, id, std::move(onEvent)};
            return handle;
        }
        if (asked_.count(id)) {
            // Asked already: asking again would only bring the desktop's settings up once more.
            if (state_ == State::settled)
                return fail("the desktop bound no key to the global shortcut " +
                            triggerFor(hotkey).toStdString() +
                            ": assign one in the desktop's shortcut settings, or bind the toggle command");
        } else {
            wanted_.insert(id);
            if (state_ == State::idle)
                createSession();
            else if (state_ == State::settled)
                bind();
        }
        return fail("waiting for the desktop to confirm the global shortcut " +
                    triggerFor(hotkey).toStdString());
    }

    void unregisterHotkey(HotkeyId id) override { registrations_.erase(id); }

    std::string boundKeyDescription(HotkeyId handle) const override {
        const auto r = registrations_.find(handle);
        if (r == registrations_.end()) return {};
        const auto t = triggers_.find(r->second.shortcut);
        // "?": delivered, but the desktop never said which key it is.
        if (t == triggers_.end() || t->second == QLatin1String("?")) return {};
        return t->second.toStdString();
    }
    void setBindingChangedHandler(std::function<void()> onChanged) override {
        onBindingChanged_ = std::move(onChanged);
    }

private slots:
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
        if (session.path() == session_ && triggers_.count(id) && triggers_[id].isEmpty()) {
            // Bound by the desktop's own configuration, which the portal does not describe.
            debugLog("[GlobalHotkey] the desktop delivers the global shortcut it listed without a key");
            triggers_[id] = QStringLiteral("?");
        }
        deliver(session, id, true);
    }
    void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
        deliver(session, id, false);
    }
    void onShortcutsChanged(const QDBusMessage& message) {
        const QVariantList args = message.arguments();
        if (args.size() < 2 || args[0].value<QDBusObjectPath>().path() != session_) return;
        const auto listed = listedShortcuts(args[1]);
        if (!listed) return;
        takeListed(*listed);
        logBinding("the desktop changed the global shortcut");
    }
    void onSessionClosed(const QVariantMap&) {
        debugLog("[GlobalHotkey] the desktop closed the global-shortcut session");
        bus_.disconnect(QLatin1String(portal::kService), session_,
                        QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"), this,
                        SLOT(onSessionClosed(QVariantMap)));
        session_.clear();
        triggers_.clear();
        asked_.clear();
        state_ = State::idle;
        portal_shortcut_state::setHeld(false);
        if (reopened_ || refused_) return;
        reopened_ = true;
        // Once: bind what was registered again (the registrations keep their ids).
        for (const auto& [handle, r] : registrations_)
            wanted_.insert(r.shortcut);
        QTimer::singleShot(2000, this, [this] {
            if (state_ == State::idle && !wanted_.empty()) createSession();
        });
    }

private:
    // settled: the desktop answered for every shortcut asked for so far.
    enum class State { idle, creating, binding, settled };
    struct Registration {
        HotkeySpec hotkey;
        QString shortcut;
        std::function<void(const HotkeyEvent&)> onEvent;
    };

    bool hasKey(const QString& id) const {
        const auto it = triggers_.find(id);
        return it != triggers_.end() && !it->second.isEmpty();
    }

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

    QList<PortalShortcut> shortcutList(const std::set<QString>& ids) const {
        QList<PortalShortcut> out;
        for (const QString& id : ids)
            if (const auto it = hotkeys_.find(id); it != hotkeys_.end())
                out.append({id,
                            {{QStringLiteral("description"), QStringLiteral("Start or stop a dictation")},
                             {QStringLiteral("preferred_trigger"), triggerFor(it->second)}}});
        return out;
    }

    // What the desktop listed: the key of each shortcut (none where the description is empty).
    void takeListed(const std::map<QString, QString>& listed) {
        bool changed = false;
        for (const auto& [id, trigger] : listed) {
            const auto it = triggers_.find(id);
            if (it != triggers_.end() && it->second == trigger) continue;
            triggers_[id] = trigger;
            changed = true;
        }
        if (changed && onBindingChanged_) onBindingChanged_();
    }

    void logBinding(const std::string& what) {
        QStringList keys;
        for (const auto& [id, trigger] : triggers_)
            if (asked_.count(id) && !trigger.isEmpty()) keys << trigger;
        if (keys.isEmpty())
            debugLog("[GlobalHotkey] " + what +
                     ": no key is bound to it; assign one in the desktop's shortcut settings, or bind the "
                     "toggle command");
        else
            debugLog("[GlobalHotkey] " + what + ": bound to " +
                     keys.join(QStringLiteral(", ")).toStdString());
    }

    void createSession() {
        state_ = State::creating;
        // The desktop may take the shortcuts with the session (KDE Plasma registers them only
        // there); others ignore the option and bind them below.
        const std::set<QString> asking = wanted_;
        QVariantMap options{{QStringLiteral("session_handle_token"), QString::fromLatin1(kSessionToken)},
                            {QStringLiteral("shortcuts"), QVariant::fromValue(shortcutList(asking))}};
        asked_.insert(asking.begin(), asking.end());
        portal::Call::start(
            bus_, QLatin1String(kInterface), QStringLiteral("CreateSession"), {options}, kSessionLimit, this,
            [this, asking](portal::Response r) {
                if (r.outcome != portal::Outcome::granted) {
                    debugLog("[GlobalHotkey] the portal did not make a shortcut session: " +
                             r.error.toStdString());
                    for (const QString& id : asking)
                        asked_.erase(id);
                    state_ = State::idle;
                    return;
                }
                session_ = portal::sessionHandleFrom(r.results);
                bus_.connect(QLatin1String(portal::kService), session_,
                             QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"), this,
                             SLOT(onSessionClosed(QVariantMap)));
                const auto listed = listedShortcuts(r.results.value(QStringLiteral("shortcuts")));
                if (listed) takeListed(*listed);
                // Bound with the session: no need to bring up the desktop's dialog.
                for (const QString& id : asking)
                    if (listed && listed->count(id)) wanted_.erase(id);
                if (wanted_.empty()) {
                    state_ = State::settled;
                    logBinding("the desktop took the global shortcut with the session");
                    return;
                }
                bind();
            });
    }

    void bind() {
        state_ = State::binding;
        // Everything asked for so far, so what is bound stays bound.
        std::set<QString> all = asked_;
        all.insert(wanted_.begin(), wanted_.end());
        const std::set<QString> asking = wanted_;
        asked_ = all;
        wanted_.clear();
        const QVariantList args{QVariant::fromValue(QDBusObjectPath(session_)),
                                QVariant::fromValue(shortcutList(all)), QString(), QVariantMap()};
        portal::Call::start(
            bus_, QLatin1String(kInterface), QStringLiteral("BindShortcuts"), args, kBindLimit, this,
            [this, asking](portal::Response r) {
                state_ = State::settled;
                if (r.outcome == portal::Outcome::cancelled) {
                    debugLog("[GlobalHotkey] the global shortcut was refused in the desktop's dialog");
                    refused_ = true;
                    return;
                }
                if (r.outcome != portal::Outcome::granted) {
                    debugLog("[GlobalHotkey] binding the global shortcut failed: " + r.error.toStdString());
                    // Asked again at the next registration.
                    for (const QString& id : asking)
                        asked_.erase(id);
                    return;
                }
                // Bound is what the desktop lists with a key, not the answer's code: a desktop may
                // answer 0 and bind nothing.
                if (const auto listed = listedShortcuts(r.results.value(QStringLiteral("shortcuts"))))
                    takeListed(*listed);
                logBinding("the desktop answered the global-shortcut request");
            });
    }

    QDBusConnection bus_;
    State state_ = State::idle;
    QString session_;
    std::map<QString, HotkeySpec> hotkeys_;  // every shortcut registered in this run, by id
    std::set<QString> wanted_;               // not asked for yet
    std::set<QString> asked_;                // asked for in this session
    std::map<QString, QString> triggers_;    // what the desktop listed: id -> key ("" none)
    std::map<QString, bool> held_;
    std::map<HotkeyId, Registration> registrations_;
    HotkeyId lastId_ = 0;
    bool refused_ = false;
    bool reopened_ = false;
    std::function<void()> onBindingChanged_;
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
std::shared_future<unsigned> portalAnswer(const char* interfaceName, std::chrono::milliseconds limit) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_future<unsigned>> answers;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string key = std::string(address ? address : "") + "\n" + interfaceName;
    std::lock_guard lock(mutex);
    if (const auto it = answers.find(key); it != answers.end()) return it->second;
    const std::string interfaceCopy = interfaceName;
    auto answer = std::async(std::launch::async, [interfaceCopy, limit] {
                      const QString name =
                          QStringLiteral("kh-portal-probe-") + QString::fromStdString(interfaceCopy);
                      unsigned version = 0;
                      {
                          QDBusConnection bus = portal::connectSessionBus(name);
                          version = portal::version(bus, QString::fromStdString(interfaceCopy), limit);
                      }
                      QDBusConnection::disconnectFromBus(name);
                      return version;
                  }).share();
    answers.emplace(key, answer);
    return answer;
}
}  // namespace

bool portalOffers(const char* interfaceName, std::chrono::milliseconds limit) {
    return portalAnswer(interfaceName, limit).get() >= 1;
}

unsigned portalVersion(const char* interfaceName, std::chrono::milliseconds limit) {
    return portalAnswer(interfaceName, limit).get();
}

void askPortalOffersEarly(std::chrono::milliseconds limit) {
    for (const char* interfaceName : {kInterface, "org.freedesktop.portal.RemoteDesktop"})
        (void)portalAnswer(interfaceName, limit);
}

bool portalGlobalShortcutsDelivered(std::chrono::milliseconds limit) {
    return portalOffers(kInterface, limit) &&
           desktopBackendImplements("org.freedesktop.impl.portal.GlobalShortcuts");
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
