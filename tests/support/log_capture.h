#pragma once
// Points the debug log at a temporary file for one test and reads back the lines written.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_log.h"
#include "support/temp_home.h"

namespace kh::test {

class LogCapture {
public:
    LogCapture() : file_(dir_.path() / "debug.log") { DebugLog::overridePathForTesting(file_); }
    // Messages without the "[time] " prefix.
    std::vector<std::string> lines() const {
        DebugLog::flush();
        std::vector<std::string> out;
        std::ifstream in(file_);
        std::string line;
        while (std::getline(in, line)) {
            const auto close = line.find("] ");
            out.push_back(close == std::string::npos ? line : line.substr(close + 2));
        }
        return out;
    }
    bool contains(const std::string& message) const {
        for (const auto& l : lines())
            if (l == message) return true;
        return false;
    }

private:
    TempDir dir_;
    std::filesystem::path file_;
};

}  // namespace kh::test
