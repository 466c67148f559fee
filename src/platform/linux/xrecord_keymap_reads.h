#pragma once
// Tells when the client behind a window has read the keymap again after a change of ours. Every
// toolkit looks keys up with the keymap it read last, and reads it anew only when it handles the
// change notice (Qt) or the first key after it (Xlib, GTK): a key code may be remapped safely once
// the focused client has read the keymap after the previous change. Watched through the RECORD
// extension (the keymap requests of every client); without it the caller falls back to a grace
// period. The recorded requests are read on a thread of the watch's own, all the time.
//
// A toolkit reads the keymap in a burst of requests for one change notice (Qt two, GTK three, Tk
// five to seven), and on a busy machine the requests of one burst can come far apart. Reads are
// counted from our change request as the server recorded it, and the client has caught up once it
// has read as often as it does at the least for one notice and then been quiet for a moment. That
// least count is learnt per client: from its first burst, and lowered when a wait runs out. A busy
// client can pause inside its first burst for longer than the quiet moment, so the reads that burst
// went on to make until our next change correct what was learnt from it.

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <map>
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

    // Call right before a keymap change is sent on `display`: reads by the client that owns
    // `window` (any client but ours when the window is not known) are counted from the change on.
    void changing(Window window);
    // Call right after the change was sent: sends a marker request behind it.
    void changed();
    // Waits until that client has read the keymap after the last change, at most `limit`. True
    // when it has (or when no change is waiting).
    bool waitUntilRead(std::chrono::milliseconds limit);

private:
    XRecordKeymapReads() = default;
    void take(int category, const unsigned char* data, unsigned long length, XID idBase);
    // A core read of one key code: once the recording shows it, everything the server carried out
    // before it has been counted.
    void sendMarker();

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
    bool waiting_ = false;
    unsigned markersSent_ = 0, markersSeen_ = 0;  // equal once the recording has caught up
    int targetReads_ = 0;                         // since our last change request
    std::chrono::steady_clock::time_point lastRead_{};
    std::map<XID, int> burst_;  // per client: the fewest reads it makes for one change notice
    bool recording_ = false, readerEnded_ = false;
    bool correcting_ = false;  // the last wait learnt a client's count: keep counting its reads

    friend struct XRecordKeymapReadsAccess;
};

}  // namespace kh
