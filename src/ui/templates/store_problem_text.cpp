/*
 * Turns what the two stores report about their saved data into the error lines of the manager
 * sheets. Each store has one entry function that takes two optionals, the problem with the stored
 * data and the last failed change, words those that are present and joins them. No state is kept,
 * so the result depends on the arguments and the current interface language.
 */
#include "ui/templates/store_problem_text.h"

#include "l10n/app_l10n.h"

namespace kh {

namespace {

// An empty side brings no line break: one problem gives one line, and two empty strings give an
// empty result.
std::string lines(const std::string& first, const std::string& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + "\n" + second;
}

}  // namespace

std::string templateFileProblemText(const OwnedFileProblem& problem) {
    const std::string file = problem.file.string();
    const std::string movedTo = problem.movedTo.string();
    // The order of the tests matters: an unreadable file is reported before movedTo is looked at,
    // and the two last messages are reached only when movedTo holds a path to show.
    if (problem.kind == OwnedFileProblem::Kind::unreadable)
        return AppL10n::tr("无法读取模板文件 %@（%@）。文件保持原样；在它能被读取之前，模板的修改不会保存。",
                           file, problem.detail);
    if (movedTo.empty())
        return AppL10n::tr("模板文件 %@ 无法使用，也无法移开（%@）。文件保持原样；模板的修改不会保存。", file,
                           problem.detail);
    if (problem.kind == OwnedFileProblem::Kind::tooLarge)
        return AppL10n::tr("模板文件过大，无法读取，已移到 %@。现在使用内置模板。", movedTo);
    return AppL10n::tr("模板文件无法解析（%@），已移到 %@。现在使用内置模板。", problem.detail, movedTo);
}

std::string templateFailureText(const PromptTemplateStoreError& failure) {
    using Kind = PromptTemplateStoreError::Kind;
    switch (failure.kind) {
        case Kind::invalidTemplate:
            return AppL10n::tr("模板内容无效：%@", failure.detail);
        case Kind::notSaved:
            return AppL10n::tr("修改未保存：模板文件无法使用，修改只保留到退出。");
        case Kind::tooLarge:
            // The shift divides by 1,048,576 and drops the remainder, so a limit of 3,500,000
            // bytes would read as 3 MB.
            return AppL10n::tr("修改未保存：模板文件将超过 %@ MB。", kMaxPromptTemplateDocumentBytes >> 20);
        // These kinds share the general sentence below. Listing them without a default lets the
        // compiler's switch warning point out a kind added later.
        case Kind::writeFailed:
        case Kind::duplicateID:
        case Kind::missingDefaults:
        case Kind::invalidSchema:
        case Kind::unreadable:
            break;
    }
    return AppL10n::tr("模板未能保存：%@", failure.message());
}

std::string templateStoreErrorText(const std::optional<OwnedFileProblem>& problem,
                                   const std::optional<PromptTemplateStoreError>& failure) {
    return lines(problem ? templateFileProblemText(*problem) : std::string(),
                 failure ? templateFailureText(*failure) : std::string());
}

std::string skillValueProblemText(const InputAssistantSkillStore::StoredValueProblem& problem) {
    // An empty keptAt means there is no copy of the old setting, so it is tested first; both later
    // messages name that path.
    if (problem.keptAt.empty())
        return AppL10n::tr(
            "输入助理技能设置中有无效内容，且原设置无法另存。设置保持原样；技能的修改不会保存。（%@）",
            problem.detail);
    if (problem.undecodable)
        return AppL10n::tr("输入助理技能设置无法解析，已改用内置技能；原设置已另存为 %@。（%@）",
                           problem.keptAt.string(), problem.detail);
    return AppL10n::tr("输入助理技能设置中有 %@ 项无效，已忽略，其余技能保留；原设置已另存为 %@。（%@）",
                       problem.dropped, problem.keptAt.string(), problem.detail);
}

std::string skillStoreErrorText(const std::optional<InputAssistantSkillStore::StoredValueProblem>& problem,
                                const std::optional<std::string>& lastError) {
    // lastError is already worded and is shown as it comes; an absent one becomes an empty string,
    // which lines() drops.
    return lines(problem ? skillValueProblemText(*problem) : std::string(), lastError.value_or(""));
}

}  // namespace kh
