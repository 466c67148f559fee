/*
 * Makes and checks UUID texts, and turns clock times into UTC text and back. The three time
 * formatters share one helper that splits a time into calendar fields. The parser walks the text
 * with a position that small helpers move forward only on a match, then checks the field ranges,
 * applies the offset and makes sure the clock can hold the result. Nothing here keeps state
 * between calls.
 */
#include "base/ids_time.h"

#include <sys/random.h>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>

namespace kh {

namespace {

// getrandom may give fewer bytes than asked, so the loop goes on from what it has. On an error
// other than EINTR the bytes already filled stay, and random_device supplies the rest.
void fillRandom(unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    if (got < n) {  // no getrandom: the kernel's generator through random_device
        std::random_device rd;
        for (; got < n; ++got)
            out[got] = static_cast<unsigned char>(rd());
    }
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string formatUtc(std::chrono::system_clock::time_point t, bool millis) {
    using namespace std::chrono;
    // floor rounds towards the past, also before 1970, so the milliseconds are never negative:
    // half a second before the epoch gives second -1 plus 500 ms, written
    // 1969-12-31T23:59:59.500Z.
    auto secs = floor<seconds>(t);
    auto days = floor<std::chrono::days>(secs);
    year_month_day ymd{days};
    hh_mm_ss hms{secs - days};
    char buf[64];  // room for any year the formatter can be handed
    if (millis) {
        auto ms = duration_cast<milliseconds>(t - secs).count();
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lld.%03lldZ", int(ymd.year()),
                      unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                      int(hms.minutes().count()), static_cast<long long>(hms.seconds().count()),
                      static_cast<long long>(ms));
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lldZ", int(ymd.year()),
                      unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                      int(hms.minutes().count()), static_cast<long long>(hms.seconds().count()));
    }
    return buf;
}

// Reads exactly n decimal digits at pos.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
    // On failure neither pos nor out has changed, as both are set only after the last digit.
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += n;
    out = v;
    return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::string makeUuid() {
    std::array<unsigned char, 16> b{};
    fillRandom(b.data(), b.size());
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits: 32 digits
        // and 4 dashes, 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}

// Checks the shape only; version and variant digits may have any value.
bool isUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
        } else if (!isHex(text[i])) {
            return false;
        }
    }
    return true;
}

std::string iso8601(std::chrono::system_clock::time_point t) {
    return formatUtc(t, false);
}
std::string iso8601Millis(std::chrono::system_clock::time_point t) {
    return formatUtc(t, true);
}

std::string dateDescription(std::chrono::system_clock::time_point t) {
    std::string text = formatUtc(t, false);  // "2025-03-01T08:15:30Z"
    text[text.find('T')] = ' ';
    text.pop_back();
    return text + " +0000";
}

std::optional<std::chrono::system_clock::time_point> parseRfc3339(std::string_view s) {
    using namespace std::chrono;
    std::size_t pos = 0;
    int y, mo, d, h, mi, sec;
    if (!digits(s, pos, 4, y) || !expect(s, pos, '-') || !digits(s, pos, 2, mo) || !expect(s, pos, '-') ||
        !digits(s, pos, 2, d))
        return std::nullopt;
    if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
    ++pos;
    if (!digits(s, pos, 2, h) || !expect(s, pos, ':') || !digits(s, pos, 2, mi) || !expect(s, pos, ':') ||
        !digits(s, pos, 2, sec))
        return std::nullopt;
    long long nanos = 0;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        std::size_t start = pos;
        // Worth of the first fraction digit in nanoseconds: ".123" adds 100,000,000, 20,000,000
        // and 3,000,000. After nine digits it is 0, so further ones add nothing.
        long long scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            nanos += (s[pos] - '0') * scale;  // digits past nanoseconds are dropped
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    int offsetMinutes = 0;
    if (pos >= s.size()) return std::nullopt;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om;
        if (!digits(s, pos, 2, oh)) return std::nullopt;
        // The colon is optional, so "+0530" reads like "+05:30".
        if (pos < s.size() && s[pos] == ':') ++pos;
        if (!digits(s, pos, 2, om)) return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        // "+05:30" gives 330 minutes, which are subtracted below: 08:15 at that offset is 02:45
        // UTC.
        offsetMinutes = sign * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;

    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() refuses days the calendar lacks, such as 2025-02-29. Second 60 is let through for leap
    // seconds and rolls over: 23:59:60 becomes 00:00:00 of the next day.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    const sys_seconds tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - minutes{offsetMinutes};
    // Four-digit years reach far past what the clock's nanoseconds can hold (about 1678 to 2262):
    // such a time is not a time this system can use.
    if (tp <= floor<seconds>(system_clock::time_point::min()) ||
        tp >= floor<seconds>(system_clock::time_point::max()))
        return std::nullopt;
    // The bounds above are exclusive in whole seconds, so adding a fraction of less than one
    // second cannot overflow.
    return time_point_cast<system_clock::duration>(tp) +
           duration_cast<system_clock::duration>(nanoseconds{nanos});
}

}  // namespace kh
