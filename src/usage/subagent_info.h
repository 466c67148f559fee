#pragma once
// The sub-agent still at work at the end of an agent transcript.

#include <optional>
#include <string>

namespace kh {

struct SubagentInfo {
    std::string agentId;
    std::string agentType;
    std::optional<std::string> lastToolName;

    bool operator==(const SubagentInfo&) const = default;
};

}  // namespace kh
