// The settings tab rendered offscreen at 620 × 500 in each interface language at the process's
// scale: the general page from the top and scrolled to the fast-LLM section, the missing-fast-LLM
// alert, a category whose page is not handed in, and the language list open. PNGs under
// settings-shots/; no text wider than its box.

#include <gtest/gtest.h>
#include <QDir>
#include <QPalette>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/settings.h"
#include "l10n/app_language_settings.h"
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

// Pixels of `area` (logical, scaled into `image`, its edges left out) that stand out from the
// area's commonest grey: the text drawn in a row.
int inkPixels(const QImage& image, const QRectF& area, double scale) {
    const QRect r = QRectF(area.x() * scale, area.y() * scale, area.width() * scale, area.height() * scale)
                        .toRect()
                        .adjusted(3, 3, -3, -3)
                        .intersected(image.rect());
    if (r.isEmpty()) return 0;
    std::array<int, 256> greys{};
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++greys[static_cast<std::size_t>(qGray(image.pixel(x, y)))];
    const int ground = static_cast<int>(std::max_element(greys.begin(), greys.end()) - greys.begin());
    int ink = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (std::abs(qGray(image.pixel(x, y)) - ground) > 80) ++ink;
    return ink;
}

// What a desktop's palette gives the window (the one the application's headless runs set too):
// white highlighted text, and "light" as white as the window.
void useDesktopPalette(QQuickWindow& window) {
    const QPalette desktop(QColor(0xef, 0xef, 0xef), QColor(0xf5, 0xf5, 0xf7));
    auto* palette = window.property("palette").value<QObject*>();
    ASSERT_TRUE(palette);
    const std::pair<const char*, QPalette::ColorRole> roles[] = {
        {"window", QPalette::Window},
        {"windowText", QPalette::WindowText},
        {"base", QPalette::Base},
        {"text", QPalette::Text},
        {"button", QPalette::Button},
        {"buttonText", QPalette::ButtonText},
        {"light", QPalette::Light},
        {"midlight", QPalette::Midlight},
        {"mid", QPalette::Mid},
        {"dark", QPalette::Dark},
        {"highlight", QPalette::Highlight},
        {"highlightedText", QPalette::HighlightedText}};
    for (const auto& [name, role] : roles)
        palette->setProperty(name, desktop.color(QPalette::Active, role));
}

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

// The language list open, before and after a language change (the main window builds the tab
// again), under the style's own palette and under a desktop's (white highlighted text, as the
// application's headless runs set it): the current language is legible in its row.
TEST_F(SettingsTabRender, LanguageListShowsTheCurrentLanguage) {
    AppLanguageSettings language(store);
    GeneralPageServices s;
    s.settings = &store;
    s.loginItem = &login;
    s.language = &language;
    general = std::make_unique<GeneralPageModel>(s);
    frame = std::make_unique<SettingsFrameModel>(general.get(), fast.get());
    for (const char* paletteName : {"style", "desktop"}) {
        for (const char* code : {"zh-Hans", "en"}) {
            SCOPED_TRACE(std::string(paletteName) + " " + code);
            general->setLanguage(QString::fromLatin1(code));
            ASSERT_TRUE(
                test::waitUntil([&] { return language.selectedLanguageRaw() == QLatin1String(code); }));
            test::ViewRenderer view;
            ASSERT_TRUE(view.load(kUrl, {{QStringLiteral("viewModel"), QVariant::fromValue(frame.get())}},
                                  QSize(620, 500)));
            if (std::string(paletteName) == "desktop") useDesktopPalette(*view.window());
            QQuickItem* picker = view.find(QStringLiteral("languagePicker"));
            ASSERT_TRUE(picker);
            auto* popup = picker->property("popup").value<QObject*>();
            ASSERT_TRUE(popup);
            QMetaObject::invokeMethod(popup, "open");
            const QString name = shot((std::string("language-list-") + paletteName).c_str(), code, view);
            const QImage image = view.shoot(name);
            auto* list = popup->property("contentItem").value<QQuickItem*>();
            ASSERT_TRUE(list);
            QQuickItem* row = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row),
                                      Q_ARG(int, picker->property("currentIndex").toInt()));
            ASSERT_TRUE(row);
            const QRectF area = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
            EXPECT_GT(inkPixels(image, area, view.scale()), 20) << name.toStdString();
        }
    }
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::viewRenderMain(argc, argv);
}
