// The desktop-entry lookup behind a scene button that starts an application, and the editor's
// application list, over applications folders made to stall them: twenty links to the folder
// itself (one lookup once took 18.7 s), a cycle of links between two folders, a link to the root
// of the file system and links to large folders (/proc, /usr/lib: the walk's bounds in folders and
// entries end those). A lookup runs on the main thread: target under 50 ms.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/desktop_app_lookup.h"
#include "ui/scenes/desktop_applications.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A data folder whose applications/ holds 300 entries and the links of `kind`; XDG_DATA_HOME
// points at it and XDG_DATA_DIRS at nothing else.
fs::path makeFolder(const std::string& kind) {
    const fs::path root = fs::temp_directory_path() / ("kh-desktop-apps-bench-" + kind);
    fs::remove_all(root);
    const fs::path apps = root / "data/applications";
    for (int i = 0; i < 300; ++i)
        write(apps / ("app" + std::to_string(i) + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=App " + std::to_string(i) + "\nExec=true\n");
    if (kind == "self-links") {
        for (int i = 0; i < 20; ++i)
            fs::create_directory_symlink(".", apps / ("self" + std::to_string(i)));
    } else if (kind == "cycle") {
        write(apps / "a/x.desktop", "[Desktop Entry]\nType=Application\nName=X\n");
        write(apps / "b/y.desktop", "[Desktop Entry]\nType=Application\nName=Y\n");
        fs::create_directory_symlink("../b", apps / "a/to-b");
        fs::create_directory_symlink("../a", apps / "b/to-a");
    } else if (kind == "root-link") {
        fs::create_directory_symlink("/", apps / "root");
    } else if (kind == "proc-link") {
        fs::create_directory_symlink("/proc", apps / "proc");
        fs::create_directory_symlink("/usr/lib", apps / "lib");
    }
    fs::create_directories(root / "empty");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "empty").c_str(), 1);
    return root;
}

void BM_FindDesktopApp(benchmark::State& state, const std::string& kind) {
    const fs::path root = makeFolder(kind);
    for (auto _ : state)
        benchmark::DoNotOptimize(kh::findDesktopApp("app299"));
    fs::remove_all(root);
}
BENCHMARK_CAPTURE(BM_FindDesktopApp, plain, std::string("plain"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindDesktopApp, twentyLinksToItself, std::string("self-links"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindDesktopApp, cycleOfLinks, std::string("cycle"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindDesktopApp, linkToTheRoot, std::string("root-link"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindDesktopApp, linksToLargeFolders, std::string("proc-link"))
    ->Unit(benchmark::kMillisecond);

void BM_EditorApplicationList(benchmark::State& state, const std::string& kind) {
    const fs::path root = makeFolder(kind);
    for (auto _ : state)
        benchmark::DoNotOptimize(kh::desktopApplications({root / "data"}, "zh_CN"));
    fs::remove_all(root);
}
BENCHMARK_CAPTURE(BM_EditorApplicationList, twentyLinksToItself, std::string("self-links"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EditorApplicationList, linkToTheRoot, std::string("root-link"))
    ->Unit(benchmark::kMillisecond);

}  // namespace
