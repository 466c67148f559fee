// The modifiers held on the seat's keyboard, read the one way a Wayland client is told them: as
// the window with the keyboard focus. A transparent 1x1 toplevel takes the focus (mutter gives a
// new window the focus, as wl-copy relies on there), hears the keyboard's modifiers at once
// (mutter sends them with the focus) and every change while it has the focus, and is destroyed
// as soon as none is held or the limit is reached; the compositor then gives the focus back to
// the window the person was in. When the person gives the focus to another window during the wait
// (a click with Alt still held), the wait ends at once: the modifiers can no longer be read, and
// the window the text was for is no longer the one in front. Every wait is bounded by the limit.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include <cerrno>
#include <cstring>

#include "base/debug_log.h"
#include "platform/linux/wayland_session.h"
#include "xdg-shell-client-protocol.h"

namespace kh::wayland_modifiers {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Probe {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* shell = nullptr;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* shellSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    bool configured = false;
    bool focused = false;
    bool lostFocus = false;  // had it, and the compositor gave it to another window
    bool heardModifiers = false;
    std::uint32_t depressed = 0;

    ~Probe() {
        if (buffer) wl_buffer_destroy(buffer);
        if (toplevel) xdg_toplevel_destroy(toplevel);
        if (shellSurface) xdg_surface_destroy(shellSurface);
        if (surface) wl_surface_destroy(surface);
        if (keyboard) wl_keyboard_release(keyboard);
        if (seat) wl_seat_destroy(seat);
        if (shell) xdg_wm_base_destroy(shell);
        if (shm) wl_shm_destroy(shm);
        if (compositor) wl_compositor_destroy(compositor);
        if (registry) wl_registry_destroy(registry);
        if (display) {
            wl_display_roundtrip(display);
            wl_display_disconnect(display);
        }
    }
};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    auto* p = static_cast<Probe*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !p->compositor)
        p->compositor =
            static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !p->shm)
        p->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0 && !p->shell)
        p->shell = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !p->seat)
        // Version 5 for wl_keyboard.release.
        p->seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5));
}
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry{onGlobal, onGlobalRemove};

void onPing(void*, xdg_wm_base* shell, std::uint32_t serial) {
    xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener kShell{onPing};

void onSurfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    static_cast<Probe*>(data)->configured = true;
}
const xdg_surface_listener kShellSurface{onSurfaceConfigure};

void onToplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void onToplevelClose(void*, xdg_toplevel*) {}
const xdg_toplevel_listener kToplevel{onToplevelConfigure, onToplevelClose, nullptr, nullptr};

void onKeymap(void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) {
    ::close(fd);
}
void onEnter(void* data, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {
    static_cast<Probe*>(data)->focused = true;
}
void onLeave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
    auto* p = static_cast<Probe*>(data);
    p->lostFocus = p->focused;
    p->focused = false;
}
void onKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t,
                 std::uint32_t, std::uint32_t) {
    auto* p = static_cast<Probe*>(data);
    p->heardModifiers = true;
    p->depressed = depressed;  // latched and locked ones (Caps Lock, Num Lock) are not held
}
void onRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener kKeyboard{onKeymap, onEnter, onLeave, onKey, onModifiers, onRepeatInfo};

void onCapabilities(void* data, wl_seat* seat, std::uint32_t caps) {
    auto* p = static_cast<Probe*>(data);
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !p->keyboard) {
        p->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(p->keyboard, &kKeyboard, p);
    }
}
void onSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeat{onCapabilities, onSeatName};

// Dispatches the display's events until `done` or the deadline; false when the connection broke.
template <typename Done>
bool dispatchUntil(Probe& p, SteadyClock::time_point deadline, Done done) {
    while (!done()) {
        while (wl_display_prepare_read(p.display) != 0)
            if (wl_display_dispatch_pending(p.display) < 0) return false;
        if (done()) {
            wl_display_cancel_read(p.display);
            return true;
        }
        wl_display_flush(p.display);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) {
            wl_display_cancel_read(p.display);
            return true;
        }
        pollfd fd{wl_display_get_fd(p.display), POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            if (wl_display_read_events(p.display) < 0) return false;
        } else {
            wl_display_cancel_read(p.display);
            if (ready < 0 && errno != EINTR) return false;
        }
        if (wl_display_dispatch_pending(p.display) < 0) return false;
    }
    return true;
}

}  // namespace

Held waitUntilReleased(std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    Probe p;
    p.display = wl_display_connect(nullptr);
    if (!p.display) return Held::unknown;
    p.registry = wl_display_get_registry(p.display);
    wl_registry_add_listener(p.registry, &kRegistry, &p);
    if (wl_display_roundtrip(p.display) < 0 || !p.compositor || !p.shm || !p.shell || !p.seat)
        return Held::unknown;
    xdg_wm_base_add_listener(p.shell, &kShell, &p);
    wl_seat_add_listener(p.seat, &kSeat, &p);
    if (wl_display_roundtrip(p.display) < 0 || !p.keyboard) return Held::unknown;
    p.surface = wl_compositor_create_surface(p.compositor);
    p.shellSurface = xdg_wm_base_get_xdg_surface(p.shell, p.surface);
    xdg_surface_add_listener(p.shellSurface, &kShellSurface, &p);
    p.toplevel = xdg_surface_get_toplevel(p.shellSurface);
    xdg_toplevel_add_listener(p.toplevel, &kToplevel, &p);
    xdg_toplevel_set_title(p.toplevel, "KestreliaHost");
    xdg_toplevel_set_app_id(p.toplevel, "kestreliahost-keys");
    wl_surface_commit(p.surface);
    if (!dispatchUntil(p, deadline, [&] { return p.configured; }) || !p.configured) return Held::unknown;
    p.buffer = transparentPixel(p.shm);
    if (!p.buffer) return Held::unknown;
    wl_surface_attach(p.surface, p.buffer, 0, 0);
    wl_surface_commit(p.surface);
    const auto released = [&] { return p.focused && p.heardModifiers && p.depressed == 0; };
    if (!dispatchUntil(p, deadline, [&] { return released() || p.lostFocus; })) return Held::unknown;
    if (released()) return Held::none;
    if (p.lostFocus) {
        debugLog("[WaylandInput] another window took the focus while a modifier was held");
        return Held::focusMoved;
    }
    if (!p.focused || !p.heardModifiers) {
        debugLog("[WaylandInput] the keyboard's modifiers could not be read: the window got no focus");
        return Held::unknown;
    }
    return Held::stillHeld;
}

wl_buffer* transparentPixel(wl_shm* shm) {
    const int fd = ::memfd_create("kh-pixel", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    wl_buffer* buffer = nullptr;
    if (::ftruncate(fd, 4) == 0) {
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, 4);
        buffer = wl_shm_pool_create_buffer(pool, 0, 1, 1, 4, WL_SHM_FORMAT_ARGB8888);
        wl_shm_pool_destroy(pool);
    }
    ::close(fd);
    return buffer;
}

}  // namespace kh::wayland_modifiers
