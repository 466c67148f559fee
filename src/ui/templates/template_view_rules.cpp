/*
 * Holds rules behind the template and skill views: which skills the device shows, how a priority
 * steps, and which rule a definition breaks. No state is kept; the texts depend on the interface
 * language. A problem is found in one call and worded in another. The checks stop at the first
 * broken rule, so their order decides which problem is reported.
 */
#include "ui/templates/template_view_rules.h"

#include "base/text_utf8.h"
#include "l10n/app_l10n.h"

namespace kh {

namespace {
// The limit counts UTF-8 bytes, not characters: with the 24 bytes named in the messages below,
// eight common Chinese characters of three bytes each just fit.
bool titleFits(const std::string& s) {
    return !s.empty() && s.size() <= PromptTemplateDefinition::kMaxTitleBytes;
}
bool titlesFit(const PromptLocalizedText& t) {
    return titleFits(t.english) && titleFits(t.simplifiedChinese) && titleFits(t.traditionalChinese);
}
}  // namespace

std::string enabledCountLine(std::size_t enabled, std::size_t total) {
    return AppL10n::tr("已启用 %@/%@", enabled, total);
}

// Only enabled skills use up places, in list order. With a limit of eight and nine enabled skills,
// the ninth gets false, and a disabled skill between them gets false without taking a place.
std::vector<bool> skillsVisibleOnDevice(const std::vector<InputAssistantSkillDefinition>& skills) {
    std::vector<bool> out;
    out.reserve(skills.size());
    std::size_t enabledBefore = 0;
    for (const auto& s : skills) {
        out.push_back(s.isEnabled && enabledBefore < kSkillsShownOnDevice);
        if (s.isEnabled) ++enabledBefore;
    }
    return out;
}

// A value above kMaxPriority comes down to kMaxPriority even for a step of +1. At kMaxPriority
// itself, +1 is clamped back to the same value, which canStepPriority reads as the end of the
// range.
std::int64_t steppedPriority(std::int64_t current, int delta) {
    const std::int64_t inRange = std::clamp(current, kMinPriority, kMaxPriority);
    // A value outside the range first lands on its nearer end; a step from inside moves by one.
    if (inRange != current) return inRange;
    return std::clamp(current + delta, kMinPriority, kMaxPriority);
}

bool canStepPriority(std::int64_t current, int delta) {
    return steppedPriority(current, delta) != current;
}

TemplateProblem templateProblem(const PromptTemplateDefinition& t) {
    if (utf8::trim(t.id).empty()) return TemplateProblem::missingId;
    if (!titlesFit(t.title)) return TemplateProblem::titles;
    // Each language needs a body. Its length is counted in graphemes, so an emoji made of several
    // code points counts as one.
    for (const auto* s : {&t.body.english, &t.body.simplifiedChinese, &t.body.traditionalChinese})
        if (s->empty() || utf8::graphemeCount(*s) > PromptTemplateDefinition::kMaxBodyCharacters)
            return TemplateProblem::bodies;
    if (t.providers.empty()) return TemplateProblem::noProvider;
    if (t.phases.empty()) return TemplateProblem::noPhase;
    return TemplateProblem::none;
}

SkillProblem skillProblem(const InputAssistantSkillDefinition& s) {
    if (utf8::trim(s.id).empty()) return SkillProblem::missingId;
    if (!titlesFit(s.title)) return SkillProblem::titles;
    // Trimming serves only the test for emptiness, so an instruction of blanks alone is refused;
    // the length is measured on the untrimmed text.
    if (utf8::trim(s.instruction).empty() ||
        utf8::graphemeCount(s.instruction) > PromptTemplateDefinition::kMaxBodyCharacters)
        return SkillProblem::instruction;
    return SkillProblem::none;
}

std::string templateProblemMessage(TemplateProblem problem) {
    // One message for every rule, the unticked agents and phases included.
    if (problem == TemplateProblem::none) return {};
    // The limits are written out in the text, here and in the skill message, so they have to be
    // changed together with kMaxTitleBytes and kMaxBodyCharacters.
    return AppL10n::tr("请填写三种语言；标题 UTF-8 长度不超过 24 字节，正文不超过 2048 字。");
}

std::string skillProblemMessage(SkillProblem problem) {
    if (problem == SkillProblem::none) return {};
    return AppL10n::tr("请填写三种语言；标题 UTF-8 长度不超过 24 字节，处理指令不超过 2048 字。");
}

}  // namespace kh
