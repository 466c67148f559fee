// The failure panel rendered offscreen in each interface language at the process's scale (the
// program runs with --scale=1 and --scale=2): every message of the input assistant, PNGs under
// assist-shots/ in the build folder, none cut, the longest ones on two lines at the widest panel.

#include <gtest/gtest.h>
#include <QDir>
#include <QQuickItem>

#include <cmath>

#include "assist/input_assistant_failure.h"
#include "base/clock.h"
#include "base/settings.h"
#include "support/temp_home.h"
#include "ui/assist/failure_panel_model.h"
#include "ui/view_render.h"

namespace kh {
namespace {

const QString kShots = QStringLiteral(KH_BINARY_DIR "/assist-shots");
constexpr const char* kLanguages[] = {"zh-Hans", "zh-Hant", "en"};

TEST(FailurePanelRenderTest, EveryMessageFitsInEachLanguage) {
    QDir().mkpath(kShots);
    test::TempDir dir;
    SettingsStore settings{dir.path() / "settings.json"};
    SettingsStore::setStandard(&settings);
    FakeClock clock;
    for (const char* language : kLanguages) {
        // Set before the model and the view are made, so both start out in this language.
        settings.set("appLanguageOverride", std::string(language));
        FailurePanelModel model(clock, [] { return std::optional<ScreenRect>(ScreenRect{0, 0, 1280, 800}); });
        test::ViewRenderer view;
        QQuickItem* root =
            view.load(QStringLiteral("qrc:/qt/qml/Kh/Assist/FailurePanel.qml"),
                      {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}}, QSize(220, 50));
        ASSERT_NE(root, nullptr);
        // Adding 0.5 before the cast rounds to the nearest whole scale, so 1.99 gives 2 and not 1.
        const int scale = int(view.scale() + 0.5);
        double widest = 0;
        // Walks the enum by number, so it needs values without gaps from 0; a kind placed after
        // unconfirmed would not be rendered.
        for (int k = 0; k <= int(InputAssistantFailureKind::unconfirmed); ++k) {
            const auto kind = InputAssistantFailureKind(k);
            const QString message = QString::fromStdString(InputAssistantFailure(kind).description());
            model.show(message, std::nullopt);
            widest = std::max(widest, model.panelWidth());
            // A fractional width is rounded up, so the window is never narrower than the panel:
            // 236.4 gives 237.
            const QSize size(int(std::ceil(model.panelWidth())), int(model.panelHeight()));
            view.resize(size);
            // The first arg call fills %1 to %3 in one pass, and the second puts the scale into
            // %4.
            const QString path = QStringLiteral("%1/failure-panel-%2-%3-s%4.png")
                                     .arg(kShots, QString::fromLatin1(language),
                                          QString::fromLatin1(toRaw(kind).data(), int(toRaw(kind).size())))
                                     .arg(scale);
            const QImage image = view.shoot(path);
            // The image is measured in device pixels: a 237 by 50 view at scale 2 must give 474 by
            // 100.
            EXPECT_EQ(image.size(), size * scale) << path.toStdString();
            for (const std::string& clipped : view.clippedTexts())
                ADD_FAILURE() << path.toStdString() << ": " << clipped;
            QQuickItem* label = view.find(QStringLiteral("message"));
            ASSERT_NE(label, nullptr);
            // The label must hold the whole message as plain text; the line count and the
            // truncated flag below then show that it was also laid out in full.
            EXPECT_EQ(label->property("text").toString(), message);
            EXPECT_EQ(label->property("textFormat").toInt(), int(Qt::PlainText));
            EXPECT_LE(label->property("lineCount").toInt(), 2) << message.toStdString();
            EXPECT_FALSE(label->property("truncated").toBool()) << message.toStdString();
        }
        // 220 is the width a one-letter message gets, so at least one message in each language
        // must have widened the panel.
        EXPECT_GT(widest, 220) << language;
    }
    SettingsStore::setStandard(nullptr);
}

}  // namespace
}  // namespace kh

int main(int argc, char** argv) {
    return kh::test::viewRenderMain(argc, argv);
}
