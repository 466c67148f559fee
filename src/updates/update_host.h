#pragma once
// Where updates come from, shared by the firmware and the application update roads.
//
// The update host is an HTTPS origin ("https://host" or "https://host:port", no path). Its value
// comes from the build setting KH_UPDATE_HOST (empty by default) and may be overridden with the
// setting "updateHost". When the effective value is empty or not an HTTPS origin there is no host:
// no request is made and both roads stay `unavailable`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kh {

class SettingsStore;

namespace UpdateHost {

// The settings key that overrides the built-in host; absent or empty text keeps the built-in one.
inline constexpr const char* kSettingKey = "updateHost";

// The build setting's value, as given (may be empty).
std::string builtInOrigin();
// "https://host[:port]" in normal form (lower-case host, no trailing "/"), or absent when `text`
// is not an HTTPS origin: another scheme, no host, user info, a path other than "/", a query or a
// fragment.
std::optional<std::string> parseOrigin(std::string_view text);
// The effective origin: the setting when it holds non-empty text, else the built-in value; absent
// when that is empty or not an HTTPS origin.
std::optional<std::string> origin(const SettingsStore& settings);
// origin + "/compatibility.json"; absent without a host.
std::optional<std::string> compatibilityURL(const SettingsStore& settings);

}  // namespace UpdateHost

// The application's own version text (the project version of this build), "0.0.0" when the build
// carries none; both roads parse it as an `AppVersion`.
std::string applicationVersionText();

namespace AppUpdateStorage {

// $XDG_DATA_HOME/KestreliaHost/Updates: downloaded firmware and application images. Not created
// here; the downloads create it (0700) before writing.
std::filesystem::path updatesDirectory();

}  // namespace AppUpdateStorage

}  // namespace kh
