// The string tables against the code: every key the sources look up (C++ and QML) must have an
// English and a Traditional Chinese entry. The keys are collected from the sources themselves, so a
// new text without its translations fails here.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ui/main/content_tabs.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

// Calls whose first argument is a key. `where` limits a short local name to the files that define
// it as a lookup (a path part); empty means anywhere.
struct Lookup {
    std::string_view callee;
    std::string_view where;
};

const Lookup kLookups[] = {
    {"AppL10n::tr", ""},
    {"AppL10n::qtr", ""},
    {"qsTr", ""},  // QML
    {"uiText", "ui/overlay/"},
    {"tr", "ui/menu/menu_bar_model.cpp"},  // the Translate handed to buildMenuBar
    {"translate", "agents/monitors/claude_code_provider.cpp"},
    {"translate", "usage/agent_usage.cpp"},  // the Translate given to identityBadge
    {"translate", "routing/routing_types.cpp"},
    {"fail", "asr/models/asr_model_manager.cpp"},
    {"lookUp", "ui/status/"},
    {"refuse", "voice/manager/voice_input_manager.cpp"},  // a toggle that cannot start says why
};

// Functions that return keys for a caller to look up; every literal they return is a key.
const Lookup kKeySources[] = {
    {"toastMessageKey", "routing/routing_types.cpp"},
};

// Lookups whose key arrives in a variable: the helpers above themselves, and callers whose keys
// come from tables this test reads through the code (kMainTabs) or from error types whose messages
// are themselves looked-up constants. A lookup of a variable that is listed nowhere fails the test:
// register the new helper above instead.
const Lookup kForwarders[] = {
    {"key", "ui/overlay/overlay_phase_view.cpp"},
    {"message", "voice/manager/voice_input_manager.cpp"},
    {"key", "ui/menu/menu_bar_presenter.cpp"},
    {"t.title", "ui/main/main_window_model.cpp"},
    {"key", "agents/monitors/codex_provider.cpp"},
    {"key", "asr/models/asr_model_manager.cpp"},
    {"key", "routing/fallback_toast_center.cpp"},
    {"key", "routing/routing_types.cpp"},
    {"e.message()", "voice/manager/error_reporting.cpp"},
    {"key", "app/kestrelia_host_app.cpp"},
    {"key", "agents/monitors/claude_code_provider.cpp"},
    {"nameKey", "agents/monitors/claude_code_provider.cpp"},
    {"key", "usage/agent_usage.cpp"},
    {"key", "usage/usage_alert.cpp"},
    {"key", "l10n/app_l10n.cpp"},
    {"it->second", "l10n/retranslate.cpp"},  // a key found in the tables themselves
    {"key.toStdString()", "l10n/app_l10n.h"},
    {"tr(key)", "l10n/app_l10n.h"},
    {"key", "ui/status/status_tab_model.cpp"},
    {"key", "ui/status/chat_section_model.cpp"},
    {"s.phase.displayNameSource()", "ui/status/status_tab_model.cpp"},
    {"entry.label", "ui/status/status_format.cpp"},
    {"displayNameSource(r.phase)", "ui/history/history_list_model.cpp"},
    {"displayNameSource(state_)", "ui/device/legacy_device_model.cpp"},
    // The input capability report's keys (voice/capture/input_capability_report.cpp).
    {"report.hotkeyKey", "ui/settings_pages/input_ways.cpp"},
    {"report.typingKey", "ui/settings_pages/input_ways.cpp"},
    {"key", "ui/settings_pages/input_ways.cpp"},
    // An update failure's text: its key when it has no details (updates/app_update_manager.cpp).
    {"state.text", "ui/settings_pages/settings_page_rules.cpp"},
};

struct Source {
    std::string path;  // relative to src/
    std::string text;  // comments blanked, literals kept
};

bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The end of the literal that starts with the quote at `at` (one past its closing quote).
std::size_t literalEnd(std::string_view s, std::size_t at) {
    const char quote = s[at];
    std::size_t i = at + 1;
    while (i < s.size() && s[i] != quote && s[i] != '\n') {
        if (s[i] == '\\') ++i;
        ++i;
    }
    return std::min(i + 1, s.size());
}

// Comments replaced by blanks (line structure kept); string and character literals untouched.
std::string withoutComments(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s.substr(i, 2) == "//") {
            while (i < s.size() && s[i] != '\n')
                ++i;
        } else if (s.substr(i, 2) == "/*") {
            const std::size_t end = s.find("*/", i + 2);
            const std::size_t stop = end == std::string_view::npos ? s.size() : end + 2;
            for (; i < stop; ++i)
                out += s[i] == '\n' ? '\n' : ' ';
        } else if (s[i] == '"' || (s[i] == '\'' && (i == 0 || !isIdentChar(s[i - 1])))) {
            const std::size_t end = literalEnd(s, i);
            out.append(s.substr(i, end - i));
            i = end;
        } else {
            out += s[i++];
        }
    }
    return out;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The value of a literal's body (between its quotes) with its escapes applied.
std::string unescaped(std::string_view body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 == body.size()) {
            out += body[i];
            continue;
        }
        const char e = body[++i];
        auto hex = [&](std::size_t digits) {
            const std::uint32_t v = std::stoul(std::string(body.substr(i + 1, digits)), nullptr, 16);
            i += digits;
            return v;
        };
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '0':
                out += '\0';
                break;
            case 'u':
                appendUtf8(out, hex(4));
                break;
            case 'U':
                appendUtf8(out, hex(8));
                break;
            case 'x': {
                std::size_t digits = 0;
                while (i + 1 + digits < body.size() &&
                       std::isxdigit(static_cast<unsigned char>(body[i + 1 + digits])))
                    ++digits;
                out += static_cast<char>(hex(digits));
                break;
            }
            default:
                out += e;
        }
    }
    return out;
}

// The string values in an expression; adjacent literals ("a" "b") are one value.
std::vector<std::string> literalsIn(std::string_view expr) {
    std::vector<std::string> values;
    bool joinNext = false;
    std::size_t i = 0;
    while (i < expr.size()) {
        if (expr[i] == '\'') {
            i = literalEnd(expr, i);
            joinNext = false;
        } else if (expr[i] == '"') {
            const std::size_t end = literalEnd(expr, i);
            std::string value = unescaped(expr.substr(i + 1, end - i - 2));
            if (joinNext && !values.empty())
                values.back() += value;
            else
                values.push_back(std::move(value));
            joinNext = true;
            i = end;
        } else {
            if (!std::isspace(static_cast<unsigned char>(expr[i]))) joinNext = false;
            ++i;
        }
    }
    return values;
}

// The first argument of the call whose opening parenthesis is at `open`.
std::string_view firstArgument(std::string_view s, std::size_t open) {
    int depth = 0;
    std::size_t i = open + 1;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"' || c == '\'') {
            i = literalEnd(s, i);
            continue;
        }
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) break;
            --depth;
        }
        if (c == ',' && depth == 0) break;
        ++i;
    }
    std::string_view arg = s.substr(open + 1, i - open - 1);
    while (!arg.empty() && std::isspace(static_cast<unsigned char>(arg.front())))
        arg.remove_prefix(1);
    while (!arg.empty() && std::isspace(static_cast<unsigned char>(arg.back())))
        arg.remove_suffix(1);
    return arg;
}

// Positions of `name(` as a call of that very name: not part of a longer name, not a member of
// another object; with `qualified`, Class::name too.
std::vector<std::size_t> callsOf(std::string_view s, std::string_view name, bool qualified = false) {
    std::vector<std::size_t> opens;
    for (std::size_t at = s.find(name); at != std::string_view::npos; at = s.find(name, at + 1)) {
        if (at > 0) {
            const char before = s[at - 1];
            if (isIdentChar(before) || before == '.' || before == '>') continue;
            if (before == ':' && !qualified && name.find("::") == std::string_view::npos) continue;
        }
        std::size_t open = at + name.size();
        while (open < s.size() && s[open] == ' ')
            ++open;
        if (open < s.size() && s[open] == '(') opens.push_back(open);
    }
    return opens;
}

bool applies(const Lookup& l, const std::string& path) {
    return l.where.empty() || path.find(l.where) != std::string::npos;
}

struct Catalogue {
    std::map<std::string, std::set<std::string>> keys;  // key -> files
    std::vector<std::string> unresolved;                // "file: callee(argument)"
};

// `name = "literal"` anywhere in the sources (the named key constants).
std::vector<std::string> constantValues(const std::vector<Source>& sources, const std::string& name) {
    std::vector<std::string> values;
    const std::regex definition("\\b" + name + "\\s*=\\s*(\"(?:[^\"\\\\\\n]|\\\\.)*\")");
    for (const Source& source : sources) {
        if (source.text.find(name) == std::string::npos) continue;
        for (std::sregex_iterator it(source.text.begin(), source.text.end(), definition), end; it != end;
             ++it)
            for (auto& v : literalsIn((*it)[1].str()))
                values.push_back(std::move(v));
    }
    return values;
}

// The literals of the last `name = ...;` before `at` inside the same function.
std::vector<std::string> localAssignment(std::string_view s, std::size_t at, const std::string& name) {
    std::size_t begin = s.rfind("\n}", at);
    begin = begin == std::string_view::npos ? 0 : begin;
    const std::string body(s.substr(begin, at - begin));
    const std::regex assignment("\\b" + name + "\\s*=([^=;][^;]*);");
    std::vector<std::string> values;
    std::size_t after = 0;
    for (std::sregex_iterator it(body.begin(), body.end(), assignment), end; it != end; ++it) {
        values = literalsIn((*it)[1].str());
        after = static_cast<std::size_t>(it->position() + it->length());
    }
    // A parameter of that name declared after it (a lambda's) is another variable.
    const std::regex parameter("[\\w>&*]\\s+" + name + "\\s*[,)]");
    const std::string rest = body.substr(after);
    if (std::regex_search(rest, parameter)) values.clear();
    return values;
}

bool isDeclaration(std::string_view arg) {
    static const std::regex parameter(R"(^(const\s+)?[\w:]+(<[^>]*>)?\s*[*&]*\s*\b\w+$)");
    return arg.find(' ') != std::string_view::npos && std::regex_match(arg.begin(), arg.end(), parameter);
}

std::vector<Source> readSources(const fs::path& root) {
    std::vector<Source> sources;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".qml")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        sources.push_back({fs::relative(entry.path(), root).generic_string(), withoutComments(text.str())});
    }
    return sources;
}

Catalogue collect(const std::vector<Source>& sources) {
    Catalogue c;
    for (const Source& source : sources) {
        const std::string_view s = source.text;
        for (const Lookup& lookup : kLookups) {
            if (!applies(lookup, source.path)) continue;
            for (std::size_t open : callsOf(s, lookup.callee)) {
                const std::string_view arg = firstArgument(s, open);
                std::vector<std::string> found = literalsIn(arg);
                static const std::regex name(R"(^(?:[\w]+::)*(\w+)$)");
                static const std::regex kConstantName("k[A-Z]\\w*");
                std::cmatch m;
                if (found.empty() && std::regex_match(arg.begin(), arg.end(), m, name)) {
                    found = localAssignment(s, open, m[1].str());
                    if (found.empty() && (arg.find("::") != std::string_view::npos ||
                                          std::regex_match(m[1].str(), kConstantName)))
                        found = constantValues(sources, m[1].str());
                }
                for (const std::string& key : found)
                    c.keys[key].insert(source.path);
                if (!found.empty() || isDeclaration(arg)) continue;
                const bool forwarded =
                    std::any_of(std::begin(kForwarders), std::end(kForwarders),
                                [&](const Lookup& f) { return f.callee == arg && applies(f, source.path); });
                if (!forwarded)
                    c.unresolved.push_back(source.path + ": " + std::string(lookup.callee) + "(" +
                                           std::string(arg) + ")");
            }
        }
        for (const Lookup& keySource : kKeySources) {
            if (!applies(keySource, source.path)) continue;
            for (std::size_t open : callsOf(s, keySource.callee, true)) {
                const std::size_t brace = s.find_first_of("{;", open);
                if (brace == std::string_view::npos || s[brace] != '{') continue;  // a call, not the body
                int depth = 0;
                std::size_t end = brace;
                for (; end < s.size(); ++end) {
                    if (s[end] == '"' || s[end] == '\'')
                        end = literalEnd(s, end) - 1;
                    else if (s[end] == '{')
                        ++depth;
                    else if (s[end] == '}' && --depth == 0)
                        break;
                }
                const std::string body(s.substr(brace, end - brace));
                static const std::regex returned(R"re(return\s+("(?:[^"\\\n]|\\.)*"))re");
                for (std::sregex_iterator it(body.begin(), body.end(), returned), stop; it != stop; ++it)
                    for (auto& key : literalsIn((*it)[1].str()))
                        c.keys[key].insert(source.path);
            }
        }
    }
    // Keys held in tables and looked up through a variable.
    for (const MainTab& tab : kMainTabs)
        c.keys[std::string(tab.title)].insert("ui/main/content_tabs.h");
    c.keys.erase("");
    return c;
}

const Catalogue& catalogue() {
    static const Catalogue c = collect(readSources(fs::path(KH_SOURCE_DIR) / "src"));
    return c;
}

nlohmann::json shippedTable(const std::string& language) {
    std::ifstream in(fs::path(KH_SOURCE_DIR) / "resources" / "l10n" / (language + ".json"), std::ios::binary);
    return nlohmann::json::parse(in, nullptr, false);
}

TEST(L10nCatalogueTest, ScannerFindsKeysOfEveryLookupForm) {
    const auto& keys = catalogue().keys;
    for (const char* key : {"退出",                        // tr(...) in the menu model
                            "复制到剪贴板",                // overlay uiText(...)
                            "下载模型",                    // AppL10n::qtr(QStringLiteral(...))
                            "豆包流式", "本地流式",        // both sides of a ?: argument
                            "本周用量已达 %@%",            // a local variable assigned before the lookup
                            "5小时用量",                   // a named constant
                            "ASR 服务错误 (code: %@)",     // a constant in a namespace
                            "PTY 写入失败，已走自由输入",  // a key-returning function
                            "\n========== 本地 ASR 三方对比 ==========",  // escapes decoded
                            "状态"})                                      // the tab table
        EXPECT_EQ(keys.count(key), 1u) << key;
    EXPECT_EQ(keys.count("recognitionBoostEnabled"), 0u);  // a settings key is not a text
}

TEST(L10nCatalogueTest, EveryLookupOfAVariableIsAKnownForwarder) {
    for (const std::string& site : catalogue().unresolved)
        ADD_FAILURE() << "lookup of an unknown variable; register its helper in this test: " << site;
}

TEST(L10nCatalogueTest, EveryKeyHasEnglishAndTraditionalChineseEntries) {
    for (const std::string language : {"en", "zh-Hant"}) {
        const nlohmann::json table = shippedTable(language);
        ASSERT_TRUE(table.is_object()) << language;
        std::vector<std::string> missing;
        for (const auto& [key, files] : catalogue().keys) {
            const auto it = table.find(key);
            if (it == table.end() || !it->is_string() || it->get<std::string>().empty())
                missing.push_back("\"" + key + "\" (" + *files.begin() + ")");
        }
        std::string list;
        for (const auto& m : missing)
            list += "\n  " + m;
        EXPECT_TRUE(missing.empty()) << language << ".json lacks " << missing.size() << " keys:" << list;
    }
}

// Placeholders are filled by position: a translation must keep every "%@" of its key.
TEST(L10nCatalogueTest, TranslationsKeepThePlaceholders) {
    auto count = [](const std::string& s, std::string_view what) {
        std::size_t n = 0;
        for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size()))
            ++n;
        return n;
    };
    for (const std::string language : {"en", "zh-Hant"}) {
        const nlohmann::json table = shippedTable(language);
        ASSERT_TRUE(table.is_object()) << language;
        for (const auto& [key, value] : table.items()) {
            if (!value.is_string()) continue;
            EXPECT_EQ(count(value.get<std::string>(), "%@"), count(key, "%@")) << language << ": " << key;
            EXPECT_EQ(count(value.get<std::string>(), "%1"), count(key, "%1")) << language << ": " << key;
        }
    }
}

}  // namespace
}  // namespace kh
