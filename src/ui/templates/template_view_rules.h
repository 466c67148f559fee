#pragma once
// The rules of the template and skill views that need no view: the count line, which skills the
// device shows, the conditions ticked in the order clicked, the priority stepper, and which rule
// an edited template or skill breaks. Pure functions.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "assist/prompt_template.h"

namespace kh {

// "已启用 %@/%@" filled with the two counts (decimal).
std::string enabledCountLine(std::size_t enabled, std::size_t total);

// The number of skills the device offers: the first of the enabled ones, in list order.
inline constexpr std::size_t kSkillsShownOnDevice = 8;

// For each position: whether that skill is enabled and among the first eight enabled ones.
std::vector<bool> skillsVisibleOnDevice(const std::vector<InputAssistantSkillDefinition>& skills);

// A checkbox over a list field: ticking appends the value when it is absent, unticking removes
// every occurrence and keeps the order of the rest. The list therefore holds the click order.
template <typename T>
void tickInClickOrder(std::vector<T>& list, T value, bool on) {
    const bool present = std::find(list.begin(), list.end(), value) != list.end();
    if (on) {
        if (!present) list.push_back(value);
    } else {
        std::erase(list, value);
    }
}

// The priority stepper covers 0 to 100 in steps of one. A stored value outside that range is
// shown as stored; the first step brings it into the range.
inline constexpr std::int64_t kMinPriority = 0;
inline constexpr std::int64_t kMaxPriority = 100;
std::int64_t steppedPriority(std::int64_t current, int delta);
// Whether a step of `delta` would change the value.
bool canStepPriority(std::int64_t current, int delta);

// The first rule an edited record breaks, in the order of its validity rule.
enum class TemplateProblem { none, missingId, titles, bodies, noProvider, noPhase };
enum class SkillProblem { none, missingId, titles, instruction };

TemplateProblem templateProblem(const PromptTemplateDefinition& t);
SkillProblem skillProblem(const InputAssistantSkillDefinition& s);

// The red message of the editors for that problem, the same for every rule; empty for none.
std::string templateProblemMessage(TemplateProblem problem);
std::string skillProblemMessage(SkillProblem problem);

}  // namespace kh
