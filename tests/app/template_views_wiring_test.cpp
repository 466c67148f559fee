// The laboratory page's template and skill sections as the application builds them: over the real
// stores, their count lines follow every change of the stores; a missing store gives no section.

#include "app/template_views_wiring.h"

#include <gtest/gtest.h>

#include "assist/input_assistant_skill_store.h"
#include "assist/prompt_template_store.h"
#include "base/settings.h"
#include "support/temp_home.h"
#include "ui/templates/skill_section_model.h"
#include "ui/templates/template_section_model.h"

namespace kh {
namespace {

TEST(TemplateViewsWiringTest, SectionsFollowTheApplicationStores) {
    test::TempDir dir;
    SettingsStore settings(dir.path() / "settings.json");
    SettingsStore::setStandard(&settings);
    settings.set("appLanguageOverride", std::string("en"));
    PromptTemplateDocument doc;
    PromptTemplateDefinition t = PromptTemplateStore::makeNewTemplate();
    t.id = "built-in";
    doc.templates = {t};
    PromptTemplateStore templates(settings, dir.path() / "templates.json", toJson(doc).dump());
    InputAssistantSkillStore skills(settings);

    TemplateViewModels views = makeTemplateViewModels(&templates, &skills);
    ASSERT_NE(views.templateSection, nullptr);
    ASSERT_NE(views.skillSection, nullptr);
    EXPECT_EQ(views.templateSection->countText(), "1 of 1 enabled");
    EXPECT_EQ(views.skillSection->countText(), "8 of 8 enabled");
    templates.setEnabled(false, "built-in");
    skills.setEnabled(false, "polish");
    EXPECT_EQ(views.templateSection->countText(), "0 of 1 enabled");
    EXPECT_EQ(views.skillSection->countText(), "7 of 8 enabled");

    TemplateViewModels none = makeTemplateViewModels(nullptr, nullptr);
    EXPECT_EQ(none.templateSection, nullptr);
    EXPECT_EQ(none.skillSection, nullptr);
    SettingsStore::setStandard(nullptr);
}

}  // namespace
}  // namespace kh
