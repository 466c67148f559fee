/*
 * Collects the application's state from its running parts and passes it on in two ways: as
 * analytics snapshots of permissions, pad preferences and main settings, and as the facts attached
 * to a crash-reporter event when speech recognition fails. The parts are looked up at the moment
 * of use and may be null. Without the analytics client or the crash reporter the matching method
 * does nothing, while other absent parts only shorten or thin out what is sent.
 */
#include "app/app_reports.h"

#include "analytics/analytics_client.h"
#include "analytics/analytics_snapshots.h"
#include "app/asr_diagnostics.h"
#include "app/voice_composition.h"
#include "asr/models/asr_model_manager.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "platform/accessibility.h"
#include "platform/ble_central.h"
#include "platform/crash_reporter.h"
#include "platform/login_item.h"
#include "platform/notifier.h"
#include "routing/input_router.h"
#include "voice/history/recognition_history_manager.h"
#include "voice/manager/voice_input_manager.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSysInfo>

#ifndef KH_APP_VERSION
#define KH_APP_VERSION "unknown"
#endif

namespace kh {

namespace {

// A value outside the listed states also ends up as "notDownloaded", because the switch has no
// default and falls through to the last return.
std::string modelStateName(ModelDownloadState::Kind kind) {
    switch (kind) {
        case ModelDownloadState::Kind::downloading:
            return "downloading";
        case ModelDownloadState::Kind::failed:
            return "failed";
        case ModelDownloadState::Kind::verifying:
            return "verifying";
        case ModelDownloadState::Kind::ready:
            return "ready";
        case ModelDownloadState::Kind::notDownloaded:
            break;
    }
    return "notDownloaded";
}

}  // namespace

AppReports::AppReports(AppReportSources sources, QObject* parent)
    : QObject(parent), sources_(std::move(sources)) {}

void AppReports::captureAnalyticsSnapshots() {
    AnalyticsClient* analytics = source(sources_.analytics);
    if (!analytics) return;
    BLEManager* link = source(sources_.deviceLink);
    Accessibility* accessibility = source(sources_.accessibility);
    // Permissions. Bluetooth needs no grant on Linux: it counts as granted unless the adapter
    // refuses this user; the notification answer comes from the notification service.
    PermissionSnapshotInput permissions;
    // A missing link or central counts as not allowed; with both there, every adapter state except
    // unauthorized counts as allowed, so a powered-off adapter still does.
    permissions.bluetoothAllowed =
        link && link->hasCentral() &&
        link->centralStateNumber() != static_cast<int>(BlePowerState::unauthorized);
    permissions.accessibilityTrusted = accessibility && accessibility->isTrusted();
    // The notification answer may arrive later, so the other permissions are copied now, while
    // this object and the analytics client are checked again when it runs.
    auto sendPermissions = [self = QPointer<AppReports>(this), permissions](bool authorized) {
        AnalyticsClient* client = self ? self->source(self->sources_.analytics) : nullptr;
        if (!client) return;
        PermissionSnapshotInput input = permissions;
        input.notificationsAuthorized = authorized;
        const AnalyticsSnapshot s = permissionSnapshot(input);
        client->captureSnapshot(s.event, s.signature, s.properties);
    };
    // Without a notifier the snapshot still goes out at once, with notifications as not
    // authorized.
    if (Notifier* notifier = source(sources_.notifier))
        QCoro::connect(notifier->requestAuthorization(), this, std::move(sendPermissions));
    else
        sendPermissions(false);

    // The remembered pad's preferences (only with the device link).
    if (link) {
        if (const auto s = devicePreferenceSnapshot(link->memorizedDeviceName(), *sources_.settings))
            analytics->captureSnapshot(s->event, s->signature, s->properties);
    }

    // The main settings, as long as the voice road (with its history) and the model store exist.
    VoiceComposition* voice = source(sources_.voice);
    ASRModelManager* models = source(sources_.models);
    // Skips the settings snapshot only; the permission and pad steps above have already been
    // started.
    if (!voice || !models) return;
    SettingsSnapshotInput input = readSettingsSnapshotInput(*sources_.settings);
    input.launchAtLoginEnabled = makeLoginItem()->status() == LoginItemStatus::enabled;
    input.historyLimit = voice->history().maxRecords();
    input.historyCount = static_cast<std::int64_t>(voice->history().records().size());
    input.localOfflineModelDownloaded = models->state().kind == ModelDownloadState::Kind::ready;
    input.localStreamingModelDownloaded = models->streamingState().kind == ModelDownloadState::Kind::ready;
    const AnalyticsSnapshot s = settingsSnapshot(input);
    analytics->captureSnapshot(s.event, s.signature, s.properties);
}

// Only the crash reporter is required. Facts whose source is absent keep their default values, so
// a failure during start-up or shutdown can still be reported.
void AppReports::reportRecognitionFailure(const ASRErrorReport& report) {
    CrashReporter* reporter = source(sources_.crashReporter);
    if (!reporter) return;
    ASRFailureFacts facts;
    if (VoiceComposition* voice = source(sources_.voice)) {
        // The context is built anew for the report, so its counts describe this moment and may
        // differ from what the failed request carried. Only the numbers of hotwords and dialog
        // lines go into the facts, not their text.
        const ASRContext context = voice->manager().context().buildASRContextForButtonA(true);
        facts.hotwordCount = static_cast<int>(context.hotwords.size());
        facts.dialogContextCount = static_cast<int>(context.dialogLines.size());
    }
    if (ASRModelManager* models = source(sources_.models)) {
        facts.localModelState = modelStateName(models->state().kind);
        facts.streamingModelState = modelStateName(models->streamingState().kind);
    }
    if (BLEManager* link = source(sources_.deviceLink)) {
        facts.bleConnected = link->connectionState() == BLEConnectionState::connected;
        facts.deviceProtocolVersion = link->deviceProtocolVersion();
        facts.deviceType = link->diagnosticDeviceType();
        // An unknown identifier becomes an empty string.
        facts.deviceUUID = link->diagnosticDeviceUUID().value_or("");
    }
    if (InputRouter* router = source(sources_.router))
        facts.routingMode = router->currentMode().isExclusive() ? "exclusive" : "free";
    Accessibility* accessibility = source(sources_.accessibility);
    facts.axTrusted = accessibility && accessibility->isTrusted();
    const AnalyticsAppInfo app = AnalyticsAppInfo::current(KH_APP_VERSION, "");
    facts.osVersion = QSysInfo::productVersion().toStdString();
    facts.arch = app.arch;
    facts.hardwareModel = DiagnosticsReporter::hardwareModel();
    facts.appVersion = app.appVersion;
    facts.build = app.build;
    DiagnosticsReporter::send(*reporter, asrFailureEvent(report, facts));
}

}  // namespace kh
