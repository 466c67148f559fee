// The settings tab rendered offscreen at 620 × 500 in each interface language at the process's
// scale: the general page from the top and scrolled to the fast-LLM section, the missing-fast-LLM
// alert, and a category whose page is not handed in. PNGs under settings-shots/; no text wider
// than its box.

#include <gtest/gtest.h>
#include <QDir>
#include <QTest>

#include "base/settings.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_http_client.h"
#include "platform/fake/fake_login_item.h"
#include "support/wait_until.h"
#include "ui/kit/theme.h"
#include "ui/settings/fast_llm_section_model.h"
#include "ui/settings/general_page_model.h"
#include "ui/settings/settings_frame_model.h"
#include "ui/view_render.h"

namespace kh {
namespace {

const QString kShots = QStringLiteral(KH_BINARY_DIR "/settings-shots");
const QString kUrl = QStringLiteral("qrc:/qt/qml/Kh/Settings/SettingsTab.qml");

class SettingsTabRender : public ::testing::Test {
protected:
    SettingsTabRender() {
        QDir().mkpath(kShots);
        registerStandardDefaults(store);
        SettingsStore::setStandard(&store);
        GeneralPageServices s;
        s.settings = &store;
        s.loginItem = &login;
        s.recordCount = [] { return std::int64_t{230}; };
        general = std::make_unique<GeneralPageModel>(s);
        fast = std::make_unique<FastLLMSectionModel>(store, &keys, &http);
        frame = std::make_unique<SettingsFrameModel>(general.get(), fast.get());
    }
    ~SettingsTabRender() override { SettingsStore::setStandard(nullptr); }

    QString shot(const char* what, const char* language, const test::ViewRenderer& view) const {
        return QStringLiteral("%1/settings-%2-%3-s%4.png")
            .arg(kShots, QString::fromLatin1(what), QString::fromLatin1(language))
            .arg(int(view.scale() + 0.5));
    }
    void expectFits(const test::ViewRenderer& view, const QString& name) {
        for (const std::string& clipped : view.clippedTexts())
            ADD_FAILURE() << name.toStdString() << ": " << clipped;
    }

    SettingsStore store{std::filesystem::path{}};
    FakeLoginItem login;
    FakeCredentialStore keys;
    FakeHttpClient http;
    std::unique_ptr<GeneralPageModel> general;
    std::unique_ptr<FastLLMSectionModel> fast;
    std::unique_ptr<SettingsFrameModel> frame;
};

TEST_F(SettingsTabRender, GeneralPageAlertAndMissingPageInEachLanguage) {
    keys.secrets[CredentialAccounts::fastLLMApiKey] = "sk-0123456789";
    for (const char* language : {"zh-Hans", "zh-Hant", "en"}) {
        store.set("appLanguageOverride", std::string(language));
        frame->setSelection(QStringLiteral("general"));
        test::ViewRenderer view;
        ASSERT_TRUE(view.load(kUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(frame.get())}},
                              QSize(620, 500)));
        ASSERT_TRUE(test::waitUntil([&] { return fast->loaded(); }));
        QString name = shot("general", language, view);
        view.shoot(name);
        expectFits(view, name);

        frame->presentMissingFastLLM(QStringLiteral("inputAssistant"));
        name = shot("alert", language, view);
        view.shoot(name);
        expectFits(view, name);

        frame->confirmAlert();
        QQuickItem* section = view.find(QStringLiteral("fast-llm-configuration"));
        ASSERT_TRUE(section);
        // The section reaches the top of the page once the scroll has run.
        ASSERT_TRUE(test::waitUntil([&] { return std::abs(section->mapToScene(QPointF(0, 0)).y()) < 20; }))
            << section->mapToScene(QPointF(0, 0)).y();
        EXPECT_FALSE(frame->shouldScrollToFastLLMConfiguration());
        name = shot("general-fast-llm", language, view);
        view.shoot(name);
        expectFits(view, name);

        frame->setSelection(QStringLiteral("shortcuts"));
        name = shot("shortcuts-placeholder", language, view);
        view.shoot(name);
    }
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::viewRenderMain(argc, argv);
}
