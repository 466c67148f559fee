/*
 * Turns a base URL into a badge label, with the trimmed URL beside it when the host is not a
 * vendor's own. Blank input and official hosts give the plain "API" label; otherwise the
 * private-address test only picks between two relay labels. For Codex, the URL is first looked up
 * line by line in the configuration file, then sent down the same path, and the last result is
 * kept under a lock.
 */
#include "agents/monitors/api_endpoint_classifier.h"

#include "base/text_utf8.h"
#include "l10n/app_l10n.h"

#include <QUrl>

#include <array>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

namespace kh::APIEndpointClassifier {

namespace {

namespace fs = std::filesystem;

// 4 << 20 is 4,194,304 bytes; a longer file is cut there, not refused.
constexpr std::size_t kConfigLimit = 4u << 20;

// Each vendor's API host and the domain whose sub-domains count as its own.
struct Vendor {
    std::string_view apiHost;
    std::string_view domain;
};
constexpr std::array<Vendor, 2> kVendors = {Vendor{"api.anthropic.com", "anthropic.com"},
                                            Vendor{"api.openai.com", "openai.com"}};

std::string trimBlanks(std::string_view s, std::string_view blanks) {
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

std::optional<std::string> readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kConfigLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // Reading a file shorter than the buffer sets the fail bit, which is normal here, so only a
    // real I/O error or invalid UTF-8 counts as failure.
    if (in.bad() || !utf8::isValid(text)) return std::nullopt;
    return text;
}

// The text between the first pair of double quotes after the first "=".
std::optional<std::string> lineValue(std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto open = line.find('"', eq + 1);
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = line.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(open + 1, close - open - 1));
}

bool secondPieceBetween(std::string_view host, int low, int high) {
    // The second dot-separated piece (empty pieces dropped) as a decimal in [low, high].
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= host.size()) {
        const auto dot = host.find('.', start);
        const auto part =
            host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!part.empty()) pieces.push_back(part);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // At most nine digits keeps the sum below within an int: 999,999,999 still fits.
    if (pieces.size() < 2 || pieces[1].empty() || pieces[1].size() > 9) return false;
    int value = 0;
    for (char c : pieces[1]) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high;
}

}  // namespace

bool isOfficialHost(std::string_view host) {
    for (const auto& vendor : kVendors) {
        if (host == vendor.apiHost) return true;
        // The dot before the domain must be there with something in front of it: "eu.openai.com"
        // passes, "myopenai.com" does not, and neither does the bare "openai.com".
        if (host.size() > vendor.domain.size() + 1 && host.ends_with(vendor.domain) &&
            host[host.size() - vendor.domain.size() - 1] == '.')
            return true;
    }
    return false;
}

bool isLocalOrPrivate(std::string_view host) {
    if (host == "localhost" || host == "127.0.0.1" || host == "::1") return true;
    if (host.ends_with(".local")) return true;
    if (host.starts_with("10.") || host.starts_with("192.168.") || host.starts_with("169.254.")) return true;
    // The colon limits these prefixes to IPv6 literals; without it a DNS name such as "fdshop.com"
    // would count as private.
    if (host.find(':') != std::string_view::npos &&
        (host.starts_with("fe80:") || host.starts_with("fc") || host.starts_with("fd")))
        return true;
    return host.starts_with("172.") && secondPieceBetween(host, 16, 31);
}

std::string hostPort(const std::string& host, std::optional<int> port,
                     const std::optional<std::string>& scheme) {
    if (!port) return host;
    const std::string s = scheme ? QString::fromStdString(*scheme).toLower().toStdString() : std::string();
    // The port is hidden only when it fits the scheme: https with 443 shows the host alone, http
    // with 443 keeps ":443", and without a scheme the port stays.
    if ((s == "https" && *port == 443) || (s == "http" && *port == 80)) return host;
    return host + ":" + std::to_string(*port);
}

Classification classify(const std::optional<std::string>& baseURL) {
    if (!baseURL) return {"API", std::nullopt};
    const std::string text = trimBlanks(*baseURL, " \t\r\n\v\f");
    if (text.empty()) return {"API", std::nullopt};
    QUrl url(QString::fromStdString(text), QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        url = QUrl(QStringLiteral("https://") + QString::fromStdString(text), QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty()) return {AppL10n::tr("API·中转 %@", text), text};
    const std::string host = url.host().toLower().toStdString();
    if (isOfficialHost(host)) return {"API", std::nullopt};
    // -1 stands for a URL that spells out no port.
    const int port = url.port(-1);
    const std::string scheme = url.scheme().toStdString();
    const std::string shown = hostPort(host, port < 0 ? std::nullopt : std::optional<int>(port),
                                       scheme.empty() ? std::nullopt : std::optional<std::string>(scheme));
    const std::string label = isLocalOrPrivate(host) ? AppL10n::tr("API·本地中转") : AppL10n::tr("API·中转");
    return {label + " " + shown, text};
}

std::optional<std::string> codexBaseURL(const fs::path& configFile) {
    const auto text = readText(configFile);
    if (!text) return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(trimBlanks(line, " \t"));

    std::optional<std::string> provider;
    for (const auto& line : lines) {
        if (line.starts_with("model_provider")) {
            provider = lineValue(line);
            // The first match ends the search even when it holds no quoted value; the lookup then
            // falls through to the first base_url anywhere.
            break;
        }
    }
    if (provider) {
        const std::string plain = "[model_providers." + *provider + "]";
        const std::string quoted = "[model_providers.\"" + *provider + "\"]";
        bool inSection = false;
        for (const auto& line : lines) {
            if (line.starts_with("[")) {
                // Each line starting with "[" opens or closes the section, so a base_url under
                // another table is passed over. For provider "relay", both [model_providers.relay]
                // and [model_providers."relay"] match.
                inSection = line == plain || line == quoted;
            } else if (inSection && line.starts_with("base_url")) {
                return lineValue(line);  // even without a value
            }
        }
    }
    // Reached when no provider is named or its section has no base_url line.
    for (const auto& line : lines)
        if (line.starts_with("base_url")) return lineValue(line);
    return std::nullopt;
}

Classification codexClassification(const fs::path& configFile) {
    static std::mutex lock;
    static std::optional<std::pair<std::pair<fs::path, fs::file_time_type>, Classification>> cache;
    std::error_code ec;
    // Taken before the file is read, so a write that lands in between shows up as a newer time on
    // the next call and forces a fresh read.
    auto mtime = fs::last_write_time(configFile, ec);
    // An unreadable time becomes a fixed key, so a missing file's answer is cached too, until the
    // file gets a real time.
    if (ec) mtime = fs::file_time_type::min();
    // Held through the read as well, so threads asking at once wait for one result instead of each
    // parsing the file.
    const std::lock_guard guard(lock);
    const auto key = std::make_pair(configFile, mtime);
    if (cache && cache->first == key) return cache->second;
    auto result = classify(codexBaseURL(configFile));
    cache.emplace(key, result);
    return result;
}

}  // namespace kh::APIEndpointClassifier
