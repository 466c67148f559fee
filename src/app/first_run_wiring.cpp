/*
 * Connects the first-run view models to the application's managers by filling their service
 * structs with small callbacks. The wizard reads and changes the managers through these callbacks,
 * while signals from the model store, the device link and the voice objects call its refresh; both
 * screens hear of the application becoming active through onActivation. Service callbacks that use
 * the voice, model or device object hold a QPointer and check it before use. Two shared values tie
 * callbacks together: the keys as typed, and the download fraction computed from bytes.
 */
#include "app/first_run_wiring.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "app/voice_composition.h"
#include "asr/doubao_keys.h"
#include "asr/models/asr_model_manager.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "l10n/app_l10n.h"
#include "platform/credential_store.h"
#include "platform/input_session.h"
#include "platform/settings_pane.h"
#include "ui/firstrun/accessibility_repair_model.h"
#include "ui/firstrun/first_run_wizard_model.h"
#include "ui/settings_pages/input_ways.h"
#include "voice/manager/voice_input_manager.h"
#include "voice/voice_types.h"

namespace kh {

// The portal's shortcut is not confirmed yet on a first run.
QString firstRunSessionNote(const std::optional<InputCapabilities>& capabilities) {
    if (!capabilities || capabilities->session != DisplaySession::wayland) return {};
    const settings_pages::InputWays ways = settings_pages::inputWays(*capabilities, false);
    // The parts are joined by line ends: the session, the hotkey way, the typing way, then each
    // to-do entry. Two to-do entries therefore give five parts.
    std::string text = ways.session + "\n" + AppL10n::tr("快捷键方式：%@", ways.hotkeyWay) + "\n" +
                       AppL10n::tr("文字输入方式：%@", ways.typingWay);
    for (const std::string& line : ways.todo)
        text += "\n" + line;
    return QString::fromStdString(text);
}

namespace {

// Runs `activated` each time the application becomes active, while `receiver` lives.
void onActivation(QObject* receiver, std::function<void()> activated) {
    // The cast gives null when there is no application object or it is not a GUI one; the callback
    // is then never connected.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    QObject::connect(app, &QGuiApplication::applicationStateChanged, receiver,
                     [activated = std::move(activated)](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) activated();
                     });
}

// Translates the store's state for the wizard. The fraction is carried over only while downloading
// and the message only after a failure; notDownloaded leaves the switch and gets the default
// state.
WizardModelState stateOf(const ModelDownloadState& s) {
    using K = ModelDownloadState::Kind;
    using W = WizardModelState::Kind;
    switch (s.kind) {
        case K::downloading:
            return {W::downloading, s.progress, {}};
        case K::verifying:
            return {W::verifying, 0, {}};
        case K::ready:
            return {W::ready, 0, {}};
        case K::failed:
            return {W::failed, 0, s.message};
        case K::notDownloaded:
            break;
    }
    return {};
}

// Writes the cloud keys typed (a field left empty keeps what is stored), then lets the voice
// manager read them again.
QCoro::Task<void> storeCloudKeys(CredentialStore* store, QPointer<VoiceComposition> voice, std::string appKey,
                                 std::string accessKey) {
    // The strings are taken by value, so they live in the coroutine's frame while a write is
    // suspended. The voice pointer can turn null during that time, which is why it is tested after
    // the writes and not before them.
    if (!appKey.empty()) co_await store->write(CredentialAccounts::doubaoAppKey, appKey);
    if (!accessKey.empty()) co_await store->write(CredentialAccounts::doubaoAccessKey, accessKey);
    if (voice) voice->loadCloudKeys();
}

}  // namespace

std::unique_ptr<FirstRunWizardModel> makeFirstRunWizard(const FirstRunManagers& m) {
    // The keys as typed in this wizard (the stored ones are not read back into the fields).
    auto typed = std::make_shared<std::pair<QString, QString>>();
    FirstRunWizardServices s;
    s.settings = m.settings;
    s.trust = m.trust;
    s.openAccessibilitySettings = [] { return openSettingsPane(SettingsPane::accessibility); };
    s.sessionNote = [capabilities = m.inputCapabilities] { return firstRunSessionNote(capabilities); };
    s.fastLLM = m.fastLLM;
    if (m.device)
        s.deviceName = [device = QPointer<BLEManager>(m.device)] {
            // A device object that is gone and a device that was never remembered look the same to
            // the wizard: both give an empty name.
            const auto name = device ? device->memorizedDeviceName() : std::nullopt;
            return name ? QString::fromStdString(*name) : QString();
        };
    // Captured as a plain pointer and used without a check, so the settings store must be set and
    // must live as long as the wizard can ask for the engine.
    SettingsStore* settings = m.settings;
    s.engine = [settings] { return QString::fromStdString(settings->stringValue("asrEngine", "local")); };
    QPointer<VoiceComposition> voice(m.voice);
    s.setEngine = [voice](const QString& raw) {
        // An engine name that is not recognised yields no value, and the current engine then stays
        // as it is.
        const auto engine = asrEngineFromRaw(raw.toStdString());
        if (!voice || !engine) return;
        voice->manager().setAsrEngine(*engine);
        // The refresh follows setAsrEngine, so the local engine is already selected when it runs;
        // a cloud choice needs none.
        if (*engine == ASREngine::local) voice->refreshLocalRecognition();
    };
    s.appKey = [typed] { return typed->first; };
    s.accessKey = [typed] { return typed->second; };
    s.setKeys = [typed, voice, store = m.credentials](const QString& app, const QString& access) {
        // The comparison and the kept copy use the raw text, so the fields read back exactly what
        // was typed; trimming applies only to the copies passed on below. An unchanged pair
        // returns here and does not set the keys again.
        if (typed->first == app && typed->second == access) return;
        *typed = {app, access};
        // The fields start empty, not with the stored keys: a field left empty (or the other one
        // while the first is typed) keeps the stored key instead of removing it.
        const std::string appKey = doubao::trimKey(app.toStdString());
        const std::string accessKey = doubao::trimKey(access.toStdString());
        if (voice) {
            // Fills the gaps from the keys in use: with A and B held, typing X as the app key and
            // leaving the access key empty sets X and B.
            const doubao::Keys current = voice->cloudKeys();
            voice->setCloudKeys(appKey.empty() ? current.appKey : appKey,
                                accessKey.empty() ? current.accessKey : accessKey);
        } else if (store) {
            // Without a voice object the keys go straight to the credential store. A QCoro task
            // starts running when it is called, so the write begins although nothing awaits the
            // result.
            storeCloudKeys(store, voice, appKey, accessKey);
        }
    };
    s.keySave = [voice] {
        WizardKeySave out;
        if (!voice) return out;
        using Kind = VoiceComposition::CloudKeySave::Kind;
        const VoiceComposition::CloudKeySave& save = voice->cloudKeysSave();
        switch (save.kind) {
            case Kind::none:
                break;
            case Kind::saving:
                out.kind = WizardKeySave::Kind::saving;
                break;
            case Kind::saved:
                out.kind = WizardKeySave::Kind::saved;
                break;
            case Kind::failed:
                // One failed kind of the voice side becomes two for the wizard: a store that is
                // unavailable is told apart from a failure of any other status, which counts as
                // refused.
                out.kind = save.status == CredentialStatus::unavailable ? WizardKeySave::Kind::unavailable
                                                                        : WizardKeySave::Kind::refused;
                out.error = save.error;
                break;
        }
        return out;
    };
    s.saveKeys = [voice] {
        if (voice) voice->saveCloudKeys();
    };
    s.isConfigured = [voice] { return voice && voice->manager().isConfigured(); };
    s.localAvailable = [voice] { return voice && voice->manager().localASRAvailable(); };
    QPointer<ASRModelManager> models(m.models);
    // The store publishes its state between files; the bytes of the file on the way move the
    // fraction in between (a large model file would otherwise sit at one figure for minutes).
    auto bytesFraction = std::make_shared<double>(0);
    s.modelState = [models, bytesFraction] {
        if (!models) return WizardModelState{};
        // While downloading, the larger of the two figures wins: a published 0.40 with 0.43 from
        // the bytes shows 0.43, and a published 0.50 shows 0.50 even if the bytes are behind.
        WizardModelState st = stateOf(models->state());
        if (st.kind == WizardModelState::Kind::downloading)
            st.fraction = std::max(st.fraction, *bytesFraction);
        return st;
    };
    s.downloadModels = [models] {
        if (models) models->downloadModels();
    };
    s.onFinish = m.onFinish;
    auto wizard = std::make_unique<FirstRunWizardModel>(s);
    // This pointer is the receiver of the connections made below, so Qt removes them when the
    // wizard is destroyed and the lambdas that capture it are not called afterwards.
    FirstRunWizardModel* w = wizard.get();
    onActivation(w, [w] { w->activated(); });
    if (m.models) {
        ASRModelManager* store = m.models;
        QObject::connect(store, &ASRModelManager::stateChanged, w, [w, store, bytesFraction] {
            // Clears the byte figure once the download stops or moves on to verifying; otherwise
            // the next download would start at the old fraction, because the maximum taken in
            // modelState would keep it.
            if (store->state().kind != ModelDownloadState::Kind::downloading) *bytesFraction = 0;
            w->refresh();
        });
        QObject::connect(store, &ASRModelManager::transferProgress, w,
                         [w, store, bytesFraction](qint64 done, qint64 total) {
                             // Only the offline set's bytes (the streaming set reports here too).
                             if (total <= 0 || store->state().kind != ModelDownloadState::Kind::downloading ||
                                 store->streamingState().kind == ModelDownloadState::Kind::downloading)
                                 return;
                             const double fraction = static_cast<double>(done) / static_cast<double>(total);
                             // Limits refreshes to whole percents. With 0.101 held, a new 0.105
                             // gives 10 against 10 and stays silent, while 0.112 gives 11 and
                             // refreshes. The held figure takes the maximum, so it does not fall
                             // when a smaller fraction arrives during the download.
                             const bool newPercent =
                                 std::floor(fraction * 100) > std::floor(*bytesFraction * 100);
                             *bytesFraction = std::max(*bytesFraction, fraction);
                             if (newPercent) w->refresh();
                         });
    }
    if (m.device) QObject::connect(m.device, &BLEManager::changed, w, &FirstRunWizardModel::refresh);
    // The recognition page's status follows the keys the voice manager holds.
    if (m.voice) {
        QObject::connect(m.voice, &VoiceComposition::cloudKeysChanged, w, &FirstRunWizardModel::refresh);
        QObject::connect(m.voice, &VoiceComposition::cloudKeysSaveChanged, w, &FirstRunWizardModel::refresh);
        // The voice manager publishes local recognition some time after the store's model became
        // ready (the recogniser loads first): the last page's footer follows that.
        VoiceInputManager* manager = &m.voice->manager();
        // Remembers the last pair seen, seeded with the present values, so a changed signal that
        // leaves both answers as they were does not refresh the wizard.
        auto usable =
            std::make_shared<std::pair<bool, bool>>(manager->isConfigured(), manager->localASRAvailable());
        QObject::connect(manager, &VoiceInputManager::changed, w, [w, manager, usable] {
            const std::pair<bool, bool> now{manager->isConfigured(), manager->localASRAvailable()};
            if (now == *usable) return;
            *usable = now;
            w->refresh();
        });
    }
    return wizard;
}

std::unique_ptr<AccessibilityRepairModel> makeAccessibilityRepair(const FirstRunManagers& m) {
    AccessibilityRepairServices s;
    s.trust = m.trust;
    s.clock = m.clock;
    s.openAccessibilitySettings = [] { return openSettingsPane(SettingsPane::accessibility); };
    s.sessionNote = [capabilities = m.inputCapabilities] { return firstRunSessionNote(capabilities); };
    s.onFinish = m.onFinish;
    auto repair = std::make_unique<AccessibilityRepairModel>(s);
    AccessibilityRepairModel* r = repair.get();
    // The model is its own receiver here, so the connection ends together with the repair screen's
    // model.
    onActivation(r, [r] { r->activated(); });
    return repair;
}

}  // namespace kh
