// Engine choice and local availability: the setting values read as local, whether the selected
// engine is usable, the refresh that checks the models and loads the offline recogniser, and
// the observers that republish the availability.

#include "voice/manager/local_availability.h"
#include "voice/manager/engine_selection.h"

#include "manager_test_support.h"

namespace kh {
namespace {

// The first field is what goes into the settings, the next three are the expected engine and the
// two inputs of isEngineConfigured, and the last is its expected answer. An empty stored value
// leaves the key unwritten, so that row tests the default.
struct EngineRow {
    std::optional<std::string> stored;
    ASREngine engine;
    bool keysComplete;
    bool localAvailable;
    bool configured;
};

class EngineChoice : public test::VoiceFixture, public ::testing::WithParamInterface<EngineRow> {};

TEST_P(EngineChoice, OnlyDoubaoIsTheCloudAndEverythingElseIsLocal) {
    const auto r = GetParam();
    if (r.stored) settings->set("asrEngine", *r.stored);
    EXPECT_EQ(selectedEngine(*settings), r.engine);
    EXPECT_EQ(isEngineConfigured(*settings, r.keysComplete, r.localAvailable), r.configured);
}

// Only the exact text doubao selects the cloud: the misspelt, upper-case and empty values all read
// as local. The keys count for the cloud alone and the availability for local alone, so DOUBAO
// with complete keys but no local recogniser is not configured, while doubao with the same two
// flags is.
INSTANTIATE_TEST_SUITE_P(Engines, EngineChoice,
                         ::testing::Values(EngineRow{std::nullopt, ASREngine::local, true, false, false},
                                           EngineRow{"local", ASREngine::local, false, true, true},
                                           EngineRow{"sensevoice", ASREngine::local, true, false, false},
                                           EngineRow{"sensevoice", ASREngine::local, false, true, true},
                                           EngineRow{"dobao", ASREngine::local, true, true, true},
                                           EngineRow{"DOUBAO", ASREngine::local, true, false, false},
                                           EngineRow{"", ASREngine::local, false, true, true},
                                           EngineRow{"doubao", ASREngine::doubao, true, false, true},
                                           EngineRow{"doubao", ASREngine::doubao, false, true, false}));

TEST(EngineChoiceStore, WritingStoresTheRawValue) {
    test::TempDir dir;
    SettingsStore s(dir.path() / "s.json");
    storeEngine(s, ASREngine::doubao);
    EXPECT_EQ(s.stringValue("asrEngine"), "doubao");
    storeEngine(s, ASREngine::local);
    EXPECT_EQ(s.stringValue("asrEngine"), "local");
}

class Availability : public test::VoiceFixture {
protected:
    // The base class goes first because it creates the settings whose pointer is handed to
    // LocalAvailability here.
    void SetUp() override {
        VoiceFixture::SetUp();
        models = std::make_unique<test::FakeLocalModels>(dir.path() / "models");
        // The hotwords are fetched through a callback, while the two counters show how often a
        // prewarm was asked for and how often a change was published.
        availability = std::make_unique<LocalAvailability>(LocalAvailability::Deps{
            settings.get(), [this] { return hotwords; }, [this] { ++prewarms; }, [this] { ++changes; }});
        availability->attach(models.get(), &offline);
    }
    // A refresh still waiting at the gate is let through while the object it belongs to exists;
    // resumed after the reset it would run on a destroyed object. Tests that opened the gate
    // themselves release it a second time here.
    void TearDown() override {
        if (offline.prepareGate) offline.prepareGate->release();
        availability.reset();
        VoiceFixture::TearDown();
    }
    // Called without being awaited: the body runs at once up to its first real wait, and the rest
    // follows when that wait ends. The counter therefore shows whether a refresh has returned, and
    // must outlive it.
    QCoro::Task<void> refresh(int* done) {
        co_await availability->refreshLocalRecognitionState();
        ++*done;
    }

    std::unique_ptr<test::FakeLocalModels> models;
    test::FakeOfflineRecognizer offline;
    std::vector<ASRHotword> hotwords{{"Kestrel", 30}, {"Claude", 10}};
    int prewarms = 0;
    int changes = 0;
    std::unique_ptr<LocalAvailability> availability;
};

TEST_F(Availability, ARefreshChecksTheModelsLoadsTheRecogniserAndPublishes) {
    models->offline = LocalModelState::notDownloaded;  // the check finds it ready
    models->streaming = LocalModelState::verifying;
    int done = 0;
    refresh(&done);
    // Without a gate no step of the doubles suspends, so the whole refresh has ended before the
    // call returns and no drain is needed.
    EXPECT_EQ(done, 1);
    EXPECT_EQ(models->localChecks, 1);
    EXPECT_EQ(models->streamingChecks, 1);
    EXPECT_TRUE(logHas("[ASR local] model refresh offline=ready streaming=ready"));
    ASSERT_EQ(offline.prepares.size(), 1u);
    EXPECT_EQ(offline.prepares[0], hotwords);
    EXPECT_TRUE(availability->localASRAvailable());
    // The fixture supplies two hotwords, and their number is published once the recogniser is
    // ready.
    EXPECT_EQ(availability->localHotwordCount(), 2);
    EXPECT_EQ(prewarms, 1);
}

TEST_F(Availability, TwoRefreshesBackToBackShareOneCheckAndOnePreparation) {
    models->offline = LocalModelState::notDownloaded;
    offline.prepareGate = std::make_shared<test::Gate>();
    int done = 0;
    refresh(&done);
    // The first refresh is held in prepare, so this call arrives while it is still running. It has
    // to join that one: a refresh of its own would raise localChecks to 2.
    refresh(&done);
    EXPECT_EQ(done, 0);
    offline.prepareGate->release();
    EXPECT_EQ(done, 2) << "both callers resume when the one refresh ends";
    EXPECT_EQ(models->localChecks, 1);
    EXPECT_EQ(offline.prepares.size(), 1u);
}

TEST_F(Availability, AModelNotDownloadedLeavesTheCountAndStartsNoPrewarm) {
    models->offline = LocalModelState::notDownloaded;
    // Both fields are needed, because the check overwrites the current state with this one; left
    // at its default, the model would turn ready during the refresh.
    models->offlineAfterCheck = LocalModelState::notDownloaded;
    int done = 0;
    refresh(&done);
    EXPECT_TRUE(logHas("[ASR local] model refresh offline=unavailable streaming=ready"));
    EXPECT_FALSE(availability->localASRAvailable());
    EXPECT_EQ(availability->localHotwordCount(), 0);
    EXPECT_EQ(prewarms, 0);
    EXPECT_TRUE(offline.prepares.empty());
}

TEST_F(Availability, SwitchingToTheCloudDuringThePreparationPublishesNoCount) {
    offline.prepareGate = std::make_shared<test::Gate>();
    int done = 0;
    refresh(&done);
    // The engine changes while the refresh is suspended in prepare. It must be looked at again
    // after the wait, since a value read beforehand would still publish a count of 2 and start a
    // prewarm.
    settings->set("asrEngine", "doubao");
    offline.prepareGate->release();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(availability->localHotwordCount(), 0);
    EXPECT_EQ(prewarms, 0);
}

TEST_F(Availability, WithTheCloudEngineTheRefreshOnlyChecksAndLogs) {
    settings->set("asrEngine", "doubao");
    int done = 0;
    refresh(&done);
    EXPECT_TRUE(logHas("[ASR local] model refresh offline=ready"));
    EXPECT_TRUE(offline.prepares.empty());
    EXPECT_FALSE(availability->localASRAvailable());
}

TEST_F(Availability, WithoutAModelManagerTheRefreshIsSkipped) {
    // A second attach replaces the model store given in SetUp.
    availability->attach(nullptr, &offline);
    int done = 0;
    refresh(&done);
    EXPECT_TRUE(logHas("[ASR local] refresh skipped: model manager not attached"));
}

TEST_F(Availability, TheObserversRepublishAndALoadingRecogniserIsNotPreparedTwice) {
    availability->setupLocalEngineObserver();
    offline.state = OfflineLoadState::loading;
    // The model is ready and the recogniser is not, which would normally start a load; the loading
    // state is what holds it back.
    availability->refreshLocalASRAvailable();
    EXPECT_FALSE(availability->localASRAvailable());
    EXPECT_TRUE(offline.prepares.empty()) << "a load under way is not started again";
    offline.state = OfflineLoadState::ready;
    ASSERT_TRUE(offline.onChanged);
    // Assigning the state directly tells no one, so the test sends the notification itself. The
    // callback exists only because setupLocalEngineObserver installed it, hence the assertion
    // before it.
    offline.onChanged();
    drain();
    EXPECT_TRUE(availability->localASRAvailable());
    models->offline = LocalModelState::downloading;
    models->onChanged();
    drain();
    EXPECT_FALSE(availability->localASRAvailable());
    // The availability went from false to true and back to false, which is at least two published
    // changes; extra notifications are tolerated.
    EXPECT_GE(changes, 2);
}

TEST_F(Availability, AnIdleRecogniserWithAReadyModelIsPreparedInTheBackground) {
    // A failed recogniser counts as one worth loading, just like an idle one. With no gate the
    // load ends inside the refresh call, but no observer is installed here to publish the result.
    offline.state = OfflineLoadState::failed;
    availability->refreshLocalASRAvailable();
    ASSERT_EQ(offline.prepares.size(), 1u);
    EXPECT_EQ(offline.state, OfflineLoadState::ready);
    EXPECT_FALSE(availability->localASRAvailable()) << "republished later by the observers";
}

// A recogniser that fails to load tells its observers, and the observers would start it again:
// a failed load is tried again once, and then only when the models change or a load succeeds,
// never in a loop that holds the main thread.
TEST_F(Availability, AFailedLoadIsTriedAgainOnceNotInALoop) {
    availability->setupLocalEngineObserver();
    // Makes each prepare call the observer when it ends. This closes the circle of failure,
    // notification and new load that the test is about.
    offline.notifies = true;
    offline.state = OfflineLoadState::failed;
    offline.stateAfterPrepare = OfflineLoadState::failed;
    availability->refreshLocalASRAvailable();
    // Each drain makes five passes over the event queue, so this gives a loop a hundred chances to
    // add further loads before they are counted.
    for (int i = 0; i < 20; ++i)
        drain();
    EXPECT_EQ(offline.prepares.size(), 1u);
    EXPECT_FALSE(availability->localASRAvailable());

    // New models (a download finished): worth one more try, which succeeds.
    offline.stateAfterPrepare = OfflineLoadState::ready;
    // The second load succeeds and thereby earns the recogniser another retry, which the last part
    // of the test uses up.
    models->onChanged();
    for (int i = 0; i < 20; ++i)
        drain();
    EXPECT_EQ(offline.prepares.size(), 2u);
    EXPECT_TRUE(availability->localASRAvailable());

    // After a load that succeeded, a later failure is tried again once more.
    offline.stateAfterPrepare = OfflineLoadState::failed;
    offline.state = OfflineLoadState::failed;
    // Leads to the third load, which fails and notifies once more. The count must stay at 3
    // because that retry is now spent.
    offline.onChanged();
    for (int i = 0; i < 20; ++i)
        drain();
    EXPECT_EQ(offline.prepares.size(), 3u);
    EXPECT_FALSE(availability->localASRAvailable());
}

}  // namespace
}  // namespace kh
