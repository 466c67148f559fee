/*
 * Decides from `.portal` files whether a backend made for the running desktop implements a given
 * interface. The one-argument overload gathers the file texts and the desktop's name from the
 * environment, then hands them to the three-argument one, which touches neither disk nor
 * environment. That one takes values out of each text with `portalValue` and cuts them into lists
 * with `split`.
 */
#include "platform/linux/portal_backends.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kh {

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::istringstream parts(text);
    for (std::string part; std::getline(parts, part, separator);) {
        while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back())))
            part.pop_back();
        const auto first = part.find_first_not_of(" \t");
        // Blank parts are dropped, so "a; ;b;" gives just "a" and "b", and an empty text gives an
        // empty list.
        if (first != std::string::npos) out.push_back(part.substr(first));
    }
    return out;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The value of `key` in the [portal] group ("" when absent).
std::string portalValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    bool inGroup = false;
    for (std::string line; std::getline(lines, line);) {
        // getline leaves the '\r' of a CRLF file, which would keep the header from equalling
        // "[portal]".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) {
            inGroup = line == "[portal]";
            continue;
        }
        if (!inGroup || !line.starts_with(key)) continue;
        const std::string rest = line.substr(key.size());
        const auto eq = rest.find('=');
        // Only blanks may stand between key and '=': "UseIn = x" matches, while "UseInOther=x"
        // does not, though it starts with the key.
        if (eq == std::string::npos || rest.find_first_not_of(" \t") != eq) continue;
        return rest.substr(eq + 1);
    }
    return {};
}

}  // namespace

bool desktopBackendImplements(const std::string& implInterface, const std::string& currentDesktop,
                              const std::vector<std::string>& portalFiles) {
    std::vector<std::string> desktops;
    for (const std::string& d : split(currentDesktop, ':'))
        desktops.push_back(lower(d));
    for (const std::string& file : portalFiles) {
        const auto interfaces = split(portalValue(file, "Interfaces"), ';');
        // Interface names must match exactly, case included; only desktop names are lowered.
        if (std::find(interfaces.begin(), interfaces.end(), implInterface) == interfaces.end()) continue;
        for (const std::string& useIn : split(portalValue(file, "UseIn"), ';'))
            if (std::find(desktops.begin(), desktops.end(), lower(useIn)) != desktops.end()) return true;
    }
    return false;
}

bool desktopBackendImplements(const std::string& implInterface) {
    namespace fs = std::filesystem;
    const char* dir = std::getenv("XDG_DESKTOP_PORTAL_DIR");
    const fs::path folder = dir && *dir ? fs::path(dir) : fs::path("/usr/share/xdg-desktop-portal/portals");
    std::vector<std::string> files;
    std::error_code ec;
    // A folder that cannot be opened sets `ec` and leaves the list empty, so the answer is false
    // rather than an exception.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".portal") {
            std::ifstream in(it->path());
            std::stringstream text;
            text << in.rdbuf();
            files.push_back(text.str());
        }
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // With no desktop set, the empty string splits into no names and nothing can match.
    return desktopBackendImplements(implInterface, desktop ? desktop : "", files);
}

}  // namespace kh
