/*
 * Sends numbered pings over its own XCB connection and records, per window, the highest number
 * that came back. open() interns the atoms and selects events on the root window, where the
 * answers arrive. send() draws numbers from one counter shared by all windows; drain() moves
 * queued answers into answered_, and the query methods call it before they look there. waitFor()
 * repeats that query, sleeping on the socket in between. The counter and maps have no lock, so
 * calls on one object must not overlap.
 */
#include "platform/linux/x11_window_ping.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kh {

namespace {
// Carried in the ping and echoed back: tells our pings from the window manager's.
constexpr std::uint32_t kMark = 0x4b485047;  // "KHPG"

// Owns a reply that XCB allocated with malloc. A null reply needs no special case, since free()
// accepts null. Build it in place and don't copy it: each copy would free the same reply.
template <typename Reply>
struct Freed {
    Reply* reply;
    ~Freed() { std::free(reply); }
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};
}  // namespace

std::unique_ptr<X11WindowPing> X11WindowPing::open(const char* name) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(name, &screenNumber);
    // xcb_connect reports failure through an error state on a connection object, and that object
    // still has to be released with xcb_disconnect.
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return nullptr;
    }
    std::unique_ptr<X11WindowPing> p(new X11WindowPing);
    // From here the destructor closes the connection, so the early returns below need no cleanup.
    p->connection_ = connection;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) return nullptr;
    p->root_ = it.data->root;
    p->protocols_ = p->atom("WM_PROTOCOLS");
    p->ping_ = p->atom("_NET_WM_PING");
    p->wmState_ = p->atom("WM_STATE");
    // WM_STATE may be missing: topLevelOf() skips a zero atom.
    if (!p->protocols_ || !p->ping_) return nullptr;
    // Clients send the answer to the root window for structure (or substructure) listeners.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, p->root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    return p;
}

X11WindowPing::~X11WindowPing() {
    if (connection_) xcb_disconnect(connection_);
}

std::uint32_t X11WindowPing::atom(const char* name) {
    // The 0 (only_if_exists) makes the server create a missing atom, so a result of 0 means the
    // request failed.
    const auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(connection_, cookie, nullptr)};
    return reply ? reply->atom : 0;
}

Window X11WindowPing::topLevelOf(Window focus) {
    Window w = focus;
    // Climbs parent by parent until a window carries one of the two properties. Reaching the root
    // gives None, and the depth limit bounds the number of round trips.
    for (int depth = 0; w != None && w != PointerRoot && w != root_ && depth < 64; ++depth) {
        for (const std::uint32_t property : {wmState_, protocols_}) {
            if (!property) continue;
            // Asks for zero bytes of data: the reply's type alone tells whether the property is
            // set.
            const auto cookie = xcb_get_property(connection_, 0, static_cast<xcb_window_t>(w), property,
                                                 XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
            Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(connection_, cookie, nullptr)};
            if (!reply) return None;  // the window is gone
            if (reply->type != XCB_NONE) return w;
        }
        const auto cookie = xcb_query_tree(connection_, static_cast<xcb_window_t>(w));
        Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(connection_, cookie, nullptr)};
        if (!tree) return None;
        w = tree->parent;
    }
    return None;
}

bool X11WindowPing::takesPings(Window top) {
    // Both requests go out before either reply is awaited, so the two share one round trip.
    const auto protocols =
        xcb_get_property(connection_, 0, static_cast<xcb_window_t>(top), protocols_, XCB_ATOM_ATOM, 0, 64);
    const auto wmClass = xcb_get_property(connection_, 0, static_cast<xcb_window_t>(top), XCB_ATOM_WM_CLASS,
                                          XCB_ATOM_STRING, 0, 64);
    Freed<xcb_get_property_reply_t> atoms{xcb_get_property_reply(connection_, protocols, nullptr)};
    Freed<xcb_get_property_reply_t> names{xcb_get_property_reply(connection_, wmClass, nullptr)};
    if (atoms && atoms->format == 32) {
        const auto* list = static_cast<const std::uint32_t*>(xcb_get_property_value(atoms.reply));
        // The length is in bytes: 12 bytes hold 3 atoms.
        const int count = xcb_get_property_value_length(atoms.reply) / 4;
        for (int i = 0; i < count; ++i)
            if (list[i] == ping_) return true;
    }
    if (!names || names->format != 8) return false;
    // WM_CLASS: the instance name and the class name, each ended by a NUL.
    const auto* text = static_cast<const char*>(xcb_get_property_value(names.reply));
    const std::string value(text, static_cast<std::size_t>(xcb_get_property_value_length(names.reply)));
    // For "main\0Tk\0", nul is 4 and end is 7, so substr(5, 2) gives "Tk". Without a final NUL the
    // rest of the string is taken.
    const auto nul = value.find('\0');
    if (nul == std::string::npos) return false;
    const auto end = value.find('\0', nul + 1);
    return value.substr(nul + 1, end == std::string::npos ? std::string::npos : end - nul - 1) == "Tk";
}

std::uint32_t X11WindowPing::send(Window top) {
    if (top == None) return 0;
    // Numbers start at 1, which leaves 0 free to mean failure. A failed send still uses up its
    // number.
    const std::uint32_t number = ++sent_;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(top);
    ev.type = protocols_;
    ev.data.data32[0] = ping_;
    ev.data.data32[1] = number;  // the time stamp field: echoed as it is
    // drain() files the answer under this value.
    ev.data.data32[2] = static_cast<std::uint32_t>(top);
    ev.data.data32[3] = kMark;
    // No event mask: the event goes to the client that created the window.
    const auto cookie = xcb_send_event_checked(connection_, 0, static_cast<xcb_window_t>(top),
                                               XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    // Waits for the server's verdict, so a window that is gone shows up here as an error.
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
        std::free(error);
        return 0;
    }
    // emplace keeps an existing entry, so later pings don't replace the first number.
    firstSent_.emplace(top, number);
    return number;
}

void X11WindowPing::drain() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(connection_)) {
        // The mask strips the bit that marks events made by SendEvent, as the answers are: 161
        // becomes 33, the client message type.
        if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* cm = reinterpret_cast<const xcb_client_message_event_t*>(ev);
            if (cm->format == 32 && cm->data.data32[0] == ping_ && cm->data.data32[3] == kMark) {
                // Creates the entry at 0 on a window's first answer; answersPings() relies on
                // entries appearing only here. An answer 3 read after 5 leaves 5.
                std::uint32_t& last = answered_[cm->data.data32[2]];
                if (cm->data.data32[1] > last) last = cm->data.data32[1];
            }
        }
        std::free(ev);
    }
}

bool X11WindowPing::answered(Window top, std::uint32_t number) {
    drain();
    const auto it = answered_.find(top);
    return it != answered_.end() && it->second >= number;
}

bool X11WindowPing::answersPings(Window top) {
    drain();
    return answered_.count(top) > 0;
}

std::uint32_t X11WindowPing::firstSent(Window top) const {
    const auto it = firstSent_.find(top);
    return it == firstSent_.end() ? 0 : it->second;
}

bool X11WindowPing::exists(Window window) {
    // A null reply also results from a broken connection, so waitFor() checks for that first.
    const auto cookie = xcb_get_window_attributes(connection_, static_cast<xcb_window_t>(window));
    Freed<xcb_get_window_attributes_reply_t> reply{
        xcb_get_window_attributes_reply(connection_, cookie, nullptr)};
    return static_cast<bool>(reply);
}

bool X11WindowPing::waitFor(Window top, std::uint32_t number, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    auto nextLook = Clock::now() + std::chrono::milliseconds(200);
    while (!answered(top, number)) {
        if (xcb_connection_has_error(connection_)) return false;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        if (now >= nextLook) {
            // A window that was closed answers nothing more, and nothing is looked up there.
            if (!exists(top)) return true;
            nextLook = now + std::chrono::milliseconds(200);
        }
        // With a limit of 500 ms, the sleeps end no later than about 200, 400 and 500 ms.
        const auto wake = std::min(deadline, nextLook);
        pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
        // The cast rounds down, so under a millisecond left becomes 0; the minimum of 1 below
        // keeps the loop from spinning.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
        ::poll(&p, 1, static_cast<int>(std::max<long long>(1, left)));
    }
    return true;
}

}  // namespace kh
