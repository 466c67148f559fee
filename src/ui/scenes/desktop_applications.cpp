#include "ui/scenes/desktop_applications.h"

#include "base/atomic_file.h"
#include "base/text_utf8.h"

#include <QString>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace kh {

namespace fs = std::filesystem;

std::optional<std::string> desktopEntryName(std::string_view fileText, std::string_view locale) {
    std::map<std::string, std::string> keys;
    bool inEntry = false;
    std::stringstream in{std::string(fileText)};
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = utf8::trim(std::string_view(line).substr(0, eq));
        if (!keys.count(key)) keys[key] = utf8::trim(std::string_view(line).substr(eq + 1));
    }
    if (keys["Type"] != "Application" || keys["NoDisplay"] == "true" || keys["Hidden"] == "true")
        return std::nullopt;
    const std::string loc(locale);
    const std::string lang = loc.substr(0, loc.find('_'));
    for (const std::string& k : {"Name[" + loc + "]", "Name[" + lang + "]", std::string("Name")}) {
        auto it = keys.find(k);
        if (it != keys.end() && !it->second.empty()) return utf8::sanitize(it->second);
    }
    return std::nullopt;
}

std::vector<SceneModeAppReference> desktopApplications(const std::vector<fs::path>& dataDirs,
                                                       std::string_view locale) {
    std::vector<SceneModeAppReference> out;
    std::set<std::string> seen;
    for (const fs::path& dir : dataDirs) {
        const fs::path apps = dir / "applications";
        std::error_code ec;
        if (!fs::is_directory(apps, ec)) continue;
        std::vector<fs::path> files;
        for (auto it =
                 fs::recursive_directory_iterator(apps, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().extension() == ".desktop") files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            std::string id = fs::relative(file, apps, ec).string();
            id.resize(id.size() - std::string_view(".desktop").size());
            std::replace(id.begin(), id.end(), '/', '-');
            if (!seen.insert(id).second) continue;  // an earlier folder's entry hides this one
            const auto text = readWholeFile(file, 256u << 10);
            if (!text) continue;
            if (auto name = desktopEntryName(*text, locale)) out.push_back({id, *name});
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return QString::fromStdString(a.appName).compare(QString::fromStdString(b.appName),
                                                         Qt::CaseInsensitive) < 0;
    });
    return out;
}

}  // namespace kh
