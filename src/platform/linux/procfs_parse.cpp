// Parsers of /proc texts. Pure functions: no file access here.

#include <charconv>

#include "platform/linux/procfs_parse.h"

namespace kh::procfs {
namespace {

// Turns /proc texts into values. parseStat cuts the line around the command name and then steps
// through the blank-separated fields, while parseStatusUid and parseBootTime go line by line until
// they meet their key. Numbers pass through toNumber, which accepts a text only if the whole of it
// is a number that fits the target type, so "12x", " 12" and an empty text are refused. Malformed
// input gives nullopt in these three parsers; parseCmdline and startTimeSeconds have no failure
// result.
template <typename T>
bool toNumber(std::string_view text, T& out) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Takes one field off the front of rest, skipping leading spaces: "S 1 42" gives "S" and leaves "
// 1 42". At the end of the text the field is empty, which callers treat as missing.
std::string_view nextField(std::string_view& rest) {
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    const auto space = rest.find(' ');
    std::string_view field = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space);
    return field;
}

}  // namespace

std::optional<StatFields> parseStat(std::string_view text) {
    // "<pid> (<comm>) <state> <ppid> ..." — comm may itself contain ") ", so take the last ')'.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    StatFields f;
    std::string_view pidText = text.substr(0, open);
    while (!pidText.empty() && pidText.back() == ' ')
        pidText.remove_suffix(1);
    if (!toNumber(pidText, f.pid)) return std::nullopt;
    // For "7 (a) b) S 1" the parentheses used are at 2 and 7, so the name is the 4 characters "a)
    // b".
    f.comm = std::string(text.substr(open + 1, close - open - 1));
    std::string_view rest = text.substr(close + 1);
    // Fields after comm, numbered as in proc(5): 3 state, 4 ppid, ..., 22 starttime.
    const std::string_view state = nextField(rest);
    if (state.size() != 1) return std::nullopt;
    f.state = state.front();
    if (!toNumber(nextField(rest), f.ppid)) return std::nullopt;
    // Skips the 17 fields from 5 to 21, so the next one is starttime; a line that ends early is
    // refused.
    for (int field = 5; field < 22; ++field) {
        if (nextField(rest).empty()) return std::nullopt;
    }
    std::string_view start = nextField(rest);
    // If starttime ends the line it still carries the newline, which toNumber would refuse.
    while (!start.empty() && (start.back() == '\n'))
        start.remove_suffix(1);
    if (!toNumber(start, f.startTicks)) return std::nullopt;
    return f;
}

std::vector<std::string> parseCmdline(std::string_view bytes) {
    std::vector<std::string> argv;
    while (!bytes.empty()) {
        const auto nul = bytes.find('\0');
        // Empty arguments are kept: "a", NUL, NUL, "b", NUL gives "a", "" and "b". The final NUL
        // adds no further argument, and a last argument without one is still taken.
        argv.emplace_back(bytes.substr(0, nul));
        if (nul == std::string_view::npos) break;
        bytes.remove_prefix(nul + 1);
    }
    return argv;
}

std::optional<unsigned> parseStatusUid(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        // For a last line without a newline this lands past the end of the text, which ends the
        // loop.
        pos = eol + 1;
        if (line.substr(0, 4) != "Uid:") continue;
        line.remove_prefix(4);
        while (!line.empty() && (line.front() == '\t' || line.front() == ' '))
            line.remove_prefix(1);
        // Only the first number is taken: "1000\t1001" gives 1000. With no blank left, the whole
        // rest is used.
        const auto end = line.find_first_of("\t ");
        unsigned uid = 0;
        if (!toNumber(line.substr(0, end), uid)) return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

std::optional<std::int64_t> parseBootTime(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.substr(0, 6) != "btime ") continue;
        std::int64_t value = 0;
        // A btime line with a bad number ends the search; later lines are not tried.
        if (!toNumber(line.substr(6), value)) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::int64_t startTimeSeconds(std::int64_t bootTime, std::uint64_t startTicks, long ticksPerSecond) {
    // sysconf gives -1 on failure, and zero could not be divided by. Otherwise part seconds are
    // dropped: boot time 1000 with 250 ticks at 100 per second gives 1002.
    if (ticksPerSecond <= 0) return bootTime;
    return bootTime + static_cast<std::int64_t>(startTicks / static_cast<std::uint64_t>(ticksPerSecond));
}

}  // namespace kh::procfs
