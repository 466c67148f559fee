// The device's requests about prompts, the exclusive session and its screens.

#include "app/bridge/device_bridge.h"
#include "app/bridge/device_config_push.h"
#include "base/debug_log.h"
#include "base/settings.h"
#include "base/text_utf8.h"
#include "l10n/app_language.h"
#include "routing/fallback_toast_center.h"
#include "routing/session_selection_store.h"

namespace kh {

namespace {}  // namespace

// Index 0 routes the first enabled template in the display language, and higher indexes count the
// stored prompts from one. Both paths end in routePromptText, so without that callback nothing is
// loaded.
void DeviceBridge::promptSelected(std::uint8_t index) {
    if (!deps_.routePromptText) return;
    if (index == 0) {
        if (!deps_.firstEnabledTemplateBody) return;
        const DeviceDisplayLanguage language =
            deps_.selectedLanguage ? deps_.selectedLanguage() : selectedDeviceDisplayLanguage();
        const auto body = deps_.firstEnabledTemplateBody(language);
        if (body) deps_.routePromptText(*body, InputSource::bleButtonB);
        return;
    }
    const std::vector<DialixPrompt> prompts = loadDialixPrompts(*deps_.settings);
    // The index is at least 1 here, so this bound also makes index - 1 valid: with three prompts,
    // 3 reads entry 2 and 4 is ignored.
    if (prompts.size() < index) return;
    const DialixPrompt& entry = prompts[index - 1];
    const auto body = entry.find("body");
    if (body == entry.end() || body->second.empty()) return;
    deps_.routePromptText(body->second, InputSource::bleButtonB);
}

void DeviceBridge::exclusiveToggled(std::uint8_t index) {
    // The index counts the rows as the device shows them: the ordered list, with the selected
    // session in the twelfth row when it lies further down.
    const DeviceOrderedSessions ordered = deviceOrderedSessions();
    const DeviceSessionRows shown = deviceSessionRows(ordered, exclusiveSessionId());
    std::vector<HookSession> list = ordered.list;
    // With 20 sessions and the selected one at position 15, the device shows it in row 11, counted
    // from 0. Row 11 is overwritten here too, so that index 11 picks that session.
    if (shown.exclusiveIndex == kDeviceListRows - 1 && list.size() > kDeviceListRows)
        list[kDeviceListRows - 1] = shown.rows[kDeviceListRows - 1];
    if (index >= list.size()) return;
    const HookSession picked = list[index];

    SessionSelectionStore* selection = deps_.selection ? deps_.selection() : nullptr;
    const bool isSelected = selection && selection->selectedSessionId() == picked.id;
    const auto openThenClear = [&] {
        if (deps_.openSession) deps_.openSession(picked);
        if (clearSelection(picked)) showToast(FallbackReason::Kind::exclusiveClearedUnsupported);
    };

    if (picked.id.starts_with("chatgpt:")) {
        if (deps_.openChatGPTConversation) deps_.openChatGPTConversation(picked.id);
        if (clearSelection(picked)) showToast(FallbackReason::Kind::exclusiveClearedUnsupported);
        return;
    }
    // These prefixes also begin with "codex-", so they have to be tested before the two broader
    // checks below.
    if (picked.id.starts_with("codex-desktop:") || picked.id.starts_with("codex-vscode:")) {
        openThenClear();
        return;
    }
    if (picked.id.starts_with("codex-") && !picked.pid) {
        if (isSelected) {
            toggleSelection(picked);
        } else if (clearSelection(picked)) {
            showToast(FallbackReason::Kind::exclusiveClearedUnsupported);
        } else {
            showToast(FallbackReason::Kind::codexNotWrapped);
        }
        return;
    }
    const bool writable = picked.id.starts_with("codex-") ||
                          (!picked.isBackgroundOrphan && picked.pid && deps_.isChannelAvailable &&
                           deps_.isChannelAvailable(*picked.pid));
    // A selected session is toggled off even when its channel has gone; without isSelected it
    // would be opened and answered with the "unsupported" toast instead.
    if (writable || isSelected) {
        toggleSelection(picked);
        return;
    }
    openThenClear();
}

// Each step looks only at the new mode: 2 keeps the prompt recommendations but cancels the input
// assistant, 5 does the reverse, and 1 turns edit mode on and cancels both.
void DeviceBridge::deviceModeChanged(std::uint8_t mode) {
    if (deps_.setDeviceEditMode) deps_.setDeviceEditMode(mode == 1);
    if (mode != 2 && deps_.cancelPromptRecommendations) deps_.cancelPromptRecommendations();
    if (mode != 5 && deps_.cancelInputAssistant) deps_.cancelInputAssistant();
}

// Drops whichever session is selected, not only the picked one, whose id serves just the log. The
// result tells the callers whether a selection existed, so that they show the "cleared" toast only
// when there was one.
bool DeviceBridge::clearSelection(const HookSession& picked) {
    SessionSelectionStore* selection = deps_.selection ? deps_.selection() : nullptr;
    if (!selection || !selection->selectedSessionId()) return false;
    debugLog("[Selection] cleared (device picked unsupported sid=" + utf8::firstCodePoints(picked.id, 8) +
             ")");
    debugLog("[Selection] clear (explicit)");
    selection->setSelectedSessionId(std::nullopt);
    return true;
}

void DeviceBridge::showToast(const FallbackReason& reason) {
    if (FallbackToastCenter* toasts = deps_.toasts ? deps_.toasts() : nullptr) toasts->show(reason);
}

// The prewarm follows the toggle, whether it selected or deselected, and also runs without a
// selection store.
void DeviceBridge::toggleSelection(const HookSession& session) {
    if (SessionSelectionStore* selection = deps_.selection ? deps_.selection() : nullptr)
        selection->toggle(session.id);
    if (deps_.prewarmProjectStreamingHotwords) deps_.prewarmProjectStreamingHotwords();
}

}  // namespace kh
