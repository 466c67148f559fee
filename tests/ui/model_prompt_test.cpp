// The first-run model prompt's rules on its view model. The card that shows them is rendered with
// the settings pages (settings_pages_render_test.cpp).

#include "l10n/app_l10n.h"
#include "ui/model_prompt/first_run_guide_model.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

// One state and what the model must show for it. `enabled` also decides whether download() may run
// the callback, and `failure` whether failureText() is the message or empty.
struct Rules {
    const char* label;
    ModelDownloadState state;
    bool enabled;
    bool progress;
    QString progressText;
    bool failure;
};

TEST(FirstRunGuideModel, RowsAndButtonFollowTheState) {
    const QString msg = QStringLiteral("下载 model_quant.onnx 失败: HTTP 403");
    // The percentage is cut, not rounded: 0.426 gives 42 (not 43) and 0.999 gives 99, so an
    // unfinished download does not read 100.
    const std::vector<Rules> table = {
        {"not downloaded", ModelDownloadState::notDownloaded(), true, false, {}, false},
        {"downloading 0.426", ModelDownloadState::downloading(0.426), false, true,
         QString::fromStdString(AppL10n::tr("下载中 %@%", "42")), false},
        {"downloading 0.999", ModelDownloadState::downloading(0.999), false, true,
         QString::fromStdString(AppL10n::tr("下载中 %@%", "99")), false},
        {"verifying", ModelDownloadState::verifying(), false, false, {}, false},
        {"failed", ModelDownloadState::failed(msg.toStdString()), true, false, {}, true},
        {"ready", ModelDownloadState::ready(), true, false, {}, false},
    };
    int downloads = 0;
    // One model goes through all rows in order, so a row also checks that nothing lingers from the
    // one before: "ready" expects the text of "failed" gone.
    FirstRunGuideModel model([&] { ++downloads; }, [] {});
    for (const auto& row : table) {
        SCOPED_TRACE(row.label);
        model.setState(row.state);
        EXPECT_EQ(model.downloadEnabled(), row.enabled);
        EXPECT_EQ(model.showProgress(), row.progress);
        EXPECT_EQ(model.progressText(), row.progressText);
        EXPECT_EQ(model.showFailure(), row.failure);
        EXPECT_EQ(model.failureText(), row.failure ? msg : QString());
        const int before = downloads;
        model.download();
        EXPECT_EQ(downloads, before + (row.enabled ? 1 : 0));  // no second run while one is going
    }
    // The rows build their expected text with the same tr() call, so they would not notice a lost
    // closing percent sign; this does.
    EXPECT_EQ(AppL10n::tr("下载中 %@%", "42").back(), '%');
}

}  // namespace
}  // namespace kh
