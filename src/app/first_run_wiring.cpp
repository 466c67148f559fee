#include "app/first_run_wiring.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QPointer>

#include "asr/doubao_keys.h"
#include "asr/models/asr_model_manager.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "platform/credential_store.h"
#include "platform/input_session.h"
#include "platform/settings_pane.h"
#include "ui/firstrun/accessibility_repair_model.h"
#include "ui/firstrun/first_run_wizard_model.h"
#include "voice/manager/voice_composition.h"
#include "voice/manager/voice_input_manager.h"
#include "voice/voice_types.h"

namespace kh {

namespace {

bool waylandSession() {
    return currentDisplaySession() == DisplaySession::wayland;
}

// Runs `activated` each time the application becomes active, while `receiver` lives.
void onActivation(QObject* receiver, std::function<void()> activated) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    QObject::connect(app, &QGuiApplication::applicationStateChanged, receiver,
                     [activated = std::move(activated)](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) activated();
                     });
}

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

// Writes both cloud keys, then lets the voice manager read them again.
QCoro::Task<void> storeCloudKeys(CredentialStore* store, QPointer<VoiceComposition> voice, std::string appKey,
                                 std::string accessKey) {
    co_await store->write(CredentialAccounts::doubaoAppKey, doubao::trimKey(appKey));
    co_await store->write(CredentialAccounts::doubaoAccessKey, doubao::trimKey(accessKey));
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
    s.waylandSession = waylandSession();
    s.fastLLM = m.fastLLM;
    if (m.device)
        s.deviceName = [device = QPointer<BLEManager>(m.device)] {
            const auto name = device ? device->memorizedDeviceName() : std::nullopt;
            return name ? QString::fromStdString(*name) : QString();
        };
    SettingsStore* settings = m.settings;
    s.engine = [settings] { return QString::fromStdString(settings->stringValue("asrEngine", "local")); };
    QPointer<VoiceComposition> voice(m.voice);
    s.setEngine = [voice](const QString& raw) {
        const auto engine = asrEngineFromRaw(raw.toStdString());
        if (!voice || !engine) return;
        voice->manager().setAsrEngine(*engine);
        if (*engine == ASREngine::local) voice->refreshLocalRecognition();
    };
    s.appKey = [typed] { return typed->first; };
    s.accessKey = [typed] { return typed->second; };
    s.setKeys = [typed, voice, store = m.credentials](const QString& app, const QString& access) {
        if (typed->first == app && typed->second == access) return;
        *typed = {app, access};
        if (store) storeCloudKeys(store, voice, app.toStdString(), access.toStdString());
    };
    s.isConfigured = [voice] { return voice && voice->manager().isConfigured(); };
    s.localAvailable = [voice] { return voice && voice->manager().localASRAvailable(); };
    QPointer<ASRModelManager> models(m.models);
    s.modelState = [models] { return models ? stateOf(models->state()) : WizardModelState{}; };
    s.downloadModels = [models] {
        if (models) models->downloadModels();
    };
    s.onFinish = m.onFinish;
    auto wizard = std::make_unique<FirstRunWizardModel>(s);
    FirstRunWizardModel* w = wizard.get();
    onActivation(w, [w] { w->activated(); });
    if (m.models)
        QObject::connect(m.models, &ASRModelManager::stateChanged, w, &FirstRunWizardModel::refresh);
    if (m.device) QObject::connect(m.device, &BLEManager::changed, w, &FirstRunWizardModel::refresh);
    return wizard;
}

std::unique_ptr<AccessibilityRepairModel> makeAccessibilityRepair(const FirstRunManagers& m) {
    AccessibilityRepairServices s;
    s.trust = m.trust;
    s.clock = m.clock;
    s.openAccessibilitySettings = [] { return openSettingsPane(SettingsPane::accessibility); };
    s.waylandSession = waylandSession();
    s.onFinish = m.onFinish;
    auto repair = std::make_unique<AccessibilityRepairModel>(s);
    AccessibilityRepairModel* r = repair.get();
    onActivation(r, [r] { r->activated(); });
    return repair;
}

}  // namespace kh
