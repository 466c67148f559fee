// A picked scene file of 1 MiB (32 modes, every input set, long binding lists) read from disk,
// decoded, validated and turned into the import preview's rows. Target: under 150 ms.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/atomic_file.h"
#include "scenes/scene_mode_store.h"
#include "ui/scenes/scene_import_preview.h"

namespace {

namespace fs = std::filesystem;

// Builds one large JSON document, writes it to a temporary file once, and times the way back from
// that file to preview rows. The builder fills 32 modes, adds bindings until the text is close to
// or past 1 MiB, then trims it to at most that size, which is also the limit the timed read is
// given. Each iteration reads the file again, so no decoded state carries over.
std::string bigDocument() {
    kh::SceneModeDocument doc;
    for (int m = 0; m < 32; ++m) {
        kh::SceneModeDefinition mode;
        char id[40];
        // Zero padding keeps the ids distinct and 36 characters long: m = 7 ends in 000000000007.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", m);
        mode.id = id;
        mode.order = m;
        mode.copy.english = {"Mode " + std::to_string(m), {"B line", "C line", "D line"}};
        mode.copy.simplifiedChinese = kh::SceneModeCopy{"模式" + std::to_string(m), {"B 行", "C 行", "D 行"}};
        for (kh::SceneModeInput input : kh::allSceneModeInputs()) {
            kh::SceneModeAction a;
            a.kind = kh::SceneModeAction::Kind::keyStroke;
            a.keyCode = 40;
            a.modifiers = 0x120000;
            a.displayName = "Ctrl+Shift+K";
            mode.actions[std::string(kh::toRaw(input))] = a;
        }
        doc.modes.push_back(std::move(mode));
    }
    // Grow the binding lists until the file is 1 MiB.
    std::string text = kh::toJson(doc).dump(2);
    // The text is dumped again only at i = 0, 64, 128 and so on, to save time. The loop can end
    // only right after a dump, so text and doc agree when it does.
    for (int i = 0; text.size() < (1u << 20) - 200; ++i) {
        doc.modes[std::size_t(i % 32)].appBindings.push_back(
            {"org.example.application-number-" + std::to_string(i),
             "Example Application " + std::to_string(i)});
        if (i % 64 == 0) text = kh::toJson(doc).dump(2);
    }
    // The last batch of 64 bindings can overshoot the limit.
    while (text.size() > (1u << 20)) {
        doc.modes.back().appBindings.pop_back();
        text = kh::toJson(doc).dump(2);
    }
    return text;
}

void BM_ReadValidatePreview1MiB(benchmark::State& state) {
    const fs::path file = fs::temp_directory_path() / "kh-scene-import-bench.json";
    const std::string doc = bigDocument();
    kh::writeFileAtomically(file, doc);
    std::vector<kh::SceneModeDefinition> existing(1);
    // The file binds number 7 too, in mode 7 (7 % 32), so the two sides overlap.
    existing[0].appBindings = {{"org.example.application-number-7", "Seven"}};
    for (auto _ : state) {
        const auto bytes = kh::readWholeFile(file, 1u << 20);
        const auto decoded = kh::SceneModeStore::decodeAndValidate(bytes.value_or(""));
        if (!decoded.document) {
            state.SkipWithError(decoded.error ? decoded.error->description().c_str() : "unreadable");
            break;
        }
        auto rows =
            kh::sceneImportPreview(*decoded.document, existing, kh::DeviceDisplayLanguage::simplifiedChinese);
        benchmark::DoNotOptimize(rows);
    }
    state.counters["bytes"] = double(doc.size());
    fs::remove(file);
}
BENCHMARK(BM_ReadValidatePreview1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
