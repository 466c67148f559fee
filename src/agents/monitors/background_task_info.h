#pragma once
// One background job folded into an agent process.

#include <optional>
#include <string>

namespace kh {

struct BackgroundTaskInfo {
    std::string jobId;
    std::optional<std::string> name;
    std::optional<std::string> status;

    bool operator==(const BackgroundTaskInfo&) const = default;
};

}  // namespace kh
