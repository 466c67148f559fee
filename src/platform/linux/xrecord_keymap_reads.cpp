#include "platform/linux/xrecord_keymap_reads.h"

#include <X11/Xlibint.h>
// Xlibint.h defines min and max as macros.
#undef min
#undef max
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <algorithm>
#include <string>

#include "base/debug_log.h"

namespace kh {

namespace {
constexpr unsigned char kXkbGetMap = 8;  // XKEYBOARD minor requests that read and set the key map
constexpr unsigned char kXkbSetMap = 9;
}  // namespace

XID clientResourceMask(Display* display) {
    return display->resource_mask;
}

struct XRecordKeymapReadsAccess {
    static void callback(XPointer closure, XRecordInterceptData* d) {
        auto* self = reinterpret_cast<XRecordKeymapReads*>(closure);
        if (d->category == XRecordStartOfData) {
            std::lock_guard lock(self->mutex_);
            self->recording_ = true;
            self->readChanged_.notify_all();
        }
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
    static_assert(X_GetKeyboardMapping == X_ChangeKeyboardMapping + 1);
    range->core_requests.first = X_ChangeKeyboardMapping;
    range->core_requests.last = X_GetKeyboardMapping;
    if (w->xkbMajor_ > 0) {
        range->ext_requests.ext_major.first = range->ext_requests.ext_major.last =
            static_cast<unsigned char>(w->xkbMajor_);
        range->ext_requests.ext_minor.first = kXkbGetMap;
        range->ext_requests.ext_minor.last = kXkbSetMap;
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
        std::lock_guard lock(raw->mutex_);
        raw->readerEnded_ = true;
        raw->readChanged_.notify_all();
    });
    // Changes sent before the recording starts would never be seen: wait for its start.
    std::unique_lock lock(w->mutex_);
    w->readChanged_.wait_for(lock, std::chrono::seconds(2), [&] { return w->recording_ || w->readerEnded_; });
    lock.unlock();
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
    if (length < 2) return;
    const bool xkb = xkbMajor_ > 0 && data[0] == xkbMajor_;
    const bool read = data[0] == X_GetKeyboardMapping || (xkb && data[1] == kXkbGetMap);
    const bool change = data[0] == X_ChangeKeyboardMapping || (xkb && data[1] == kXkbSetMap);
    std::lock_guard lock(mutex_);
    if (idBase == ownBase_) {
        // In the order the server carried them out: every read after our change saw it, and our
        // marker (a core read of one key code) tells that the recording has come that far.
        if (change) targetReads_ = 0;
        const bool marker = data[0] == X_GetKeyboardMapping && length >= sizeof(xGetKeyboardMappingReq) &&
                            reinterpret_cast<const xGetKeyboardMappingReq*>(data)->count == 1;
        if (marker) {
            ++markersSeen_;
            readChanged_.notify_all();
        }
        return;
    }
    if (read && (waiting_ || correcting_) && (targetBase_ == 0 || idBase == targetBase_)) {
        ++targetReads_;
        lastRead_ = std::chrono::steady_clock::now();
        readChanged_.notify_all();
    }
}

void XRecordKeymapReads::changing(Window window) {
    bool correcting = false;
    {
        std::lock_guard lock(mutex_);
        correcting = correcting_;
    }
    // The learnt-from burst's reads the server has carried out may still wait in the recording
    // (its thread lags on a busy machine): a marker behind them, seen before the count is taken,
    // makes sure every one of them is counted.
    if (correcting) sendMarker();
    std::unique_lock lock(mutex_);
    if (correcting)
        readChanged_.wait_for(lock, std::chrono::seconds(2), [&] { return markersSeen_ == markersSent_; });
    if (correcting_) {
        // Every read the learnt-from burst made up to now belongs to it.
        correcting_ = false;
        int& least = burst_[targetBase_];
        if (targetReads_ > least) {
            least = targetReads_;
            debugLog("[KeyboardSimulator] the focused window read the keymap " + std::to_string(least) +
                     " time(s) for its first change");
        }
    }
    targetBase_ = (window == None || window == PointerRoot) ? 0 : (window & ~mask_);
    if (targetBase_ == ownBase_) targetBase_ = 0;
    waiting_ = true;
}

void XRecordKeymapReads::changed() {
    sendMarker();
}

void XRecordKeymapReads::sendMarker() {
    {
        std::lock_guard lock(mutex_);
        ++markersSent_;
    }
    int per = 0;
    if (KeySym* syms = XGetKeyboardMapping(display_, 8, 1, &per)) XFree(syms);
}

// The reads of one burst come within a few milliseconds of each other on an idle machine; the
// quiet moment after the least count catches the rest of a longer burst.
bool XRecordKeymapReads::waitUntilRead(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kQuiet{20}, kFirstBurstQuiet{300};
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    if (!waiting_) return true;
    int& least = burst_[targetBase_];
    const int need = std::max(1, least);
    const bool counted = readChanged_.wait_until(
        lock, deadline, [&] { return markersSeen_ == markersSent_ && targetReads_ >= need; });
    const auto quiet = least == 0 ? kFirstBurstQuiet : kQuiet;
    while (counted && Clock::now() < deadline && Clock::now() < lastRead_ + quiet)
        readChanged_.wait_until(lock, std::min(lastRead_ + quiet, deadline));
    if (!counted) {
        // Fewer reads than the client made before: it reads less for some changes.
        if (markersSeen_ == markersSent_ && targetReads_ > 0) least = targetReads_;
        return false;
    }
    if (least == 0) {
        least = targetReads_;
        correcting_ = true;
        debugLog("[KeyboardSimulator] the focused window reads the keymap " + std::to_string(least) +
                 " time(s) for a change");
    }
    waiting_ = false;
    return true;
}

}  // namespace kh
