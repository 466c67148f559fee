// The model store without a network: the strict manifest decoder, the offline set's disk check
// (digests, versions, links), the streaming set's size check, sizes and deletion.

#include "asr/models/asr_model_manager.h"
#include "asr/models/model_files.h"
#include "asr/models/model_inspection.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/owned_file.h"
#include "platform/http_client.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

namespace fs = std::filesystem;
// The fixture does not set an expected version, so these tests rely on the configuration's default
// being this string.
const std::string kVersion = "seaco-paraformer-zh-2024-2";
// SHA-256 of "abc".
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Arguments are pasted in without escaping. `sizeJson` is raw JSON, so a case can pass 3.5 or a
// quoted "3", and `extra` lands inside the file object right after the size, so it must bring its
// own leading comma.
std::string manifestJson(const std::string& version, const std::string& name, const std::string& sha,
                         const std::string& sizeJson = "3", const std::string& extra = "") {
    return R"({"version":")" + version + R"(","files":[{"name":")" + name +
           R"(","url":"https://h/x","sha256":")" + sha + R"(","size":)" + sizeJson + extra + "}]}";
}

// Only acceptance is compared. The decoder's error text is printed when a case fails but is not
// itself checked.
TEST(ModelManifest, DecoderAcceptsOnlyCompleteSafeDocuments) {
    struct Case {
        const char* label;
        std::string text;
        bool ok;
    };
    // Nearly every rejected row spoils one property of an otherwise valid document, so a failure
    // points at one rule. In "backslash name" the C++ literal yields two backslashes, which JSON
    // reads as one, so the decoder sees a name with a single backslash.
    const std::vector<Case> cases = {
        {"plain", manifestJson(kVersion, "online/model_quant.onnx", kAbc), true},
        {"extra key", manifestJson(kVersion, "a.bin", kAbc, "3", R"(,"note":"x")"), true},
        {"empty files", R"({"version":"v1","files":[]})", true},
        {"size as string", manifestJson(kVersion, "a.bin", kAbc, "\"3\""), false},
        {"size fraction", manifestJson(kVersion, "a.bin", kAbc, "3.5"), false},
        {"negative size", manifestJson(kVersion, "a.bin", kAbc, "-1"), false},
        {"short digest", manifestJson(kVersion, "a.bin", "abc"), false},
        {"no files", R"({"version":"v1"})", false},
        {"not json", "version: v1", false},
        {"array", "[]", false},
        {"parent name", manifestJson(kVersion, "../x", kAbc), false},
        {"inner parent", manifestJson(kVersion, "a/../../x", kAbc), false},
        {"absolute name", manifestJson(kVersion, "/etc/x", kAbc), false},
        {"backslash name", manifestJson(kVersion, "a\\\\b", kAbc), false},
        {"empty step", manifestJson(kVersion, "a//b", kAbc), false},
        {"dot version", manifestJson("..", "a", kAbc), false},
        {"slash version", manifestJson("a/b", "a", kAbc), false},
        {"empty version", manifestJson("", "a", kAbc), false},
        {"space version", manifestJson("a b", "a", kAbc), false},
    };
    for (const auto& c : cases) {
        auto decoded = decodeModelManifest(c.text);
        EXPECT_EQ(decoded.manifest.has_value(), c.ok) << c.label << ": " << decoded.error;
    }
}

// The second entry has size 0 and a name without a folder, so the round trip also covers an empty
// file.
TEST(ModelManifest, EncodingIsCompactAndRoundTrips) {
    ModelManifest m{kVersion, {{"a/b.onnx", "https://h/a", kAbc, 3}, {"c", "https://h/c", kAbc, 0}}};
    const std::string text = encodeModelManifest(m);
    // `rfind` with position 0 can match only at the start, so the result 0 means "begins with".
    // This pins the key order and the absence of spaces.
    EXPECT_EQ(text.rfind(R"({"version":"seaco-paraformer-zh-2024-2","files":[{"name":"a/b.onnx","url")", 0),
              0u);
    EXPECT_EQ(decodeModelManifest(text).manifest, m);
}

// Members are destroyed in reverse order, so the manager goes before the HTTP client it was given
// by reference, and both go before the temporary folder.
class ModelStore : public ::testing::Test {
protected:
    ModelStore() {
        config.modelsDir = dir.path() / "models";
        // The digests are empty on purpose: the streaming check has only the sizes 3 and 5 to go
        // by.
        config.streamingFiles = {{"online/a.onnx", "https://h/a", "", 3},
                                 {"vad/b.mvn", "https://h/b", "", 5}};
        manager = std::make_unique<ASRModelManager>(*http, config);
    }
    fs::path models() const { return dir.path() / "models"; }
    // Parent folders are made first, so a test can name a nested path in a tree that does not
    // exist yet. An existing file gets the new contents.
    void put(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        writeFileAtomically(path, bytes);
    }
    ModelDownloadState check() {
        // The coroutine reads `this` from the lambda object, which is a temporary that dies at the
        // end of the statement. The task therefore has to be finished by then and must not be kept
        // for later.
        test::runTask([this]() -> QCoro::Task<bool> {
            co_await manager->checkLocalState();
            co_return true;
        }());
        return manager->state();
    }
    test::TempDir dir;
    ModelStoreConfig config;
    std::unique_ptr<HttpClient> http = makeHttpClient();
    std::unique_ptr<ASRModelManager> manager;
};

// One manager serves all the cases, so each check must replace whatever state the case before it
// left behind.
TEST_F(ModelStore, OfflineCheckFollowsManifestVersionAndDigests) {
    struct Case {
        const char* label;
        std::string manifest;   // empty: no manifest.json
        std::string fileBytes;  // empty: no file
        ModelDownloadState::Kind kind;
        std::string logged;
    };
    // The cast to `unsigned char` is required because `std::toupper` is undefined for negative
    // values other than EOF.
    const std::string upper = [] {
        std::string s = kAbc;
        for (auto& c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }();
    using K = ModelDownloadState::Kind;
    // "abd" is as long as "abc", so only the digest can tell them apart. The upper-case row shows
    // that digests compare without regard to case, and the empty list is ready although no version
    // folder exists on disk.
    const std::vector<Case> cases = {
        {"no manifest", "", "abc", K::notDownloaded, ""},
        {"ready", manifestJson(kVersion, "sub/a.bin", kAbc), "abc", K::ready, ""},
        {"upper-case digest", manifestJson(kVersion, "sub/a.bin", upper), "abc", K::ready, ""},
        {"empty list", R"({"version":")" + kVersion + R"(","files":[]})", "", K::ready, ""},
        {"other version", manifestJson("seaco-2025", "sub/a.bin", kAbc), "abc", K::notDownloaded,
         "Cached manifest version seaco-2025 != expected " + kVersion + " → notDownloaded"},
        {"missing file", manifestJson(kVersion, "sub/a.bin", kAbc), "", K::notDownloaded,
         "Local file sub/a.bin missing"},
        {"other bytes", manifestJson(kVersion, "sub/a.bin", kAbc), "abd", K::notDownloaded,
         "Local file sub/a.bin sha mismatch"},
        {"size as string", manifestJson(kVersion, "sub/a.bin", kAbc, "\"3\""), "abc", K::notDownloaded,
         "the manifest cache does not decode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the files of the previous case. Without this, "missing file" would find the "abc"
        // written earlier and pass as ready.
        fs::remove_all(models());
        if (!c.manifest.empty()) put(models() / "manifest.json", c.manifest);
        if (!c.fileBytes.empty()) put(models() / kVersion / "sub/a.bin", c.fileBytes);
        const fs::path log = dir.path() / (std::string(c.label) + ".log");
        // Each case logs to its own file, so text from one case cannot satisfy or spoil the search
        // in the next. The empty path afterwards ends the override.
        DebugLog::overridePathForTesting(log);
        const auto state = check();
        DebugLog::overridePathForTesting({});
        EXPECT_EQ(state.kind, c.kind);
        // The manifest and the version folder are offered only in the ready state. A manifest that
        // decodes but fails its file check is not exposed.
        EXPECT_EQ(manager->manifest().has_value(), c.kind == K::ready);
        EXPECT_EQ(manager->currentVersionDir().has_value(), c.kind == K::ready);
        // Flushed before reading, so that lines still waiting to be written are not missed.
        DebugLog::flush();
        const std::string logText = readWholeFile(log).value_or("");
        // Cases that expect no message must have no model line at all, which covers an absent
        // manifest as well as the ready sets.
        if (c.logged.empty())
            EXPECT_EQ(logText.find("[ASRModel]"), std::string::npos) << logText;
        else
            EXPECT_NE(logText.find(c.logged), std::string::npos) << logText;
    }
}

// A cache that does not decode is moved aside (kept for the user, reported), never written over.
TEST_F(ModelStore, AManifestCacheThatDoesNotDecodeIsMovedAside) {
    const std::string broken = manifestJson(kVersion, "sub/a.bin", kAbc, "\"3\"");
    put(models() / "manifest.json", broken);
    // The problem list is shared by the whole process. It is cleared here so the count of 1
    // belongs to this test, and again at the end so later tests start empty.
    OwnedFileProblems::clearForTesting();
    EXPECT_EQ(check().kind, ModelDownloadState::Kind::notDownloaded);
    EXPECT_FALSE(fs::exists(models() / "manifest.json"));
    ASSERT_EQ(OwnedFileProblems::all().size(), 1u);
    const OwnedFileProblem problem = OwnedFileProblems::all()[0];
    EXPECT_EQ(problem.kind, OwnedFileProblem::Kind::undecodable);
    // Only the start of the new name is pinned, as the part after "corrupt-" is not fixed.
    EXPECT_EQ(problem.movedTo.filename().string().rfind("manifest.json.corrupt-", 0), 0u);
    // The moved file must hold the original bytes unchanged, not a repaired or re-encoded copy.
    EXPECT_EQ(readWholeFile(problem.movedTo), broken);
    OwnedFileProblems::clearForTesting();
}

TEST_F(ModelStore, AFileReachedThroughALinkDoesNotCount) {
    put(models() / "manifest.json", manifestJson(kVersion, "sub/a.bin", kAbc));
    put(dir.path() / "elsewhere/a.bin", "abc");
    fs::create_directories(models() / kVersion);
    // The link is the folder "sub", not the file. "a.bin" itself is an ordinary file with the
    // right digest, so the refusal can come only from looking at the steps of the path.
    fs::create_directory_symlink(dir.path() / "elsewhere", models() / kVersion / "sub");
    EXPECT_EQ(check().kind, ModelDownloadState::Kind::notDownloaded);
}

// The sizes must match exactly: with 5 expected, both 4 and 6 bytes make the whole set count as
// not installed.
TEST_F(ModelStore, StreamingSetIsJudgedBySizeOnly) {
    const fs::path set = models() / "tpass-stream-2024-1";
    put(set / "online/a.onnx", "xyz");
    put(set / "vad/b.mvn", "12345");
    // This query looks at the disk on each call. No state check has run yet, and the later calls
    // see the rewritten files at once.
    EXPECT_EQ(manager->installedStreamingDir(), set);
    put(set / "vad/b.mvn", "1234");
    EXPECT_FALSE(manager->installedStreamingDir());
    put(set / "vad/b.mvn", "123456");
    EXPECT_FALSE(manager->installedStreamingDir());
    put(set / "vad/b.mvn", "abcde");  // right size, other content: still installed
    test::runTask([this]() -> QCoro::Task<bool> {
        co_await manager->checkStreamingLocalState();
        co_return true;
    }());
    EXPECT_EQ(manager->streamingState(), ModelDownloadState::ready());
    test::runTask([this]() -> QCoro::Task<bool> {
        co_await manager->deleteStreamingModels();
        co_return true;
    }());
    EXPECT_FALSE(fs::exists(set));
    EXPECT_EQ(manager->streamingState(), ModelDownloadState::notDownloaded());
}

TEST_F(ModelStore, SizesAndTheBuiltInStreamingList) {
    // Nothing has been checked yet, so no manifest is loaded and the total is 0 rather than an
    // error.
    EXPECT_EQ(manager->totalSize(), 0);
    EXPECT_EQ(totalSizeOf(builtInStreamingFiles()), 524'927'574);
    EXPECT_EQ(builtInStreamingFiles().size(), 11u);
    // Pins the full form of one address, in which the file is chosen by the FilePath query
    // parameter and not by the URL path.
    EXPECT_EQ(builtInStreamingFiles()[8].url,
              "https://www.modelscope.cn/api/v1/models/iic/"
              "punc_ct-transformer_zh-cn-common-vad_realtime-vocab272727-onnx/"
              "repo?Revision=master&FilePath=model_quant.onnx");
}

// The set is brought to ready first, so the deletion starts from a loaded manifest. Afterwards
// files, manifest and state must all be gone together, while a neighbouring version folder stays.
TEST_F(ModelStore, DeleteRemovesOnlyTheCurrentSet) {
    EXPECT_FALSE(manager->currentVersionDir());
    put(models() / "other-version/x", "keep");
    put(models() / "manifest.json", manifestJson(kVersion, "sub/a.bin", kAbc));
    put(models() / kVersion / "sub/a.bin", "abc");
    ASSERT_EQ(check(), ModelDownloadState::ready());
    EXPECT_EQ(manager->totalSize(), 3);
    test::runTask([this]() -> QCoro::Task<bool> {
        co_await manager->deleteModels();
        co_return true;
    }());
    EXPECT_FALSE(fs::exists(models() / kVersion));
    EXPECT_FALSE(fs::exists(models() / "manifest.json"));
    EXPECT_TRUE(fs::exists(models() / "other-version/x"));
    EXPECT_EQ(manager->state(), ModelDownloadState::notDownloaded());
    EXPECT_FALSE(manager->manifest());
}

TEST(ModelFiles, DigestIsLowerCaseHexAndRefusesLinks) {
    test::TempDir dir;
    writeFileAtomically(dir.path() / "f", "abc");
    EXPECT_EQ(model_files::sha256OfFile(dir.path() / "f"), kAbc);
    fs::create_symlink(dir.path() / "f", dir.path() / "link");
    // The link points to a file that hashes correctly one line earlier, so the link alone causes
    // the error. A missing file throws too, so callers never get an empty digest to compare.
    EXPECT_THROW(model_files::sha256OfFile(dir.path() / "link"), std::runtime_error);
    EXPECT_THROW(model_files::sha256OfFile(dir.path() / "missing"), std::runtime_error);
}

}  // namespace
}  // namespace kh
