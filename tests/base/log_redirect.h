#pragma once
// Sends the debug log into a private temporary folder for the life of one test, so tests never
// write into the user's real log, and restores the normal folder choice afterwards.

#include "base/debug_log.h"
#include "support/temp_home.h"

namespace kh::test {

class LogRedirect {
public:
    LogRedirect() { DebugLog::overridePathForTesting(file()); }
    ~LogRedirect() { DebugLog::overridePathForTesting({}); }
    // The log's file, holding every line logged before the call.
    std::filesystem::path file() const {
        DebugLog::flush();
        return dir_.path() / "kestrelia.log";
    }

private:
    TempDir dir_;
};

}  // namespace kh::test
