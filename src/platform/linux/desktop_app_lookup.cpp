#include "platform/linux/desktop_app_lookup.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>

#include "base/app_paths.h"
#include "base/dir_listing.h"
#include "base/process_runner.h"
#include "base/text_utf8.h"

namespace kh {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxEntryBytes = 256 * 1024;
constexpr int kMaxFolderDepth = 4;
constexpr std::size_t kMaxEntriesPerFolder = 4096;  // entries looked at under one applications folder
constexpr std::size_t kMaxListingsPerFolder = 64;   // folders listed under one applications folder
constexpr std::string_view kSuffix = ".desktop";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The escapes of a string value (\s \n \t \r \\); any other backslash pair is kept as it is, for
// the Exec key's own quoting to read.
std::string unescapeValue(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        switch (v[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += '\\';
                out += v[i];
        }
    }
    return out;
}

bool programExists(const std::string& program) {
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos && program.front() != '/') return false;
    return findExecutable(program).has_value();
}

// A local path as a file:// URI, every byte outside the unreserved set and '/' percent-encoded.
std::string fileUri(const std::string& file) {
    std::string path = file;
    if (!path.empty() && path.front() != '/') {
        std::error_code ec;
        path = fs::absolute(path, ec).string();
    }
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> readEntry(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kMaxEntryBytes, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    return text;
}

// Every *.desktop file under one applications folder with its id; subfolders join the id with
// '-'. Links to files and folders are followed, but a link to a folder that has been listed already
// (by device and inode) is not, so links back to a folder or into each other cost nothing. A name
// that is not UTF-8 gives no id: nothing could store or ask for it. At most kMaxFolderDepth levels,
// kMaxListingsPerFolder folders and kMaxEntriesPerFolder entries in all are looked at, so a lookup
// stays short on any tree (even a link to the root of the file system).
struct FolderWalk {
    std::set<std::pair<std::uint64_t, std::uint64_t>> listed;
    std::size_t listingsLeft = kMaxListingsPerFolder;
    std::size_t entriesLeft = kMaxEntriesPerFolder;
    std::vector<std::pair<std::string, fs::path>>& out;
};

void collect(const DirListing& folder, const std::string& path, const std::string& prefix, int depth,
             FolderWalk& walk) {
    if (walk.listingsLeft == 0) return;
    --walk.listingsLeft;
    const auto self = folder.status();
    const auto entries = folder.entries();
    if (!self || !entries) return;
    walk.listed.insert({self->device, self->inode});
    std::vector<std::pair<std::string, bool>> subfolders;  // name, reached through a link
    for (const DirEntry& entry : *entries) {
        if (walk.entriesLeft == 0) return;
        --walk.entriesLeft;
        if (!utf8::isValid(entry.name)) continue;
        const std::string entryPath = path + "/" + entry.name;
        FileKind kind = entry.kind;
        if (kind == FileKind::unknown) {  // a file system that does not say: ask the entry itself
            const auto own = statPath(entryPath, false);
            kind = own ? own->kind : FileKind::other;
        }
        const bool link = kind == FileKind::symlink;
        if (link) {
            const auto target = statPath(entryPath);
            kind = target ? target->kind : FileKind::other;
        }
        if (kind == FileKind::directory) {
            if (depth < kMaxFolderDepth) subfolders.emplace_back(entry.name, link);
        } else if (kind == FileKind::regular && entry.name.size() > kSuffix.size() &&
                   entry.name.ends_with(kSuffix)) {
            walk.out.emplace_back(prefix + entry.name.substr(0, entry.name.size() - kSuffix.size()),
                                  entryPath);
        }
    }
    for (const auto& [name, throughLink] : subfolders) {
        const std::string sub = path + "/" + name;
        const DirListing child = DirListing::open(sub);
        const auto status = child.status();
        if (!status || (throughLink && walk.listed.count({status->device, status->inode}))) continue;
        collect(child, sub, prefix + name + "-", depth + 1, walk);
    }
}

// The ids of the folders in precedence order; the first file of an id wins, even when it hides.
template <typename Visit>
void forEachEntry(Visit visit) {
    std::set<std::string> seen;
    for (const auto& folder : desktopApplicationFolders()) {
        std::vector<std::pair<std::string, fs::path>> files;
        FolderWalk walk{{}, kMaxListingsPerFolder, kMaxEntriesPerFolder, files};
        collect(DirListing::open(folder.string()), folder.string(), "", 0, walk);
        for (auto& [id, path] : files) {
            if (!seen.insert(id).second) continue;
            if (!visit(id, path)) return;
        }
    }
}

std::optional<DesktopAppEntry> load(const std::string& id, const fs::path& path) {
    const auto text = readEntry(path);
    if (!text) return std::nullopt;
    auto entry = parseDesktopAppEntry(*text);
    if (!entry) return std::nullopt;
    entry->id = id;
    entry->file = path;
    return entry;
}

bool usable(const DesktopAppEntry& e) {
    return !e.hidden && (e.tryExec.empty() || programExists(e.tryExec));
}

}  // namespace

std::optional<DesktopAppEntry> parseDesktopAppEntry(std::string_view text) {
    DesktopAppEntry e;
    bool inMain = false, sawMain = false;
    std::string type;
    std::size_t at = 0;
    while (at < text.size()) {
        auto eol = text.find('\n', at);
        if (eol == std::string_view::npos) eol = text.size();
        const std::string_view line = trim(text.substr(at, eol - at));
        at = eol + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (sawMain && inMain) break;  // only the first group is read
            inMain = line == "[Desktop Entry]";
            sawMain = sawMain || inMain;
            continue;
        }
        if (!inMain) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        const std::string value = unescapeValue(trim(line.substr(eq + 1)));
        if (key == "Type")
            type = value;
        else if (key == "Name")
            e.name = utf8::sanitize(value);  // shown and sent to the device: never ill-formed
        else if (key == "Exec")
            e.exec = value;
        else if (key == "TryExec")
            e.tryExec = value;
        else if (key == "Icon")
            e.icon = value;
        else if (key == "StartupWMClass")
            e.startupWMClass = value;
        else if (key == "Path")
            e.workingDirectory = value;
        else if (key == "Terminal")
            e.terminal = value == "true";
        else if (key == "NoDisplay")
            e.noDisplay = value == "true";
        else if (key == "Hidden")
            e.hidden = value == "true";
    }
    // A deleted entry needs no type: it still hides the others of its id.
    if (!sawMain || (type != "Application" && !e.hidden)) return std::nullopt;
    return e;
}

std::vector<fs::path> desktopApplicationFolders() {
    std::vector<fs::path> out;
    for (const fs::path& folder : AppPaths::dataFolders())
        out.push_back(folder / "applications");
    return out;
}

std::vector<DesktopAppEntry> installedDesktopApps() {
    std::vector<DesktopAppEntry> out;
    forEachEntry([&](const std::string& id, const fs::path& path) {
        if (auto e = load(id, path); e && usable(*e)) out.push_back(std::move(*e));
        return true;
    });
    return out;
}

std::optional<DesktopAppEntry> findDesktopApp(std::string_view id) {
    std::string wanted(id);
    if (wanted.ends_with(".desktop")) wanted.resize(wanted.size() - 8);
    if (wanted.empty()) return std::nullopt;
    std::optional<DesktopAppEntry> found;
    forEachEntry([&](const std::string& entryId, const fs::path& path) {
        if (entryId != wanted) return true;
        if (auto e = load(entryId, path); e && usable(*e)) found = std::move(e);
        return false;  // the first file of the id decides, whatever it holds
    });
    return found;
}

std::optional<std::vector<std::vector<std::string>>> desktopExecCommands(
    const DesktopAppEntry& entry, const std::vector<std::string>& files) {
    // Words of the Exec key: each a list of pieces, literal text or a field code.
    struct Piece {
        std::string text;
        char code = 0;  // field code letter, 0 for literal text
    };
    std::vector<std::vector<Piece>> words;
    std::vector<Piece> word;
    bool inWord = false;
    const auto addText = [&](char c) {
        if (word.empty() || word.back().code) word.push_back({});
        word.back().text += c;
        inWord = true;
    };
    const std::string_view reserved = "\"'\\><~|&;$*?#()`\t\n\r";
    const std::string& s = entry.exec;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ' ') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else if (c == '"') {
            inWord = true;
            for (++i;; ++i) {
                if (i >= s.size()) return std::nullopt;  // no closing quote
                const char q = s[i];
                if (q == '"') break;
                if (q == '\\') {
                    if (i + 1 >= s.size()) return std::nullopt;
                    const char n = s[++i];
                    if (n != '"' && n != '`' && n != '$' && n != '\\') return std::nullopt;
                    addText(n);
                } else if (q == '`' || q == '$') {
                    return std::nullopt;  // must be escaped inside quotes
                } else if (q == '%') {
                    // Field codes have no meaning inside quotes; only the literal percent does.
                    if (i + 1 >= s.size() || s[i + 1] != '%') return std::nullopt;
                    ++i;
                    addText('%');
                } else {
                    addText(q);
                }
            }
        } else if (c == '%') {
            if (i + 1 >= s.size()) return std::nullopt;
            const char code = s[++i];
            if (code == '%') {
                addText('%');
            } else if (std::string_view("fFuUick").find(code) != std::string_view::npos) {
                word.push_back({{}, code});
                inWord = true;
            } else if (std::string_view("dDnNvm").find(code) == std::string_view::npos) {
                return std::nullopt;  // unknown field code: the line is invalid
            }                         // deprecated codes are dropped
        } else if (reserved.find(c) != std::string_view::npos) {
            return std::nullopt;  // reserved characters must be quoted
        } else {
            addText(c);
        }
    }
    if (inWord) words.push_back(std::move(word));

    // %F, %U and %i stand for whole arguments; %f and %u make one command per file.
    bool perFile = false;
    for (const auto& w : words)
        for (const auto& p : w) {
            if ((p.code == 'F' || p.code == 'U' || p.code == 'i') && w.size() != 1) return std::nullopt;
            perFile = perFile || p.code == 'f' || p.code == 'u';
        }
    const std::size_t runs = perFile && files.size() > 1 ? files.size() : 1;
    std::vector<std::vector<std::string>> commands;
    for (std::size_t run = 0; run < runs; ++run) {
        const std::string* file = files.empty() ? nullptr : &files[perFile ? run : 0];
        std::vector<std::string> argv;
        for (const auto& w : words) {
            if (w.size() == 1 && w[0].code) {
                switch (w[0].code) {
                    case 'F':
                        for (const auto& f : files)
                            argv.push_back(f);
                        continue;
                    case 'U':
                        for (const auto& f : files)
                            argv.push_back(fileUri(f));
                        continue;
                    case 'i':
                        if (!entry.icon.empty()) {
                            argv.push_back("--icon");
                            argv.push_back(entry.icon);
                        }
                        continue;
                    case 'f':
                    case 'u':
                        if (!file) continue;  // no file: the argument goes away
                        break;
                    default:
                        break;
                }
            }
            std::string arg;
            for (const auto& p : w) {
                switch (p.code) {
                    case 0:
                        arg += p.text;
                        break;
                    case 'f':
                        arg += file ? *file : "";
                        break;
                    case 'u':
                        arg += file ? fileUri(*file) : "";
                        break;
                    case 'c':
                        arg += entry.name;
                        break;
                    case 'k':
                        arg += entry.file.string();
                        break;
                    default:
                        break;
                }
            }
            argv.push_back(std::move(arg));
        }
        if (argv.empty() || argv[0].empty()) return std::nullopt;
        commands.push_back(std::move(argv));
    }
    return commands;
}

bool launchDesktopApp(const DesktopAppEntry& entry, const std::vector<std::string>& files) {
    const auto commands = desktopExecCommands(entry, files);
    if (!commands) return false;
    std::optional<std::string> terminal;
    if (entry.terminal) {
        terminal = findExecutable("x-terminal-emulator");
        if (!terminal) return false;
    }
    // Every program by its absolute path, so that none can be read as an option of a launcher.
    std::vector<std::string> programs;
    for (const auto& command : *commands) {
        if (!programExists(command[0])) return false;
        programs.push_back(*findExecutable(command[0]));
    }
    std::optional<std::string> folder;
    std::error_code ec;
    if (!entry.workingDirectory.empty() && fs::is_directory(entry.workingDirectory, ec))
        folder = entry.workingDirectory;
    bool all = true;
    for (std::size_t i = 0; i < commands->size(); ++i) {
        const auto& command = (*commands)[i];
        std::vector<std::string> argv;
        if (terminal) argv = {*terminal, "-e"};
        argv.push_back(programs[i]);
        argv.insert(argv.end(), command.begin() + 1, command.end());
        all = startDetached(argv, folder) && all;
    }
    return all;
}

}  // namespace kh
