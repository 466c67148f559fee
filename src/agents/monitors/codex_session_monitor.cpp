/*
 * Sets up the Codex session monitor and connects what triggers its scans. The constructor replaces
 * empty options with defaults, so later code can call the clock, probe and folders without asking.
 * start() loads stored usage, scans once and then lets file events and a repeating timer ask for
 * further scans; only the timer's scans refresh liveness. Billing and quota questions are passed
 * on to helpers, and the split into active and inactive sessions is computed on request from the
 * last published map.
 */
#include "agents/monitors/codex_session_monitor.h"

#include "agents/monitors/api_endpoint_classifier.h"
#include "agents/monitors/process_probes.h"
#include "agents/monitors/pty_wrapper_sidecars.h"
#include "agents/monitors/session_liveness.h"
#include "base/app_paths.h"
#include "base/debug_log.h"
#include "base/serial_queue.h"
#include "platform/process_table.h"
#include "usage/billing_mode.h"

#include <QPointer>

namespace kh {

namespace {

namespace fs = std::filesystem;

}  // namespace

CodexSessionMonitor::CodexSessionMonitor() : CodexSessionMonitor(Options{}) {}

// Members are initialised in the order the class declares them: the clock and data folder read
// `options_`, and the sessions root and title index read `dataDir_`. Reordering the declarations
// would use members before they exist.
CodexSessionMonitor::CodexSessionMonitor(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &Clock::instance()),
      dataDir_(options_.dataDir.empty() ? dataDir() : options_.dataDir),
      sessionsRootText_(sessionsRoot().string()),
      titles_(dataDir_ / "session_index.jsonl") {
    // `options_.dataDir` is not filled in like these, because start() uses its emptiness to tell
    // the default folder from a given one.
    if (options_.sidecarDir.empty()) options_.sidecarDir = AppPaths::socketDir();
    if (options_.usageFolder.empty()) options_.usageFolder = AppPaths::dataDir();
    if (!options_.holdersProbe && !options_.attachedProbe)
        options_.holdersProbe = [] {
            auto table = makeProcessTable();
            return CodexFdProbe::rolloutHolders(*table);
        };
    // Still empty only when an attachedProbe was given. It is wrapped so that scans deal with one
    // probe type, with no logs reported as ended.
    if (!options_.holdersProbe)
        options_.holdersProbe = [probe = options_.attachedProbe] {
            return CodexFdProbe::RolloutHolders{probe(), {}};
        };
    CodexRateLimitStore::Options store;
    store.folder = options_.usageFolder;
    store.codexHome = dataDir_;
    // Captures a copy of the folder, so the callback does not depend on the monitor.
    store.isSubscription = [dir = dataDir_](const std::optional<std::string>& plan) {
        return billingModeIn(dir, plan).kind == AgentBillingMode::Kind::subscription;
    };
    rateLimits_ = std::make_unique<CodexRateLimitStore>(*clock_, std::move(store));
}

CodexSessionMonitor::~CodexSessionMonitor() {
    if (timer_) clock_->cancel(*timer_);
    eventMonitor_.reset();  // stops its worker before the rest goes
}

fs::path CodexSessionMonitor::dataDir() {
    return AppPaths::codexHome();
}

bool CodexSessionMonitor::isInstalled() {
    std::error_code ec;
    return fs::is_directory(dataDir(), ec);
}

APIEndpointClassification CodexSessionMonitor::apiEndpointClassification() {
    return APIEndpointClassifier::codexClassification(dataDir() / "config.toml");
}

AgentBillingMode CodexSessionMonitor::billingMode(const std::optional<std::string>& planType) {
    return billingModeIn(dataDir(), planType);
}

AgentBillingMode CodexSessionMonitor::billingModeIn(const fs::path& dir,
                                                    const std::optional<std::string>& planType) {
    // Without a plan from a report, the plan claim of the ChatGPT login's identity token.
    return codexBillingMode(dir, planType, APIEndpointClassifier::codexClassification(dir / "config.toml"));
}

// Uses this monitor's own folder, which can differ from the default one that the static
// billingMode() reads.
AgentBillingMode CodexSessionMonitor::currentBillingMode() const {
    const auto& latest = latestRateLimits();
    return billingModeIn(dataDir_, latest ? latest->planType : std::nullopt);
}

const std::optional<CodexRateLimits>& CodexSessionMonitor::latestRateLimits() const {
    return rateLimits_->latestRateLimits();
}

std::array<std::optional<double>, 7> CodexSessionMonitor::last7DayPeaks() const {
    return rateLimits_->last7DayPeaks();
}

void CodexSessionMonitor::start() {
    if (options_.dataDir.empty() ? !isInstalled() : !fs::is_directory(dataDir_)) {
        DebugLog::log("[CodexMonitor] codex not installed — monitor idle");
        return;
    }
    // A second call changes nothing. A start that found no Codex folder set neither member, so it
    // can be repeated later.
    if (timer_ || eventMonitor_) return;
    // Stored figures are loaded before the first scan, so that what the scan finds is applied on
    // top of them.
    rateLimits_->loadUsageSnapshot();
    rateLimits_->loadDailyPeaks();
    scan(true);
    QPointer<CodexSessionMonitor> self(this);
    if (options_.watchFiles) {
        std::error_code ec;
        // Chosen once: without a sessions folder the data folder is watched, under which the
        // sessions folder would appear.
        const fs::path root = fs::is_directory(sessionsRoot(), ec) ? sessionsRoot() : dataDir_;
        auto handler = [self](const CodexRolloutEventMonitor::ChangeBatch&) {
            // Hands the scan over to the monitor's thread. `self` is tested again when the posted
            // call runs, since the monitor may be destroyed in between.
            postTo(self.data(), [self] {
                if (self) self->scan(false);
            });
        };
        eventMonitor_ = std::make_unique<CodexRolloutEventMonitor>(
            root.string(), (dataDir_ / "session_index.jsonl").string(), kDebounce, std::move(handler),
            options_.watcherFactory ? options_.watcherFactory
                                    : CodexRolloutEventMonitor::WatcherFactory(makeFileWatcher));
        eventMonitor_->start();
        // The first scan ran before the event monitor existed, so the paths held by now are handed
        // over here.
        eventMonitor_->updateRolloutPaths(eventWatchedPaths_);
    }
    timer_ = clock_->repeating(std::chrono::duration_cast<Millis>(kTimerInterval), [self] {
        if (self) self->scan(true);
    });
    DebugLog::log("[CodexMonitor] codex monitor started, root=" + sessionsRoot().string());
}

void CodexSessionMonitor::noteUserPrompt(const std::string& sessionId,
                                         const std::optional<std::string>& transcriptPath) {
    // Noted before scanning, so that this very scan can already show the prompt.
    promptActivity_.note(sessionId, transcriptPath, clock_->now());
    scan(false);
}

// Returns an empty function when there is no approval view to ask. The pending keys are fetched
// once, while each session's own key is looked up per call. The result captures `this` and reads
// `approvals_`, so it must be used while both are in place, as partitioned() does.
std::function<bool(const HookSession&)> CodexSessionMonitor::approvalPendingTest() const {
    std::function<bool(const HookSession&)> pending;
    if (approvals_ && approvals_->pendingKey) {
        const auto keys = approvals_->pendingKeys ? approvals_->pendingKeys() : std::vector<std::string>{};
        pending = [this, keys](const HookSession& s) {
            const auto key = approvals_->pendingKey(s.id, s.transcriptPath);
            return key && std::find(keys.begin(), keys.end(), *key) != keys.end();
        };
    }
    return pending;
}

// Takes the current time on each call, so the split can change between two scans.
std::pair<std::vector<HookSession>, std::vector<HookSession>> CodexSessionMonitor::partitioned() const {
    return partitionCodexSessions(sessions_, attachedPaths_, approvalPendingTest(), clock_->now(),
                                  endedPaths_);
}

}  // namespace kh
