#pragma once
// Where an API-billed agent sends its requests, as shown on its badge.

#include <optional>
#include <string>

namespace kh {

struct APIEndpointClassification {
    std::string badgeText;
    std::optional<std::string> fullURL;  // the configured base URL, trimmed; absent for the vendor's own API
    bool operator==(const APIEndpointClassification&) const = default;
};

}  // namespace kh
