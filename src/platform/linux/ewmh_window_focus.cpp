// The window focus on an X11 desktop through the window manager's EWMH hints: the active window
// is the root's _NET_ACTIVE_WINDOW, its process _NET_WM_PID and its application the class part
// of WM_CLASS; activation is a _NET_ACTIVE_WINDOW request sent as a pager would; changes arrive
// as PropertyNotify on the root, read on the main loop through a socket notifier. Needs a window
// manager that keeps _NET_ACTIVE_WINDOW (without one nothing is ever reported active).

#include "base/debug_log.h"
#include "platform/window_focus.h"

#include <QObject>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace kh {

namespace {

// Queries are blocking round trips on a private connection, and change notices travel over the
// same socket. A round trip can therefore pull events into xcb's queue, which is why queries
// schedule a drain. Nothing is locked: use it from the thread that created it, which must run an
// event loop for observers to be called.
class EwmhWindowFocus final : public WindowFocus {
public:
    EwmhWindowFocus() {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) return;
        int screenNumber = 0;
        xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
        // On failure xcb_connect still returns a connection object, marked with an error, which
        // has to be released too.
        if (!connection || xcb_connection_has_error(connection)) {
            if (connection) xcb_disconnect(connection);
            DebugLog::log("[focus] cannot connect to the X display");
            return;
        }
        connection_ = connection;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        // The display string picks the screen: ":0.1" gives screen 1, so the iterator moves on
        // once. If it runs out first there is no root to watch, and the object becomes
        // unavailable.
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem) {
            close();
            return;
        }
        root_ = it.data->root;
        activeAtom_ = intern("_NET_ACTIVE_WINDOW");
        pidAtom_ = intern("_NET_WM_PID");
        stackingAtom_ = intern("_NET_CLIENT_LIST_STACKING");
        clientListAtom_ = intern("_NET_CLIENT_LIST");
        stateAtom_ = intern("_NET_WM_STATE");
        hiddenAtom_ = intern("_NET_WM_STATE_HIDDEN");
        nameAtom_ = intern("_NET_WM_NAME");
        utf8Atom_ = intern("UTF8_STRING");
        wmStateAtom_ = intern("WM_STATE");
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Without this mask the server sends no property changes of the root, and observers would
        // never hear of a new active window.
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
        notifier_ =
            std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
        // With the notifier as context object the connection ends with it, so the lambda cannot
        // run on after close().
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { drainEvents(); });
        // Start from the current window, so that the first drain does not announce a window that
        // was already active.
        lastActive_ = activeWindowId();
    }
    ~EwmhWindowFocus() override { close(); }

    bool available() const override { return connection_ != nullptr; }

    std::optional<FocusedWindow> activeWindow() override {
        const xcb_window_t id = activeWindowId();
        // The read above may have queued a change; the drain runs later from the event loop, so
        // observers are not called from within this query.
        scheduleDrain();
        if (!id) return std::nullopt;
        return describe(id);
    }

    // True means that the request went out on a working connection, not that the window now has
    // the focus: the window manager decides that later.
    bool activate(const FocusedWindow& window) override {
        if (!connection_ || window.windowId == 0) return false;
        xcb_client_message_event_t event;
        // Clears the fields not set below, since the whole event is sent.
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = static_cast<xcb_window_t>(window.windowId);
        event.type = activeAtom_;
        event.data.data32[0] = 2;  // the request comes from a pager: focus-stealing rules do not apply
        event.data.data32[1] = XCB_CURRENT_TIME;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        // Sent to the root with the substructure masks, which is how the message reaches the
        // window manager rather than the window itself.
        xcb_send_event(connection_, 0, root_, mask, reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
        return !xcb_connection_has_error(connection_);
    }

    std::vector<ManagedWindow> windows() override {
        std::vector<ManagedWindow> out;
        if (!connection_) return out;
        // The stacking list runs from bottom to top, so the last window is the topmost. The plain
        // client list, in order of first mapping, stands in when it is empty, and then the order
        // says nothing about stacking. 4096 units of four bytes hold up to 4096 windows.
        std::string list = property(root_, stackingAtom_, XCB_ATOM_WINDOW, 4096);
        if (list.empty()) list = property(root_, clientListAtom_, XCB_ATOM_WINDOW, 4096);
        // A list of 12 bytes yields three ids, at 0, 4 and 8; an incomplete id at the end is
        // ignored.
        for (std::size_t at = 0; at + sizeof(xcb_window_t) <= list.size(); at += sizeof(xcb_window_t)) {
            xcb_window_t id = 0;
            std::memcpy(&id, list.data() + at, sizeof id);
            ManagedWindow w;
            w.window = describe(id);
            w.title = property(id, nameAtom_, utf8Atom_, 256);
            // Older clients set only WM_NAME. It is read as STRING, so a title stored in another
            // type leaves the result empty.
            if (w.title.empty()) w.title = property(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 256);
            // Either sign is enough, as a window manager may keep only one of the two.
            w.minimized = hasState(id, hiddenAtom_) || iconic(id);
            out.push_back(std::move(w));
        }
        return out;
    }

    // A pager's request to take the window out of the hidden state, then a map request: the
    // window manager de-iconifies a window whose client asks to be mapped.
    bool restore(std::uint64_t windowId) override {
        if (!connection_ || windowId == 0) return false;
        const auto window = static_cast<xcb_window_t>(windowId);
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = stateAtom_;
        event.data.data32[0] = 0;  // _NET_WM_STATE_REMOVE
        event.data.data32[1] = hiddenAtom_;
        event.data.data32[3] = 2;  // from a pager
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_send_event(connection_, 0, root_, mask, reinterpret_cast<const char*>(&event));
        // Requests on one connection are handled in order, so the state change comes before the
        // mapping.
        xcb_map_window(connection_, window);
        xcb_flush(connection_);
        return !xcb_connection_has_error(connection_);
    }

    // Handles start at 1 and are not reused, so an outdated handle cannot remove a later observer.
    int addActivationObserver(Observer observer) override {
        observers_[++lastHandle_] = std::move(observer);
        return lastHandle_;
    }
    void removeActivationObserver(int handle) override { observers_.erase(handle); }

private:
    xcb_atom_t intern(const char* name) {
        // The 0 asks the server to create an atom that does not exist yet, so a hint may appear
        // after this object has started.
        auto cookie = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
        const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    // Reads a property of a window; empty when missing.
    std::string property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, uint32_t longs) {
        auto cookie = xcb_get_property(connection_, 0, window, name, type, 0, longs);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
        std::string value;
        if (reply && reply->type != XCB_ATOM_NONE) {
            const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
            value.assign(data, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        }
        std::free(reply);
        return value;
    }

    bool hasState(xcb_window_t window, xcb_atom_t wanted) {
        const std::string states = property(window, stateAtom_, XCB_ATOM_ATOM, 64);
        for (std::size_t at = 0; at + sizeof(xcb_atom_t) <= states.size(); at += sizeof(xcb_atom_t)) {
            xcb_atom_t atom = 0;
            std::memcpy(&atom, states.data() + at, sizeof atom);
            if (atom == wanted) return true;
        }
        return false;
    }

    // ICCCM WM_STATE says IconicState (3).
    bool iconic(xcb_window_t window) {
        // The property's type is the WM_STATE atom as well, hence the atom twice.
        const std::string state = property(window, wmStateAtom_, wmStateAtom_, 2);
        if (state.size() < sizeof(uint32_t)) return false;
        uint32_t value = 0;
        std::memcpy(&value, state.data(), sizeof value);
        return value == 3;
    }

    xcb_window_t activeWindowId() {
        if (!connection_) return 0;
        const std::string value = property(root_, activeAtom_, XCB_ATOM_WINDOW, 1);
        if (value.size() < sizeof(xcb_window_t)) return 0;
        xcb_window_t id = 0;
        std::memcpy(&id, value.data(), sizeof id);
        return id;
    }

    // A window without these properties still gets a description with its id; the fields that
    // could not be read keep their initial values.
    FocusedWindow describe(xcb_window_t id) {
        FocusedWindow window;
        window.windowId = id;
        const std::string pid = property(id, pidAtom_, XCB_ATOM_CARDINAL, 1);
        if (pid.size() >= sizeof(uint32_t)) {
            uint32_t value = 0;
            std::memcpy(&value, pid.data(), sizeof value);
            window.pid = static_cast<int>(value);
        }
        // WM_CLASS holds "instance\0class\0"; the class names the application.
        const std::string wmClass = property(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 64);
        const std::size_t split = wmClass.find('\0');
        if (split != std::string::npos) {
            // For "editor\0Editor\0" the split is at 6, the rest is "Editor\0", and cutting at its
            // zero byte leaves "Editor".
            std::string cls = wmClass.substr(split + 1);
            if (const std::size_t end = cls.find('\0'); end != std::string::npos) cls.resize(end);
            window.appId = cls;
        }
        scheduleDrain();
        return window;
    }

    // A synchronous reply may have queued events the socket notifier will not report again.
    void scheduleDrain() {
        // Posted to the notifier, so a call still waiting is dropped when close() destroys it.
        if (notifier_)
            QMetaObject::invokeMethod(
                notifier_.get(), [this] { drainEvents(); }, Qt::QueuedConnection);
    }

    // Empties the queue before reading the property, so a burst of changes from A to B to C costs
    // one read and reports C alone.
    void drainEvents() {
        if (!connection_) return;
        bool activeChanged = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // The top bit marks events sent by other clients; masking it off leaves the event
            // type.
            if ((event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY) {
                auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (notify->window == root_ && notify->atom == activeAtom_) activeChanged = true;
            }
            std::free(event);
        }
        if (!activeChanged) return;
        // The synchronous reads below may queue a later change the socket notifier will not
        // report again: look once more afterwards (a look that finds nothing stops there).
        scheduleDrain();
        const xcb_window_t id = activeWindowId();
        if (id == lastActive_) return;
        // Stored even when no window is active, so that going from a window to none and back
        // reports the window again.
        lastActive_ = id;
        if (!id) return;
        const FocusedWindow window = describe(id);
        // Observers may add or remove observers while being called. The copy keeps the loop valid,
        // the lookup skips one removed during this round, and one added now waits for the next
        // change.
        const auto copy = observers_;
        for (const auto& [handle, observer] : copy)
            if (observers_.count(handle)) observer(window);
    }

    void close() {
        // The notifier goes first because it watches the descriptor that disconnecting closes.
        // Calling close() again does nothing.
        notifier_.reset();
        if (connection_) xcb_disconnect(connection_);
        connection_ = nullptr;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t activeAtom_ = XCB_ATOM_NONE;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
    xcb_atom_t stackingAtom_ = XCB_ATOM_NONE;
    xcb_atom_t clientListAtom_ = XCB_ATOM_NONE;
    xcb_atom_t stateAtom_ = XCB_ATOM_NONE;
    xcb_atom_t hiddenAtom_ = XCB_ATOM_NONE;
    xcb_atom_t nameAtom_ = XCB_ATOM_NONE;
    xcb_atom_t utf8Atom_ = XCB_ATOM_NONE;
    xcb_atom_t wmStateAtom_ = XCB_ATOM_NONE;
    xcb_window_t lastActive_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<int, Observer> observers_;
    int lastHandle_ = 0;
};

}  // namespace

// An object is returned even when no display can be reached; available() tells the caller.
std::unique_ptr<WindowFocus> makeWindowFocus() {
    return std::make_unique<EwmhWindowFocus>();
}

}  // namespace kh
