// Declared dependencies from the manifests in the working directory: package.json, Cargo.toml and
// requirements.txt, each read only when it is a regular file of at most 1 MiB.

#include "base/dir_walk.h"
#include "base/json_util.h"
#include "base/text_utf8.h"
#include "recognition_boost/project_hotword_provider.h"
#include "recognition_boost/text_units.h"

namespace kh {

namespace {

// Hyphen, underscore and dot are not separators, so a name such as "scikit-learn" stays in one
// piece.
constexpr std::string_view kDependencySeparators = "=<>~![](),; ";
constexpr std::size_t kManifestMaxBytes = 1u << 20;
constexpr std::size_t kManifestLines = 300;

// Asks for one byte more than allowed, which tells a file of exactly 1 MiB (accepted) from a
// larger one (rejected) without reading the rest.
std::optional<std::string> readManifest(const std::filesystem::path& file) {
    auto bytes = readRegularFileHead(file, kManifestMaxBytes + 1);
    if (!bytes || bytes->size() > kManifestMaxBytes) return std::nullopt;
    return bytes;
}

// Splits into non-empty lines, with the carriage return of a CRLF ending removed. Only stored
// lines count towards the 300, so blank ones use up nothing: "a\r\n\nb" gives "a" and "b".
std::vector<std::string> manifestLines(std::string_view contents) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= contents.size() && lines.size() < kManifestLines) {
        std::size_t end = contents.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = contents.size();
        std::string_view line = contents.substr(start, end - start);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
        // Contents without a final newline end here with their last line already stored; after a
        // final newline the last line is empty and was left out.
        if (last) break;
        start = end + 1;
    }
    return lines;
}

// Returns the first run of non-separator characters: "requests[socks]>=2.0" gives "requests". An
// empty line or one of separators alone gives no value.
std::optional<std::string> firstPiece(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && kDependencySeparators.find(line[i]) != std::string_view::npos)
            ++i;
        std::size_t j = i;
        while (j < line.size() && kDependencySeparators.find(line[j]) == std::string_view::npos)
            ++j;
        if (j > i) return std::string(line.substr(i, j - i));
        i = j;
    }
    return std::nullopt;
}

std::string stripComment(std::string_view line) {
    const auto hash = line.find('#');
    return std::string(hash == std::string_view::npos ? line : line.substr(0, hash));
}

}  // namespace

// Collects the keys of the three sections in the order listed here. Contents that don't parse give
// an empty list, and a section that isn't an object is passed over. A name found in two sections
// appears twice until clean() removes the repeat.
std::vector<std::string> ProjectHotwordProvider::packageJSONWords(std::string_view contents) {
    std::vector<std::string> out;
    const json::DecodeResult parsed = json::decodeObject(contents);
    if (!parsed.value) return out;
    const json::Json& root = *parsed.value;
    for (const char* key : {"dependencies", "devDependencies", "peerDependencies"}) {
        auto it = root.find(key);
        if (it == root.end() || !it->is_object()) continue;
        for (const auto& item : it->items())
            out.push_back(item.key());
    }
    return out;
}

// Walks the lines with one flag that says whether the current table is the dependencies table.
// Contents that aren't valid UTF-8 give nothing.
std::vector<std::string> ProjectHotwordProvider::cargoTomlWords(std::string_view contents) {
    std::vector<std::string> out;
    if (!utf8::isValid(contents)) return out;
    bool inDependencies = false;
    for (const auto& raw : manifestLines(contents)) {
        // Comment and surrounding white space go first, so "[dependencies]  # runtime" still
        // equals the header compared below.
        const std::string line = rb_text::trimWhiteSpaceProperty(stripComment(raw));
        if (!line.empty() && line[0] == '[') {
            // Every line starting with a bracket resets the flag, so "[dev-dependencies]" or
            // "[package]" ends the collecting.
            inDependencies = line == "[dependencies]";
            continue;
        }
        if (!inDependencies) continue;
        if (auto piece = firstPiece(line)) out.push_back(*piece);
    }
    return out;
}

// Takes one name per line: "numpy==1.26  # maths" gives "numpy", and a line that is only a comment
// gives nothing.
std::vector<std::string> ProjectHotwordProvider::simpleDependencyFileWords(std::string_view contents) {
    std::vector<std::string> out;
    if (!utf8::isValid(contents)) return out;
    for (const auto& raw : manifestLines(contents))
        if (auto piece = firstPiece(stripComment(raw))) out.push_back(*piece);
    return out;
}

// The order of the manifests decides what survives, since computeBlocking keeps the first 9
// cleaned words: Cargo.toml contributes only when package.json left slots free. A manifest that
// can't be read is passed over.
std::vector<std::string> ProjectHotwordProvider::dependencyWords(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    const auto append = [&out](std::vector<std::string> words) {
        out.insert(out.end(), words.begin(), words.end());
    };
    if (auto c = readManifest(dir / "package.json")) append(packageJSONWords(*c));
    if (auto c = readManifest(dir / "Cargo.toml")) append(cargoTomlWords(*c));
    if (auto c = readManifest(dir / "requirements.txt")) append(simpleDependencyFileWords(*c));
    return out;
}

}  // namespace kh
