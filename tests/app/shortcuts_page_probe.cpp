// The shortcuts page's key label over the real hotkey path of the session it runs in: the
// session's global-hotkey adapter, the hotkey manager and the page model, wired as the
// application wires them. Prints "label <key label>" whenever the label changes and "pressed" at
// each toggle, for a test that runs it on a desktop. Argument: the settings file.

#include <QCoreApplication>
#include <QObject>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/clock.h"
#include "base/settings.h"
#include "platform/global_hotkey.h"
#include "ui/settings_pages/shortcuts_page_model.h"
#include "voice/capture/global_hotkey_manager.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    kh::SettingsStore settings{std::filesystem::path(argv[1])};
    auto hotkey = kh::makeGlobalHotkey();
    kh::GlobalHotkeyManager manager(*hotkey, settings, kh::Clock::instance());
    manager.setToggleHandler([] {
        std::printf("pressed\n");
        std::fflush(stdout);
    });

    kh::ShortcutsPageSources sources;
    sources.hotkeyKeyCode = [&manager] { return manager.hotkeyKeyCode(); };
    sources.hotkeyActive = [&manager] { return manager.isActive(); };
    sources.boundKeyDescription = [&manager] { return manager.boundKeyDescription(); };
    kh::ShortcutsPageModel page(sources);
    QObject::connect(&manager, &kh::GlobalHotkeyManager::isActiveChanged, &page,
                     [&page] { page.sourcesChanged(); });
    QObject::connect(&manager, &kh::GlobalHotkeyManager::boundKeyChanged, &page,
                     [&page] { page.sourcesChanged(); });
    std::string shown;
    QObject::connect(&page, &kh::ShortcutsPageModel::changed, &page, [&] {
        const std::string label = page.keyLabel().toStdString();
        if (!manager.isActive() || label == shown) return;
        shown = label;
        std::printf("label %s\n", label.c_str());
        std::fflush(stdout);
    });
    manager.start();
    return app.exec();
}
