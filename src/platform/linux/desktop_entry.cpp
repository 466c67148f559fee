/*
 * Writes and reads the Exec line of a desktop entry as plain text, without touching the disk. The
 * value has two layers, string escapes around argument quoting, so writing escapes twice, while
 * reading undoes the string layer first, then the quotes, then the doubled percent signs.
 * Replacing a program finds the value's span, measures its first argument in raw characters and
 * splices a newly written argument between the untouched parts. Decoding carries raw positions
 * along for that splice. The functions share no state and need no order of calls.
 */
#include "platform/linux/desktop_entry.h"

#include <utility>
#include <vector>

namespace kh {

namespace {

// One character of a value with the string escapes (\s \n \t \r \\) undone, and where it ends in
// the value as written.
struct Decoded {
    char c;
    std::size_t rawEnd;
};

// One decoded character may take two raw ones, so each keeps its raw end: a\sb gives "a" ending at
// 1, a space at 3 and "b" at 4. An unknown escape, or a backslash at the very end, stays as
// written.
std::vector<Decoded> decodeStringValue(std::string_view raw) {
    std::vector<Decoded> out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\\' && i + 1 < raw.size()) {
            const char n = raw[i + 1];
            const char mapped = n == 's'    ? ' '
                                : n == 'n'  ? '\n'
                                : n == 't'  ? '\t'
                                : n == 'r'  ? '\r'
                                : n == '\\' ? '\\'
                                            : 0;
            if (mapped) {
                c = mapped;
                // Step over the escape's second character, or the second backslash of a pair could
                // begin another escape.
                ++i;
            }
        }
        out.push_back({c, i + 1});
    }
    return out;
}

// The first argument of an Exec value and where it ends in the value as written.
std::optional<std::pair<std::string, std::size_t>> firstExecArgument(std::string_view raw) {
    const std::vector<Decoded> d = decodeStringValue(raw);
    std::size_t i = 0;
    while (i < d.size() && d[i].c == ' ')
        ++i;
    if (i == d.size()) return std::nullopt;
    std::string arg;
    if (d[i].c == '"') {
        for (++i; i < d.size(); ++i) {
            const char c = d[i].c;
            if (c == '"') return std::make_pair(arg, d[i].rawEnd);
            // Within quotes a backslash is dropped only before a quote, backtick, dollar sign or
            // backslash; before other characters it belongs to the argument.
            const bool escaped = c == '\\' && i + 1 < d.size() &&
                                 std::string_view("\"`$\\").find(d[i + 1].c) != std::string_view::npos;
            arg += escaped ? d[++i].c : c;
        }
        return std::nullopt;  // the quote is never closed
    }
    std::size_t end = 0;
    for (; i < d.size() && d[i].c != ' '; ++i) {
        arg += d[i].c;
        end = d[i].rawEnd;
    }
    return std::make_pair(arg, end);
}

// Where the first "Exec=" line's value starts and ends in `text`.
std::optional<std::pair<std::size_t, std::size_t>> execValueSpan(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        // Matching from the start of the line keeps "TryExec=" from being taken for the Exec key.
        if (line.starts_with("Exec=")) {
            std::size_t end = eol;
            // The carriage return stays outside the span, so a replaced value keeps its CRLF line
            // ending.
            if (end > pos && text[end - 1] == '\r') --end;
            return std::make_pair(pos + 5, end);
        }
        pos = eol + 1;
    }
    return std::nullopt;
}

// "%%" in a program's path stands for one "%".
std::string withoutFieldEscapes(const std::string& arg) {
    std::string out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        out += arg[i];
        if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
    }
    return out;
}

}  // namespace

// The path /opt/a$b 50% becomes "/opt/a\\$b 50%%": the space forces the quotes, the dollar sign
// gets a doubled backslash, and the percent sign is doubled so that it does not start a field
// code. An empty argument becomes "" since it would vanish without quotes.
std::string desktopExecArgument(std::string_view argument) {
    // Characters that force quoting in an Exec key (freedesktop.org desktop-entry format).
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool needsQuotes = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
    std::string out;
    for (char c : argument) {
        if (c == '%') {
            out += "%%";
        } else if (c == '\n' || c == '\t' || c == '\r') {
            out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";  // string-value escapes
        } else if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            // Quote-level backslash, then doubled again because the value is a string value.
            out += "\\\\";
            out += c == '\\' ? "\\\\" : std::string(1, c);
        } else {
            out += c;
        }
    }
    return needsQuotes ? "\"" + out + "\"" : out;
}

std::string autostartEntry(const std::string& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=KestreliaHost\n"
           "Exec=" +
           desktopExecArgument(executable) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool autostartEntryEnabled(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Whole lines are compared, so a line with other spacing or case does not switch the entry
        // off; a text with neither line counts as enabled.
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

}  // namespace kh

namespace kh {

std::optional<std::string> desktopExecValue(std::string_view text) {
    const auto span = execValueSpan(text);
    if (!span) return std::nullopt;
    return std::string(text.substr(span->first, span->second - span->first));
}

std::optional<std::string> desktopExecProgram(std::string_view execValue) {
    const auto first = firstExecArgument(execValue);
    // A quoted empty argument parses but names no program, so it gives none as well.
    if (!first || first->first.empty()) return std::nullopt;
    return withoutFieldEscapes(first->first);
}

std::optional<std::string> withDesktopExecProgram(std::string_view text, const std::string& program) {
    const auto span = execValueSpan(text);
    if (!span) return std::nullopt;
    const std::string_view value = text.substr(span->first, span->second - span->first);
    const auto first = firstExecArgument(value);
    if (!first) return std::nullopt;
    std::string out(text.substr(0, span->first));
    out += desktopExecArgument(program);
    // With the value "/opt/my app" --min, quotes included, the first argument ends at 13 and "
    // --min" is carried over raw, its escapes and field codes unchanged.
    out += value.substr(first->second);
    out += text.substr(span->second);
    return out;
}

}  // namespace kh
