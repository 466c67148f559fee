#pragma once
// The diagnostic event of a recognition failure: the failure's six tags and the facts of the moment
// (recognition context, model states, device link, routing, system) as context. The reporter's
// allow-list decides what of it leaves the machine; the error goes by kind, type and code only.

#include "analytics/diagnostics.h"
#include "voice/manager/error_reporting.h"

#include <string>

namespace kh {

struct ASRFailureFacts {
    int hotwordCount = 0;
    int dialogContextCount = 0;
    std::string localModelState = "notDownloaded";
    std::string streamingModelState = "notDownloaded";
    bool bleConnected = false;
    int deviceProtocolVersion = 0;
    std::string deviceType = "unknown";
    std::string deviceUUID;
    std::string routingMode = "free";
    bool axTrusted = false;
    std::string osVersion;
    std::string arch;
    std::string hardwareModel;
    std::string appVersion;
    std::string build;
};

DiagnosticEvent asrFailureEvent(const ASRErrorReport& report, const ASRFailureFacts& facts);

}  // namespace kh
