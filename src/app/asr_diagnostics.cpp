#include "app/asr_diagnostics.h"

namespace kh {

DiagnosticEvent asrFailureEvent(const ASRErrorReport& report, const ASRFailureFacts& facts) {
    DiagnosticEvent event;
    event.component = DiagnosticComponent::asr;
    event.operation = "recognize";
    event.severity = DiagnosticSeverity::error;
    event.message = "ASR recognition failed";
    event.error = report.error;
    event.tags = asrErrorTags(report);
    nlohmann::json& c = event.context;
    // The error's kind stands in for its description: a recogniser's or a library's text can carry
    // a server's words, a path or a key, and no error text leaves the machine.
    c["error_message"] = DiagnosticsReporter::errorKind(report.error);
    c["button_id"] = report.buttonId;
    c["wav_bytes"] = static_cast<std::int64_t>(report.wav.size());
    c["wav_duration_ms"] = wavDurationMs(report.wav.size());
    c["hotword_count"] = facts.hotwordCount;
    c["dialog_context_count"] = facts.dialogContextCount;
    c["local_model_state"] = facts.localModelState;
    c["streaming_model_state"] = facts.streamingModelState;
    c["ble_connected"] = facts.bleConnected;
    c["device_protocol_version"] = facts.deviceProtocolVersion;
    c["device_type"] = facts.deviceType;
    c["device_uuid"] = facts.deviceUUID;
    c["routing_mode"] = facts.routingMode;
    c["ax_trusted"] = facts.axTrusted;
    // Linux has no secure event input.
    c["secure_input_enabled"] = false;
    c["macos_version"] = facts.osVersion;
    c["arch"] = facts.arch;
    c["apple_silicon"] = false;
    c["chip_family"] = facts.arch;
    c["hardware_model"] = facts.hardwareModel;
    c["app_version"] = facts.appVersion;
    c["build"] = facts.build;
    return event;
}

}  // namespace kh
