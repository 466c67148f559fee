// The scene-mode store end to end in a temporary folder: first run, rejected documents kept
// aside, legacy migration, repair, edits, import and export across a restart, the writes on the
// worker, and text that is not UTF-8.

#include "scenes/scene_mode_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "scenes/scene_store_fixture.h"

namespace kh {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Kind = SceneModeDocumentErrorKind;

using SceneModeStoreTest = test::SceneStoreTest;

const std::string kUserA = "11111111-2222-4333-8444-555555555555";
const std::string kUserB = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

TEST_F(SceneModeStoreTest, FirstRunWritesTheDefaultsAndReadsThemBack) {
    const auto lookup = SceneModeStore::catalogueLookup();
    const std::vector<SceneModeDefinition> defaults{SceneModeDefinition::chatGPTDefault(lookup),
                                                    SceneModeDefinition::customOneDefault(lookup),
                                                    SceneModeDefinition::musicDefault(lookup)};
    auto store = open();
    EXPECT_EQ(store->modes(), defaults);
    store->flush();
    EXPECT_FALSE(store->lastError());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(SceneModeStore::defaultFileURL().filename(), "scene-modes.json");
    EXPECT_EQ(SceneModeStore::defaultFileURL().parent_path().filename(), "SceneModes");
    // Pretty printed with sorted keys and upper-case ids.
    const std::string text = test::readFile(file);
    EXPECT_NE(text.find("\n  \"modes\""), std::string::npos);
    EXPECT_LT(text.find("\"modes\""), text.find("\"schemaVersion\""));
    const auto before = test::readFile(file);
    auto again = open();
    EXPECT_EQ(again->modes(), defaults);
    EXPECT_EQ(test::readFile(file), before);  // nothing written on a good load
}

TEST_F(SceneModeStoreTest, InvalidDocumentFallsBackToAValidBackupAndIsKeptAside) {
    auto valid = SceneModeStore::sanitized({custom(kUserA, "Backup mode", 0)});
    write(backup, document(valid));
    write(file, document({custom(kUserA, "A title of twenty-five by")}));  // 25 bytes: rejected
    auto store = open();
    EXPECT_EQ(store->modes(), valid);
    EXPECT_FALSE(fs::exists(file));  // moved aside, not overwritten later
    ASSERT_EQ(aside("scene-modes.json.corrupt-").size(), 1u);
    EXPECT_NE(test::readFile(aside("scene-modes.json.corrupt-")[0]).find("twenty-five"), std::string::npos);
    const fs::path moved = aside("scene-modes.json.corrupt-")[0];
    EXPECT_TRUE(log.contains("[SceneModes] " + file.string() +
                             ": Invalid scene mode: menu copy exceeds its display limits; moved aside to " +
                             moved.string()));
    // The manager's error line says where it went.
    EXPECT_NE(store->lastError().value_or("").find("was moved to " + moved.string()), std::string::npos);
    store->flush();
    EXPECT_FALSE(fs::exists(file));  // the good load writes nothing
}

TEST_F(SceneModeStoreTest, BothInvalidGiveTheDefaultsAndKeepBothFiles) {
    write(file, document({custom(kUserA, "Mine")}, 2));
    write(backup, "{not json");
    auto store = open();
    EXPECT_EQ(ids(*store), (std::vector<std::string>{std::string(SceneModeDefinition::chatGPTID),
                                                     std::string(SceneModeDefinition::customOneID),
                                                     std::string(SceneModeDefinition::musicID)}));
    EXPECT_EQ(aside("scene-modes.json.corrupt-").size(), 1u);
    EXPECT_EQ(aside("scene-modes.json.backup.corrupt-").size(), 1u);
    EXPECT_NE(test::readFile(aside("scene-modes.json.corrupt-")[0]).find("Mine"), std::string::npos);
    EXPECT_TRUE(log.contains("[SceneModes] " + file.string() +
                             ": Unsupported scene schema version: 2; moved aside to " +
                             aside("scene-modes.json.corrupt-")[0].string()));
    // Two more changes never reach the rejected file.
    store->setEnabled(false, std::string(SceneModeDefinition::musicID));
    store->setEnabled(true, std::string(SceneModeDefinition::musicID));
    store->flush();
    EXPECT_FALSE(store->lastError().value_or("").empty());  // both moves stay in the error line
    EXPECT_NE(test::readFile(aside("scene-modes.json.corrupt-")[0]).find("Mine"), std::string::npos);
}

TEST_F(SceneModeStoreTest, DecodeFailuresInCheckOrder) {
    auto many = [](int n) {
        std::vector<SceneModeDefinition> v;
        for (int i = 0; i < n; ++i) {
            char id[37];
            std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
            v.push_back(custom(id, "M"));
        }
        return v;
    };
    auto with = [](auto edit) {
        SceneModeDefinition m = custom(kUserA, "Title");
        edit(m);
        return document({m});
    };
    struct Case {
        std::string bytes;
        std::string description;
    };
    const std::vector<Case> cases{
        {document({}), "The scene document contains no modes."},
        {document(many(33)), "A maximum of 32 scene modes is supported."},
        {document({custom(kUserA, "A"), custom(kUserA, "B")}),
         "The scene document contains duplicate mode identifiers."},
        {document(many(1), 2), "Unsupported scene schema version: 2"},
        {with([](auto& m) { m.copy.english.title = " \n"; }),
         "Invalid scene mode: the English title is required"},
        {with([](auto& m) { m.copy.english.title = "一二三四五六七八九"; }),
         "Invalid scene mode: menu copy exceeds its display limits"},
        {with([](auto& m) {
             m.copy.simplifiedChinese = SceneModeCopy{"T", {"a", "b"}};
         }),
         "Invalid scene mode: menu copy exceeds its display limits"},
        {with([](auto& m) { m.actions["buttonATap"] = {}; }),
         "Invalid scene mode: an action or shortcut is unsupported"},
        {with([](auto& m) {
             m.actions["buttonBTap"] = SceneModeAction{SceneModeAction::Kind::keyStroke, {}, 128, {}, {}, {}};
         }),
         "Invalid scene mode: an action or shortcut is unsupported"},
        {with([](auto& m) {
             m.appBindings.push_back({" ", "X"});
         }),
         "Invalid scene mode: an App binding has no Bundle ID"},
    };
    for (const auto& c : cases) {
        const auto r = SceneModeStore::decodeAndValidate(c.bytes);
        EXPECT_FALSE(r.document);
        ASSERT_TRUE(r.error) << c.description;
        EXPECT_EQ(r.error->description(), c.description);
    }
    // Eight CJK characters (24 bytes) pass.
    EXPECT_TRUE(SceneModeStore::decodeAndValidate(with([](auto& m) {
                    m.copy.english.title = "一二三四五六七八";
                })).document);
    EXPECT_EQ(SceneModeStore::decodeAndValidate("[1,2").error->kind, Kind::decoding);
}

TEST_F(SceneModeStoreTest, LegacyBindingsAreMigratedWhenNoDocumentLoads) {
    settings.set(
        SceneModeStore::kLegacyBindingsKey,
        Json::array({{{"bundleIdentifier", "org.gnome.Terminal"}, {"appName", "Terminal"}, {"mode", 0}},
                     {{"bundleIdentifier", "com.spotify.Client"}, {"appName", "Spotify"}, {"mode", 2}},
                     {{"bundleIdentifier", "COM.SPOTIFY.client"}, {"appName", "Spotify"}, {"mode", 3}},
                     {{"bundleIdentifier", "com.apple.music"}, {"appName", "Music"}, {"mode", 1}}}));
    auto store = open();
    std::map<std::string, std::vector<std::string>> bound;
    for (const auto& m : store->modes())
        for (const auto& a : m.appBindings)
            bound[m.id].push_back(a.bundleIdentifier);
    EXPECT_EQ(bound[std::string(SceneModeDefinition::customOneID)],
              (std::vector<std::string>{"org.gnome.Terminal", "com.apple.music"}));
    EXPECT_EQ(bound[std::string(SceneModeDefinition::musicID)],
              (std::vector<std::string>{"COM.SPOTIFY.client"}));
    EXPECT_EQ(bound[std::string(SceneModeDefinition::chatGPTID)],
              (std::vector<std::string>{"com.openai.chat", "com.openai.codex"}));
    EXPECT_TRUE(settings.raw(SceneModeStore::kLegacyBindingsKey));  // read, never removed
}

TEST_F(SceneModeStoreTest, SanitizedRepairsAList) {
    SceneModeDefinition a = custom(kUserA, "  A \n", 5);
    a.builtInKind = SceneModeBuiltInKind::music;  // not a built-in id: cleared
    a.copy.english.lines = {"D PgUp/PgDown Press:Exit Hold:Switch"};
    a.actions["buttonBTap"] =
        SceneModeAction{SceneModeAction::Kind::semantic, DeviceSemanticAction::up, {}, {}, {}, {}};
    a.actions["nothing"] = {};
    a.actions["buttonCTap"] = SceneModeAction{SceneModeAction::Kind::semantic, {}, {}, {}, {}, {}};
    a.appBindings = {{" com.example.App ", " "}, {"com.example.app", "dup"}};
    SceneModeDefinition b = custom(kUserB, "B", 1);
    b.appBindings = {{"COM.EXAMPLE.APP", "first"}};
    const auto out = SceneModeStore::sanitized({a, b, custom(kUserA, "again", 7)});
    ASSERT_EQ(out.size(), 4u);  // b, a, then the two built-ins
    EXPECT_EQ(out[0].id, kUserB);
    EXPECT_EQ(out[1].id, kUserA);
    EXPECT_EQ(out[2].id, SceneModeDefinition::chatGPTID);
    EXPECT_EQ(out[3].id, SceneModeDefinition::musicID);
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].order, std::int64_t(i));
    EXPECT_FALSE(out[1].builtInKind);
    EXPECT_EQ(out[2].builtInKind, SceneModeBuiltInKind::chatGPT);
    EXPECT_EQ(out[1].copy.english.title, "A");
    EXPECT_EQ(out[1].copy.english.lines,
              (std::vector<std::string>{"D PgUp/PgDown Tap:Switch Hold:Exit", "", ""}));
    EXPECT_EQ(out[1].actions.size(), 1u);
    EXPECT_TRUE(out[1].appBindings.empty());  // bound by b, which comes first
    EXPECT_EQ(out[0].appBindings, (std::vector<SceneModeAppReference>{{"COM.EXAMPLE.APP", "first"}}));
}

TEST_F(SceneModeStoreTest, BuiltInsNeverGiveWayAndTheFileIsKeptAside) {
    std::vector<SceneModeDefinition> full;
    for (int i = 0; i < 32; ++i) {
        char id[37];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        full.push_back(custom(id, "M" + std::to_string(i), i));
    }
    write(file, document(full));
    auto store = open();
    ASSERT_EQ(store->modes().size(), 32u);
    EXPECT_EQ(store->modes()[29].copy.english.title, "M29");
    EXPECT_EQ(store->modes()[30].id, SceneModeDefinition::chatGPTID);
    EXPECT_EQ(store->modes()[31].id, SceneModeDefinition::musicID);
    // Kept under a name that says why: the file decodes, it holds more modes than fit.
    EXPECT_TRUE(aside("scene-modes.json.corrupt-").empty());
    ASSERT_EQ(aside("scene-modes.json.over-limit-").size(), 1u);
    EXPECT_NE(test::readFile(aside("scene-modes.json.over-limit-")[0]).find("M31"), std::string::npos);
    EXPECT_TRUE(fs::exists(file));
}

// Three starts over a document with more modes than fit: the document is never away from its
// place (a kill at any point of the start leaves it there, which the folder's events show), it is
// copied aside once for its content, and the user is told once.
TEST_F(SceneModeStoreTest, ADocumentOverTheLimitStaysInPlaceAndIsCopiedAsideOnce) {
    std::vector<SceneModeDefinition> full;
    for (int i = 0; i < 32; ++i)
        full.push_back(custom(uuid(i), "M" + std::to_string(i), i));
    const std::string original = document(full);
    write(file, original);

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, file.parent_path().c_str(), IN_MOVED_FROM | IN_DELETE), 0);
    std::vector<std::string> notices;
    for (int start = 0; start < 3; ++start) {
        auto store = open();
        store->flush();
        ASSERT_EQ(store->modes().size(), 32u) << "start " << start;
        EXPECT_EQ(store->modes()[29].copy.english.title, "M29");
        if (auto error = store->lastError()) notices.push_back(*error);
    }
    // Every event that took a name out of the folder: only the writer's temporary files.
    std::vector<std::string> gone;
    alignas(inotify_event) char buffer[16384];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->len > 0) gone.emplace_back(event->name);
            p += sizeof(inotify_event) + event->len;
        }
    ::close(watch);
    for (const auto& name : gone)
        EXPECT_NE(name, file.filename().string()) << "the document was away from its place for a moment";

    EXPECT_EQ(test::readFile(file), original) << "nothing changed the modes: the document is as it was";
    const auto copies = aside("scene-modes.json.over-limit-");
    ASSERT_EQ(copies.size(), 1u) << "one copy for one content";
    EXPECT_EQ(test::readFile(copies[0]), original);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(copies[0].string()), std::string::npos) << notices[0];

    // Other content over the limit is kept aside as well.
    full.back().copy.english.title = "M31 edited";
    write(file, document(full));
    auto store = open();
    EXPECT_EQ(aside("scene-modes.json.over-limit-").size(), 2u);
}

TEST_F(SceneModeStoreTest, EditsWriteTheListAndKeepTheBackup) {
    auto store = open();
    const std::string music(SceneModeDefinition::musicID);
    // move -1 of the mode at position 2.
    store->flush();
    store->move(music, -1);
    EXPECT_EQ(store->modes()[1].id, music);
    EXPECT_EQ(store->modes()[2].id, SceneModeDefinition::customOneID);
    store->flush();
    const auto written = SceneModeStore::decodeAndValidate(test::readFile(file));
    ASSERT_TRUE(written.document);
    EXPECT_EQ(written.document->modes[1].id, music);
    EXPECT_EQ(written.document->modes[1].order, 1);
    EXPECT_EQ(written.document->modes[2].order, 2);
    // The backup holds the document as it was before the write.
    EXPECT_EQ(SceneModeStore::decodeAndValidate(test::readFile(backup)).document->modes[1].id,
              SceneModeDefinition::customOneID);
    const auto before = test::readFile(file);
    store->move(music, 0);
    store->deleteMode(music);
    store->setEnabled(false, kUserA);
    store->update(custom(kUserA, "nobody"));
    store->flush();
    EXPECT_EQ(test::readFile(file), before);  // nothing to do: nothing written
    store->move(music, 99);
    EXPECT_EQ(store->modes().back().id, music);

    auto added = store->addMode();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->copy.english.lines, (std::vector<std::string>{"B —", "C —", "D —"}));
    EXPECT_EQ(added->order, 3);
    // Duplicate cuts the title at whole characters so that " Copy" fits in 24 bytes.
    SceneModeDefinition edited = *added;
    edited.copy.english.title = "一二三四五六七八";
    store->update(edited);
    auto dup = store->duplicate(added->id);
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->copy.english.title, "一二三四五六 Copy");
    EXPECT_LE(dup->copy.english.title.size(), 24u);
    EXPECT_EQ(dup->copy.simplifiedChinese->title, "自定义模式 Copy");

    store->bind("", " org.gnome.Terminal\n", dup->id);
    store->bind("Terminal", "ORG.GNOME.TERMINAL", added->id);
    EXPECT_TRUE(store->modes()[4].appBindings.empty());
    EXPECT_EQ(store->modes()[3].appBindings,
              (std::vector<SceneModeAppReference>{{"ORG.GNOME.TERMINAL", "Terminal"}}));
    store->deleteMode(std::string(SceneModeDefinition::chatGPTID));  // built-in: refused
    EXPECT_EQ(store->modes().size(), 5u);
    store->deleteMode(added->id);
    EXPECT_EQ(store->modes().size(), 4u);
    for (std::size_t i = 0; i < store->modes().size(); ++i)
        EXPECT_EQ(store->modes()[i].order, std::int64_t(i));
}

// At 32 modes addMode is refused with the limit's message and duplicate without one.
TEST_F(SceneModeStoreTest, AddModeAtTheLimitSetsTheErrorAndDuplicateNone) {
    auto store = open();
    while (store->modes().size() < 32)
        ASSERT_TRUE(store->addMode());
    EXPECT_FALSE(store->addMode());
    EXPECT_EQ(store->lastError(), "A maximum of 32 scene modes is supported.");
    store->flush();  // the write of the 32nd mode came before the refusal: the message stays
    EXPECT_EQ(store->lastError(), "A maximum of 32 scene modes is supported.");
    store->deleteMode(store->modes()[5].id);
    store->flush();
    EXPECT_FALSE(store->lastError());  // a later write clears it
    ASSERT_TRUE(store->addMode());
    store->flush();
    ASSERT_FALSE(store->lastError());
    EXPECT_FALSE(store->duplicate(store->modes()[0].id));
    EXPECT_FALSE(store->lastError());
    store->flush();
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(store->modes().size(), 32u);
}

// An import readied off the main thread lands as the file would, with the sizes measured then;
// a mode whose id was taken after it was readied gets another id and is measured again.
TEST_F(SceneModeStoreTest, APreparedImportLandsAsTheFileAndMeasuresAgainWhatChanged) {
    SceneModeDefinition colliding = custom(std::string(SceneModeDefinition::customOneID), "Imported");
    SceneModeDefinition builtIn = custom(std::string(SceneModeDefinition::musicID), "Music!");
    builtIn.builtInKind = SceneModeBuiltInKind::music;
    const std::string file = document({colliding, builtIn, custom(kUserB, "Second")});
    const auto taken = [](const SceneModeStore& store) {
        std::set<std::string> out;
        for (const auto& m : store.modes())
            out.insert(m.id);
        return out;
    };
    const auto prepare = [&](const SceneModeStore& store) {
        return SceneModeStore::prepareImport(*SceneModeStore::decodeAndValidate(file).document, taken(store));
    };

    auto fromFile = open();
    ASSERT_EQ(fromFile->importData(file).added, 2);
    auto other = std::make_unique<SceneModeStore>(settings, dir.path() / "other" / "scene-modes.json");
    const SceneModePreparedImport prepared = prepare(*other);
    ASSERT_EQ(prepared.writtenSizes.size(), 3u);
    EXPECT_EQ(prepared.writtenSizes[1], 0u);  // the built-in mode is not imported
    EXPECT_NE(prepared.document.modes[0].id, SceneModeDefinition::customOneID);  // taken: a fresh id
    EXPECT_GT(prepared.writtenSizes[2], 0u);
    ASSERT_EQ(other->importDocument(prepared).added, 2);
    ASSERT_EQ(other->modes().size(), fromFile->modes().size());
    for (std::size_t i = 0; i < other->modes().size(); ++i) {
        SceneModeDefinition a = other->modes()[i], b = fromFile->modes()[i];
        if (i == 3) a.id = b.id;  // both fresh
        EXPECT_EQ(a, b) << i;
    }

    // The sizes are what the store goes by: a size past the limit refuses the import ...
    struct Case {
        const char* name;
        bool takenSince;  // the second mode's id taken after the import was readied
        bool added;
    };
    for (const Case& c : {Case{"measured then", false, false}, Case{"measured again", true, true}}) {
        auto store = std::make_unique<SceneModeStore>(settings, dir.path() / c.name / "scene-modes.json");
        SceneModePreparedImport tooLarge = prepare(*store);
        tooLarge.writtenSizes[2] = SceneModeStore::kMaxModeBytes + 1;
        if (c.takenSince) {
            ASSERT_EQ(store->importData(document({custom(kUserB, "Taken")})).added, 1);
        }
        const auto result = store->importDocument(tooLarge);
        // ... unless the mode had to take another id, when it is measured again.
        EXPECT_EQ(result.added.has_value(), c.added) << c.name;
        if (!c.added) {
            ASSERT_TRUE(result.error) << c.name;
            EXPECT_EQ(result.error->kind, Kind::modeTooLarge) << c.name;
        }
    }
}

TEST_F(SceneModeStoreTest, ImportExportAcrossARestart) {
    auto store = open();
    // Colliding id (the custom-one default's) and a built-in, which is skipped.
    SceneModeDefinition colliding = custom(std::string(SceneModeDefinition::customOneID), "Imported");
    colliding.appBindings = {{"com.apple.music", "Music"}};  // already bound by the music mode
    SceneModeDefinition builtIn = custom(std::string(SceneModeDefinition::musicID), "Music!");
    builtIn.builtInKind = SceneModeBuiltInKind::music;
    const auto result = store->importData(document({colliding, builtIn, custom(kUserB, "Second")}));
    ASSERT_EQ(result.added, 2);
    ASSERT_EQ(store->modes().size(), 5u);
    EXPECT_NE(store->modes()[3].id, SceneModeDefinition::customOneID);
    EXPECT_EQ(store->modes()[3].copy.english.title, "Imported");
    EXPECT_TRUE(store->modes()[3].appBindings.empty());
    EXPECT_EQ(store->modes()[2].copy.english.title, "Music Mode");
    EXPECT_EQ(store->modes()[4].id, kUserB);

    // A subset exported, the modes deleted, the store restarted, the subset imported again.
    const std::string exported = store->exportData(std::set<std::string>{kUserB, store->modes()[3].id});
    EXPECT_EQ(SceneModeStore::decodeAndValidate(exported).document->modes.size(), 2u);
    EXPECT_EQ(SceneModeStore::decodeAndValidate(store->exportData(std::set<std::string>{})).error->kind,
              Kind::emptyDocument);
    store->deleteMode(kUserB);
    store->deleteMode(store->modes()[3].id);
    store.reset();
    auto restarted = open();
    ASSERT_EQ(restarted->modes().size(), 3u);
    ASSERT_EQ(restarted->importData(exported).added, 2);
    restarted->flush();
    auto again = open();
    EXPECT_EQ(again->modes(), restarted->modes());
    EXPECT_EQ(again->modes()[4].id, kUserB);
    EXPECT_EQ(again->modes()[3].copy.english.title, "Imported");

    // At the limit nothing changes.
    while (again->modes().size() < 31)
        again->addMode();
    const auto before = again->modes();
    again->flush();
    const auto beforeFile = test::readFile(file);
    const auto refused = again->importData(document({custom(kUserA, "X"), custom(kUserB, "Y")}));
    EXPECT_FALSE(refused.added);
    EXPECT_EQ(refused.error->kind, Kind::tooManyModes);
    EXPECT_EQ(again->modes(), before);
    again->flush();
    EXPECT_EQ(test::readFile(file), beforeFile);
    EXPECT_EQ(again->importData("{}").error->kind, Kind::decoding);
}

// Changes go to the disk on the worker: what a reader finds there is always a whole document, the
// states arrive in the order they were made (some may be skipped while the worker is busy), and
// the last one always arrives.
TEST_F(SceneModeStoreTest, WorkerWritesReachTheDiskInOrder) {
    auto store = open();
    store->flush();
    std::map<std::string, int> stateIndex;
    std::vector<std::string> states;
    int lastSeen = -1;
    for (int i = 0; i < 40; ++i) {
        if (i % 10 == 0) store->addMode();
        SceneModeDefinition step = store->modes().back();
        step.copy.english.title = "Step " + std::to_string(i);
        store->update(step);
        states.push_back(store->exportData());
        stateIndex.emplace(states.back(), i);
        QCoreApplication::processEvents();  // the change is handed to the worker
        const std::string onDisk = test::readFile(file);
        const auto found = stateIndex.find(onDisk);
        if (found == stateIndex.end()) {
            // Not yet written, or the state before the first change of this test.
            continue;
        }
        EXPECT_GE(found->second, lastSeen) << "state " << found->second << " after " << lastSeen;
        lastSeen = found->second;
    }
    store->flush();
    EXPECT_EQ(test::readFile(file), states.back());
    // The backup is an earlier state, never a later one.
    const auto kept = stateIndex.find(test::readFile(backup));
    ASSERT_NE(kept, stateIndex.end());
    EXPECT_LT(kept->second, int(states.size()) - 1);
    EXPECT_FALSE(store->lastError());
    // A store closed right after a change still writes it.
    store->setEnabled(false, std::string(SceneModeDefinition::musicID));
    const std::string last = store->exportData();
    store.reset();
    EXPECT_EQ(test::readFile(file), last);
}

// A write that fails on the worker reaches `lastError` (in the interface language); the next
// write that succeeds clears it.
TEST_F(SceneModeStoreTest, AFailedWriteIsReportedAndClearedByTheNextOne) {
    auto store = open();
    store->flush();
    const fs::path folder = file.parent_path();
    fs::remove_all(folder);
    test::writeFile(folder, "a file where the folder was");
    store->setEnabled(false, std::string(SceneModeDefinition::musicID));
    store->flush();
    ASSERT_TRUE(store->lastError());
    EXPECT_EQ(*store->lastError(),
              "Scene modes could not be saved: Could not create the folder " + folder.string());
    fs::remove(folder);
    store->setEnabled(true, std::string(SceneModeDefinition::musicID));
    store->flush();
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(test::readFile(file), store->exportData());
}

// A desktop entry's file name need not be UTF-8; a mode holding one is written with U+FFFD in place
// of the bad bytes instead of failing out of the editor's save.
TEST_F(SceneModeStoreTest, TextThatIsNotUtf8IsWrittenRepaired) {
    auto store = open();
    SceneModeDefinition mode = *store->addMode();
    mode.copy.english.title = "Caf\xE9";
    SceneModeAction launch{SceneModeAction::Kind::activateApp, {}, {}, {}, "caf\xE9.desktop", "Caf\xE9"};
    mode.actions["buttonBTap"] = launch;
    EXPECT_NO_THROW(store->update(mode));
    EXPECT_NO_THROW(store->bind("Caf\xE9", "caf\xE9.desktop", mode.id));
    EXPECT_NO_THROW(static_cast<void>(store->exportData()));
    store->flush();
    EXPECT_FALSE(store->lastError());
    store.reset();
    auto again = open();
    const SceneModeDefinition& read = again->modes()[3];
    const std::string repaired = "caf\xEF\xBF\xBD.desktop";
    EXPECT_EQ(read.copy.english.title, "Caf\xEF\xBF\xBD");
    EXPECT_EQ(read.actions.at("buttonBTap").bundleIdentifier, repaired);
    ASSERT_EQ(read.appBindings.size(), 1u);
    EXPECT_EQ(read.appBindings[0].bundleIdentifier, repaired);
}

}  // namespace
}  // namespace kh
