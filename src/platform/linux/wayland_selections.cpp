// Both selections set by a connection of our own, which lives on a thread of its own for the whole
// run and serves what it set until another program takes a selection. Where the compositor offers
// data control (KDE, wlroots desktops), the selections are read and set with no window at all.
// Elsewhere (GNOME: mutter lets only the focused window set them) one hand-over of the keyboard
// focus does it: for a text, a transparent 1x1 window takes the focus once; while it has it, the
// compositor tells it what the clipboard and the primary selection hold (read then, every type, for
// giving back) and the modifiers held on the keyboard; it puts the text on both selections with
// the focus's serial, waits until no modifier is held, and goes, so the focus goes back to the
// window the person was in before any key is posted.
// Since we serve our text, we see when a program reads it (the paste landed). Giving back offers
// every type the selection held before: a text alone needs no focus (the source goes on offering
// the same text types, with what the selection held before); other content is offered by a new
// source, set through data control or from the window again.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "base/debug_log.h"
#include "base/fd_io.h"
#include "platform/linux/wayland_session.h"
#include "primary-selection-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace kh::wayland_selections {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Held = wayland_modifiers::Held;

// The types a text is offered under: what GTK, Qt, terminals and Xwayland's clients ask for.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT",
                                      "STRING"};
using wayland_clipboard::kMaxSavedBytes;
using Saved = wayland_clipboard::Saved;
// How long one type of a selection may take to be read, and all of them together.
constexpr std::chrono::milliseconds kReadLimit{500};
constexpr std::chrono::milliseconds kReadAllLimit{2000};
constexpr std::chrono::seconds kServeLimit{10};

bool isTextType(const std::string& type) {
    return std::any_of(std::begin(kTextTypes), std::end(kTextTypes),
                       [&](const char* t) { return type == t; });
}

// Writes the bytes to a reader on a thread of its own (a reader that never reads holds up nobody),
// with SIGPIPE blocked there: a reader that went away ends the write.
void serve(int fd, std::shared_ptr<const std::string> bytes) {
    std::thread([fd, bytes = std::move(bytes)] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        UniqueFd out(fd);
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        std::string_view left(*bytes);
        const auto until = SteadyClock::now() + kServeLimit;
        while (!left.empty() && SteadyClock::now() < until) {
            const ssize_t n = ::write(fd, left.data(), left.size());
            if (n > 0) {
                left.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EAGAIN) {
                PollSet poll;
                poll.add(fd, false, true);
                poll.wait(100);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
    }).detach();
}

// What a selection offers: its types, as the compositor lists them before naming the selection.
enum class OfferKind { clipboard, primary, control };
struct Offer {
    OfferKind kind = OfferKind::clipboard;
    std::vector<std::string> types;
};

class Connection;

// A selection we own: each type with its bytes, served until another program takes it.
struct Source {
    Connection* owner = nullptr;
    bool primary = false;
    wl_data_source* clipboard = nullptr;
    zwp_primary_selection_source_v1* selection = nullptr;
    zwlr_data_control_source_v1* control = nullptr;
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> types;
    std::shared_ptr<const std::string> text;          // our text, while the source offers it
    std::optional<SteadyClock::time_point> lastRead;  // when a program last asked for our text

    std::shared_ptr<const std::string> bytesFor(const std::string& type) const {
        for (const auto& [offered, bytes] : types)
            if (offered == type) return bytes;
        return nullptr;
    }

    ~Source() {
        if (clipboard) wl_data_source_destroy(clipboard);
        if (selection) zwp_primary_selection_source_v1_destroy(selection);
        if (control) zwlr_data_control_source_v1_destroy(control);
    }
};

// Our text under every text type.
std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> asText(
    std::shared_ptr<const std::string> bytes) {
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> types;
    for (const char* type : kTextTypes)
        types.emplace_back(type, bytes);
    return types;
}

// The saved content as a source offers it.
std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> asTypes(const Saved& saved) {
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> types;
    for (const auto& [type, bytes] : saved.types)
        types.emplace_back(type, std::make_shared<const std::string>(bytes));
    return types;
}

// A text alone, the same bytes under every type it offered: what a text source may go on offering.
std::optional<std::string> plainText(const Saved& saved) {
    if (saved.empty()) return std::nullopt;
    for (const auto& [type, bytes] : saved.types)
        if (!isTextType(type) || bytes != saved.types.front().second) return std::nullopt;
    return saved.types.front().second;
}

class Connection {
public:
    Connection() : thread_([this] { run(); }) {}

    // Runs `task` on the connection's thread and waits for its answer.
    template <typename T>
    T call(std::function<T()> task) {
        auto promise = std::make_shared<std::promise<T>>();
        std::future<T> answer = promise->get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back([promise, task = std::move(task)] { promise->set_value(task()); });
        }
        wake_.notify();
        return answer.get();
    }

    bool usable() {
        if (!connect()) return false;
        return compositor_ && shm_ && shell_ && seatHasKeyboard_ && devices_ && device_;
    }

    bool controlled() { return connect() && controlDevice_; }

    HandOver handOver(const std::string& text, bool save, std::chrono::milliseconds limit);
    HandOver take(const std::string& text, bool save);
    GiveBack giveBack(const Saved& saved, const std::string& ours, bool primary);
    bool offerAgain(const Saved& saved, bool primary);
    // What the selections we still own hold: (primary, content).
    std::vector<std::pair<bool, Saved>> held();
    bool readSince(const std::string& ours, SteadyClock::time_point since) {
        std::lock_guard lock(readMutex_);
        for (const auto& [text, at] : reads_)
            if (text && *text == ours && at >= since) return true;
        return false;
    }
    void noteRead(Source* source) {
        if (!source->text) return;
        source->lastRead = SteadyClock::now();
        std::lock_guard lock(readMutex_);
        reads_[source->primary ? 1 : 0] = {source->text, *source->lastRead};
    }

    // Listener entry points.
    void global(wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version);
    void seatCapabilities(std::uint32_t caps);
    void keyboardEnter(std::uint32_t serial, wl_surface* surface) {
        if (surface && surface == surface_) {
            focused_ = true;
            enterSerial_ = serial;
        }
    }
    void keyboardLeave(wl_surface* surface) {
        if (surface && surface == surface_) {
            lostFocus_ = focused_;
            focused_ = false;
        }
    }
    void keyboardModifiers(std::uint32_t depressed) {
        // Heard only while a surface of ours has the focus, and mutter 43 sends it just before the
        // enter it belongs to: the keyboard is new for each hand-over, so whatever it hears is ours.
        heardModifiers_ = true;
        depressed_ = depressed;  // latched and locked ones (Caps Lock, Num Lock) are not held
    }
    void configured() { configured_ = true; }
    void newOffer(void* offer, OfferKind kind) { offers_[offer] = Offer{kind, {}}; }
    void dropOffer(void* offer);
    void offerType(void* offer, const char* type) {
        if (auto it = offers_.find(offer); it != offers_.end()) it->second.types.emplace_back(type);
    }
    void selection(bool primary, void* offer);
    void cancelled(Source* source);
    void controlFinished();

private:
    bool connect();
    void disconnect();
    void run();
    // Dispatches the connection's events until `done` or the deadline; false when it broke.
    bool dispatchUntil(SteadyClock::time_point deadline, const std::function<bool()>& done);
    bool roundtrip() { return display_ && wl_display_roundtrip(display_) >= 0; }
    void closeWindow();
    enum class Window { focused, notShown, noFocus, broken };
    // Shows the 1x1 window and waits for the focus, at most until the deadline.
    Window openWindow(SteadyClock::time_point deadline);
    Saved read(bool primary);
    // The bytes of one type of an offer; none when it could not be read whole in time.
    std::optional<std::string> receive(void* offer, const std::string& type, SteadyClock::time_point deadline,
                                       std::size_t most, bool* timedOut = nullptr);
    // Puts a source with these types on the selection (`text`: ours, when it is our text).
    bool set(bool primary, std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> types,
             std::shared_ptr<const std::string> text);
    // Whether the selection holds `ours`: served by us, or offered by the program that took it.
    bool holds(bool primary, const std::string& ours);
    std::unique_ptr<Source>& owned(bool primary) { return primary ? primarySource_ : clipboardSource_; }

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    WakeEvent wake_;

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    xdg_wm_base* shell_ = nullptr;
    wl_seat* seat_ = nullptr;
    bool seatHasKeyboard_ = false;
    // One keyboard for each hand-over, so that everything it hears belongs to that hand-over's window
    // (mutter 43 sends the modifiers held just before the enter, not after it).
    wl_keyboard* keyboard_ = nullptr;
    wl_data_device_manager* devices_ = nullptr;
    wl_data_device* device_ = nullptr;
    zwp_primary_selection_device_manager_v1* primaryDevices_ = nullptr;
    zwp_primary_selection_device_v1* primaryDevice_ = nullptr;
    zwlr_data_control_manager_v1* controls_ = nullptr;
    zwlr_data_control_device_v1* controlDevice_ = nullptr;
    std::uint32_t controlVersion_ = 0;

    // The window of one hand-over.
    wl_surface* surface_ = nullptr;
    xdg_surface* shellSurface_ = nullptr;
    xdg_toplevel* toplevel_ = nullptr;
    wl_buffer* buffer_ = nullptr;
    bool configured_ = false, focused_ = false, lostFocus_ = false, heardModifiers_ = false;
    std::uint32_t depressed_ = 0, enterSerial_ = 0;

    // Offers the compositor made (wl_data_offer or zwp_primary_selection_offer_v1), and the ones
    // that are the selections now.
    std::map<void*, Offer> offers_;
    void* clipboardOffer_ = nullptr;
    void* primaryOffer_ = nullptr;
    std::unique_ptr<Source> clipboardSource_, primarySource_;
    // The last read of our text on each selection, asked from other threads.
    std::mutex readMutex_;
    std::pair<std::shared_ptr<const std::string>, SteadyClock::time_point> reads_[2];

    std::thread thread_;  // last: it starts with everything above in place
};

// --- listeners -------------------------------------------------------------------------------

Connection* self(void* data) {
    return static_cast<Connection*>(data);
}

const wl_registry_listener kRegistry{
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
        self(data)->global(registry, name, interface, version);
    },
    [](void*, wl_registry*, std::uint32_t) {}};

const xdg_wm_base_listener kShell{
    [](void*, xdg_wm_base* shell, std::uint32_t serial) { xdg_wm_base_pong(shell, serial); }};

const xdg_surface_listener kShellSurface{[](void* data, xdg_surface* surface, std::uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    self(data)->configured();
}};

const xdg_toplevel_listener kToplevel{[](void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {},
                                      [](void*, xdg_toplevel*) {}, nullptr, nullptr};

const wl_keyboard_listener kKeyboard{
    [](void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) { ::close(fd); },
    [](void* data, wl_keyboard*, std::uint32_t serial, wl_surface* surface, wl_array*) {
        self(data)->keyboardEnter(serial, surface);
    },
    [](void* data, wl_keyboard*, std::uint32_t, wl_surface* surface) { self(data)->keyboardLeave(surface); },
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t, std::uint32_t,
       std::uint32_t) { self(data)->keyboardModifiers(depressed); },
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {}};

const wl_seat_listener kSeat{
    [](void* data, wl_seat*, std::uint32_t caps) { self(data)->seatCapabilities(caps); },
    [](void*, wl_seat*, const char*) {}};

const wl_data_offer_listener kOffer{
    [](void* data, wl_data_offer* offer, const char* type) { self(data)->offerType(offer, type); },
    [](void*, wl_data_offer*, std::uint32_t) {}, [](void*, wl_data_offer*, std::uint32_t) {}};

const wl_data_device_listener kDevice{
    [](void* data, wl_data_device*, wl_data_offer* offer) {
        wl_data_offer_add_listener(offer, &kOffer, data);
        self(data)->newOffer(offer, OfferKind::clipboard);
    },
    // Drag and drop: never ours.
    [](void* data, wl_data_device*, std::uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t,
       wl_data_offer* offer) {
        if (offer) self(data)->dropOffer(offer);
    },
    [](void*, wl_data_device*) {}, [](void*, wl_data_device*, std::uint32_t, wl_fixed_t, wl_fixed_t) {},
    [](void*, wl_data_device*) {},
    [](void* data, wl_data_device*, wl_data_offer* offer) { self(data)->selection(false, offer); }};

const zwp_primary_selection_offer_v1_listener kPrimaryOffer{
    [](void* data, zwp_primary_selection_offer_v1* offer, const char* type) {
        self(data)->offerType(offer, type);
    }};

const zwp_primary_selection_device_v1_listener kPrimaryDevice{
    [](void* data, zwp_primary_selection_device_v1*, zwp_primary_selection_offer_v1* offer) {
        zwp_primary_selection_offer_v1_add_listener(offer, &kPrimaryOffer, data);
        self(data)->newOffer(offer, OfferKind::primary);
    },
    [](void* data, zwp_primary_selection_device_v1*, zwp_primary_selection_offer_v1* offer) {
        self(data)->selection(true, offer);
    }};

void sourceSend(Source* source, const char* type, int fd) {
    std::shared_ptr<const std::string> bytes = source->bytesFor(type);
    if (!bytes) {
        ::close(fd);
        return;
    }
    if (bytes == source->text) source->owner->noteRead(source);
    serve(fd, std::move(bytes));
}

const zwlr_data_control_offer_v1_listener kControlOffer{
    [](void* data, zwlr_data_control_offer_v1* offer, const char* type) {
        self(data)->offerType(offer, type);
    }};

const zwlr_data_control_device_v1_listener kControlDevice{
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        zwlr_data_control_offer_v1_add_listener(offer, &kControlOffer, data);
        self(data)->newOffer(offer, OfferKind::control);
    },
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        self(data)->selection(false, offer);
    },
    [](void* data, zwlr_data_control_device_v1*) { self(data)->controlFinished(); },
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        self(data)->selection(true, offer);
    }};

const zwlr_data_control_source_v1_listener kControlSource{
    [](void* data, zwlr_data_control_source_v1*, const char* type, std::int32_t fd) {
        sourceSend(static_cast<Source*>(data), type, fd);
    },
    [](void* data, zwlr_data_control_source_v1*) {
        auto* source = static_cast<Source*>(data);
        source->owner->cancelled(source);
    }};

const wl_data_source_listener kSource{[](void*, wl_data_source*, const char*) {},
                                      [](void* data, wl_data_source*, const char* type, std::int32_t fd) {
                                          sourceSend(static_cast<Source*>(data), type, fd);
                                      },
                                      [](void* data, wl_data_source*) {
                                          auto* source = static_cast<Source*>(data);
                                          source->owner->cancelled(source);
                                      },
                                      nullptr,
                                      nullptr,
                                      nullptr};

const zwp_primary_selection_source_v1_listener kPrimarySource{
    [](void* data, zwp_primary_selection_source_v1*, const char* type, std::int32_t fd) {
        sourceSend(static_cast<Source*>(data), type, fd);
    },
    [](void* data, zwp_primary_selection_source_v1*) {
        auto* source = static_cast<Source*>(data);
        source->owner->cancelled(source);
    }};

// --- the connection --------------------------------------------------------------------------

void Connection::global(wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version) {
    const auto bind = [&](const wl_interface* type, std::uint32_t most) {
        return wl_registry_bind(registry, name, type, std::min(version, most));
    };
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !compositor_) {
        compositor_ = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 1));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !shm_) {
        shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0 && !shell_) {
        shell_ = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(shell_, &kShell, this);
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat_) {
        seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));  // 5: wl_keyboard.release
        wl_seat_add_listener(seat_, &kSeat, this);
    } else if (std::strcmp(interface, wl_data_device_manager_interface.name) == 0 && !devices_) {
        devices_ = static_cast<wl_data_device_manager*>(bind(&wl_data_device_manager_interface, 3));
    } else if (std::strcmp(interface, zwp_primary_selection_device_manager_v1_interface.name) == 0 &&
               !primaryDevices_) {
        primaryDevices_ = static_cast<zwp_primary_selection_device_manager_v1*>(
            bind(&zwp_primary_selection_device_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !controls_) {
        // Version 2: the primary selection too.
        controlVersion_ = std::min<std::uint32_t>(version, 2);
        controls_ =
            static_cast<zwlr_data_control_manager_v1*>(bind(&zwlr_data_control_manager_v1_interface, 2));
    }
}

void Connection::seatCapabilities(std::uint32_t caps) {
    seatHasKeyboard_ = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
}

void Connection::dropOffer(void* offer) {
    const auto it = offers_.find(offer);
    if (it == offers_.end()) return;
    switch (it->second.kind) {
        case OfferKind::primary:
            zwp_primary_selection_offer_v1_destroy(static_cast<zwp_primary_selection_offer_v1*>(offer));
            break;
        case OfferKind::clipboard:
            wl_data_offer_destroy(static_cast<wl_data_offer*>(offer));
            break;
        case OfferKind::control:
            zwlr_data_control_offer_v1_destroy(static_cast<zwlr_data_control_offer_v1*>(offer));
            break;
    }
    offers_.erase(it);
}

void Connection::selection(bool primary, void* offer) {
    void*& current = primary ? primaryOffer_ : clipboardOffer_;
    if (current && current != offer) dropOffer(current);
    current = offer;
}

void Connection::controlFinished() {
    // The seat went: the data control is no longer valid, and what it offered with it.
    for (void** current : {&clipboardOffer_, &primaryOffer_})
        if (*current && offers_[*current].kind == OfferKind::control) {
            dropOffer(*current);
            *current = nullptr;
        }
    if (controlDevice_) zwlr_data_control_device_v1_destroy(controlDevice_);
    controlDevice_ = nullptr;
}

void Connection::cancelled(Source* source) {
    // Another program took the selection: ours is withdrawn and never served again, and a read of
    // it no longer tells that the paste landed (a clipboard manager reads each new selection).
    {
        std::lock_guard lock(readMutex_);
        if (source->text && reads_[source->primary ? 1 : 0].first == source->text)
            reads_[source->primary ? 1 : 0] = {};
    }
    std::unique_ptr<Source>& held = owned(source->primary);
    if (held.get() == source) held.reset();
}

bool Connection::connect() {
    if (display_ && wl_display_get_error(display_) == 0) return true;
    disconnect();
    display_ = wl_display_connect(nullptr);
    if (!display_) return false;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistry, this);
    // The globals, then the seat's keyboard.
    if (!roundtrip() || !roundtrip()) {
        disconnect();
        return false;
    }
    if (controls_ && seat_ && !controlDevice_) {
        // Data control names both selections at once and needs no window: the only device then.
        controlDevice_ = zwlr_data_control_manager_v1_get_data_device(controls_, seat_);
        zwlr_data_control_device_v1_add_listener(controlDevice_, &kControlDevice, this);
        return roundtrip();
    }
    if (devices_ && seat_ && !device_) {
        device_ = wl_data_device_manager_get_data_device(devices_, seat_);
        wl_data_device_add_listener(device_, &kDevice, this);
    }
    if (primaryDevices_ && seat_ && !primaryDevice_) {
        primaryDevice_ = zwp_primary_selection_device_manager_v1_get_device(primaryDevices_, seat_);
        zwp_primary_selection_device_v1_add_listener(primaryDevice_, &kPrimaryDevice, this);
    }
    return roundtrip();
}

void Connection::disconnect() {
    closeWindow();
    clipboardSource_.reset();
    primarySource_.reset();
    while (!offers_.empty())
        dropOffer(offers_.begin()->first);
    clipboardOffer_ = primaryOffer_ = nullptr;
    if (controlDevice_) zwlr_data_control_device_v1_destroy(controlDevice_);
    if (controls_) zwlr_data_control_manager_v1_destroy(controls_);
    controlDevice_ = nullptr;
    controls_ = nullptr;
    controlVersion_ = 0;
    if (primaryDevice_) zwp_primary_selection_device_v1_destroy(primaryDevice_);
    if (primaryDevices_) zwp_primary_selection_device_manager_v1_destroy(primaryDevices_);
    if (device_) wl_data_device_destroy(device_);
    if (devices_) wl_data_device_manager_destroy(devices_);
    if (seat_) wl_seat_destroy(seat_);
    if (shell_) xdg_wm_base_destroy(shell_);
    if (shm_) wl_shm_destroy(shm_);
    if (compositor_) wl_compositor_destroy(compositor_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
    primaryDevice_ = nullptr;
    primaryDevices_ = nullptr;
    device_ = nullptr;
    devices_ = nullptr;
    seatHasKeyboard_ = false;
    seat_ = nullptr;
    shell_ = nullptr;
    shm_ = nullptr;
    compositor_ = nullptr;
    registry_ = nullptr;
    display_ = nullptr;
}

void Connection::run() {
    for (;;) {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks)
            task();
        if (!display_) {
            // Nothing to serve: sleep until asked.
            PollSet poll;
            poll.add(wake_.fd());
            poll.wait(-1);
            wake_.consume();
            continue;
        }
        bool broken = false;
        while (!broken && wl_display_prepare_read(display_) != 0)
            broken = wl_display_dispatch_pending(display_) < 0;
        if (broken) {
            debugLog("[WaylandSelections] the compositor closed the connection: our selections are gone");
            disconnect();
            continue;
        }
        wl_display_flush(display_);
        PollSet poll;
        const std::size_t wayland = poll.add(wl_display_get_fd(display_));
        const std::size_t woken = poll.add(wake_.fd());
        poll.wait(-1);
        if (poll.readable(wayland) || poll.hungUp(wayland)) {
            wl_display_read_events(display_);
        } else {
            wl_display_cancel_read(display_);
        }
        if (poll.readable(woken)) wake_.consume();
        if (wl_display_dispatch_pending(display_) < 0) {
            debugLog("[WaylandSelections] the compositor closed the connection: our selections are gone");
            disconnect();
        }
    }
}

bool Connection::dispatchUntil(SteadyClock::time_point deadline, const std::function<bool()>& done) {
    while (!done()) {
        while (wl_display_prepare_read(display_) != 0)
            if (wl_display_dispatch_pending(display_) < 0) return false;
        if (done()) {
            wl_display_cancel_read(display_);
            return true;
        }
        wl_display_flush(display_);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) {
            wl_display_cancel_read(display_);
            return true;
        }
        PollSet poll;
        poll.add(wl_display_get_fd(display_));
        const int ready = poll.wait(static_cast<int>(left.count()));
        if (ready > 0) {
            if (wl_display_read_events(display_) < 0) return false;
        } else {
            wl_display_cancel_read(display_);
            if (ready < 0 && errno != EINTR) return false;
        }
        if (wl_display_dispatch_pending(display_) < 0) return false;
    }
    return true;
}

void Connection::closeWindow() {
    if (keyboard_) wl_keyboard_release(keyboard_);
    keyboard_ = nullptr;
    if (buffer_) wl_buffer_destroy(buffer_);
    if (toplevel_) xdg_toplevel_destroy(toplevel_);
    if (shellSurface_) xdg_surface_destroy(shellSurface_);
    if (surface_) wl_surface_destroy(surface_);
    buffer_ = nullptr;
    toplevel_ = nullptr;
    shellSurface_ = nullptr;
    surface_ = nullptr;
    focused_ = false;
}

std::optional<std::string> Connection::receive(void* offer, const std::string& type,
                                               SteadyClock::time_point deadline, std::size_t most,
                                               bool* timedOut) {
    if (timedOut) *timedOut = false;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
    UniqueFd in(pipe[0]);
    switch (offers_[offer].kind) {
        case OfferKind::primary:
            zwp_primary_selection_offer_v1_receive(static_cast<zwp_primary_selection_offer_v1*>(offer),
                                                   type.c_str(), pipe[1]);
            break;
        case OfferKind::clipboard:
            wl_data_offer_receive(static_cast<wl_data_offer*>(offer), type.c_str(), pipe[1]);
            break;
        case OfferKind::control:
            zwlr_data_control_offer_v1_receive(static_cast<zwlr_data_control_offer_v1*>(offer), type.c_str(),
                                               pipe[1]);
            break;
    }
    wl_display_flush(display_);
    ::close(pipe[1]);
    std::string bytes;
    for (;;) {
        const DrainResult r = readAvailable(in.get(), bytes, most + 1 - std::min(most + 1, bytes.size()));
        if (bytes.size() > most) return std::nullopt;
        if (r.end == DrainEnd::endOfFile) return bytes;
        if (r.end == DrainEnd::error) return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0 || !waitReadable(in.get(), left)) {
            if (timedOut) *timedOut = true;
            return std::nullopt;
        }
    }
}

Saved Connection::read(bool primary) {
    Saved saved;
    const char* name = primary ? "primary selection" : "clipboard";
    // Ours still (a text given back, or one before): what it serves, with no reading.
    if (const std::unique_ptr<Source>& source = owned(primary)) {
        saved.read = true;
        for (const auto& [type, bytes] : source->types)
            saved.types.emplace_back(type, *bytes);
        return saved;
    }
    void* offer = primary ? primaryOffer_ : clipboardOffer_;
    if (!offer) {
        saved.read = true;  // empty
        return saved;
    }
    // Every type it offers, as long as they fit together and answer in time; a type that cannot be
    // read whole is left out and named (part of it would be worse than none).
    const std::vector<std::string> types = offers_[offer].types;
    const auto until = SteadyClock::now() + kReadAllLimit;
    std::size_t kept = 0;
    // A program that does not answer for one type is not asked for the others: the paste waits.
    bool answering = true;
    for (const std::string& type : types) {
        const auto deadline = std::min(until, SteadyClock::now() + kReadLimit);
        bool timedOut = false;
        std::optional<std::string> bytes =
            answering ? receive(offer, type, deadline, kMaxSavedBytes - kept, &timedOut) : std::nullopt;
        if (!bytes) {
            if (answering)
                debugLog(std::string("[WaylandSelections] the ") + name + "'s " + type + " was left out: " +
                         (timedOut ? "no answer in time" : "too large to keep, or unreadable"));
            answering = answering && !timedOut;
            saved.left.push_back(type);
            continue;
        }
        kept += bytes->size();
        saved.types.emplace_back(type, std::move(*bytes));
    }
    if (!answering)
        debugLog(std::string("[WaylandSelections] the ") + name + " kept " +
                 std::to_string(saved.types.size()) + " of its " + std::to_string(types.size()) + " types");
    // Nothing of what it offered could be read: never given back as if it had been empty.
    saved.read = !saved.types.empty() || saved.left.empty();
    return saved;
}

bool Connection::set(bool primary,
                     std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> types,
                     std::shared_ptr<const std::string> text) {
    auto source = std::make_unique<Source>();
    source->owner = this;
    source->primary = primary;
    source->types = std::move(types);
    source->text = std::move(text);
    if (controlDevice_) {
        if (primary && controlVersion_ < 2) return false;
        source->control = zwlr_data_control_manager_v1_create_data_source(controls_);
        zwlr_data_control_source_v1_add_listener(source->control, &kControlSource, source.get());
        for (const auto& type : source->types)
            zwlr_data_control_source_v1_offer(source->control, type.first.c_str());
        if (primary) {
            zwlr_data_control_device_v1_set_primary_selection(controlDevice_, source->control);
        } else {
            zwlr_data_control_device_v1_set_selection(controlDevice_, source->control);
        }
    } else if (primary) {
        if (!primaryDevice_) return false;
        source->selection = zwp_primary_selection_device_manager_v1_create_source(primaryDevices_);
        zwp_primary_selection_source_v1_add_listener(source->selection, &kPrimarySource, source.get());
        for (const auto& type : source->types)
            zwp_primary_selection_source_v1_offer(source->selection, type.first.c_str());
        zwp_primary_selection_device_v1_set_selection(primaryDevice_, source->selection, enterSerial_);
    } else {
        if (!device_) return false;
        source->clipboard = wl_data_device_manager_create_data_source(devices_);
        wl_data_source_add_listener(source->clipboard, &kSource, source.get());
        for (const auto& type : source->types)
            wl_data_source_offer(source->clipboard, type.first.c_str());
        wl_data_device_set_selection(device_, source->clipboard, enterSerial_);
    }
    owned(primary) = std::move(source);
    return true;
}

bool Connection::holds(bool primary, const std::string& ours) {
    if (const std::unique_ptr<Source>& source = owned(primary)) return source->text && *source->text == ours;
    // Taken by another program: ours still when it offers the same text (a clipboard manager's copy).
    void* offer = primary ? primaryOffer_ : clipboardOffer_;
    if (!offer) return false;
    const std::vector<std::string>& types = offers_[offer].types;
    for (const char* text : kTextTypes)
        if (std::find(types.begin(), types.end(), text) != types.end()) {
            const std::optional<std::string> bytes =
                receive(offer, text, SteadyClock::now() + kReadLimit, ours.size());
            return bytes && *bytes == ours;
        }
    return false;
}

Connection::Window Connection::openWindow(SteadyClock::time_point deadline) {
    configured_ = focused_ = lostFocus_ = heardModifiers_ = false;
    depressed_ = 0;
    keyboard_ = wl_seat_get_keyboard(seat_);
    wl_keyboard_add_listener(keyboard_, &kKeyboard, this);
    surface_ = wl_compositor_create_surface(compositor_);
    shellSurface_ = xdg_wm_base_get_xdg_surface(shell_, surface_);
    xdg_surface_add_listener(shellSurface_, &kShellSurface, this);
    toplevel_ = xdg_surface_get_toplevel(shellSurface_);
    xdg_toplevel_add_listener(toplevel_, &kToplevel, this);
    xdg_toplevel_set_title(toplevel_, "KestreliaHost");
    xdg_toplevel_set_app_id(toplevel_, "kestreliahost-keys");
    wl_surface_commit(surface_);
    if (!dispatchUntil(deadline, [&] { return configured_; }) || !configured_) return Window::notShown;
    buffer_ = wayland_modifiers::transparentPixel(shm_);
    if (!buffer_) return Window::notShown;
    wl_surface_attach(surface_, buffer_, 0, 0);
    wl_surface_commit(surface_);
    if (!dispatchUntil(deadline, [&] { return focused_; }) || !focused_) return Window::noFocus;
    // The selections come with the focus; a round trip makes sure both have been named.
    return roundtrip() ? Window::focused : Window::broken;
}

HandOver Connection::handOver(const std::string& text, bool save, std::chrono::milliseconds limit) {
    HandOver result;
    const auto deadline = SteadyClock::now() + limit;
    if (!usable()) return result;
    // Where the time goes, step by step (written once the window has gone).
    auto mark = SteadyClock::now();
    std::string steps;
    const auto step = [&](const char* name) {
        const auto now = SteadyClock::now();
        steps += std::string(steps.empty() ? "" : " ") + name + "Ms=" +
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - mark).count());
        mark = now;
    };
    const auto fail = [&](const char* why) {
        debugLog(std::string("[WaylandSelections] ") + why);
        closeWindow();
        roundtrip();
        return result;
    };
    switch (openWindow(deadline)) {
        case Window::focused:
            break;
        case Window::notShown:
            return fail("the window was not shown in time");
        case Window::noFocus:
            result.noFocus = true;
            return fail("the window got no focus: the selections were not set");
        case Window::broken:
            return fail("the compositor went away");
    }
    step("focus");
    if (save) {
        result.clipboard = read(false);
        result.primary = read(true);
        step("read");
    }
    auto bytes = std::make_shared<const std::string>(text);
    result.clipboardSet = set(false, asText(bytes), bytes);
    result.primarySet = set(true, asText(bytes), bytes);
    wl_display_flush(display_);
    step("set");
    // Every change of the modifiers while the window has the focus, until none is held.
    const auto released = [&] { return focused_ && heardModifiers_ && depressed_ == 0; };
    if (!dispatchUntil(deadline, [&] { return released() || lostFocus_; }))
        return fail("the compositor went away");
    if (released()) {
        result.held = Held::none;
    } else if (lostFocus_) {
        debugLog("[WaylandInput] another window took the focus while a modifier was held");
        result.held = Held::focusMoved;
    } else if (!heardModifiers_) {
        debugLog("[WaylandInput] the keyboard's modifiers could not be read");
        result.held = Held::unknown;
    } else {
        result.held = Held::stillHeld;
    }
    step("modifiers");
    // Gone before any key is posted: the compositor gives the focus back as it handles this.
    closeWindow();
    roundtrip();
    step("gone");
    debugLog("[WaylandSelections] hand-over steps " + steps);
    // The compositor took neither when it refused the serial: the source was cancelled at once.
    result.clipboardSet = result.clipboardSet && clipboardSource_;
    result.primarySet = result.primarySet && primarySource_;
    return result;
}

HandOver Connection::take(const std::string& text, bool save) {
    HandOver result;
    if (!controlled() || !roundtrip()) return result;  // the selections as they are now
    // A copy made while they were being read is read again: ours must not go over it unread.
    for (int attempt = 0; save && attempt < 2; ++attempt) {
        const void* clipboard = clipboardOffer_;
        const void* primary = primaryOffer_;
        result.clipboard = read(false);
        result.primary = read(true);
        if (!roundtrip() || (clipboard == clipboardOffer_ && primary == primaryOffer_)) break;
    }
    auto bytes = std::make_shared<const std::string>(text);
    result.clipboardSet = set(false, asText(bytes), bytes);
    result.primarySet = set(true, asText(bytes), bytes);
    roundtrip();  // a source the compositor refused is cancelled at once
    result.clipboardSet = result.clipboardSet && clipboardSource_ && clipboardSource_->text == bytes;
    result.primarySet = result.primarySet && primarySource_ && primarySource_->text == bytes;
    return result;
}

GiveBack Connection::giveBack(const Saved& saved, const std::string& ours, bool primary) {
    if (!display_) return GiveBack::changed;  // the connection went, and our selections with it
    roundtrip();                              // a cancellation on its way is heard first
    if (!saved.read) return GiveBack::failed;
    std::unique_ptr<Source>& source = owned(primary);
    const bool serving = source && source->text && *source->text == ours;
    if (source && !serving) return GiveBack::changed;  // we offer something else now
    // Through data control a new source offers exactly what it held, with no focus.
    if (controlDevice_) {
        if (!holds(primary, ours)) return GiveBack::changed;
        return offerAgain(saved, primary) ? GiveBack::givenBack : GiveBack::failed;
    }
    // A text before and our text now: the same source goes on, with no focus (under the text
    // types it was offered with).
    if (serving) {
        if (const std::optional<std::string> text = plainText(saved)) {
            source->types = asText(std::make_shared<const std::string>(*text));
            source->text.reset();
            return GiveBack::givenBack;
        }
    }
    if (saved.empty() && serving) {
        // Empty before. Withdrawing the source empties the primary selection; mutter keeps a copy of
        // what the clipboard held last and offers it again when its owner goes, so the clipboard
        // is emptied by another way (wl-copy's).
        if (!primary) return GiveBack::failed;
        source.reset();
        roundtrip();
        return GiveBack::givenBack;
    }
    // Only the focused window may set it here: ours takes the focus for a moment, and hears with it
    // what the selection holds now.
    if (!usable()) return GiveBack::failed;
    const Window window = openWindow(SteadyClock::now() + std::chrono::milliseconds(1000));
    GiveBack result = GiveBack::failed;
    if (window == Window::focused) {
        if (!holds(primary, ours)) {
            result = GiveBack::changed;
        } else if (saved.empty()) {
            result = GiveBack::failed;  // emptied by wl-copy's way, as above
        } else if (set(primary, asTypes(saved), nullptr)) {
            result = GiveBack::givenBack;
        }
    }
    closeWindow();
    roundtrip();
    if (result == GiveBack::givenBack && !owned(primary)) result = GiveBack::failed;  // refused
    return result;
}

bool Connection::offerAgain(const Saved& saved, bool primary) {
    if (!saved.read) return false;
    if (controlled()) {
        if (saved.empty()) {
            if (primary && controlVersion_ < 2) return false;
            owned(primary).reset();
            if (primary) {
                zwlr_data_control_device_v1_set_primary_selection(controlDevice_, nullptr);
            } else {
                zwlr_data_control_device_v1_set_selection(controlDevice_, nullptr);
            }
            return roundtrip();
        }
        if (!set(primary, asTypes(saved), nullptr)) return false;
        roundtrip();
        return owned(primary) != nullptr;
    }
    if (saved.empty() || !usable()) return false;
    bool ok = openWindow(SteadyClock::now() + std::chrono::milliseconds(1000)) == Window::focused &&
              set(primary, asTypes(saved), nullptr);
    closeWindow();
    roundtrip();
    return ok && owned(primary) != nullptr;
}

std::vector<std::pair<bool, Saved>> Connection::held() {
    std::vector<std::pair<bool, Saved>> held;
    if (display_) roundtrip();
    for (bool primary : {false, true})
        if (owned(primary)) held.emplace_back(primary, read(primary));
    return held;
}

Connection& connection() {
    // For the whole run: its thread serves our selections until the process ends.
    static Connection* const one = new Connection;
    return *one;
}

}  // namespace

bool available() {
    return connection().call<bool>([] { return connection().usable(); });
}

HandOver handOver(const std::string& text, bool save, std::chrono::milliseconds limit) {
    return connection().call<HandOver>([&] { return connection().handOver(text, save, limit); });
}

bool controlled() {
    return connection().call<bool>([] { return connection().controlled(); });
}

HandOver take(const std::string& text, bool save) {
    return connection().call<HandOver>([&] { return connection().take(text, save); });
}

bool readSince(const std::string& ours, std::chrono::steady_clock::time_point since) {
    return connection().readSince(ours, since);
}

GiveBack giveBack(const Saved& saved, const std::string& ours, bool primary) {
    return connection().call<GiveBack>([&] { return connection().giveBack(saved, ours, primary); });
}

}  // namespace kh::wayland_selections

namespace kh::wayland_selections {

void keepAfterExit() {
    const auto held =
        connection().call<std::vector<std::pair<bool, Saved>>>([] { return connection().held(); });
    for (const auto& [primary, saved] : held) {
        const bool kept = wayland_clipboard::restore(saved, primary);
        debugLog(std::string("[WaylandSelections] the ") + (primary ? "primary selection" : "clipboard") +
                 (kept ? " was handed to wl-copy to outlive this run" : " could not be kept after this run"));
    }
}

}  // namespace kh::wayland_selections
