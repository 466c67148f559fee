// The status tab's ChatGPT section announces only what changes on screen: the monitor's quick
// scans every 4 s leave an idle window alone, a long scan shows its indicator after a moment, a
// scan the user asked for shows at once, and a new list is announced.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "base/clock.h"
#include "ui/status/chat_section_model.h"

namespace kh {
namespace {

struct Monitor {
    ChatGPTConversationsView view;
    bool scanning = false;
    ChatSectionModel* section = nullptr;

    ChatSectionSources sources(Clock& clock) {
        ChatSectionSources s;
        s.view = [this] { return view; };
        s.isScanning = [this] { return scanning; };
        // Like the monitor: the scan is marked in flight and announced at once.
        s.rescan = [this] { scan(true); };
        s.clock = &clock;
        return s;
    }
    void scan(bool inFlight) {
        scanning = inFlight;
        if (section) section->refresh();
    }
};

TEST(ChatSectionModel, QuickScansOfAnIdleWindowChangeNothing) {
    FakeClock clock;
    Monitor monitor;
    ChatSectionModel section(monitor.sources(clock));
    monitor.section = &section;
    QSignalSpy changed(&section, &ChatSectionModel::changed);
    for (int i = 0; i < 5; ++i) {
        monitor.scan(true);
        clock.advance(ChatSectionModel::kScanShownAfter / 2);
        monitor.scan(false);
        clock.advance(Millis(4000));
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(section.scanning());
}

TEST(ChatSectionModel, ALongScanShowsItsIndicatorAfterAMomentAndAUsersScanAtOnce) {
    FakeClock clock;
    Monitor monitor;
    ChatSectionModel section(monitor.sources(clock));
    monitor.section = &section;
    QSignalSpy changed(&section, &ChatSectionModel::changed);

    monitor.scan(true);
    clock.advance(ChatSectionModel::kScanShownAfter - Millis(1));
    EXPECT_FALSE(section.scanning());
    clock.advance(Millis(1));
    EXPECT_TRUE(section.scanning());
    EXPECT_EQ(changed.count(), 1);
    monitor.scan(false);
    EXPECT_FALSE(section.scanning());
    EXPECT_EQ(changed.count(), 2);

    section.rescan();
    EXPECT_TRUE(section.scanning()) << "the user asked: the header shows the scan at once";
    monitor.scan(false);
    EXPECT_FALSE(section.scanning());

    // The next scan of the monitor's own waits again.
    monitor.scan(true);
    EXPECT_FALSE(section.scanning());
    monitor.scan(false);
    EXPECT_EQ(changed.count(), 4);
}

TEST(ChatSectionModel, AScanUnderWayWhenTheSectionIsMadeShowsAtOnce) {
    FakeClock clock;
    Monitor monitor;
    monitor.scanning = true;
    ChatSectionModel section(monitor.sources(clock));
    EXPECT_TRUE(section.scanning());
}

TEST(ChatSectionModel, ANewListIsAnnounced) {
    FakeClock clock;
    Monitor monitor;
    ChatSectionModel section(monitor.sources(clock));
    monitor.section = &section;
    QSignalSpy changed(&section, &ChatSectionModel::changed);
    monitor.view.availability = ChatGPTConversationAvailability::ready;
    monitor.view.conversations = {{"chatgpt:a:0", "Trip", 0, true}};
    monitor.scan(false);
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(section.rows().size(), 1);
    monitor.scan(false);  // the same list again: nothing to announce
    EXPECT_EQ(changed.count(), 1);
    monitor.view.conversations[0].isSelected = false;
    monitor.scan(false);
    EXPECT_EQ(changed.count(), 2);
}

}  // namespace
}  // namespace kh
