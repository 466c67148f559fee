/*
 * Delivers text and key presses to the focused application, with text either typed in small chunks
 * or put on the clipboard and pasted. Calls that type, paste or press post a job to one of two
 * serial queues, and the job goes to the main thread for clipboard and window access. Jobs that
 * borrow the clipboard hold clipboardWork_, because they can run on either queue. Each job raises
 * pending_ when posted and lowers it on every way out, which waitIdle and the destructor depend
 * on. Text held back by pressed keys or a lost focus is left on the clipboard.
 */
#include "routing/keyboard_simulator.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <thread>

#include "base/debug_log.h"
#include "base/serial_queue.h"
#include "base/settings.h"
#include "base/text_utf8.h"

Q_LOGGING_CATEGORY(lcKeyboard, "com.brightmoor.KestreliaHost.Keyboard")

namespace kh {

namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// The numbers follow the macOS virtual key codes. The letter A is 0 there, so zero cannot serve as
// a mark for "no key".
constexpr std::uint16_t kKeyA = 0, kKeyC = 8, kKeyV = 9, kReturn = 36, kEscape = 53, kCommand = 55,
                        kRight = 124, kDown = 125, kUp = 126;

std::u16string toUtf16(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size())).toStdU16String();
}
// A lone surrogate has no UTF-8 form, so a slice passed here must not cut a pair; the offsets from
// unicodeChunkLengths keep to that.
std::string toUtf8(std::u16string_view s) {
    return QString::fromUtf16(s.data(), qsizetype(s.size())).toStdString();
}

// Truncates: 1.9 ms reads as 1, and a wait below one millisecond reads as 0, which keysReleased
// does not log.
long long wholeMs(SteadyClock::duration d) {
    return std::chrono::duration_cast<milliseconds>(d).count();
}

// With pad2, 0 becomes "00" and 36 becomes "24"; without it, 0 stays "0". The cast makes the
// argument match the %llX conversion.
std::string hex(std::uint64_t v, bool pad2 = false) {
    char buf[32];
    std::snprintf(buf, sizeof buf, pad2 ? "%02llX" : "%llX", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

KeyboardSimulator::KeyboardSimulator(SyntheticInput& input, Clipboard& clipboard, SettingsStore& settings,
                                     Environment env)
    : input_(input),
      clipboard_(clipboard),
      settings_(settings),
      env_(std::move(env)),
      unicodeQueue_(std::make_unique<SerialQueue>("unicodeInject")),
      clipboardQueue_(std::make_unique<SerialQueue>("clipboardInject")) {}

// Jobs capture this and use the clipboard, the settings and the environment, so they must all have
// finished before the queues and the other members go.
KeyboardSimulator::~KeyboardSimulator() {
    waitIdle();
    unicodeQueue_.reset();
    clipboardQueue_.reset();
}

// Polls until no job is pending. On the main thread it has to keep processing events: jobs call
// onMain, which blocks until the main thread has run their function, so a plain sleep here would
// leave both sides waiting for each other. A job that returned without lowering pending_ would
// keep this loop running for ever.
void KeyboardSimulator::waitIdle() {
    const bool onMainThread = !QCoreApplication::instance() || QThread::currentThread() == qApp->thread();
    bool waited = false;
    while (pending_.load() > 0) {
        waited = true;
        if (onMainThread && QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        else
            std::this_thread::sleep_for(milliseconds(2));
    }
    // What the jobs waited for handed to the main thread last (an outcome to tell, a done
    // callback) is delivered now, never after the simulator or those it answers are gone.
    if (waited && onMainThread && QCoreApplication::instance()) QCoreApplication::sendPostedEvents();
}

// Returns after fn has finished, which is why callers can capture locals by reference. A caller
// already on the main thread runs fn directly, because a blocking queued call to one's own thread
// deadlocks.
void KeyboardSimulator::onMain(const std::function<void()>& fn) const {
    if (!QCoreApplication::instance() || QThread::currentThread() == qApp->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(qApp, fn, Qt::BlockingQueuedConnection);
}

void KeyboardSimulator::sleepFor(std::chrono::microseconds d) const {
    if (env_.sleep)
        env_.sleep(d);
    else
        std::this_thread::sleep_for(d);
}

// The placeholder "<unknown>" also reaches isTerminalApp, which answers false for it, so an
// unidentified application gets the plain paste shortcut.
std::string KeyboardSimulator::frontApp() const {
    std::string id;
    if (env_.frontAppId) onMain([&] { id = env_.frontAppId(); });
    return id.empty() ? "<unknown>" : id;
}

std::string KeyboardSimulator::inputSource() const {
    const std::string layout = input_.currentKeyboardLayout();
    return layout.empty() ? "<nil>" : layout;
}

// Prompts once per stretch of missing permission: exchange lets one caller through to the prompt
// even when several arrive together, and the flag is cleared once input is found available again.
// After a false return the caller drops its work.
bool KeyboardSimulator::ensureAccessibilityPermission(std::string_view tag) {
    if (input_.available()) {
        hasPrompted_ = false;
        return true;
    }
    if (!hasPrompted_.exchange(true) && env_.promptForTrust) onMain(env_.promptForTrust);
    debugLog("[KeyboardSimulator] drop " + std::string(tag) + ": Accessibility not trusted");
    qCWarning(lcKeyboard, "drop %s: Accessibility not trusted", std::string(tag).c_str());
    return false;
}

// Lets log lines be compared without showing the text. Despite the "crc" label, the value is the
// low 16 bits of a 32-bit FNV-1a hash, and len counts graphemes, not bytes. "a" hashes to E40C292C
// and gives "crc:292C,len:1". An absent and an empty text give the same marker.
std::string KeyboardSimulator::hashForLog(const std::optional<std::string>& text) {
    if (!text || text->empty()) return "crc:----,len:0";
    std::uint32_t h = 2166136261u;
    for (unsigned char c : *text) {
        h ^= c;
        h *= 16777619u;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "crc:%04X,len:%zu", h & 0xFFFFu, utf8::graphemeCount(*text));
    return buf;
}

// Cuts the text into pieces of at most 20 UTF-16 units, so 45 units give 20, 20 and 5, and an
// empty text gives no piece.
std::vector<std::size_t> KeyboardSimulator::unicodeChunkLengths(std::u16string_view text) {
    std::vector<std::size_t> chunks;
    std::size_t s = 0;
    const std::size_t u = text.size();
    while (s < u) {
        std::size_t end = std::min(u, s + 20);
        // A high surrogate as the last unit is moved to the next chunk together with its low half:
        // if unit 19 is one and more text follows, the first chunk has 19 units. A chunk that
        // reaches the end of the text has nothing after it to be cut from.
        if (s + 20 < u && (text[end - 1] & 0xFC00) == 0xD800) --end;
        chunks.push_back(end - s);
        s = end;
    }
    return chunks;
}

// The comparison is exact and case-sensitive, hence both "Alacritty" and "alacritty". A terminal
// that is not listed is sent the paste shortcut without Shift.
bool KeyboardSimulator::isTerminalApp(std::string_view appId) {
    static const char* const kTerminals[] = {"com.apple.Terminal",
                                             "com.googlecode.iterm2",
                                             "com.mitchellh.ghostty",
                                             "org.gnome.Terminal",
                                             "gnome-terminal-server",
                                             "org.gnome.Console",
                                             "org.kde.konsole",
                                             "org.kde.yakuake",
                                             "xterm",
                                             "uxterm",
                                             "kitty",
                                             "Alacritty",
                                             "alacritty",
                                             "org.wezfurlong.wezterm",
                                             "com.gexperts.Tilix",
                                             "xfce4-terminal",
                                             "terminator",
                                             "foot",
                                             "org.codeberg.dnkl.foot",
                                             "com.mitchellh.ghostty.desktop",
                                             "lxterminal",
                                             "mate-terminal",
                                             "qterminal"};
    for (const char* t : kTerminals)
        if (appId == t) return true;
    return false;
}

// How long pasted text stays on the clipboard before the old contents return. The value also
// selects the logging in typeViaClipboardOnQueue, which treats anything below 1000 ms as fast and
// then sets no probes.
std::chrono::milliseconds KeyboardSimulator::clipboardRestoreDelay(SettingsStore& settings) {
    return settings.boolValue("clipboardRestoreFast", false) ? milliseconds(30) : milliseconds(1000);
}

// Call this when the dictation stops, before typeText. It records whether one of our own windows
// is active, which the typing job later compares with the window active by then. The adapter's own
// note goes through unicodeQueue_, so it is taken ahead of typing jobs posted afterwards.
void KeyboardSimulator::noteTextTarget() {
    bool own = false;
    if (env_.ownWindowActive) onMain([&] { own = env_.ownWindowActive(); });
    ownWindowAtStop_ = own;
    ++pending_;
    unicodeQueue_->post([this] {
        input_.noteTextTarget();
        --pending_;
    });
}

// A stored mode other than "clipboard" takes the unicode road. Permission is checked before
// anything is queued, so a refused text is dropped here and does not reach the clipboard.
void KeyboardSimulator::typeText(const std::string& text) {
    if (text.empty()) return;
    if (!ensureAccessibilityPermission("typeText")) return;
    if (settings_.stringValue("textInjectionMode", "unicode") == "clipboard")
        typeTextViaClipboard(text);
    else
        typeViaUnicodeEvents(text);
}

// The application and layout are read at the call and serve the log line, so they name what was in
// front when the text was handed over, not when the job ran.
void KeyboardSimulator::typeViaUnicodeEvents(const std::string& text) {
    const std::uint32_t tid = ++counter_;
    {
        std::lock_guard lock(timeMutex_);
        lastTypeTextAt_ = SteadyClock::now();
    }
    const std::string app = frontApp(), source = inputSource();
    ++pending_;
    unicodeQueue_->post([this, text, tid, app, source] {
        const std::string tag = "[typeText tid=" + std::to_string(tid) + "] ";
        if (!keysReleased(tag + "unicode-inject")) {
            keepOnClipboard(text, KeptReason::keysHeld, "tid=" + std::to_string(tid));
            --pending_;
            return;
        }
        bool own = false;
        if (env_.ownWindowActive) onMain([&] { own = env_.ownWindowActive(); });
        // Text dictated while one of our windows was active may still go there, since
        // ownWindowAtStop_ is then true.
        if (own && !ownWindowAtStop_) {
            // The person was elsewhere when the dictation stopped: never into a window of ours.
            debugLog(tag + "unicode-inject one of our windows has the focus: not typed");
            keepOnClipboard(text, KeptReason::focusChanged, "tid=" + std::to_string(tid));
            --pending_;
            return;
        }
        const bool lineBreak = text.find_first_of("\r\n") != std::string::npos;
        if (lineBreak && !input_.pastesLineBreaks() && input_.pastesSelections()) {
            // A typed break is Return, and a terminal would run the line before it.
            pasteViaSelections(text, tid);
            --pending_;
            return;
        }
        const auto start = SteadyClock::now();
        const std::u16string units = toUtf16(text);
        // An adapter that pastes a text with a line break needs it whole.
        const bool whole = input_.pastesLineBreaks() && lineBreak;
        // 50 units without a line break go out as 20, 20 and 10; with one, an adapter that pastes
        // line breaks gets a single chunk of 50.
        const auto chunks = whole ? std::vector<std::size_t>{units.size()} : unicodeChunkLengths(units);
        std::size_t offset = 0, failures = 0;
        TypingOutcome outcome = TypingOutcome::typed;
        input_.beginText();
        for (std::size_t len : chunks) {
            outcome = input_.typeText(toUtf8(std::u16string_view(units).substr(offset, len)));
            if (outcome != TypingOutcome::typed) {
                ++failures;
                break;
            }
            // Advances after a chunk has gone through, so on a failure it marks the start of the
            // refused chunk. With 45 units and the second chunk refused it stays at 20, and units
            // 20 to 44 are what is left.
            offset += len;
            sleepFor(std::chrono::microseconds(2000));
        }
        // An adapter that pastes the whole text at its end answers here; one that could not has
        // told the user already (the text stays in the history).
        const TypingOutcome ended = input_.endText();
        // The loop stops at its first failure, and a failed end counts when the chunks went
        // through, so one text adds at most one.
        if (outcome == TypingOutcome::typed && ended != TypingOutcome::typed) ++failures;
        const auto chars = utf8::graphemeCount(text);
        debugLog(tag + "unicode-inject chars=" + std::to_string(chars) +
                 " utf16=" + std::to_string(units.size()) + " chunks=" + std::to_string(chunks.size()) +
                 " postFailures=" + std::to_string(failures) +
                 " elapsedMs=" + std::to_string(wholeMs(SteadyClock::now() - start)) + " frontApp=" + app +
                 " inputSource=" + source);
        qCInfo(lcKeyboard, "Typed %ld characters via unicode events tid=%u chunks=%ld failures=%ld",
               long(chars), tid, long(chunks.size()), long(failures));
        // The whole text is kept, not just the remainder, so the clipboard can also hold chunks
        // that were already typed.
        if (outcome == TypingOutcome::focusChanged ||
            (outcome == TypingOutcome::typed && ended == TypingOutcome::focusChanged)) {
            // The window the text began in lost the focus: the rest must not reach another window.
            keepOnClipboard(text, KeptReason::focusChanged, "tid=" + std::to_string(tid));
        } else if (outcome == TypingOutcome::untypable) {
            // A character no key can carry: the rest of the text is pasted, in order.
            debugLog(tag + "unicode-inject cannot type the rest; pasting it");
            // Pasting inside this job, not through clipboardQueue_, keeps the rest directly behind
            // the typed chunks and ahead of later jobs on this queue. Passing tid on keeps both
            // parts under one trace number.
            typeViaClipboardOnQueue(toUtf8(std::u16string_view(units).substr(offset)), tid);
        }
        --pending_;
    });
}

// Posted events can combine with keys the person still holds, such as the modifier of a shortcut,
// and turn text into commands. This blocks the queue for up to kKeyReleaseLimit; after a false
// return the caller must post nothing.
bool KeyboardSimulator::keysReleased(const std::string& what) {
    const auto start = SteadyClock::now();
    const bool released = input_.waitForKeysReleased(kKeyReleaseLimit);
    const auto waited = wholeMs(SteadyClock::now() - start);
    if (!released) {
        debugLog("[KeyboardSimulator] keys still held after " + std::to_string(kKeyReleaseLimit.count()) +
                 " ms: " + what + " not posted");
        return false;
    }
    if (waited > 0)
        debugLog("[KeyboardSimulator] waited " + std::to_string(waited) + " ms for keys to be released");
    return true;
}

// Last resort for text that could not be delivered: it stays on the clipboard, and the former
// contents are not put back. It takes clipboardWork_ itself, so it waits for a running paste to
// finish its restore, and callers come here without holding that lock.
void KeyboardSimulator::keepOnClipboard(const std::string& text, KeptReason reason,
                                        const std::string& trace) {
    std::lock_guard work(clipboardWork_);
    bool set = false;
    onMain([&] { set = clipboard_.setText(text); });
    const char* why = reason == KeptReason::keysHeld ? "keys still held after 2000 ms"
                                                     : "the input focus changed while typing";
    debugLog("[KeyboardSimulator] " + std::string(why) + ": text " +
             (set ? "kept on" : "could not be put on") + " the clipboard " + trace +
             " chars=" + std::to_string(utf8::graphemeCount(text)));
    // The posted call carries copies of the callback and the reason and does not use this object,
    // and the queue does not wait for the answer.
    if (env_.textKeptOnClipboard) postToMain([fn = env_.textKeptOnClipboard, reason] { fn(reason); });
}

// Sharing unicodeQueue_ with the typed text puts a key press behind text already queued there, so
// an Enter does not overtake the words before it. When keys stay held past the limit, fn is
// dropped.
void KeyboardSimulator::postWhenKeysReleased(std::string tag, std::function<void()> fn) {
    ++pending_;
    unicodeQueue_->post([this, tag = std::move(tag), fn = std::move(fn)] {
        if (keysReleased(tag)) fn();
        --pending_;
    });
}

void KeyboardSimulator::typeTextViaClipboard(const std::string& text) {
    ++pending_;
    clipboardQueue_->post([this, text] {
        typeViaClipboardOnQueue(text);
        --pending_;
    });
}

// Borrows the clipboard for one paste: saves its contents, sets the text, posts the shortcut,
// waits, then restores. It runs on clipboardQueue_ or, for the untypable rest of a text, on
// unicodeQueue_, which is why the lock is needed besides the queues. A givenTid of 0 means that a
// new trace number is drawn.
void KeyboardSimulator::typeViaClipboardOnQueue(const std::string& text, std::uint32_t givenTid) {
    const std::uint32_t tid = givenTid ? givenTid : ++counter_;
    const std::string tag = "[typeText tid=" + std::to_string(tid) + "] ";
    if (!keysReleased(tag + "paste")) {
        keepOnClipboard(text, KeptReason::keysHeld, "tid=" + std::to_string(tid));
        return;
    }
    std::lock_guard work(clipboardWork_);
    const auto started = SteadyClock::now();
    long long sinceLastMs = -1;
    {
        // Typing calls write this time too, from whichever thread they come, hence its own mutex.
        // sinceLastMs stays -1 when no text was sent before.
        std::lock_guard lock(timeMutex_);
        if (lastTypeTextAt_) sinceLastMs = wholeMs(started - *lastTypeTextAt_);
        lastTypeTextAt_ = started;
    }
    std::optional<std::string> oldText;
    std::uint64_t before = 0, afterSet = 0;
    ClipboardSnapshot saved;
    bool setOk = false;
    // Must come before setText, which replaces both the contents saved here and the change count.
    onMain([&] {
        oldText = clipboard_.text();
        before = clipboard_.changeCount();
        saved = clipboard_.snapshot();
    });
    const std::string app = frontApp();
    debugLog(tag + "enter chars=" + std::to_string(utf8::graphemeCount(text)) +
             " startClipHash=" + hashForLog(oldText) + " pbChangeCountBefore=" + std::to_string(before) +
             " savedTypes=" + std::to_string(saved.items.size()) +
             " sinceLastMs=" + std::to_string(sinceLastMs) + " frontApp=" + app +
             " inputSource=" + inputSource() + " flagsStateAtEnter=0x0");
    onMain([&] {
        setOk = clipboard_.setText(text);
        afterSet = clipboard_.changeCount();
    });
    if (!setOk) {
        // The clipboard was already emptied: put the user's contents back and paste nothing.
        onMain([&] { clipboard_.restore(saved); });
        debugLog(tag + "set failed: clipboard restored, nothing pasted");
        return;
    }
    // Terminals commonly keep the plain shortcut for the program running in them and paste with
    // Shift added.
    const std::uint64_t pasteMods = KeyModifier::command | (isTerminalApp(app) ? KeyModifier::shift : 0);
    input_.postKeyEvent(kKeyV, true, pasteMods);
    input_.postKeyEvent(kKeyV, false, pasteMods);
    if (settings_.boolValue("keyboardFlagsResetEnabled", false)) {
        input_.postKeyEvent(kCommand, false, 0);
    }
    debugLog(tag + "posted chars=" + std::to_string(utf8::graphemeCount(text)) +
             " postedElapsedMs=" + std::to_string(wholeMs(SteadyClock::now() - started)) +
             " pbChangeCountAfterSet=" + std::to_string(afterSet) + " flagsStateAfterPost=0x0");
    qCInfo(lcKeyboard, "Typed %ld characters tid=%u", long(utf8::graphemeCount(text)), tid);

    const auto restoreDelay = clipboardRestoreDelay(settings_);
    const bool fast = restoreDelay < milliseconds(1000);
    // Logs whether something else writes to the clipboard while the target reads it: with 12 after
    // the set and 13 at a probe, drift is 1. The probes fall at 50, 100 and 150 ms, inside the
    // one-second wait; the fast wait of 30 ms would be over before the first.
    if (!fast && QCoreApplication::instance()) {
        for (int k = 1; k <= 3; ++k) {
            // The timers are created on the main thread because a QTimer needs a thread with a
            // running event loop.
            QMetaObject::invokeMethod(qApp, [this, k, tag, afterSet] {
                QTimer::singleShot(50 * k, qApp, [this, k, tag, afterSet] {
                    const auto n = clipboard_.changeCount();
                    debugLog(tag + "probe#" + std::to_string(k) + " at=" + std::to_string(50 * k) +
                             "ms pbChangeCount=" + std::to_string(n) +
                             " drift=" + std::to_string(static_cast<long long>(n - afterSet)) +
                             " clipHash=" + hashForLog(clipboard_.text()));
                });
            });
        }
    }
    const auto sleepStart = SteadyClock::now();
    // The target reads the clipboard some time after the key arrives; restoring at once would make
    // it paste the old contents.
    sleepFor(restoreDelay);
    const auto delayMs = wholeMs(SteadyClock::now() - sleepStart);
    std::optional<std::string> now;
    std::uint64_t beforeRestore = 0;
    onMain([&] {
        now = clipboard_.text();
        beforeRestore = clipboard_.changeCount();
    });
    const bool matches = now && *now == text;
    debugLog(
        tag + "restore delayMs=" + std::to_string(delayMs) + " mode=" + (fast ? "fast" : "obs") +
        " clipNowHash=" + hashForLog(now) + " pbChangeCountBeforeRestore=" + std::to_string(beforeRestore) +
        " matchesOurText=" + (matches ? "Y" : "N") + " restoredTypes=" + std::to_string(saved.items.size()));
    // Both tests are needed for the restore: a changed count shows a newer copy even of the same
    // words, and the text shows that ours is still there. Otherwise the newer contents stay.
    if (beforeRestore == afterSet && matches)
        onMain([&] { clipboard_.restore(saved); });
    else
        debugLog(tag + "restore skipped: pasteboard changed after set");
}

// Pastes text with line breaks through both the clipboard and the primary selection, so that the
// target gets the same text from whichever one it reads. Both are saved first and later given back
// separately, since the person may have changed one and not the other.
void KeyboardSimulator::pasteViaSelections(const std::string& text, std::uint32_t tid) {
    const std::string tag = "[typeText tid=" + std::to_string(tid) + "] ";
    // A unique_lock, because the failure branch has to release it before the end of the function.
    std::unique_lock work(clipboardWork_);
    const auto start = SteadyClock::now();
    ClipboardSnapshot clipboard, primary;
    bool clipboardSet = false, primarySet = false;
    std::uint64_t clipboardAfter = 0, primaryAfter = 0;
    onMain([&] {
        clipboard = clipboard_.snapshot();
        primary = clipboard_.primarySnapshot();
        clipboardSet = clipboard_.setText(text);
        clipboardAfter = clipboard_.changeCount();
        if (!clipboardSet) {
            clipboard_.restore(clipboard);
            return;
        }
        primarySet = clipboard_.setPrimaryText(text);
        primaryAfter = clipboard_.primaryChangeCount();
    });
    if (!clipboardSet) {
        // As on the clipboard road: the person's contents back, nothing pasted.
        debugLog(tag + "selection-paste set failed: clipboard restored, nothing pasted");
        return;
    }
    // Each selection goes back while it still holds our text: a copy made since stays.
    const auto giveBackPrimary = [&] {
        onMain([&] {
            const auto now = clipboard_.primaryText();
            if (clipboard_.primaryChangeCount() == primaryAfter && now && *now == text)
                clipboard_.restorePrimary(primary);
        });
    };
    // Stays untypable when the primary selection could not be set; the branch below then leaves
    // the text on the clipboard without any key having been pressed.
    TypingOutcome outcome = TypingOutcome::untypable;
    if (primarySet) {
        input_.beginText();
        outcome = input_.pasteSelections();
        input_.endText();
    }
    debugLog(tag + "selection-paste chars=" + std::to_string(utf8::graphemeCount(text)) + " savedTypes=" +
             std::to_string(clipboard.items.size()) + "+" + std::to_string(primary.items.size()) +
             " primarySet=" + (primarySet ? "Y" : "N") + " outcome=" + std::to_string(int(outcome)) +
             " elapsedMs=" + std::to_string(wholeMs(SteadyClock::now() - start)));
    if (outcome != TypingOutcome::typed) {
        // Nothing was pressed (Shift+Insert would paste an older primary selection into a
        // terminal, or another window has the focus): the text stays on the clipboard.
        if (primarySet) giveBackPrimary();
        // keepOnClipboard takes this lock itself, so it is released first.
        work.unlock();
        keepOnClipboard(text, KeptReason::focusChanged, "tid=" + std::to_string(tid));
        return;
    }
    qCInfo(lcKeyboard, "Pasted %ld characters through the selections tid=%u", long(utf8::graphemeCount(text)),
           tid);
    // The target asks for the selection once it has handled the key.
    sleepFor(clipboardRestoreDelay(settings_));
    bool clipboardBack = false;
    onMain([&] {
        const auto now = clipboard_.text();
        clipboardBack = clipboard_.changeCount() == clipboardAfter && now && *now == text;
        if (clipboardBack) clipboard_.restore(clipboard);
    });
    giveBackPrimary();
    if (!clipboardBack) debugLog(tag + "restore skipped: pasteboard changed after set");
}

// Calls done once on each path, later on the main thread and not from inside this call. False
// covers empty text, missing permission, held keys and a failed clipboard set. True means that the
// key events were posted, not that the target accepted the paste.
void KeyboardSimulator::pasteReplacingCurrentSelection(const std::string& text,
                                                       std::function<void(bool)> done) {
    const auto finish = [done](bool posted) {
        if (done) postToMain([done, posted] { done(posted); });
    };
    if (text.empty() || !ensureAccessibilityPermission("pasteReplacingCurrentSelection")) {
        finish(false);
        return;
    }
    ++pending_;
    clipboardQueue_->post([this, text, finish] {
        if (!keysReleased("pasteReplacingCurrentSelection")) {
            keepOnClipboard(text, KeptReason::keysHeld, "InputAssistant");
            finish(false);
            --pending_;
            return;
        }
        std::lock_guard work(clipboardWork_);
        ClipboardSnapshot saved;
        bool setOk = false;
        std::uint64_t afterSet = 0;
        onMain([&] {
            saved = clipboard_.snapshot();
            setOk = clipboard_.setText(text);
            afterSet = clipboard_.changeCount();
            if (!setOk) clipboard_.restore(saved);
        });
        if (!setOk) {
            finish(false);
            --pending_;
            return;
        }
        const bool posted = postMarked(kKeyV, KeyModifier::command);
        // The old contents return after a fixed 800 ms here; the clipboardRestoreFast setting has
        // no effect on this paste.
        sleepFor(std::chrono::microseconds(800000));
        onMain([&] {
            const auto now = clipboard_.text();
            if (clipboard_.changeCount() == afterSet && now && *now == text) clipboard_.restore(saved);
        });
        debugLog(std::string("[InputAssistant] keyboard paste posted=") + (posted ? "true" : "false") +
                 " chars=" + std::to_string(utf8::graphemeCount(text)));
        finish(posted);
        --pending_;
    });
}

// Reads the focused field by selecting all and copying, then puts the clipboard back. It refuses
// while secure input is on. With collapse, the fixed pauses add up to 100 + 200 + 40 = 340 ms,
// during which other clipboard jobs wait. done gets its result later on the main thread, and
// nothing when the copy was refused.
void KeyboardSimulator::copyWholeCurrentField(bool collapse,
                                              std::function<void(std::optional<std::string>)> done) {
    const auto finish = [done](std::optional<std::string> copied) {
        if (done) postToMain([done, copied] { done(copied); });
    };
    if (!ensureAccessibilityPermission("copyWholeCurrentField") || input_.secureInputEnabled()) {
        finish(std::nullopt);
        return;
    }
    ++pending_;
    clipboardQueue_->post([this, collapse, finish] {
        if (!keysReleased("copyWholeCurrentField")) {
            finish(std::nullopt);
            --pending_;
            return;
        }
        std::lock_guard work(clipboardWork_);
        ClipboardSnapshot saved;
        onMain([&] {
            saved = clipboard_.snapshot();
            clipboard_.restore(ClipboardSnapshot{});  // a failed copy cannot return old content
        });
        const bool first = postMarked(kKeyA, KeyModifier::command);
        // The selection has to take effect before the copy key arrives, and the copy needs its own
        // pause below before the clipboard is read.
        sleepFor(std::chrono::microseconds(100000));
        std::optional<std::string> copied;
        if (postMarked(kKeyC, KeyModifier::command)) {
            sleepFor(std::chrono::microseconds(200000));
            // Without a posted select-all, the copy would hold just what happened to be selected,
            // so it is not taken as the field's text.
            if (first) onMain([&] { copied = clipboard_.text(); });
        } else {
            sleepFor(std::chrono::microseconds(200000));
        }
        if (collapse) {
            // Right Arrow drops the selection and leaves the caret at its end, so the next typed
            // character does not replace the whole field.
            if (postMarked(kRight, 0)) sleepFor(std::chrono::microseconds(40000));
        }
        // Restored without comparing first, as there is no text of ours to look for: the clipboard
        // is expected to hold the field's copy.
        onMain([&] { clipboard_.restore(saved); });
        debugLog(std::string("[InputAssistant] keyboard copy posted=") + (copied ? "true" : "false") +
                 " chars=" + std::to_string(copied ? utf8::graphemeCount(*copied) : 0));
        finish(copied);
        --pending_;
    });
}

// Checks permission again at the moment of posting, because it can be withdrawn while a job waits
// in the queue. Press and release go out together, so no key is left down.
bool KeyboardSimulator::postMarked(std::uint16_t keyCode, std::uint64_t modifiers) {
    if (!ensureAccessibilityPermission("postKey")) return false;
    input_.postKeyEvent(keyCode, true, modifiers);
    input_.postKeyEvent(keyCode, false, modifiers);
    return true;
}

// The environment line is logged at the call, the key is posted later from the queue. Return
// without modifiers gives the tag "pressKeyCombo[0x24+0x0]".
void KeyboardSimulator::pressKeyCombo(std::uint16_t keyCode, std::uint64_t modifiers) {
    const std::string tag = "pressKeyCombo[0x" + hex(keyCode, true) + "+0x" + hex(modifiers) + "]";
    debugLog("[" + tag + " env] frontApp=" + frontApp() + " inputSource=" + inputSource() +
             " flagsState=0x0 secureInput=N ax=" + (input_.available() ? "Y" : "N"));
    postWhenKeysReleased(tag, [this, keyCode, modifiers] {
        if (postMarked(keyCode, modifiers))
            qCInfo(lcKeyboard, "Simulated keyCombo 0x%s flags=0x%s", hex(keyCode).c_str(),
                   hex(modifiers).c_str());
    });
}

// logLine is captured as a bare pointer and read when the job runs, so it must outlive the call;
// the callers pass string literals. tag is copied into a string before queuing.
void KeyboardSimulator::pressSimple(const char* tag, std::uint16_t keyCode, const char* logLine) {
    debugLog(std::string("[") + tag + " env] frontApp=" + frontApp() + " inputSource=" + inputSource() +
             " flagsState=0x0 secureInput=N ax=" + (input_.available() ? "Y" : "N"));
    postWhenKeysReleased(tag, [this, keyCode, logLine] {
        if (postMarked(keyCode, 0)) qCInfo(lcKeyboard, "%s", logLine);
    });
}

void KeyboardSimulator::pressEnter() {
    pressSimple("pressEnter", kReturn, "Simulated Enter key");
}
void KeyboardSimulator::pressEscape() {
    pressSimple("pressEscape", kEscape, "Simulated Escape key");
}
void KeyboardSimulator::pressUpArrow() {
    pressSimple("pressUpArrow", kUp, "Simulated Up Arrow key");
}
void KeyboardSimulator::pressDownArrow() {
    pressSimple("pressDownArrow", kDown, "Simulated Down Arrow key");
}

// Press and release are separate calls, so the modifier can stay down between them while other
// keys are pressed. The release carries no modifier flag, as the key is up by then.
void KeyboardSimulator::setSwitcherModifierKey(bool down) {
    if (!ensureAccessibilityPermission("setModifierKey")) return;
    constexpr std::uint16_t kLeftOption = 58;
    postWhenKeysReleased("setModifierKey", [this, down] {
        input_.postKeyEvent(kLeftOption, down, down ? KeyModifier::option : 0);
    });
}

// Permission is checked at the call, and the success line is logged when the adapter reports that
// it posted the key.
void KeyboardSimulator::pressMediaKey(MediaKey key) {
    if (!ensureAccessibilityPermission("pressMediaKey")) return;
    postWhenKeysReleased("pressMediaKey", [this, key] {
        if (input_.postMediaKey(key)) qCInfo(lcKeyboard, "Simulated media key %d", int(key));
    });
}

}  // namespace kh
