#include "platform/linux/desktop_entry.h"

namespace kh {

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
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

}  // namespace kh
