/*
 * Keeps the connected device's view of sessions, agents and time current. Signals from the
 * managers, repeating timers and requests from the device all end in a few push methods, which
 * read the managers afresh and send a whole frame. Session changes first wait out a quiet period,
 * while billing, link and selection changes are queued on the event loop. The last-seen fields
 * hold what was already handled, so a signal without a real change sends nothing. setup() has to
 * run once before any of this happens.
 */
#include "app/bridge/device_bridge.h"

#include "agents/hooks/hook_session_store.h"
#include "agents/monitors/codex_session_monitor.h"
#include "app/bridge/device_bridge_sources.h"
#include "app/bridge/legacy_status_data.h"
#include "base/settings.h"
#include "device/link/ble_manager.h"
#include "routing/session_color_manager.h"
#include "routing/session_selection_store.h"
#include "usage/claude_usage_manager.h"
#include "usage/daily_token_accumulator.h"

#include <QTimer>

namespace kh {

DeviceBridge::DeviceBridge(DeviceBridgeDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? deps_.clock : &Clock::instance()) {}

DeviceBridge::~DeviceBridge() {
    for (TimerId id : timers_)
        clock_->cancel(id);
    // A debounce callback holds a plain pointer to this object, so a pending one must be cancelled
    // before the object goes.
    for (Debounce* d : {&hookQuiet_, &codexQuiet_, &chatQuiet_})
        if (d->timer) clock_->cancel(*d->timer);
}

// ---- Set-up

void DeviceBridge::setup() {
    if (setUp_) return;
    setUp_ = true;
    // Observations 1 to 5. Each delivers its current value when it is installed: the session
    // observations start their quiet period now, the others run on the next turn of the event loop.
    attachObservations();
    if (deps_.hookStore && deps_.hookStore()) debounce(hookQuiet_, &DeviceBridge::sessionChangeHandler);
    if (codexFacts()) debounce(codexQuiet_, &DeviceBridge::sessionChangeHandler);
    if (deps_.chatGPT && deps_.chatGPT()) debounce(chatQuiet_, &DeviceBridge::pushSessionsToDevice);
    if (BLEManager* link = deps_.deviceLink ? deps_.deviceLink() : nullptr)
        lastCharacteristicsReady_ = link->characteristicsReady();
    // Kept as a local copy because linkChanged may update the member before the deferred call
    // runs. A link that becomes ready in between queues its own push there.
    const bool readyAtSetup = lastCharacteristicsReady_;
    // Passing this as the context makes Qt drop the call if the bridge is destroyed first.
    QTimer::singleShot(0, this, [this, readyAtSetup] {
        // A manager made after the set-up (the usage manager comes with the polling) is observed
        // from here on.
        attachObservations();
        if (ClaudeUsageManager* usage = deps_.usageManager ? deps_.usageManager() : nullptr) {
            // Remembered before the push, so that a later signal carrying the same mode is ignored
            // by billingModeDelivered.
            lastBilling_ = usage->billingMode();
            pushV5AgentInfo();
        }
        if (readyAtSetup) pushSessionsToDevice();
    });

    installLinkCallbacks();
    timers_.push_back(every(kAgentInfoPeriod, &DeviceBridge::pushV5AgentInfo));
    timers_.push_back(every(kTimePeriod, &DeviceBridge::timeTick));
    if (deps_.startupSnapshots) deps_.startupSnapshots();
    timers_.push_back(every(kHourlyPeriod, &DeviceBridge::hourlyTick));
    installRequestCallbacks();

    // Observation 7: later changes of the exclusive selection (its current value is skipped).
    if (SessionSelectionStore* selection = deps_.selection ? deps_.selection() : nullptr) {
        // The baseline is taken before connecting, so selectionDelivered has a value to compare
        // the first signal with.
        lastSelection_ = selection->selectedSessionId();
        selectionObserved_ = selection;
        connect(selection, &SessionSelectionStore::selectionChanged, this, &DeviceBridge::selectionDelivered);
    }
}

void DeviceBridge::attachObservations() {
    // This method runs twice during set-up. Each observed pointer marks a source as connected,
    // because a second connection would deliver every change twice. A source that is missing on
    // the first run gets another try on the second.
    if (!hookObserved_)
        if (ClaudeHookSessionStore* store = deps_.hookStore ? deps_.hookStore() : nullptr) {
            hookObserved_ = store;
            connect(store, &ClaudeHookSessionStore::sessionsChanged, this,
                    &DeviceBridge::hookSessionsChanged);
        }
    if (!codexObserved_)
        if (CodexSessionMonitor* monitor = deps_.codexMonitor ? deps_.codexMonitor() : nullptr) {
            codexObserved_ = monitor;
            connect(monitor, &CodexSessionMonitor::sessionsChanged, this,
                    &DeviceBridge::codexSessionsChanged);
        }
    if (!usageObserved_)
        if (ClaudeUsageManager* usage = deps_.usageManager ? deps_.usageManager() : nullptr) {
            usageObserved_ = usage;
            connect(usage, &ClaudeUsageManager::billingModeChanged, this,
                    &DeviceBridge::billingModeDelivered);
        }
    if (!linkObserved_)
        if (BLEManager* link = deps_.deviceLink ? deps_.deviceLink() : nullptr) {
            linkObserved_ = link;
            connect(link, &BLEManager::changed, this, &DeviceBridge::linkChanged);
        }
}

void DeviceBridge::installLinkCallbacks() {
    BLEManager* link = deps_.deviceLink ? deps_.deviceLink() : nullptr;
    if (!link) return;
    // The callbacks are stored in the link, which may outlive the bridge. The QPointer turns null
    // when the bridge is destroyed, and each callback then does nothing.
    QPointer<DeviceBridge> self(this);
    link->callbacks.onStatusRequestFromDevice = [self] {
        if (!self) return;
        self->pushSessionsToDevice();
        // On a device below protocol 5 this returns without sending, so the request needs no
        // version test here.
        self->pushV5AgentInfo();
    };
    link->callbacks.onDeviceReadyV5 = [self] {
        if (self) self->deviceReadySequence();
    };
}

void DeviceBridge::installRequestCallbacks() {
    BLEManager* link = deps_.deviceLink ? deps_.deviceLink() : nullptr;
    // Like the status callbacks, these are set only during setup(), so the link has to exist by
    // then.
    if (!link) return;
    QPointer<DeviceBridge> self(this);
    link->callbacks.onPromptSelect = [self](std::uint8_t index) {
        if (self) self->promptSelected(index);
    };
    link->callbacks.onExclusiveToggle = [self](std::uint8_t index) {
        if (self) self->exclusiveToggled(index);
    };
    link->callbacks.onDeviceModeChange = [self](std::uint8_t mode) {
        if (self) self->deviceModeChanged(mode);
    };
}

// The caller must keep the returned id in timers_, since the destructor cancels what it finds
// there.
TimerId DeviceBridge::every(Millis period, void (DeviceBridge::*handler)()) {
    QPointer<DeviceBridge> self(this);
    return clock_->repeating(period, [self, handler] {
        if (self) (self.data()->*handler)();
    });
}

void DeviceBridge::hourlyTick() {
    if (deps_.hourlyStep) deps_.hourlyStep();
}

void DeviceBridge::timeTick() {
    if (BLEManager* link = deps_.deviceLink ? deps_.deviceLink() : nullptr) link->sendV5Time();
}

// Each call cancels the pending timer and starts a new one, so the handler runs once, kQuiet after
// the last change of a burst. Changes that keep arriving faster than that keep putting it off.
void DeviceBridge::debounce(Debounce& d, void (DeviceBridge::*handler)()) {
    if (d.timer) clock_->cancel(*d.timer);
    // The callback keeps this address, so d has to be a member of the bridge and not a local
    // variable.
    Debounce* slot = &d;
    d.timer = clock_->singleShot(kQuiet, [this, slot, handler] {
        // Cleared before the handler runs, so the handler may start a new period in the same slot,
        // and no finished timer is cancelled later.
        slot->timer.reset();
        (this->*handler)();
    });
}

// Runs the handler from the event loop, after the signal that led here has returned. Queued calls
// are not merged: two calls make two pushes. Qt discards those still waiting when the bridge is
// destroyed.
void DeviceBridge::queued(void (DeviceBridge::*handler)()) {
    QMetaObject::invokeMethod(
        this, [this, handler] { (this->*handler)(); }, Qt::QueuedConnection);
}

// ---- Observations

void DeviceBridge::hookSessionsChanged() {
    debounce(hookQuiet_, &DeviceBridge::sessionChangeHandler);
}

void DeviceBridge::codexSessionsChanged() {
    // Uses its own slot, so a stream of hook changes does not hold back a Codex change.
    debounce(codexQuiet_, &DeviceBridge::sessionChangeHandler);
}

void DeviceBridge::chatGPTConversationsChanged() {
    // Goes straight to the session push, because ChatGPT conversations play no part in the agent
    // counts that sessionChangeHandler compares.
    debounce(chatQuiet_, &DeviceBridge::pushSessionsToDevice);
}

void DeviceBridge::billingModeDelivered() {
    ClaudeUsageManager* usage = deps_.usageManager ? deps_.usageManager() : nullptr;
    // With nothing remembered yet, any mode counts as a change.
    if (!usage || (lastBilling_ && *lastBilling_ == usage->billingMode())) return;
    lastBilling_ = usage->billingMode();
    queued(&DeviceBridge::pushV5AgentInfo);
}

void DeviceBridge::linkChanged() {
    BLEManager* link = deps_.deviceLink ? deps_.deviceLink() : nullptr;
    // The link's signal covers more than readiness, so only a flip of this flag passes.
    if (!link || link->characteristicsReady() == lastCharacteristicsReady_) return;
    lastCharacteristicsReady_ = link->characteristicsReady();
    // Losing readiness is recorded above but sends nothing; it is what lets the next return to
    // ready be seen as a change and trigger a push.
    if (lastCharacteristicsReady_) queued(&DeviceBridge::pushSessionsToDevice);
}

void DeviceBridge::selectionDelivered() {
    SessionSelectionStore* selection = deps_.selection ? deps_.selection() : nullptr;
    // Compares with the last value seen, so selecting the same session again sends nothing.
    if (!selection || selection->selectedSessionId() == lastSelection_) return;
    lastSelection_ = selection->selectedSessionId();
    queued(&DeviceBridge::pushSessionsToDevice);
}

// Sends the sessions after each quiet period, but the agent information only when a count differs.
// One of two active sessions going inactive beside a third changes active and total from (2, 3) to
// (1, 3), which is enough.
void DeviceBridge::sessionChangeHandler() {
    pushSessionsToDevice();
    ClaudeHookSessionStore* store = deps_.hookStore ? deps_.hookStore() : nullptr;
    if (!store) return;
    AgentInfoInputs counts;
    counts.hookActive = store->activeSessions();
    counts.hookInactive = store->partitionedTiers().second;
    counts.codex = codexFacts();
    // The agent-information push records the counts only when a protocol-5 device took them, so
    // counts that were not sent are sent on a later change.
    if (agentCounts(counts) != lastAgentCounts_) pushV5AgentInfo();
}

// ---- Pushes

void DeviceBridge::pushSessionsToDevice() {
    BLEManager* link = deps_.deviceLink ? deps_.deviceLink() : nullptr;
    ClaudeHookSessionStore* store = deps_.hookStore ? deps_.hookStore() : nullptr;
    // The hook store is required even when only Codex or ChatGPT sessions would be shown.
    if (!link || !store) return;
    if (link->connectionState() != BLEConnectionState::connected) return;
    // Skipped, not deferred: the next trigger brings the device up to date.
    if (deps_.voiceRecordingOrProcessing && deps_.voiceRecordingOrProcessing()) return;
    if (link->deviceProtocolVersion() < 5)
        pushClaudeStatus();
    else
        pushV5Sessions();
}

void DeviceBridge::pushClaudeStatus() {
    BLEManager* link = deps_.deviceLink ? deps_.deviceLink() : nullptr;
    ClaudeHookSessionStore* store = deps_.hookStore ? deps_.hookStore() : nullptr;
    // Repeats the checks of pushSessionsToDevice, so the method also holds them when called by
    // itself.
    if (!link || !store || link->connectionState() != BLEConnectionState::connected) return;
    if (deps_.voiceRecordingOrProcessing && deps_.voiceRecordingOrProcessing()) return;
    LegacyStatusInputs in;
    in.sessions = store->sessions();
    in.activeSessions = store->activeSessions();
    in.pendingApproval = store->pendingApproval();
    in.activeSession = store->activeSession();
    in.exclusiveSessionId = exclusiveSessionId();
    if (ClaudeUsageManager* usage = deps_.usageManager ? deps_.usageManager() : nullptr)
        in.stats = usage->stats();
    SessionColorManager* colors = deps_.colors ? deps_.colors() : nullptr;
    in.colorIndex = [colors](const std::string& id, std::optional<std::int64_t> pid) -> std::uint8_t {
        // Without a colour manager every session gets colour index 0.
        return colors ? colors->colorIndexForSession(id, pid) : 0;
    };
    link->sendClaudeStatus(legacyStatusData(in));
}

// Tests only for a link. Connection, protocol version and voice activity are checked by
// pushSessionsToDevice, so call it through that method.
void DeviceBridge::pushV5Sessions() {
    BLEManager* link = deps_.deviceLink ? deps_.deviceLink() : nullptr;
    if (!link) return;
    V5SessionsLookups lookups;
    // Without a usage manager the lookup stays unset.
    if (ClaudeUsageManager* usage = deps_.usageManager ? deps_.usageManager() : nullptr)
        lookups.claudeContextPercent = [usage](const std::string& id) {
            return usage->contextUsedPercent(id);
        };
    SessionColorManager* colors = deps_.colors ? deps_.colors() : nullptr;
    lookups.colorIndex = [colors](const std::string& id, std::optional<std::int64_t> pid) -> std::uint8_t {
        return colors ? colors->colorIndexForSession(id, pid) : 0;
    };
    const V5SessionsFrameData data =
        v5SessionsFrameData(sessionSources(), exclusiveSessionId(), clock_->now(), lookups);
    // Both indexes refer to positions in these rows, so the three must come from the same data.
    link->sendV5Sessions(data.rows, data.exclusiveIndex, data.inactiveStart);
}

// Unlike the session push, this one is not held back while voice is being recorded or processed.
void DeviceBridge::pushV5AgentInfo() {
    BLEManager* link = deps_.deviceLink ? deps_.deviceLink() : nullptr;
    ClaudeHookSessionStore* store = deps_.hookStore ? deps_.hookStore() : nullptr;
    if (!link || !store || link->connectionState() != BLEConnectionState::connected ||
        link->deviceProtocolVersion() < 5)
        return;
    AgentInfoInputs in;
    in.hookActive = store->activeSessions();
    in.hookInactive = store->partitionedTiers().second;
    in.codex = codexFacts();
    // Without a usage manager in.claude stays empty, and the frame then has no Claude row.
    if (ClaudeUsageManager* usage = deps_.usageManager ? deps_.usageManager() : nullptr)
        in.claude = ClaudeUsageFacts{usage->stats(), usage->billingMode().kind};
    lastAgentCounts_ = agentCounts(in);
    // The shared accumulator is used only when no getter is set. A getter that returns null means
    // no frame is sent.
    DailyTokenAccumulator* tokens =
        deps_.dailyTokens ? deps_.dailyTokens() : &DailyTokenAccumulator::shared();
    if (!tokens) return;
    link->sendV5AgentInfo(agentInfoRows(in, clock_->now(), *tokens));
}

// Brings a device that reports ready fully up to date, in a fixed order: configuration, time, a
// request for its preferences, sessions, agent information, then approvals. The two pushes make
// their own checks, so a missing link skips only the steps that need one.
void DeviceBridge::deviceReadySequence() {
    BLEManager* link = deps_.deviceLink ? deps_.deviceLink() : nullptr;
    if (deps_.pushV5Config) deps_.pushV5Config();
    if (link) {
        link->sendV5Time();
        link->requestDevicePreferences();
    }
    pushSessionsToDevice();
    pushV5AgentInfo();
    if (deps_.approvalsDeviceReconnected) deps_.approvalsDeviceReconnected();
}

// ---- Gathered data

std::optional<CodexAgentFacts> DeviceBridge::codexFacts() const {
    // A facts getter takes precedence over the monitor. An empty result leads to no Codex row and
    // a Codex count of 0.
    if (deps_.codexFacts) return deps_.codexFacts();
    CodexSessionMonitor* monitor = deps_.codexMonitor ? deps_.codexMonitor() : nullptr;
    if (!monitor) return std::nullopt;
    return codexAgentFactsOf(*monitor);
}

DeviceSessionSources DeviceBridge::sessionSources() const {
    return gatherSessionSources(deps_.hookStore ? deps_.hookStore() : nullptr, codexFacts(),
                                deps_.chatGPT ? deps_.chatGPT() : std::nullopt);
}

DeviceOrderedSessions DeviceBridge::deviceOrderedSessions() const {
    // The kh:: prefix is needed because the member of the same name hides the free function. It
    // gets the same gathered sources as the session frame.
    return kh::deviceOrderedSessions(sessionSources());
}

std::optional<std::string> DeviceBridge::exclusiveSessionId() const {
    // Read from the settings on each call instead of from lastSelection_, which serves only to
    // detect changes. The settings pointer is used without a test and is therefore required.
    return InputRoutingMode::fromStoredSelection(deps_.settings->optionalString("exclusiveSelectedSessionId"))
        .exclusiveSessionId;
}

}  // namespace kh
