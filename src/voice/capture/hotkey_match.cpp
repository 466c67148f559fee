/*
 * Turns a stored key code into its display name by a linear search of a fixed table, with the
 * number itself as the fallback.
 */
#include "voice/capture/hotkey_match.h"

#include <array>
#include <utility>

namespace kh {

std::string keyCodeToString(std::int64_t keyCode) {
    static constexpr std::array<std::pair<int, const char*>, 37> kNames{{
        {0, "A"},  {1, "S"},  {2, "D"},  {3, "F"},  {4, "H"},      {5, "G"},  {6, "Z"},  {7, "X"},
        {8, "C"},  {9, "V"},  {11, "B"}, {12, "Q"}, {13, "W"},     {14, "E"}, {15, "R"}, {16, "Y"},
        {17, "T"}, {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"},     {22, "6"}, {23, "5"}, {25, "9"},
        {26, "7"}, {28, "8"}, {29, "0"}, {31, "O"}, {32, "U"},     {34, "I"}, {35, "P"}, {37, "L"},
        {38, "J"}, {40, "K"}, {45, "N"}, {46, "M"}, {49, "Space"},
    }};
    for (const auto& [code, name] : kNames)
        if (code == keyCode) return name;
    // Codes missing from the table end here, negative ones included: 10 gives "Key(10)".
    return "Key(" + std::to_string(keyCode) + ")";
}

}  // namespace kh
