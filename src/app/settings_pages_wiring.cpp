/*
 * Builds the settings page models and ties them to the application's managers. Each model gets a
 * set of closures that read the managers when called, and signal connections tell it when to read
 * again. The voice page needs both the voice composition and the model manager, and the updates
 * page needs the update manager; the other pages are made regardless. The closures hold managers
 * by raw pointer or reference, so the managers must outlive the returned pages.
 */
#include "app/settings_pages_wiring.h"

#include <QDesktopServices>
#include <QGuiApplication>

#include <QCoro/QCoroTask>

#include "app/voice_composition.h"
#include "asr/local/funasr_runtime.h"
#include "asr/models/asr_model_manager.h"
#include "base/process_runner.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "l10n/key_save_text.h"
#include "platform/accessibility.h"
#include "platform/audio_devices.h"
#include "platform/ble_central.h"
#include "platform/clipboard.h"
#include "platform/permission_probe.h"
#include "recognition_boost/fast_llm.h"
#include "ui/settings_pages/laboratory_page_model.h"
#include "ui/settings_pages/permissions_page_model.h"
#include "ui/settings_pages/product_updates_page_model.h"
#include "ui/settings_pages/shortcuts_page_model.h"
#include "ui/settings_pages/voice_page_model.h"
#include "updates/app_update_manager.h"
#include "voice/capture/global_hotkey_manager.h"
#include "voice/manager/voice_input_manager.h"

namespace kh {

namespace {

// The prefix points into Qt's resource system, so the QML file must be built into the program
// under that folder. `fromLatin1` limits the names to Latin-1.
QUrl pageUrl(const char* file) {
    return QUrl(QStringLiteral("qrc:/qt/qml/Kh/SettingsPages/") + QString::fromLatin1(file));
}

// The X11 session's hotkey grab working: key listening as this desktop has it.
bool keyListening(GlobalHotkeyManager* hotkey) {
    // On Wayland Qt reports another platform name, so this is false even while the hotkey manager
    // is active.
    return hotkey && hotkey->isActive() && QGuiApplication::platformName() == QStringLiteral("xcb");
}

}  // namespace

SettingsPages::~SettingsPages() {
    // First, because it is the context of connections whose lambdas hold raw page pointers.
    // Destroying it disconnects them before any page goes.
    connections.reset();
    permissions.reset();  // its queue uses the probe
    probe.reset();
}

// The ids equal the raw names of `SettingsCategory`; `general` has no entry here. The model
// pointers stay owned by this object and are valid only as long as it is.
std::vector<SettingsPageEntry> SettingsPages::entries() const {
    std::vector<SettingsPageEntry> out;
    if (shortcuts)
        out.push_back({QStringLiteral("shortcuts"), pageUrl("ShortcutsPage.qml"), shortcuts.get()});
    if (voice) out.push_back({QStringLiteral("voice"), pageUrl("VoicePage.qml"), voice.get()});
    if (permissions)
        out.push_back({QStringLiteral("permissions"), pageUrl("PermissionsPage.qml"), permissions.get()});
    if (laboratory)
        out.push_back({QStringLiteral("laboratory"), pageUrl("LaboratoryPage.qml"), laboratory.get()});
    if (productUpdates)
        out.push_back(
            {QStringLiteral("productUpdates"), pageUrl("ProductUpdatesPage.qml"), productUpdates.get()});
    return out;
}

std::unique_ptr<SettingsPages> makeSettingsPages(const SettingsPagesManagers& m) {
    auto pages = std::make_unique<SettingsPages>();
    pages->connections = std::make_unique<QObject>();
    QObject* context = pages->connections.get();
    // The settings are required, unlike the managers that are tested for null below.
    SettingsStore& settings = *m.settings;
    VoiceComposition* voice = m.voice;
    GlobalHotkeyManager* hotkey = voice ? voice->hotkeyManager() : nullptr;
    AudioDevices* devices = voice ? voice->audioDevices() : nullptr;

    ShortcutsPageSources shortcuts;
    shortcuts.hotkeyEnabled = [&settings] { return settings.boolValue("hotkeyEnabled", true); };
    shortcuts.setHotkeyEnabled = [&settings](bool on) { settings.set("hotkeyEnabled", on); };
    // The running manager's key code wins over the stored one. Without a manager the setting
    // answers, or 18 when nothing is stored.
    shortcuts.hotkeyKeyCode = [&settings, hotkey] {
        return hotkey ? hotkey->hotkeyKeyCode() : settings.intValue("hotkeyKeyCode", 18);
    };
    shortcuts.hotkeyActive = [hotkey] { return hotkey && hotkey->isActive(); };
    shortcuts.boundKeyDescription = [hotkey] {
        return hotkey ? hotkey->boundKeyDescription() : std::string();
    };
    // The device list's cached default input (Qt keeps it current; no sound-server round trip).
    shortcuts.hasDefaultInput = [devices] { return devices && devices->defaultInputId().has_value(); };
    shortcuts.inputCapabilities = m.inputCapabilities;
    // Without a clipboard `copyText` stays an empty function, here and in the permissions page,
    // which takes over the same one.
    if (Clipboard* clipboard = m.clipboard)
        shortcuts.copyText = [clipboard](const std::string& text) { clipboard->setText(text); };
    // Passed without a move because `shortcuts.copyText` is read again for the permissions page.
    pages->shortcuts = std::make_unique<ShortcutsPageModel>(shortcuts);
    ShortcutsPageModel* shortcutsPage = pages->shortcuts.get();
    if (hotkey) {
        QObject::connect(hotkey, &GlobalHotkeyManager::isActiveChanged, context,
                         [shortcutsPage] { shortcutsPage->sourcesChanged(); });
        QObject::connect(hotkey, &GlobalHotkeyManager::boundKeyChanged, context,
                         [shortcutsPage] { shortcutsPage->sourcesChanged(); });
    }
    // The prefix covers both "hotkeyEnabled" and "hotkeyKeyCode", so a change made elsewhere
    // reaches the page, while unrelated settings do not refresh it.
    QObject::connect(&settings, &SettingsStore::changed, context, [shortcutsPage](const QString& key) {
        if (key.startsWith(QStringLiteral("hotkey"))) shortcutsPage->sourcesChanged();
    });

    if (voice && m.models) {
        VoiceInputManager* manager = &voice->manager();
        CloudSectionSources cloud;
        cloud.settings = &settings;
        cloud.check = &manager->cloudKeyCheck();
        // Reads, edits and saves all go to the keys the composition holds. `editKeys` changes them
        // without asking for a save; `storeKeys` edits first because `saveCloudKeys` takes no
        // arguments and works from what is held.
        cloud.keys = [voice] { return voice->cloudKeys(); };
        cloud.editKeys = [voice](const std::string& app, const std::string& access) {
            voice->editCloudKeys(app, access);
        };
        cloud.storeKeys = [voice](const std::string& app, const std::string& access) {
            voice->editCloudKeys(app, access);
            voice->saveCloudKeys();
        };
        cloud.saveProblem = [voice]() -> std::string {
            const VoiceComposition::CloudKeySave& save = voice->cloudKeysSave();
            // Any state but a failed save gives an empty text, meaning no problem to show. For a
            // failure, the status picks the reason, with everything but `unavailable` counted as
            // refused, and `keptInSettings` picks the wording.
            if (save.kind != VoiceComposition::CloudKeySave::Kind::failed) return {};
            const KeySaveFailure failure = save.status == CredentialStatus::unavailable
                                               ? KeySaveFailure::unavailable
                                               : KeySaveFailure::refused;
            return save.keptInSettings ? keptInSettingsText(failure, save.error)
                                       : keySaveFailureText(failure, save.error);
        };
        auto* cloudSection = new CloudSectionModel(cloud);
        // The section itself is the receiver, so this connection ends with the section and does
        // not depend on `context`.
        QObject::connect(voice, &VoiceComposition::cloudKeysSaveChanged, cloudSection,
                         [cloudSection] { cloudSection->saveStateChanged(); });
        QObject::connect(voice, &VoiceComposition::cloudKeysChanged, cloudSection, [cloudSection, voice] {
            // The section's text is compared after `trimKey`, so a difference that trimming
            // removes does not reload the fields under the user's typing. One differing key is
            // enough to reload both.
            const doubao::Keys& keys = voice->cloudKeys();
            // Edits made in the section are already shown; a load from the store is taken over.
            if (doubao::trimKey(cloudSection->appKey().toStdString()) != keys.appKey ||
                doubao::trimKey(cloudSection->accessKey().toStdString()) != keys.accessKey)
                cloudSection->reloadKeys();
        });
        auto* local =
            new LocalEngineSectionModel(*m.models, [manager] { manager->setAsrEngine(ASREngine::doubao); });
        VoicePageSources sources;
        sources.settings = &settings;
        sources.setEngine = [manager](ASREngine engine) { manager->setAsrEngine(engine); };
        sources.boost = m.boost;
        sources.openGeneral = m.openGeneralPage;
        // An installed copy brings no recognition runtime: without the cloud keys it cannot dictate
        // until one is put where it is looked for.
        sources.recognitionPossible = [voice] {
            // Both cloud keys or the runtime file will do: an app key without an access key and no
            // runtime gives false. The `error_code` overload keeps a failed file check from
            // throwing; it counts as no file.
            const doubao::Keys& keys = voice->cloudKeys();
            std::error_code error;
            return (!keys.appKey.empty() && !keys.accessKey.empty()) ||
                   std::filesystem::is_regular_file(funasrRuntimePath(), error);
        };
        sources.runtimePath = [] { return funasrRuntimePath().string(); };
        pages->voice = std::make_unique<VoicePageModel>(sources, cloudSection, local);
        QObject::connect(voice, &VoiceComposition::cloudKeysChanged, pages->voice.get(),
                         [page = pages->voice.get()] { page->recognitionSourcesChanged(); });
        // The general page's key as stored, until the frame hands over its field as it stands.
        VoicePageModel* voicePage = pages->voice.get();
        // The load may finish after the page is gone; the guard is then null and the key is
        // dropped.
        QPointer<VoicePageModel> guard(voicePage);
        // The lambda captures nothing on purpose: parameters are copied into the coroutine frame,
        // while captures would die with this temporary lambda at the first suspension. The
        // returned task is discarded; a QCoro task starts at once and runs on without it. The
        // settings and credentials are raw pointers and must last until the load ends.
        [](QPointer<VoicePageModel> guard, SettingsStore* settings,
           CredentialStore* credentials) -> QCoro::Task<void> {
            const FastLLMConfiguration config = co_await FastLLMConfiguration::load(*settings, credentials);
            if (guard) guard->setFastLLMKey(config.apiKey);
        }(guard, &settings, m.credentials);
    }

    // Without an accessibility object the trust counts as not given.
    pages->probe = makePermissionProbe(
        [accessibility = m.accessibility] { return accessibility && accessibility->isTrusted(); });
    PermissionsPageSources permissions;
    // A raw pointer to the probe owned by `pages`, which is why the destructor resets the page
    // before the probe.
    permissions.probe = pages->probe.get();
    permissions.keyListening = [hotkey] { return keyListening(hotkey); };
    permissions.inputCapabilities = m.inputCapabilities;
    permissions.hotkeyActive = [hotkey] { return hotkey && hotkey->isActive(); };
    permissions.copyText = shortcuts.copyText;
    // No device manager reads as Bluetooth off here, and as no problem in the next closure.
    permissions.bluetoothOn = [device = m.device] {
        return device && device->centralStateNumber() == blePowerStateNumber(BlePowerState::poweredOn);
    };
    permissions.bluetoothProblem = [device = m.device] {
        return device ? device->bluetoothProblem() : BluetoothProblem::none;
    };
    // Starts the command and returns without its result, so the page learns nothing of a failure
    // from here. The limit is 30 seconds.
    permissions.run = [](const std::vector<std::string>& argv) {
        ProcessOptions options;
        options.timeout = std::chrono::milliseconds(30'000);
        runProcessAsync(argv, options);
    };
    pages->permissions = std::make_unique<PermissionsPageModel>(permissions);
    PermissionsPageModel* permissionsPage = pages->permissions.get();
    // Permissions are often changed in another program's window, so coming back to this
    // application reads them again.
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, context,
                     [permissionsPage](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) permissionsPage->refresh();
                     });
    // A change of the Accessibility trust that the desktop announces shows at once.
    if (m.accessibility)
        m.accessibility->watchTrust(permissionsPage, [permissionsPage] { permissionsPage->refresh(); });

    LaboratoryPageSources laboratory;
    laboratory.settings = &settings;
    // This coroutine does have captures, but reads them before its first suspension; after
    // `co_await` it uses only the local `config`. A capture used after that point would need the
    // closure to be still alive. The configuration is loaded anew at each call.
    laboratory.storedFastLLMConfigured = [&settings, credentials = m.credentials]() -> QCoro::Task<bool> {
        const FastLLMConfiguration config = co_await FastLLMConfiguration::load(settings, credentials);
        co_return config.isConfigured();
    };
    laboratory.pushConfig = m.pushDeviceConfig;
    pages->laboratory = std::make_unique<LaboratoryPageModel>(laboratory);
    // Calling an empty `std::function` throws, so the signal is connected only when there is a
    // handler.
    if (m.presentMissingFastLLM)
        QObject::connect(pages->laboratory.get(), &LaboratoryPageModel::fastLLMMissing, context,
                         [present = m.presentMissingFastLLM](const QString& feature) { present(feature); });

    // Without an update manager `productUpdates` stays null and `entries` leaves the page out.
    if (AppUpdateManager* updates = m.updates) {
        ProductUpdatesSources sources;
        sources.state = [updates] { return updates->state(); };
        sources.checkForUpdates = [updates](bool force) { updates->checkForUpdates(force); };
        sources.downloadUpdate = [updates] { updates->downloadUpdate(); };
        sources.openReadyUpdate = [updates] { return updates->openReadyUpdate(); };
        sources.installHint = [updates] { return updates->installHint(); };
        sources.version = m.version;
        sources.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
        pages->productUpdates = std::make_unique<ProductUpdatesPageModel>(sources);
        ProductUpdatesPageModel* updatesPage = pages->productUpdates.get();
        // Carries no state: the page is only told of the change and can fetch the new state
        // through `sources.state`.
        QObject::connect(updates, &AppUpdateManager::stateChanged, context,
                         [updatesPage] { updatesPage->stateChanged(); });
    }
    return pages;
}

}  // namespace kh
