#include "ui/templates/template_view_rules.h"

#include "base/text_utf8.h"
#include "l10n/app_l10n.h"

namespace kh {

namespace {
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
    if (utf8::trim(s.instruction).empty() ||
        utf8::graphemeCount(s.instruction) > PromptTemplateDefinition::kMaxBodyCharacters)
        return SkillProblem::instruction;
    return SkillProblem::none;
}

std::string categoryName(PromptTemplateCategory category) {
    switch (category) {
        case PromptTemplateCategory::planning:
            return AppL10n::tr("规划");
        case PromptTemplateCategory::action:
            return AppL10n::tr("执行");
        case PromptTemplateCategory::review:
            return AppL10n::tr("审查");
        case PromptTemplateCategory::debug:
            return AppL10n::tr("调试");
        case PromptTemplateCategory::test:
            return AppL10n::tr("测试");
        case PromptTemplateCategory::finish:
            return AppL10n::tr("收尾");
        case PromptTemplateCategory::external:
            return AppL10n::tr("外部");
    }
    return {};
}

std::string templateProblemMessage(TemplateProblem problem) {
    switch (problem) {
        case TemplateProblem::none:
            return {};
        case TemplateProblem::noProvider:
            return AppL10n::tr("请至少勾选一个适用 Agent。");
        case TemplateProblem::noPhase:
            return AppL10n::tr("请至少勾选一个适用阶段。");
        case TemplateProblem::missingId:
        case TemplateProblem::titles:
        case TemplateProblem::bodies:
            break;
    }
    return AppL10n::tr("请填写三种语言；标题 UTF-8 长度不超过 24 字节，正文不超过 2048 字。");
}

std::string skillProblemMessage(SkillProblem problem) {
    if (problem == SkillProblem::none) return {};
    return AppL10n::tr("请填写三种语言；标题 UTF-8 长度不超过 24 字节，处理指令不超过 2048 字。");
}

}  // namespace kh
