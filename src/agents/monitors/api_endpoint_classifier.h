#pragma once
// Where an API-billed agent sends its requests: the vendor's own API, a relay on this machine or
// the local network, or another relay. Also reads the base URL from the Codex configuration.

#include "usage/api_endpoint_classification.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kh::APIEndpointClassifier {

using Classification = APIEndpointClassification;

Classification classify(const std::optional<std::string>& baseURL);
// The base URL of the configured provider in Codex's config.toml (a line reader, not TOML).
std::optional<std::string> codexBaseURL(const std::filesystem::path& configFile);
// The host as shown on the badge: with ":port" unless the port is the scheme's default.
std::string hostPort(const std::string& host, std::optional<int> port,
                     const std::optional<std::string>& scheme);
bool isLocalOrPrivate(std::string_view host);
bool isOfficialHost(std::string_view host);

// The classification of `configFile` (Codex's config.toml), cached process-wide by the file's
// modification time; safe from any thread.
Classification codexClassification(const std::filesystem::path& configFile);

}  // namespace kh::APIEndpointClassifier
