// Accessibility on Linux through AT-SPI (libatspi on the accessibility bus). The focused field is
// found in the active window of the registered applications; its text, selection, frame and
// editability are read through the Text, EditableText and Component interfaces; a kept element
// takes the focus back through Component.GrabFocus.
//
// Offsets: the AT-SPI contract counts characters (code points), but Qt's bridge counts UTF-16
// units. Each field is measured (its character count against its text) and converted to the
// port's UTF-16 units accordingly. Trust: the accessibility bus answers and its
// org.a11y.Status.IsEnabled holds; requestTrust sets it (applications started afterwards register).
// The bus launcher announces every change of the property (PropertiesChanged on /org/a11y/bus),
// and its coming or going changes the answer too: both are passed on to the trust watchers.

#include <atspi/atspi.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "base/text_utf8.h"
#include "platform/accessibility.h"

namespace kh {
namespace {

// Limit on the elements examined in one window. Each costs calls to another process, so a huge
// tree would otherwise hold the caller for long.
constexpr int kMaxVisited = 5000;
// Number of elements whose handles stay usable; beyond it keep() releases the oldest.
constexpr std::size_t kMaxKept = 64;

// Takes over a string that the caller must free with g_free and copies it; null becomes an empty
// string.
std::string takeString(gchar* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

// A missing state set counts as the state not being set. The set is a new reference, released
// here.
bool hasState(AtspiAccessible* a, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(a);
    if (!set) return false;
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
}

// UTF-16 units of the first `count` code points of s.
std::size_t utf16OfCodePoints(std::string_view s, std::size_t count) {
    std::size_t i = 0, units = 0;
    // Stops at the end of s when count is too large. In "a😀b", two code points are 1 + 2 = 3
    // units.
    for (std::size_t n = 0; n < count && i < s.size(); ++n)
        units += utf8::decodeNext(s, i) >= 0x10000 ? 2 : 1;
    return units;
}

// Code points within the first `units` UTF-16 units of s.
std::size_t codePointsOfUtf16(std::string_view s, std::size_t units) {
    std::size_t i = 0, counted = 0, points = 0;
    // An offset in the middle of a surrogate pair moves past the whole character: in "a😀b", both 2
    // and 3 units give two code points.
    while (counted < units && i < s.size()) {
        counted += utf8::decodeNext(s, i) >= 0x10000 ? 2 : 1;
        ++points;
    }
    return points;
}

// A call on the accessibility bus's status object; a slow or missing bus costs at most a second
// (the default wait of 25 s would hold the main thread).
QDBusMessage callStatus(const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                          "org.freedesktop.DBus.Properties", method);
    message.setArguments(arguments);
    constexpr int kStatusTimeoutMs = 1000;
    return QDBusConnection::sessionBus().call(message, QDBus::Block, kStatusTimeoutMs);
}

// Listens to the bus launcher on the session bus and says when the trust may have changed.
class TrustAnnouncer : public QObject {
    Q_OBJECT
public:
    // The D-Bus signal is connected by the text of its signature, so the SLOT string must match
    // the declaration of propertiesChanged; a mismatch shows only at run time. The destructor has
    // to repeat the same arguments to undo it.
    TrustAnnouncer() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.connect(kBusService, kBusPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                    SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
        auto* launcher =
            new QDBusServiceWatcher(kBusService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(launcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TrustAnnouncer::changed);
    }
    ~TrustAnnouncer() override {
        QDBusConnection::sessionBus().disconnect(kBusService, kBusPath, kPropertiesInterface,
                                                 QStringLiteral("PropertiesChanged"), this,
                                                 SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    }

Q_SIGNALS:
    // Carries no value: receivers ask isTrusted() again for the present answer.
    void changed();

private Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& values,
                           const QStringList& invalidated) {
        const QString enabled = QStringLiteral("IsEnabled");
        // The signal serves all interfaces of the object, hence the test of the name. A changed
        // property may arrive with its value or only be listed as invalidated; either counts.
        if (interface == QLatin1String("org.a11y.Status") &&
            (values.contains(enabled) || invalidated.contains(enabled)))
            emit changed();
    }

private:
    inline static const QString kBusService = QStringLiteral("org.a11y.Bus");
    inline static const QString kBusPath = QStringLiteral("/org/a11y/bus");
    inline static const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
};

// Finds the focused field and hands it out as a numbered handle, while the AT-SPI object behind it
// stays in kept_. Later calls look the handle up again, so they fail softly (false or absent) once
// it has been dropped. A query for the focus walks the tree anew each time; the calls on a handle
// do not repeat that search.
class AtspiAccessibility final : public Accessibility {
public:
    ~AtspiAccessibility() override {
        for (auto& [handle, a] : kept_)
            g_object_unref(a);
    }

    // Asked afresh on each call, so it can block for up to the status time-out. An error or a
    // time-out makes the reply invalid and counts as not trusted.
    bool isTrusted() const override {
        const QDBusReply<QDBusVariant> enabled =
            callStatus("Get", {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled")});
        return enabled.isValid() && enabled.value().variant().toBool();
    }

    bool requestTrust() override {
        // Properties.Set expects its value wrapped in a variant, hence QDBusVariant around the
        // bool. The reply is ignored: reading the property back decides the result.
        callStatus("Set", {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
                           QVariant::fromValue(QDBusVariant(true))});
        return isTrusted();
    }

    // Main thread (the announcer lives there).
    void watchTrust(QObject* receiver, std::function<void()> changed) override {
        if (!receiver || !changed) return;
        if (!announcer_) announcer_ = std::make_unique<TrustAnnouncer>();
        // The receiver is the context of the connection: the callback runs in its thread and is
        // dropped when it is destroyed. Each call adds another watcher to the one announcer.
        QObject::connect(announcer_.get(), &TrustAnnouncer::changed, receiver, std::move(changed));
    }

    std::optional<FocusedApplication> focusedApplication() override {
        AtspiAccessible* field = findFocused();
        if (!field) return std::nullopt;
        FocusedApplication app;
        app.pid = static_cast<int>(atspi_accessible_get_process_id(field, nullptr));
        if (AtspiAccessible* top = atspi_accessible_get_application(field, nullptr)) {
            app.name = takeString(atspi_accessible_get_name(top, nullptr));
            // The accessible name of the application serves as its id too; both stay empty when
            // the application object cannot be had.
            app.appId = app.name;
            g_object_unref(top);
        }
        // Unlike focusedElement(), nothing is kept here, so the reference from findFocused() ends
        // with this call.
        g_object_unref(field);
        return app;
    }

    std::optional<AccessibleElement> focusedElement() override {
        AtspiAccessible* field = findFocused();
        if (!field) return std::nullopt;
        AccessibleElement e = describe(field);
        // The reference from findFocused() passes to kept_, so it is not released here. Each call
        // makes a new handle, even for a field that was returned before.
        keep(e.handle, field);
        return e;
    }

    std::optional<std::string> value(const AccessibleElement& e) override {
        AtspiText* text = textOf(e);
        if (!text) return std::nullopt;
        GError* error = nullptr;
        // An end offset of -1 means up to the end of the text.
        gchar* s = atspi_text_get_text(text, 0, -1, &error);
        g_object_unref(text);
        if (error) {
            g_error_free(error);
            g_free(s);
            return std::nullopt;
        }
        return takeString(s);
    }

    bool setValue(const AccessibleElement& e, const std::string& utf8) override {
        AtspiAccessible* a = find(e);
        if (!a) return false;
        // Fields without the EditableText interface are refused here. The call below replaces the
        // whole contents, not just the selection.
        AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(a);
        if (!editable) return false;
        GError* error = nullptr;
        const gboolean ok = atspi_editable_text_set_text_contents(editable, utf8.c_str(), &error);
        g_object_unref(editable);
        if (error) g_error_free(error);
        return ok && !error;
    }

    // Reads the first selection, or the caret as a range of length 0 when nothing is selected. The
    // text is needed as well, because the field's offsets can only be converted to UTF-16 units
    // against it.
    std::optional<TextRange> selectedRange(const AccessibleElement& e) override {
        const auto text = value(e);
        AtspiText* t = textOf(e);
        if (!t || !text) {
            // The interface may have been obtained although the text could not be read, so it
            // still has to be released.
            if (t) g_object_unref(t);
            return std::nullopt;
        }
        const bool units16 = countsUtf16(t, *text);
        GError* error = nullptr;
        std::optional<TextRange> out;
        if (atspi_text_get_n_selections(t, nullptr) > 0) {
            AtspiRange* r = atspi_text_get_selection(t, 0, &error);
            if (r && !error) {
                const std::size_t from = toUtf16(*text, r->start_offset, units16);
                const std::size_t to = toUtf16(*text, r->end_offset, units16);
                // Some selections may come with the end before the start; the result starts at the
                // smaller offset. Offsets 7 and 3 give location 3 and length 4.
                out = TextRange{std::min(from, to), (from > to ? from - to : to - from)};
            }
            if (r) g_free(r);
        } else {
            const gint caret = atspi_text_get_caret_offset(t, &error);
            // A negative caret means that no position is known, so the range stays absent rather
            // than becoming 0.
            if (!error && caret >= 0) out = TextRange{toUtf16(*text, caret, units16), 0};
        }
        if (error) g_error_free(error);
        g_object_unref(t);
        return out;
    }

    // Converts the range from UTF-16 units to the field's own counting, then moves the caret or
    // sets one selection. For "a😀b", location 1 and length 2 become offsets 1 to 2 in a field that
    // counts code points, and 1 to 3 in one that counts UTF-16 units.
    bool setSelectedRange(const AccessibleElement& e, TextRange range) override {
        const auto text = value(e);
        AtspiText* t = textOf(e);
        if (!t || !text) {
            if (t) g_object_unref(t);
            return false;
        }
        const bool units16 = countsUtf16(t, *text);
        const gint from = fromUtf16(*text, range.location, units16);
        // The end is converted as an absolute position; converting the length alone would count
        // from the start of the text and miss which characters the range covers.
        const gint to = fromUtf16(*text, range.location + range.length, units16);
        GError* error = nullptr;
        gboolean ok = false;
        if (range.length == 0) {
            // Selections move down as one is removed, so index 0 is removed each time. The loop
            // also ends when a removal fails, otherwise a field that refuses would keep it running
            // forever.
            while (atspi_text_get_n_selections(t, nullptr) > 0 &&
                   atspi_text_remove_selection(t, 0, nullptr)) {
            }
            ok = atspi_text_set_caret_offset(t, from, &error);
        } else if (atspi_text_get_n_selections(t, nullptr) > 0) {
            // Changes the existing first selection; adding one instead could leave two in fields
            // that allow several.
            ok = atspi_text_set_selection(t, 0, from, to, &error);
        } else {
            ok = atspi_text_add_selection(t, from, to, &error);
        }
        if (error) g_error_free(error);
        g_object_unref(t);
        return ok;
    }

    // Needs both signs: the EditableText interface and the EDITABLE state, since a read-only field
    // may still offer the interface.
    bool isValueSettable(const AccessibleElement& e) override {
        AtspiAccessible* a = find(e);
        if (!a) return false;
        AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(a);
        if (editable) g_object_unref(editable);
        return editable && hasState(a, ATSPI_STATE_EDITABLE);
    }

    std::optional<ScreenRect> frame(const AccessibleElement& e) override {
        AtspiAccessible* a = find(e);
        if (!a) return std::nullopt;
        AtspiComponent* c = atspi_accessible_get_component_iface(a);
        if (!c) return std::nullopt;
        GError* error = nullptr;
        AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &error);
        g_object_unref(c);
        // A widget not yet placed (GTK's new entry before its first allocation) reports the
        // smallest int as its position: its frame is not known, not somewhere else.
        std::optional<ScreenRect> out;
        if (r && !error && r->width > 0 && r->height > 0 && r->x != G_MININT && r->y != G_MININT)
            out = ScreenRect{double(r->x), double(r->y), double(r->width), double(r->height)};
        if (r) g_free(r);
        if (error) g_error_free(error);
        return out;
    }

    bool setFocused(const AccessibleElement& e) override {
        AtspiAccessible* a = find(e);
        if (!a) return false;
        AtspiComponent* c = atspi_accessible_get_component_iface(a);
        if (!c) return false;
        GError* error = nullptr;
        const gboolean ok = atspi_component_grab_focus(c, &error);
        g_object_unref(c);
        if (error) g_error_free(error);
        return ok && !error;
    }

private:
    // Success is remembered, failure is not: without a session bus atspi_init is not called, and
    // the next query tries again.
    bool ensureInitialised() {
        if (initialised_) return true;
        if (!QDBusConnection::sessionBus().isConnected()) return false;
        initialised_ = atspi_init() >= 0;
        return initialised_;
    }

    // The focused element in the active window of any registered application; a new reference.
    AtspiAccessible* findFocused() {
        // The trust is checked first, so AT-SPI is not initialised while accessibility is switched
        // off.
        if (!isTrusted() || !ensureInitialised()) return nullptr;
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return nullptr;
        AtspiAccessible* found = nullptr;
        const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
        for (gint i = 0; i < apps && !found; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            // An application or window can vanish between the count and the fetch; a null child is
            // skipped.
            if (!app) continue;
            const gint windows = atspi_accessible_get_child_count(app, nullptr);
            for (gint w = 0; w < windows && !found; ++w) {
                AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
                if (!window) continue;
                // An active window without a focused element leaves found null, and the search
                // goes on with the remaining windows.
                if (hasState(window, ATSPI_STATE_ACTIVE)) found = focusedWithin(window);
                g_object_unref(window);
            }
            g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
    }

    // Breadth-first search that returns the focused element with a reference of its own, or null.
    // The queue owns one reference to each entry.
    AtspiAccessible* focusedWithin(AtspiAccessible* root) {
        std::deque<AtspiAccessible*> queue;
        // The loop releases what it pops, and the root may itself be the result, so it needs a
        // reference besides the caller's.
        queue.push_back(static_cast<AtspiAccessible*>(g_object_ref(root)));
        AtspiAccessible* found = nullptr;
        int visited = 0;
        while (!queue.empty()) {
            AtspiAccessible* a = queue.front();
            queue.pop_front();
            // After a hit or past the limit the loop keeps running only to release what is still
            // queued; leaving it early would leak those references.
            if (!found && ++visited <= kMaxVisited) {
                if (hasState(a, ATSPI_STATE_FOCUSED)) {
                    found = a;
                    // Skips the release below: the queue's reference becomes the caller's.
                    continue;
                }
                const gint n = atspi_accessible_get_child_count(a, nullptr);
                for (gint i = 0; i < n; ++i)
                    if (AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr))
                        queue.push_back(c);
            }
            g_object_unref(a);
        }
        return found;
    }

    // Fills in what is read once, when the element is found, and assigns its handle. It takes no
    // reference; that is left to keep().
    AccessibleElement describe(AtspiAccessible* a) {
        AccessibleElement e;
        e.handle = nextHandle_++;
        e.pid = static_cast<int>(atspi_accessible_get_process_id(a, nullptr));
        const AtspiRole role = atspi_accessible_get_role(a, nullptr);
        switch (role) {
            case ATSPI_ROLE_PASSWORD_TEXT:
                e.role = "AXTextField";
                e.subrole = "AXSecureTextField";
                break;
            case ATSPI_ROLE_ENTRY:
                e.role = "AXTextField";
                break;
            // Only multi-line without single-line makes a text area; with both states or neither
            // it is a text field.
            case ATSPI_ROLE_TEXT:
                // Qt's line edits say neither single- nor multi-line; its editors say multi-line.
                e.role = hasState(a, ATSPI_STATE_MULTI_LINE) && !hasState(a, ATSPI_STATE_SINGLE_LINE)
                             ? "AXTextArea"
                             : "AXTextField";
                break;
            case ATSPI_ROLE_COMBO_BOX:
                e.role = "AXComboBox";
                break;
            default:
                // Other roles go out under AT-SPI's own role name, not an AX name.
                e.role = takeString(atspi_accessible_get_role_name(a, nullptr));
                break;
        }
        AtspiObject* object = ATSPI_OBJECT(a);
        // Bus name plus object path names the same object across calls, although its handle
        // differs each time. The identity keeps its default when either part is missing.
        if (object && object->app && object->app->bus_name && object->path)
            e.identity = std::string(object->app->bus_name) + object->path;
        return e;
    }

    // Takes ownership of the reference. The handle must be new: assigning over an old entry would
    // lose the reference held there.
    void keep(std::uint64_t handle, AtspiAccessible* a) {
        kept_[handle] = a;
        // Handles only grow and the map is sorted by them, so begin() is the oldest. Keeping
        // handle 65 releases handle 1, and the entry just added is not the one to go.
        while (kept_.size() > kMaxKept) {
            g_object_unref(kept_.begin()->second);
            kept_.erase(kept_.begin());
        }
    }

    // The pointer is borrowed from kept_: callers must not release it, and a later keep() may.
    AtspiAccessible* find(const AccessibleElement& e) const {
        const auto it = kept_.find(e.handle);
        return it == kept_.end() ? nullptr : it->second;
    }

    // Unlike find(), this returns a new reference that the caller has to release.
    AtspiText* textOf(const AccessibleElement& e) const {
        AtspiAccessible* a = find(e);
        return a ? atspi_accessible_get_text_iface(a) : nullptr;
    }

    // Whether the field's offsets count UTF-16 units (Qt) rather than code points.
    static bool countsUtf16(AtspiText* t, std::string_view text) {
        // For "a😀" a count of 3 means UTF-16 units and 2 means code points. Without characters
        // above U+FFFF both counts agree, and either conversion gives the same offsets. A failed
        // count, or one that fits neither, is treated as code points.
        const gint count = atspi_text_get_character_count(t, nullptr);
        const std::size_t points = utf8::codePointCount(text);
        return count >= 0 && std::size_t(count) != points && std::size_t(count) == utf8::utf16Length(text);
    }
    static std::size_t toUtf16(std::string_view text, gint offset, bool units16) {
        if (offset < 0) return 0;
        // UTF-16 offsets pass through unchanged, even beyond the end of the text; the code point
        // path stops at the end.
        return units16 ? std::size_t(offset) : utf16OfCodePoints(text, std::size_t(offset));
    }
    static gint fromUtf16(std::string_view text, std::size_t units, bool units16) {
        return static_cast<gint>(units16 ? units : codePointsOfUtf16(text, units));
    }

    bool initialised_ = false;
    // Starts at 1, so handle 0 is never given out.
    std::uint64_t nextHandle_ = 1;
    // Owns one reference to each element, released by keep() or the destructor.
    std::map<std::uint64_t, AtspiAccessible*> kept_;
    std::unique_ptr<TrustAnnouncer> announcer_;  // made by the first watcher
};

}  // namespace

// Construction contacts no bus; the first query does.
std::unique_ptr<Accessibility> makeAccessibility() {
    return std::make_unique<AtspiAccessibility>();
}

}  // namespace kh

#include "atspi_accessibility.moc"
