// Transcript refreshes for the hook session store: read on a worker, priced with the catalogue
// handed in, answered on the main thread, and priced again after new prices arrive.

#include "agents/hooks/transcript_refresher.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <fstream>

namespace kh {
namespace {

TEST(TranscriptRefresherTest, RefreshesOnAWorkerAndRepricesOnNewPrices) {
    test::TempDir dir;
    FakeClock clock;
    const auto file = dir.path() / "s.jsonl";
    std::ofstream(file) << R"({"type":"assistant","timestamp":"2025-06-01T08:00:00Z","requestId":"r1",)"
                        << R"("message":{"model":"claude-sonnet-4-6","usage":{"input_tokens":1000000}}})"
                        << "\n";
    auto context = std::make_unique<QObject>();
    std::vector<std::pair<std::string, TranscriptSnapshot>> applied;
    TranscriptRefresher refresher(clock, context.get(), [&](const std::string& id, TranscriptSnapshot s) {
        applied.emplace_back(id, s);
    });
    const auto settle = [&] {
        refresher.drain();
        QCoreApplication::processEvents();
    };

    HookSession session;
    session.id = "s-1";
    session.transcriptPath = file.string();
    PricingCatalog prices = PricingCatalog::bundledDefaults();
    refresher.request(session, prices);
    HookSession noTranscript;
    noTranscript.id = "s-2";
    refresher.request(noTranscript, prices);
    settle();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].first, "s-1");
    EXPECT_EQ(applied[0].second.totalCostUSD, 3.0);

    // Same file, new prices: the cached cost stays until the refresher is told to price again.
    prices.models["claude-sonnet-4-6"].input = 6;
    refresher.request(session, prices);
    settle();
    EXPECT_EQ(applied.back().second.totalCostUSD, 3.0);
    refresher.repriceAll();
    refresher.request(session, prices);
    settle();
    EXPECT_EQ(applied.back().second.totalCostUSD, 6.0);

    // No answer once the receiver is gone.
    const auto before = applied.size();
    refresher.request(session, prices);
    refresher.drain();
    context.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(applied.size(), before);
}

}  // namespace
}  // namespace kh
