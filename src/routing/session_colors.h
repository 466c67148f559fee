#pragma once
// The fixed session colour names; a colour's index in `kAssignableColors` is what a device is sent.

#include <array>
#include <cstdint>
#include <string_view>

namespace kh::session_colors {

inline constexpr std::array<std::string_view, 11> kAssignableColors = {
    "red", "blue", "green", "yellow", "orange", "purple", "cyan", "magenta", "pink", "white", "gray"};

// The assignable colours without "white".
inline constexpr std::array<std::string_view, 10> kWhiteSubstitutePool = {
    "red", "blue", "green", "yellow", "orange", "purple", "cyan", "magenta", "pink", "gray"};

// Colour for a process id: kAssignableColors[pid mod 11], with white replaced from the pool by pid mod 10.
inline std::string_view colorNameForPid(std::int64_t pid) {
    const auto mod = [](std::int64_t a, std::int64_t n) { return std::size_t(((a % n) + n) % n); };
    const std::string_view name = kAssignableColors[mod(pid, 11)];
    return name == "white" ? kWhiteSubstitutePool[mod(pid, 10)] : name;
}

// Position of a colour name in kAssignableColors, or 0 for an unknown name.
inline std::uint8_t colorIndex(std::string_view name) {
    for (std::size_t i = 0; i < kAssignableColors.size(); ++i)
        if (kAssignableColors[i] == name) return std::uint8_t(i);
    return 0;
}

}  // namespace kh::session_colors
