#pragma once
// Small helpers shared by the usage view models: agent colours and names, local short dates, and the
// quota share left.

#include <QColor>
#include <QString>

#include <chrono>
#include <string>

namespace kh::usage_text {

using Time = std::chrono::system_clock::time_point;

std::string lower(std::string s);
// The colour of an agent or provider key ("cc", "claude", "codex", any case); none otherwise.
bool agentColor(const std::string& key, QColor& out);
// "M/d HH:mm" in local time (3/7 09:05).
QString shortDate(Time t);

// The share of a quota window still left (0…100) and whether it is critical (below 10).
struct Remaining {
    double percent = 0;
    bool critical = false;
    long long rounded = 0;  // halves away from zero
};
Remaining remaining(double usedPercent);

}  // namespace kh::usage_text
