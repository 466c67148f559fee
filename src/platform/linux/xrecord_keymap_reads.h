#pragma once
// Tells when the client behind a window has read the keymap again after a change of ours. Every
// toolkit looks keys up with the keymap it read last, and reads it anew only when it handles the
// change notice (Qt) or the first key after it (Xlib, GTK): a key code may be remapped safely once
// the focused client has read the keymap after the previous change. Watched through the RECORD
// extension (the keymap requests of every client); without it the caller falls back to a grace
// period. The recorded requests are read on a thread of the watch's own, all the time.

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kh {

// The part of a resource id that names the client owning it (the same mask for every client).
XID clientResourceMask(Display* display);

class XRecordKeymapReads {
public:
    // `display` is the connection that changes the keymap; the watch opens two of its own.
    static std::unique_ptr<XRecordKeymapReads> open(Display* display, const char* name);
    ~XRecordKeymapReads();
    XRecordKeymapReads(const XRecordKeymapReads&) = delete;
    XRecordKeymapReads& operator=(const XRecordKeymapReads&) = delete;

    // Call right after a keymap change was sent on `display` (before it is flushed or with it):
    // sends a marker request and waits for reads by the client that owns `window` (any client
    // but ours when the window is not known).
    void changed(Window window);
    // Waits until that client has read the keymap after the last change, at most `limit`. True
    // when it has (or when no change is waiting).
    bool waitUntilRead(std::chrono::milliseconds limit);

private:
    XRecordKeymapReads() = default;
    void take(int category, const unsigned char* data, unsigned long length, XID idBase);

    Display* display_ = nullptr;  // not owned
    Display* control_ = nullptr;
    Display* data_ = nullptr;
    unsigned long context_ = 0;
    int xkbMajor_ = -1;
    XID ownBase_ = 0, mask_ = 0;
    std::thread reader_;
    std::mutex mutex_;  // the state below
    std::condition_variable readChanged_;
    XID targetBase_ = 0;
    bool waiting_ = false, markerSeen_ = false;
    int targetReads_ = 0;
    std::chrono::steady_clock::time_point lastRead_{};

    friend struct XRecordKeymapReadsAccess;
};

}  // namespace kh
