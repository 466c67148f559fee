/*
 * Keeps a pretend desktop in public fields, which a test sets before the calls and reads back
 * after them. Reading or changing the field first passes isFocused, which needs trust and the
 * handle of the current element; setFocused instead makes the given element current. Accepted
 * writes end in wrote(), which counts them and runs the test's hook. The text is held as UTF-8, so
 * setSelectedText converts it to UTF-16 to apply the selection's offsets and then converts it
 * back.
 */
#pragma once
// One focused application and text field that the test controls. Offsets count UTF-16 units.

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>
#include <vector>

#include "platform/accessibility.h"

namespace kh {

class FakeAccessibility final : public Accessibility {
public:
    bool trusted = true;
    bool trustAfterRequest = true;
    int trustRequests = 0;
    std::optional<FocusedApplication> app;
    std::optional<AccessibleElement> element;               // the focused text field, if any
    std::optional<std::string> fieldValue = std::string();  // absent: the value cannot be read
    TextRange selection;
    bool writable = true;              // setValue works
    bool valueSettable = true;         // what isValueSettable reports
    bool selectedTextSettable = true;  // what isSelectedTextSettable reports (and whether it works)
    bool selectionReadable = true;
    std::optional<ScreenRect> fieldFrame = ScreenRect{100, 200, 300, 40};
    std::function<void()> onWrite;  // runs after every accepted write
    int writes = 0;
    bool focusable = true;                  // whether setFocused works
    std::vector<std::uint64_t> focusCalls;  // handles given to setFocused

    bool isTrusted() const override { return trusted; }
    bool requestTrust() override {
        ++trustRequests;
        // A request can grant trust but not withdraw it; with trustAfterRequest false it models a
        // user who declines.
        trusted = trusted || trustAfterRequest;
        return trusted;
    }
    void watchTrust(QObject* receiver, std::function<void()> changed) override {
        // An empty std::function throws when called, so it is dropped here rather than failing
        // later in announceTrust.
        if (receiver && changed) trustWatchers_.emplace_back(receiver, std::move(changed));
    }
    // The desktop changes the trust and announces it: every watcher still alive hears it.
    void announceTrust(bool now) {
        trusted = now;
        // The loop runs over a copy, so a callback may add watchers without invalidating the
        // iteration; those hear only the next announcement. The copied QPointers still turn null
        // if an earlier callback deletes a receiver.
        const auto watchers = trustWatchers_;
        for (const auto& [receiver, changed] : watchers)
            if (receiver) changed();
    }
    std::optional<FocusedApplication> focusedApplication() override { return trusted ? app : std::nullopt; }
    std::optional<AccessibleElement> focusedElement() override { return trusted ? element : std::nullopt; }
    std::optional<std::string> value(const AccessibleElement& e) override {
        if (!isFocused(e)) return std::nullopt;
        return fieldValue;
    }
    bool setValue(const AccessibleElement& e, const std::string& utf8) override {
        // `writable` decides the outcome, not valueSettable, so a test can make the reported
        // ability and the real one disagree.
        if (!isFocused(e) || !writable) return false;
        fieldValue = utf8;
        wrote();
        return true;
    }
    std::optional<TextRange> selectedRange(const AccessibleElement& e) override {
        if (!isFocused(e) || !selectionReadable) return std::nullopt;
        return selection;
    }
    bool setSelectedRange(const AccessibleElement& e, TextRange range) override {
        if (!isFocused(e)) return false;
        // Stored without a check against the text; setSelectedText refuses a range that ends past
        // it.
        selection = range;
        return true;
    }
    bool isValueSettable(const AccessibleElement& e) override { return isFocused(e) && valueSettable; }
    bool isSelectedTextSettable(const AccessibleElement& e) override {
        return isFocused(e) && selectedTextSettable;
    }
    bool setSelectedText(const AccessibleElement& e, const std::string& utf8) override {
        if (!isFocused(e) || !selectedTextSettable || !fieldValue) return false;
        const std::u16string v = toU16(*fieldValue);
        // Checked before the cut because substr throws when its start lies past the end.
        if (selection.location + selection.length > v.size()) return false;
        const std::u16string r = toU16(utf8);
        fieldValue =
            fromU16(v.substr(0, selection.location) + r + v.substr(selection.location + selection.length));
        // Leaves an empty selection just after the inserted text, counted in UTF-16 units:
        // replacing {1, 3} in "hello" with one emoji outside the BMP gives {3, 0}.
        selection = {selection.location + r.size(), 0};
        wrote();
        return true;
    }
    std::optional<ScreenRect> frame(const AccessibleElement& e) override {
        return isFocused(e) ? fieldFrame : std::nullopt;
    }

    bool setFocused(const AccessibleElement& e) override {
        // Recorded before the checks, so refused attempts are listed too.
        focusCalls.push_back(e.handle);
        if (!trusted || !focusable) return false;
        element = e;
        return true;
    }

    // The field is destroyed and made again at the same place (a new handle and identity).
    void recreate() {
        if (!element) return;
        // The new handle makes copies of the element taken earlier fail isFocused, while the
        // field's text and selection stay as they were.
        ++element->handle;
        element->identity += "'";
    }

private:
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> trustWatchers_;
    bool isFocused(const AccessibleElement& e) const {
        return trusted && element && element->handle == e.handle;
    }
    void wrote() {
        // Callers store the new state first, so the hook sees the finished write and a count that
        // includes it.
        ++writes;
        if (onWrite) onWrite();
    }
    // Expects valid UTF-8. The lead byte gives the sequence length and the mask strips its length
    // bits: C3 A9 has n = 2, C3 & 1F = 3, and (3 << 6) | 29 = E9. The bound on k keeps a sequence
    // cut off at the end from being read past the string.
    static std::u16string toU16(const std::string& s) {
        std::u16string out;
        for (std::size_t i = 0; i < s.size();) {
            char32_t c = static_cast<unsigned char>(s[i]);
            int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            if (n > 1) c &= (0xFF >> (n + 1));
            for (int k = 1; k < n && i + k < s.size(); ++k)
                c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            i += n;
            if (c >= 0x10000) {
                // Code points above FFFF take two units: 1F600 less 10000 is F600, which splits
                // into D83D and DE00.
                c -= 0x10000;
                out.push_back(char16_t(0xD800 + (c >> 10)));
                out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
            } else {
                out.push_back(char16_t(c));
            }
        }
        return out;
    }
    static std::string fromU16(const std::u16string& s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            char32_t c = s[i];
            // Joins a surrogate pair into one code point, with ++i consuming the second unit: D83D
            // DE00 becomes 1F600 and leaves as four bytes. A high surrogate in last place has no
            // partner and is encoded alone.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size())
                c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
            if (c < 0x80) {
                out.push_back(char(c));
            } else if (c < 0x800) {
                out.push_back(char(0xC0 | (c >> 6)));
                out.push_back(char(0x80 | (c & 0x3F)));
            } else if (c < 0x10000) {
                out.push_back(char(0xE0 | (c >> 12)));
                out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(char(0x80 | (c & 0x3F)));
            } else {
                out.push_back(char(0xF0 | (c >> 18)));
                out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
                out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(char(0x80 | (c & 0x3F)));
            }
        }
        return out;
    }
};

}  // namespace kh
