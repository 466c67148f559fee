/*
 * Wraps the two stores it is handed in section view models, which the caller then owns through the
 * returned struct.
 */
#include "app/template_views_wiring.h"

#include "assist/input_assistant_skill_store.h"
#include "assist/prompt_template_store.h"
#include "ui/templates/skill_section_model.h"
#include "ui/templates/template_section_model.h"

namespace kh {

TemplateViewModels makeTemplateViewModels(PromptTemplateStore* templates, InputAssistantSkillStore* skills) {
    TemplateViewModels out;
    // Checked before the dereference, and separately from the skill store, so one missing store
    // still leaves the other section built.
    if (templates) out.templateSection = std::make_unique<TemplateSectionModel>(*templates);
    if (skills) out.skillSection = std::make_unique<SkillSectionModel>(*skills);
    return out;
}

}  // namespace kh
