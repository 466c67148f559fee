#pragma once
// Builds the view models of the laboratory page's prompt template and input-assistant skill
// sections over the application's single template and skill stores. The laboratory page shows
// them through its `templateSection` and `skillSection` properties; both follow the device
// display language of the settings and the system.

#include <memory>

namespace kh {

class InputAssistantSkillStore;
class PromptTemplateStore;
class SkillSectionModel;
class TemplateSectionModel;

struct TemplateViewModels {
    std::unique_ptr<TemplateSectionModel> templateSection;
    std::unique_ptr<SkillSectionModel> skillSection;
};

// A null store leaves its section null (the page then shows nothing for it).
TemplateViewModels makeTemplateViewModels(PromptTemplateStore* templates, InputAssistantSkillStore* skills);

}  // namespace kh
