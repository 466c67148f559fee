/*
 * Builds the view models of the main window and registers each page with the window controller.
 * install() makes the main model first, then the pages, and loads the window last, because the
 * status and settings tabs are given the main model's pointer. Each part is built only while its
 * own pointer is empty, so a repeated call keeps the existing models. The parts refer to one
 * another by raw pointer or reference, which makes the order of construction and destruction
 * matter.
 */
#include "app/main_window_content.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

#include <string>

#include "agents/approval/codex_approval_server.h"
#include "agents/monitors/codex_session_monitor.h"
#include "app/agent_services.h"
#include "app/assistant_services.h"
#include "app/device_tab_wiring.h"
#include "app/scene_editing_wiring.h"
#include "app/settings_pages_wiring.h"
#include "app/settings_tab_wiring.h"
#include "app/status_tab_wiring.h"
#include "app/usage_history_wiring.h"
#include "app/voice_composition.h"
#include "base/debug_log.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "recognition_boost/recognition_boost_store.h"
#include "ui/device/device_tab_model.h"
#include "ui/history/history_tab_model.h"
#include "ui/main/content_tabs.h"
#include "ui/main/main_window_controller.h"
#include "ui/main/main_window_model.h"
#include "ui/menu/menu_bar_presenter.h"
#include "ui/scenes/scene_binding_section_model.h"
#include "ui/settings/fast_llm_section_model.h"
#include "ui/settings/settings_frame_model.h"
#include "ui/settings_pages/laboratory_page_model.h"
#include "ui/settings_pages/permissions_page_model.h"
#include "ui/settings_pages/voice_page_model.h"
#include "ui/status/status_tab_model.h"
#include "ui/templates/skill_section_model.h"
#include "ui/templates/template_section_model.h"
#include "ui/usage/usage_overview_model.h"
#include "updates/update_host.h"

namespace kh {

MainWindowContent::MainWindowContent(MainWindowContentDeps deps) : deps_(std::move(deps)) {}

// After these resets the remaining members go in reverse order of declaration: the template views,
// then the settings tab, and the main model after both. So the main model outlives the tabs that
// were given its pointer.
MainWindowContent::~MainWindowContent() {
    // The pages read managers that outlive this object; the settings pages go before the template
    // sections the laboratory page shows.
    deviceTab_.reset();
    // Made from a reference to the status tab, so it has to go before it.
    usageSection_.reset();
    historyTab_.reset();
    statusTab_.reset();
    settingsPages_.reset();
}

void MainWindowContent::install() {
    MainWindowController& window = *deps_.window;
    if (!model_) {
        // Without a device manager this is simply false, and the opening tab is chosen as for a
        // device that is not connected.
        const bool deviceConnected = deps_.device && deps_.device->deviceLifecycle().kind ==
                                                         DeviceLifecycleState::Kind::memorizedConnected;
        const int initialTab = initialTabTag(deps_.flags.forcedInitialTabTag, deviceConnected,
                                             storedLastTabTag(*deps_.settings));
        model_ = std::make_unique<MainWindowModel>(*deps_.settings, deps_.language, initialTab);
        MenuBarPresenter* menuBar = deps_.menuBar;
        // Captures the presenter and not this object, so the handler depends only on the presenter
        // outliving the model.
        model_->setMenuHandler([menuBar](MenuCommand command) { menuBar->trigger(command); });
        model_->setMenu(menuBar->snapshot(), menuBar->trayAvailable());
        // ContentView.onTabChanged: the settings page widens the window, the others narrow it.
        QObject::connect(model_.get(), &MainWindowModel::tabChanged, &window,
                         &MainWindowController::applyLayout);
    }
    // Pages and frame store are handed over before setupWindow(), so they are in place when the
    // window loads.
    installPages();
    // The window's frame is kept in the settings under "MainWindow-v3".
    window.setFrameStore(deps_.settings);
    // On failure the models stay, so a later install() skips building them and tries the window
    // again.
    if (!window.setupWindow(model_.get())) {
        debugLog("[window] main window failed to load");
        return;
    }
    // tabChanged reports later changes only; the opening tab needs its layout applied by hand.
    window.applyLayout(model_->currentTab());
}

// Expects model_ to exist, since two tabs receive its pointer. Pages are registered by tab number
// (0 status, 1 device, 2 history), which is not the order they are built in.
void MainWindowContent::installPages() {
    MainWindowController& window = *deps_.window;
    VoiceInputManager* voiceManager = deps_.voice ? &deps_.voice->manager() : nullptr;
    if (!statusTab_) {
        StatusTabManagers managers;
        managers.clock = deps_.clock;
        managers.settings = deps_.settings;
        for (const QString& argument : QCoreApplication::arguments())
            managers.launchArguments.push_back(argument.toStdString());
        managers.hooks = deps_.agents->hookSessions();
        managers.usage = deps_.usage;
        // The monitor is fetched from the agent services at each call instead of being stored here
        // as a pointer.
        managers.codexMonitor = [agents = deps_.agents]() -> CodexSessionMonitor* {
            return &agents->codexMonitor();
        };
        managers.selection = deps_.selection;
        managers.toasts = deps_.toasts;
        managers.device = deps_.device;
        managers.voice = voiceManager;
        managers.codexApproval = deps_.agents->codexApproval();
        managers.colors = deps_.colors;
        managers.injector = deps_.injector;
        managers.navigation = deps_.navigation;
        managers.agentApps = deps_.agentApps;
        managers.window = model_.get();
        managers.chatGPT = deps_.chatGPT;
        managers.pushDeviceConfig = deps_.pushDeviceConfig;
        statusTab_ = makeStatusTabModel(managers);
        window.setPage(0, QUrl(QStringLiteral("qrc:/qt/qml/Kh/Status/StatusTab.qml")), statusTab_.get());
        // Shares the status tab's check because it is built on that very object: the two are
        // always made as a pair.
        usageSection_ = makeUsageOverviewModel(*statusTab_, deps_.localUsage, *deps_.clock);
    }
    if (!historyTab_) {
        // The braces fill the fields by position, so a change to the order of that struct's fields
        // must be repeated here. Without voice services both the history and the voice manager are
        // null.
        historyTab_ = makeHistoryTabModel({deps_.voice ? &deps_.voice->history() : nullptr, deps_.settings,
                                           deps_.clipboard, voiceManager, deps_.clock});
        window.setPage(2, QUrl(QStringLiteral("qrc:/qt/qml/Kh/History/HistoryTab.qml")), historyTab_.get());
    }
    if (!deviceTab_) {
        deviceTab_ = makeDeviceTabModel({deps_.clock, deps_.settings, deps_.device, deps_.firmware,
                                         deps_.moorpty, deps_.voice, deps_.pushDeviceConfig});
        // The "情景模式" panel: the scene-mode manager over the store, the link and the clipboard.
        if (deps_.sceneModes && deps_.clipboard)
            deviceTab_->setSceneSection(
                makeSceneBindingSection(*deps_.sceneModes, deps_.device, *deps_.clipboard, deviceTab_.get()));
        // Registered after the scene section is attached, so the page has it from the start. That
        // section needs both the store and the clipboard, as they are passed by reference; the
        // device goes in as a pointer.
        window.setPage(1, QUrl(QStringLiteral("qrc:/qt/qml/Kh/Device/DeviceTab.qml")), deviceTab_.get());
    }
    if (!settingsTab_) {
        SettingsTabManagers managers;
        managers.settings = deps_.settings;
        managers.language = deps_.language;
        managers.toasts = deps_.toasts;
        managers.analytics = deps_.analytics;
        managers.history = deps_.voice ? &deps_.voice->history() : nullptr;
        managers.credentials = deps_.credentials;
        managers.notifier = deps_.notifier;
        managers.window = model_.get();
        managers.forcedCategory = deps_.flags.forcedSettingsCategory;
        settingsTab_ = makeSettingsTab(managers);
    }
    // Outside the check, so it runs on each call, with the same frame once the tab exists.
    window.setPage(MainWindowController::kSettingsTab,
                   QUrl(QStringLiteral("qrc:/qt/qml/Kh/Settings/SettingsTab.qml")),
                   settingsTab_->frame.get());
    // Has to follow the settings tab: the pages are wired to its frame and its fast-LLM section.
    if (!settingsPages_) installSettingsPages();
}

// The settings pages inside the settings frame, with what they read from it and the laboratory
// page's template and skill sections.
void MainWindowContent::installSettingsPages() {
    SettingsPagesManagers pages;
    pages.settings = deps_.settings;
    pages.voice = deps_.voice;
    pages.models = deps_.models;
    pages.boost = &RecognitionBoostStore::shared();
    pages.credentials = deps_.credentials;
    pages.accessibility = deps_.accessibility;
    pages.device = deps_.device;
    pages.updates = deps_.updates;
    pages.clipboard = deps_.clipboard;
    // Holds its own copy of the start-up value, so each call gives the same answer.
    pages.inputCapabilities = [capabilities = deps_.inputCapabilities] { return capabilities; };
    pages.pushDeviceConfig = deps_.pushDeviceConfig;
    pages.version = applicationVersionText();
    // The callbacks below may be called when the frame is gone; the QPointer is null then and they
    // do nothing.
    QPointer<SettingsFrameModel> frame = settingsTab_->frame.get();
    pages.openGeneralPage = [frame] {
        if (frame) frame->setSelection(QStringLiteral("general"));
    };
    pages.presentMissingFastLLM = [frame](const QString& feature) {
        if (frame) frame->presentMissingFastLLM(feature);
    };
    settingsPages_ = makeSettingsPages(pages);
    // With no frame there is nowhere to register the pages, and the wiring below is skipped too.
    if (!frame) return;
    for (const SettingsPageEntry& entry : settingsPages_->entries())
        frame->setPage(entry.category, entry.source, entry.viewModel);
    // The permissions page is the receiver, so Qt drops the connection when either side is
    // destroyed.
    if (PermissionsPageModel* permissions = settingsPages_->permissions.get())
        QObject::connect(frame, &SettingsFrameModel::permissionStatusChanged, permissions,
                         &PermissionsPageModel::refresh);
    if (VoicePageModel* voicePage = settingsPages_->voice.get(); voicePage && settingsTab_->fastLLM) {
        FastLLMSectionModel* fastLLM = settingsTab_->fastLLM.get();
        // Raw pointers are enough here: the connection below has the fast-LLM section as sender
        // and the voice page as receiver, so it ends with whichever goes first.
        const auto passKey = [voicePage, fastLLM] {
            voicePage->setFastLLMKey(fastLLM->apiKey().toStdString());
        };
        QObject::connect(fastLLM, &FastLLMSectionModel::fieldsChanged, voicePage, passKey);
        // The signal fires on changes only; without this first call the voice page would have no
        // key until a field is edited.
        passKey();
    }
    if (deps_.assistants && settingsPages_->laboratory) {
        // Kept in a member because the laboratory page is handed plain pointers and does not
        // receive the ownership.
        templateViews_ = makeTemplateViewModels(deps_.assistants->templates(), deps_.assistants->skills());
        settingsPages_->laboratory->setTemplateSection(templateViews_.templateSection.get());
        settingsPages_->laboratory->setSkillSection(templateViews_.skillSection.get());
    }
}

}  // namespace kh
