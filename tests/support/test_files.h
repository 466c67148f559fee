#pragma once
// Whole-file reads and writes for test fixtures: a missing or unreadable file reads as empty,
// and a write makes the folders it needs.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kh::test {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace kh::test
