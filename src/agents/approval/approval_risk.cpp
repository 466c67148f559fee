/*
 * Renders a tool's input as text and rates the risk of a request from 0 (low) to 2 (high).
 * formatApprovalToolInput writes one "name: value" entry per field, and classify can find the
 * shell command again by its "command: " line. Warning signs in the text are looked for first and
 * outrank the tool's name; after that the name decides, or for Bash the start of the command.
 * Everything works on plain text matching, with no shell parsing and no state beyond constant
 * tables.
 */
#include "agents/approval/approval_risk.h"

#include "base/text_utf8.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <vector>

namespace kh {
namespace {

std::string numberText(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    const double a = std::fabs(v);
    // Zero and magnitudes from 0.0001 up to 2^53 are written without an exponent. to_chars gives
    // the shortest digits that read back to the same value, so 3.0 comes out as "3" and gets its
    // ".0" below.
    if (a == 0.0 || (a >= 1e-4 && a < 9007199254740992.0)) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        std::string s(buf, r.ptr);
        if (s.find('.') == std::string::npos) s += ".0";
        return s;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);  // e.g. 1e-05 or 1.5e+20
    return s;
}

std::string valueText(const AnyCodable& v) {
    if (v.is_string()) return v.get<std::string>();
    // Unsigned is tested first, so that values above the int64_t range are printed from a
    // uint64_t.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_float()) return numberText(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    // Whatever is none of the kinds above is shown as a single ellipsis.
    return "\u2026";
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Bytes from 0x80 up, the parts of non-ASCII characters, count as word bytes, so "sh" followed by
// an accented letter is not taken for a shell name.
bool isWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string trimBlanks(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return std::string(s.substr(b, e - b));
}

// "(ba|z)?sh\b" at position i.
bool shellAt(std::string_view s, std::size_t i) {
    // Expects lower-case text and i no greater than s.size(), since substr throws beyond that; at
    // the end itself nothing matches.
    for (std::string_view prefix : {"bash", "zsh", "sh"}) {
        if (s.substr(i, prefix.size()) != prefix) continue;
        const std::size_t end = i + prefix.size();
        // The name must end here: "sh -c" matches, "shuf" does not, because 'u' continues the
        // word.
        if (end == s.size() || !isWordByte(static_cast<unsigned char>(s[end]))) return true;
    }
    return false;
}

// Searched for anywhere in the lowered body, so entries must be lower case. Blanks inside them
// count: " dd if=" does not match "add if=", yet it does match "command: dd if=", where the blank
// follows the colon.
constexpr std::array<std::string_view, 21> kDangerousPatterns = {"rm -rf",
                                                                 "rm -fr",
                                                                 "rm -r -f",
                                                                 "sudo ",
                                                                 "diskutil",
                                                                 "mkfs",
                                                                 "fdisk",
                                                                 "/dev/disk",
                                                                 "/dev/rdisk",
                                                                 " dd if=",
                                                                 " dd of=",
                                                                 "~/.ssh",
                                                                 "/.ssh/",
                                                                 "id_rsa",
                                                                 "id_ed25519",
                                                                 "~/.aws",
                                                                 "/.aws/",
                                                                 "credentials",
                                                                 "security find-generic-password",
                                                                 "security dump-keychain",
                                                                 ".keychain"};

constexpr std::array<std::string_view, 22> kReadOnlyBashPrefixes = {
    "ls",    "cat",        "head",    "tail",     "grep",     "rg",        "find", "pwd",
    "which", "echo",       "wc",      "file",     "stat",     "du",        "df",   "ps",
    "env",   "git status", "git log", "git diff", "git show", "git branch"};

// Names are compared with exact case. The views point at string literals, which live as long as
// the program.
const std::unordered_set<std::string_view>& readOnlyTools() {
    static const std::unordered_set<std::string_view> s{
        "Read", "Grep", "Glob", "WebSearch", "TodoWrite", "AskUserQuestion", "ExitPlanMode", "Task"};
    return s;
}

const std::unordered_set<std::string_view>& elevatedTools() {
    static const std::unordered_set<std::string_view> s{"Write", "Edit", "MultiEdit", "NotebookEdit",
                                                        "WebFetch"};
    return s;
}

}  // namespace

std::string formatApprovalToolInput(const std::optional<std::map<std::string, AnyCodable>>& toolInput) {
    if (!toolInput || toolInput->empty()) return {};
    std::vector<std::pair<std::string_view, const AnyCodable*>> entries;
    // The command goes first whatever the map order, so that bashCommand meets it before any line
    // inside another value. {"a": "1", "command": "ls"} becomes "command: ls", then "a: 1".
    if (const auto it = toolInput->find("command"); it != toolInput->end())
        entries.emplace_back(it->first, &it->second);
    for (const auto& [k, v] : *toolInput)  // std::map: ascending byte order
        if (k != "command") entries.emplace_back(k, &v);
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += '\n';
        out += entries[i].first;
        out += ": ";
        out += valueText(*entries[i].second);
    }
    return out;
}

namespace ApprovalRiskClassifier {

bool pipesToInterpreter(std::string_view s) {
    // Tries each bar in turn, so a harmless first pipe does not hide a later one. The second bar
    // of "||" is tried as well, which makes "x || sh" match.
    for (std::size_t p = s.find('|'); p != std::string_view::npos; p = s.find('|', p + 1)) {
        std::size_t i = p + 1;
        while (i < s.size() && isSpace(s[i]))
            ++i;
        if (shellAt(s, i)) return true;
        if (s.substr(i, 4) == "sudo") {
            std::size_t j = i + 4;
            // A blank must follow "sudo" before the shell name is looked for. "curl x | sudo bash"
            // steps over the blank, "sudo" and the next blank, then finds "bash".
            if (j < s.size() && isSpace(s[j])) {
                while (j < s.size() && isSpace(s[j]))
                    ++j;
                if (shellAt(s, j)) return true;
            }
        }
    }
    return false;
}

std::string bashCommand(std::string_view body) {
    std::size_t start = 0;
    // The bound includes body.size() so that an empty last line is visited too; after the last
    // line start becomes size + 1 and the loop ends.
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        const auto line = body.substr(start, end - start);
        // Returns the rest of the first matching line alone: "command: ls -la" followed by a
        // description line gives "ls -la".
        if (line.substr(0, 9) == "command: ") return trimBlanks(line.substr(9));
        start = end + 1;
    }
    // With no such line the whole body is taken as the command.
    return trimBlanks(body);
}

std::uint8_t classify(std::string_view toolName, std::string_view body) {
    // Text that is not valid UTF-8 gets the highest rating before any matching is tried.
    if (!utf8::isValid(body)) return 2;
    const std::string lowered = asciiLower(body);
    // These checks come before the tool's name is considered, so a Read whose body mentions
    // "~/.ssh" rates 2, not 0.
    if (pipesToInterpreter(lowered)) return 2;
    for (const auto pattern : kDangerousPatterns)
        if (lowered.find(pattern) != std::string::npos) return 2;
    if (toolName != "Bash") {
        if (readOnlyTools().count(toolName)) return 0;
        if (elevatedTools().count(toolName)) return 1;
        return 0;
    }
    const std::string command = asciiLower(bashCommand(body));
    for (const auto prefix : kReadOnlyBashPrefixes) {
        // A prefix counts when it is the whole command or a space follows: "ls -la" rates 0, while
        // "lsof" falls through to 1.
        if (command == prefix) return 0;
        if (command.size() > prefix.size() && command.compare(0, prefix.size(), prefix) == 0 &&
            command[prefix.size()] == ' ')
            return 0;
    }
    return 1;
}

}  // namespace ApprovalRiskClassifier
}  // namespace kh
