/*
 * Keeps the usage reading, billing mode, alert and daily peaks in memory, while two serial queues
 * do the blocking work. A timer tick posts a capture read, whose result comes back through postTo
 * to applyReading; that clears expired windows, publishes, saves the snapshot and, under
 * subscription billing, goes on to the daily peak and the thresholds. Billing detection returns
 * the same way to applyBillingMode, and the mode it stores decides how the next reading is
 * treated. The constructor loads both stored files, so figures from an earlier run are there
 * before the first poll.
 */
#include "usage/claude_usage_manager.h"

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/json_util.h"
#include "base/owned_file.h"
#include "base/serial_queue.h"
#include "usage/billing_mode.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>

#include <system_error>

namespace kh {

namespace {

// The id becomes part of a file name, so "a/b" and ".." are refused, and so is an embedded NUL,
// which would cut the path short in a system call.
bool isPlainSessionId(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

}  // namespace

// The initialisers read options_ and not the moved-from parameter, which works because options_ is
// declared before clock_ and notifications_ in the class.
ClaudeUsageManager::ClaudeUsageManager(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::instance()),
      notifications_(clock_, options_.notifier),
      readQueue_(std::make_unique<SerialQueue>("claude-usage-captures")),
      billingQueue_(std::make_unique<SerialQueue>("claude-usage-billing")) {
    // The defaults must be in place before the two loads below, since both file paths are built
    // from dataFolder.
    if (options_.captureFolder.empty()) options_.captureFolder = status_line_capture::defaultFolder();
    if (options_.dataFolder.empty()) options_.dataFolder = AppPaths::dataDir();
    if (!options_.detectBillingMode)
        options_.detectBillingMode = [] {
            return ClaudeBillingProbe::detect(ClaudeBillingEnvironment::current(),
                                              plainEndpointClassification);
        };
    loadDailyPeaks();
    loadSnapshot();
    // A restored snapshot counts as first data; only a start without a usable one leaves this
    // true.
    awaitingFirstData_ = !stats_.has_value();
}

ClaudeUsageManager::~ClaudeUsageManager() {
    // The timer goes first, so that no tick can post to a queue that is already gone.
    if (timer_) clock_.cancel(*timer_);
    // Work still queued finishes first; its hand-over to this object is dropped with it.
    readQueue_.reset();
    billingQueue_.reset();
}

std::filesystem::path ClaudeUsageManager::snapshotFile() const {
    return options_.dataFolder / kSnapshotFileName;
}

std::filesystem::path ClaudeUsageManager::historyFile() const {
    return options_.dataFolder / kHistoryFileName;
}

bool ClaudeUsageManager::isClaudeCodeInstalled() {
    return ClaudeBillingProbe::isClaudeCodeInstalled(AppPaths::home());
}

// ---------------------------------------------------------------------------------------------
// Polling

void ClaudeUsageManager::startPolling() {
    if (timer_) return;
    refresh();
    // The start-up detection counts for the interval: ticks 10 to 50 seconds later are skipped,
    // and one a full 60 seconds later may detect again.
    lastBillingModeRefresh_ = clock_.now();
    startBillingDetection();
    QPointer<ClaudeUsageManager> self(this);
    timer_ = clock_.repeating(std::chrono::duration_cast<Millis>(kPollInterval), [self] {
        if (!self) return;
        self->refresh();
        self->refreshBillingMode(false);
    });
}

void ClaudeUsageManager::refresh() {
    // One queue: reads never overlap, so an older, slower read can never publish over a newer one.
    const WallTime now = clock_.now();
    QPointer<ClaudeUsageManager> self(this);
    // The worker gets its own copies of the folder and the time and leaves the members alone; self
    // is dereferenced only in the lambda handed back.
    readQueue_->post([self, folder = options_.captureFolder, now] {
        auto reading = status_line_capture::readLatest(folder, now);
        postTo(self, [self, reading = std::move(reading)]() mutable {
            if (self) self->applyReading(std::move(reading));
        });
    });
}

void ClaudeUsageManager::applyReading(std::optional<ClaudeUsageStats> reading) {
    // No reading is not an empty reading: the last figures, the alert and awaitingFirstData_ stay
    // as they are.
    if (!reading) return;
    const WallTime now = clock_.now();
    // Once the reset time has come, the captured percentage belongs to a finished window. For
    // example, 80 percent with a reset at 12:00, applied at 12:05, becomes 0 percent with no reset
    // time.
    if (reading->sessionResetsAt && *reading->sessionResetsAt <= now) {
        reading->sessionUsedPercent = 0;
        reading->sessionResetsAt.reset();
    }
    if (reading->weekResetsAt && *reading->weekResetsAt <= now) {
        reading->weekUsedPercent = 0;
        reading->weekResetsAt.reset();
    }
    stats_ = *reading;
    emit statsChanged();
    awaitingFirstData_ = false;
    emit awaitingFirstDataChanged();
    saveSnapshot(*reading);
    // The reading is already published and saved here; other billing modes only skip the peaks and
    // thresholds, and drop an alert left from before.
    if (billingMode_.kind != AgentBillingMode::Kind::subscription) {
        alert_.reset();
        emit alertChanged();
        return;
    }
    recordDailyPeak(reading->sessionUsedPercent);
    checkThresholds(*reading);
}

void ClaudeUsageManager::checkThresholds(const ClaudeUsageStats& stats) {
    alert_ = notifications_.checkThresholds(stats.sessionUsedPercent, stats.weekUsedPercent);
    emit alertChanged();
}

// ---------------------------------------------------------------------------------------------
// Billing mode

void ClaudeUsageManager::refreshBillingMode(bool force) {
    const WallTime now = clock_.now();
    // force skips the interval but not the check for a running detection below.
    if (!force && lastBillingModeRefresh_ && now - *lastBillingModeRefresh_ < kBillingRefreshInterval) return;
    // A detection still waiting on its processes is not joined by another one.
    if (detectionRunning_) return;
    // Stamped only when a detection really starts, so a tick turned away by a running one does not
    // push the next attempt back by a minute.
    lastBillingModeRefresh_ = now;
    startBillingDetection();
}

void ClaudeUsageManager::startBillingDetection() {
    if (detectionRunning_) return;
    // Set here and cleared in the handed-over lambda, both on the main thread, so the flag needs
    // no lock.
    detectionRunning_ = true;
    QPointer<ClaudeUsageManager> self(this);
    billingQueue_->post([self, detect = options_.detectBillingMode] {
        AgentBillingMode mode = detect();
        postTo(self, [self, mode = std::move(mode)]() mutable {
            if (!self) return;
            self->detectionRunning_ = false;
            self->applyBillingMode(std::move(mode));
        });
    });
}

void ClaudeUsageManager::applyBillingMode(AgentBillingMode mode) {
    // Alert and peaks are not touched here; they follow the new mode when the next reading is
    // applied.
    billingMode_ = std::move(mode);
    emit billingModeChanged();
}

// ---------------------------------------------------------------------------------------------
// Daily peaks

std::string ClaudeUsageManager::dayKey(int daysFromToday) const {
    // Days are local calendar days, counted on the date and not in 24-hour steps, so clock changes
    // do not shift them. The year-month-day form makes text order equal date order, which the
    // cutoff in recordDailyPeak needs.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch());
    const QDate today = QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::LocalTime).date();
    QDate day = today.addDays(daysFromToday);
    if (!day.isValid()) day = today;
    return day.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

void ClaudeUsageManager::recordDailyPeak(std::optional<double> percent) {
    if (!percent) return;
    const std::string today = dayKey(0);
    const auto it = dailyPeaks_.find(today);
    // With -1 for a missing day, even a peak of 0 creates an entry.
    const double stored = it == dailyPeaks_.end() ? -1.0 : it->second;
    // The negated comparison also turns away NaN. With 40 stored, 35 is ignored and 55 replaces
    // it.
    if (!(*percent > stored)) return;
    dailyPeaks_[today] = *percent;
    // Today and the 30 days before it stay. Old days are dropped only when a peak rises, just
    // before the map is written.
    const std::string cutoff = dayKey(-30);
    std::erase_if(dailyPeaks_, [&](const auto& entry) { return entry.first < cutoff; });
    emit dailyPeaksChanged();
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [day, peak] : dailyPeaks_)
        out[day] = peak;
    // Written whole through a temporary file: a crash mid-write never loses the month of peaks.
    if (!historyWritable_) return;
    if (const auto text = json::encode(out)) writePrivateFileAtomically(historyFile(), *text);
}

std::array<std::optional<double>, 7> ClaudeUsageManager::last7DayPeaks() const {
    std::array<std::optional<double>, 7> out;
    for (int i = 0; i < 7; ++i) {
        // Slot 0 is six days ago and slot 6 is today; a day without a record stays empty instead
        // of showing 0.
        const auto it = dailyPeaks_.find(dayKey(i - 6));
        if (it != dailyPeaks_.end()) out[static_cast<std::size_t>(i)] = it->second;
    }
    return out;
}

void ClaudeUsageManager::loadDailyPeaks() {
    OwnedFile file(historyFile(), 4u << 20, "[ClaudeUsage]");
    const auto bytes = file.load();
    // Asked after the load, and again after a rejection, so the flag reflects what became of the
    // file.
    historyWritable_ = file.mayWrite();
    if (!bytes) return;
    const auto decoded = json::decodeObject(*bytes, 4u << 20);
    // Filled aside and moved in only when every entry is a number, so a bad file leaves no partial
    // history.
    std::map<std::string, double> peaks;
    bool ok = decoded.value.has_value();
    if (ok)
        for (const auto& [day, value] : decoded.value->items()) {
            ok = value.is_number();  // one bad entry makes the file undecodable
            if (!ok) break;
            peaks[day] = value.get<double>();
        }
    if (!ok) {
        file.reject(decoded.value ? "a daily peak is not a number" : decoded.error);
        historyWritable_ = file.mayWrite();
        return;
    }
    dailyPeaks_ = std::move(peaks);
}

// ---------------------------------------------------------------------------------------------
// Snapshot

void ClaudeUsageManager::loadSnapshot() {
    OwnedFile file(snapshotFile(), 1u << 20, "[ClaudeUsage]");
    const auto bytes = file.load();
    snapshotWritable_ = file.mayWrite();
    if (!bytes) return;
    const auto decoded = json::decodeObject(*bytes, 1u << 20);
    auto stats = decoded.value ? claudeUsageStatsFromJson(*decoded.value) : std::nullopt;
    if (!stats) {
        file.reject(decoded.value ? "not a usage snapshot" : decoded.error);
        snapshotWritable_ = file.mayWrite();
        return;
    }
    // No signal is needed: this runs inside the constructor, before anyone can connect.
    stats_ = std::move(stats);
}

void ClaudeUsageManager::saveSnapshot(const ClaudeUsageStats& stats) const {
    if (!snapshotWritable_) return;
    std::error_code ec;
    // The error is not examined; a save that fails is tried again with the next reading. The
    // history file lies in the same folder and is written after this one.
    std::filesystem::create_directories(options_.dataFolder, ec);
    if (const auto text = json::encode(toJson(stats))) writePrivateFileAtomically(snapshotFile(), *text);
}

// ---------------------------------------------------------------------------------------------
// Context percentage of one session

std::optional<std::int64_t> ClaudeUsageManager::contextUsedPercent(const std::string& sessionId) {
    // The id comes from a hook event: one that could leave the capture folder is refused.
    if (!isPlainSessionId(sessionId)) return std::nullopt;
    const auto path = options_.captureFolder / (sessionId + ".json");
    // The time is taken before the content. If the file is replaced in between, the new content is
    // cached under the old time and the next call reads again; the other order could keep old
    // content under the new time.
    const auto mtime = status_line_capture::plainFileModificationTime(path);
    if (!mtime) return std::nullopt;
    if (const auto it = perSessionCtxCache_.find(sessionId);
        it != perSessionCtxCache_.end() && it->second.first == *mtime)
        return it->second.second;
    const auto bytes = readWholeFile(path, status_line_capture::kMaxCaptureBytes);
    if (!bytes) return std::nullopt;
    const auto percent = status_line_capture::contextPercent(*bytes);
    // Failures are not cached, so the next call tries the file again.
    if (!percent) return std::nullopt;
    perSessionCtxCache_[sessionId] = {*mtime, *percent};
    return percent;
}

// ---------------------------------------------------------------------------------------------
// Tests

void ClaudeUsageManager::waitForIdle() {
    // Results are posted only once the work has run, so each round drains before it delivers
    // events. Delivery can queue new work, hence the further rounds.
    for (int round = 0; round < 3; ++round) {
        readQueue_->drain();
        billingQueue_->drain();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

}  // namespace kh
