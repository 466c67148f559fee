#include "platform/linux/xrecord_keymap_reads.h"

#include <X11/Xlibint.h>
// Xlibint.h defines min and max as macros.
#undef min
#undef max
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include "base/debug_log.h"

namespace kh {

namespace {
constexpr unsigned char kXkbGetMap = 8;  // XKEYBOARD minor request that reads the key map
}

XID clientResourceMask(Display* display) {
    return display->resource_mask;
}

struct XRecordKeymapReadsAccess {
    static void callback(XPointer closure, XRecordInterceptData* d) {
        auto* self = reinterpret_cast<XRecordKeymapReads*>(closure);
        if (d->category == XRecordFromClient && d->data && d->data_len > 0)
            self->take(d->category, d->data, d->data_len * 4, d->id_base);
        XRecordFreeData(d);
    }
};

std::unique_ptr<XRecordKeymapReads> XRecordKeymapReads::open(Display* display, const char* name) {
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(display, &major, &minor)) {
        debugLog(
            "[KeyboardSimulator] the X server has no RECORD extension: key codes are remapped after a "
            "grace period");
        return nullptr;
    }
    std::unique_ptr<XRecordKeymapReads> w(new XRecordKeymapReads);
    w->display_ = display;
    w->ownBase_ = display->resource_base;
    w->mask_ = display->resource_mask;
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XKEYBOARD", &w->xkbMajor_, &event, &error)) w->xkbMajor_ = -1;
    w->control_ = XOpenDisplay(name);
    w->data_ = XOpenDisplay(name);
    if (!w->control_ || !w->data_) return nullptr;
    XRecordRange* range = XRecordAllocRange();
    if (!range) return nullptr;
    range->core_requests.first = range->core_requests.last = X_GetKeyboardMapping;
    if (w->xkbMajor_ > 0) {
        range->ext_requests.ext_major.first = range->ext_requests.ext_major.last =
            static_cast<unsigned char>(w->xkbMajor_);
        range->ext_requests.ext_minor.first = range->ext_requests.ext_minor.last = kXkbGetMap;
    }
    XRecordClientSpec clients = XRecordAllClients;
    w->context_ = XRecordCreateContext(w->control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(w->control_, False);
    if (!w->context_) {
        debugLog(
            "[KeyboardSimulator] RECORD could not be enabled: key codes are remapped after a grace period");
        return nullptr;
    }
    // The data connection blocks in XRecordEnableContext until the context is disabled.
    w->reader_ = std::thread([raw = w.get()] {
        if (!XRecordEnableContext(raw->data_, raw->context_, &XRecordKeymapReadsAccess::callback,
                                  reinterpret_cast<XPointer>(raw)))
            debugLog(
                "[KeyboardSimulator] RECORD could not be enabled: key codes are remapped after a grace "
                "period");
    });
    return w;
}

XRecordKeymapReads::~XRecordKeymapReads() {
    if (control_ && context_) {
        XRecordDisableContext(control_, context_);
        XSync(control_, False);
    }
    if (reader_.joinable()) reader_.join();
    if (control_ && context_) {
        XRecordFreeContext(control_, context_);
        XSync(control_, False);
    }
    if (data_) XCloseDisplay(data_);
    if (control_) XCloseDisplay(control_);
}

void XRecordKeymapReads::take(int, const unsigned char* data, unsigned long length, XID idBase) {
    std::lock_guard lock(mutex_);
    if (!waiting_ || length < 2) return;
    const bool keymapRead =
        data[0] == X_GetKeyboardMapping || (xkbMajor_ > 0 && data[0] == xkbMajor_ && data[1] == kXkbGetMap);
    if (!keymapRead) return;
    if (idBase == ownBase_) {
        markerSeen_ = true;  // our marker: every read after it saw the change
        return;
    }
    if (markerSeen_ && (targetBase_ == 0 || idBase == targetBase_)) {
        ++targetReads_;
        lastRead_ = std::chrono::steady_clock::now();
        readChanged_.notify_all();
    }
}

void XRecordKeymapReads::changed(Window window) {
    {
        std::lock_guard lock(mutex_);
        targetBase_ = (window == None || window == PointerRoot) ? 0 : (window & ~mask_);
        if (targetBase_ == ownBase_) targetBase_ = 0;
        waiting_ = true;
        markerSeen_ = false;
        targetReads_ = 0;
    }
    // The marker: a keymap read of ours, recorded after the change (same connection, in order).
    int per = 0;
    if (KeySym* syms = XGetKeyboardMapping(display_, 8, 1, &per)) XFree(syms);
}

// Some toolkits read the keymap more than once for one change notice (Qt: twice). A read counts
// once the client has been quiet for a moment after it, so a late second read of an earlier
// notice is never taken for the read of a later change.
bool XRecordKeymapReads::waitUntilRead(std::chrono::milliseconds limit) {
    constexpr std::chrono::milliseconds kQuiet{20};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    if (!waiting_) return true;
    if (!readChanged_.wait_until(lock, deadline, [this] { return targetReads_ > 0; })) return false;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto quietAt = lastRead_ + kQuiet;
        if (std::chrono::steady_clock::now() >= quietAt) {
            waiting_ = false;
            return true;
        }
        readChanged_.wait_until(lock, std::min(quietAt, deadline));
    }
    return false;
}

}  // namespace kh
