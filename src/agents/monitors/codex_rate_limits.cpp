/*
 * Converts Codex quota reports between rollout JSON, the in-memory form and the snapshot file, and
 * keeps the newest report together with a highest percentage per local day. The two load methods
 * fill the store and decide whether each file may be written later; the save methods do nothing
 * when that flag is off. updateLatestRateLimits drives the rest: it compares the account first,
 * then takes a newer report, saves it and, under a subscription, records the day's peak. Reading a
 * rollout report is lenient, whereas decoding the snapshot file rejects it as a whole when a
 * required member is missing.
 */
#include "agents/monitors/codex_rate_limits.h"

#include "agents/monitors/codex_approval_input.h"
#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/json_util.h"
#include "base/owned_file.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <cmath>
#include <system_error>

namespace kh {
namespace {

using Time = CodexRateLimits::Time;
constexpr double kReferenceEpoch = 978'307'200.0;  // 2001-01-01T00:00:00Z in Unix seconds
// Seconds beyond this many from 1970 do not fit the clock (nanoseconds in 64 bits).
constexpr double kMaxSeconds = 9e9;

// Gives nothing for NaN, infinity or a value outside the clock's range, which must be caught
// before the casts below, since converting such a double to an integer is undefined.
std::optional<Time> fromSeconds(double unixSeconds) {
    if (!std::isfinite(unixSeconds) || std::fabs(unixSeconds) > kMaxSeconds) return std::nullopt;
    // Whole seconds and microseconds apart, so that a stored time reads back as it was written.
    const double whole = std::floor(unixSeconds);
    // floor keeps the fraction non-negative before 1970 as well: -0.5 becomes -1 second plus
    // 500000 microseconds.
    const auto micros = std::llround((unixSeconds - whole) * 1e6);
    return Time(std::chrono::seconds(static_cast<std::int64_t>(whole)) + std::chrono::microseconds(micros));
}

double toSeconds(Time t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

std::optional<CodexRateLimits::Window> parseWindow(const nlohmann::json& limits, const char* key) {
    auto it = limits.find(key);
    if (it == limits.end() || !it->is_object()) return std::nullopt;
    const auto& w = *it;
    // Each member is looked up in snake_case first and in camelCase second. Only the percentage is
    // required; without it the window counts as absent.
    auto used = codexDbl(w, "used_percent");
    if (!used) used = codexDbl(w, "usedPercent");
    if (!used) return std::nullopt;
    CodexRateLimits::Window window;
    window.usedPercent = *used;
    window.windowMinutes = codexInt(w, "window_minutes");
    if (!window.windowMinutes) window.windowMinutes = codexInt(w, "windowMinutes");
    auto resets = codexDbl(w, "resets_at");
    if (!resets) resets = codexDbl(w, "resetsAt");
    // A reset time out of range is left absent and the window is still used.
    if (resets) window.resetsAt = fromSeconds(*resets);
    return window;
}

nlohmann::json encodeWindow(const CodexRateLimits::Window& w) {
    nlohmann::json out = {{"usedPercent", w.usedPercent}};
    if (w.windowMinutes) out["windowMinutes"] = *w.windowMinutes;
    // The file counts seconds from 2001, so Unix time 978307260 is stored as 60; decodeWindow adds
    // the same offset back.
    if (w.resetsAt) out["resetsAt"] = toSeconds(*w.resetsAt) - kReferenceEpoch;
    return out;
}

// A present window must be an object with "usedPercent"; `ok` turns false otherwise.
std::optional<CodexRateLimits::Window> decodeWindow(const nlohmann::json& obj, const char* key, bool& ok) {
    // Absent and null both mean that there is no window and leave `ok` alone, so a snapshot with a
    // single window is accepted.
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_object()) {
        ok = false;
        return std::nullopt;
    }
    const auto used = json::getNumber(*it, "usedPercent");
    if (!used) {
        ok = false;
        return std::nullopt;
    }
    CodexRateLimits::Window w;
    w.usedPercent = *used;
    w.windowMinutes = json::getInt(*it, "windowMinutes");
    if (auto r = json::getNumber(*it, "resetsAt")) w.resetsAt = fromSeconds(*r + kReferenceEpoch);
    return w;
}

// Days are split at local midnight, so one instant can belong to different days in different time
// zones.
QDate localDate(Time t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).date();
}

// Year first and zero-padded, so comparing keys as text orders them by date; the pruning in
// recordDailyPeak depends on this.
std::string keyOf(const QDate& d) {
    return d.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

}  // namespace

CodexRateLimits parseCodexRateLimits(const nlohmann::json& rateLimits, Time capturedAt) {
    CodexRateLimits out;
    out.capturedAt = capturedAt;
    // The result then has a time but no windows, and updateLatestRateLimits ignores such a report.
    // accountId is not set here; the store adds it when it accepts the report.
    if (!rateLimits.is_object()) return out;
    out.primary = parseWindow(rateLimits, "primary");
    out.secondary = parseWindow(rateLimits, "secondary");
    out.planType = codexStr(rateLimits, "plan_type");
    if (!out.planType) out.planType = codexStr(rateLimits, "planType");
    return out;
}

nlohmann::json encodeCodexRateLimits(const CodexRateLimits& limits) {
    nlohmann::json out = nlohmann::json::object();
    if (limits.primary) out["primary"] = encodeWindow(*limits.primary);
    if (limits.secondary) out["secondary"] = encodeWindow(*limits.secondary);
    if (limits.planType) out["planType"] = *limits.planType;
    out["capturedAt"] = toSeconds(limits.capturedAt) - kReferenceEpoch;
    if (limits.accountId) out["accountId"] = *limits.accountId;
    return out;
}

std::optional<CodexRateLimits> decodeCodexRateLimits(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto captured = json::getNumber(value, "capturedAt");
    if (!captured) return std::nullopt;
    const auto capturedAt = fromSeconds(*captured + kReferenceEpoch);
    if (!capturedAt) return std::nullopt;
    // Shared by both windows: one malformed window discards the whole snapshot, not just itself.
    bool ok = true;
    CodexRateLimits out;
    out.primary = decodeWindow(value, "primary", ok);
    out.secondary = decodeWindow(value, "secondary", ok);
    if (!ok) return std::nullopt;
    out.planType = json::getString(value, "planType");
    out.capturedAt = *capturedAt;
    out.accountId = json::getString(value, "accountId");
    return out;
}

std::optional<std::string> codexCurrentAccountId(const std::filesystem::path& codexHome) {
    // The file is read anew on each call, so a switched login is noticed at the next update. A
    // missing, oversized (above 4 MiB) or malformed file gives no account.
    const auto text = readWholeFile(codexHome / "auth.json", 4u << 20);
    if (!text) return std::nullopt;
    const auto decoded = json::decode(*text, 4u << 20);
    if (!decoded.value || !decoded.value->is_object()) return std::nullopt;
    const auto& auth = *decoded.value;
    // A token section without a usable id falls through to the API key.
    if (auto tokens = auth.find("tokens"); tokens != auth.end() && tokens->is_object())
        if (auto id = codexStr(*tokens, "account_id")) return id;
    if (auto key = codexStr(auth, "OPENAI_API_KEY")) {
        // Another key gives another digest, so changing keys counts as changing accounts.
        const QByteArray digest =
            QCryptographicHash::hash(QByteArray::fromStdString(*key), QCryptographicHash::Sha256);
        return "apikey:" + digest.toHex().toStdString();
    }
    return std::nullopt;
}

std::string codexDayKey(Time t) {
    return keyOf(localDate(t));
}

CodexRateLimitStore::CodexRateLimitStore(Clock& clock, Options options)
    : clock_(clock), options_(std::move(options)) {}

// Leaves latest_ as it was when the file is absent or rejected. The write flag is taken again
// after reject() so that it reflects the outcome of the rejection, and saveUsageSnapshot obeys it
// from then on.
void CodexRateLimitStore::loadUsageSnapshot() {
    OwnedFile file(snapshotPath(), 1u << 20, "[CodexSession]");
    const auto text = file.load();
    snapshotWritable_ = file.mayWrite();
    if (!text) return;
    const auto decoded = json::decode(*text, 1u << 20);
    auto limits = decoded.value ? decodeCodexRateLimits(*decoded.value) : std::nullopt;
    if (!limits) {
        file.reject(decoded.value ? "not a rate-limit snapshot" : decoded.error);
        snapshotWritable_ = file.mayWrite();
        return;
    }
    latest_ = std::move(limits);
}

void CodexRateLimitStore::loadDailyPeaks() {
    OwnedFile file(historyPath(), 1u << 20, "[CodexSession]");
    const auto text = file.load();
    historyWritable_ = file.mayWrite();
    if (!text) return;
    const auto decoded = json::decode(*text, 1u << 20);
    bool ok = decoded.value && decoded.value->is_object();
    // Collected apart from dailyPeaks_, so a bad value halfway through leaves no partly loaded
    // history.
    std::map<std::string, double> peaks;
    if (ok)
        for (const auto& [key, value] : decoded.value->items()) {
            ok = value.is_number();  // an object of numbers, or nothing
            if (!ok) break;
            peaks[key] = value.get<double>();
        }
    if (!ok) {
        file.reject(decoded.value ? "not an object of daily peaks" : decoded.error);
        historyWritable_ = file.mayWrite();
        return;
    }
    dailyPeaks_ = std::move(peaks);
}

// Writes the file only; latest_ is set by the caller. If encoding yields no text, the file on disk
// stays as it is.
void CodexRateLimitStore::saveUsageSnapshot(const CodexRateLimits& limits) {
    if (!snapshotWritable_) return;
    AppPaths::ensureDir(options_.folder);
    const auto text = json::encode(encodeCodexRateLimits(limits));
    if (text) writePrivateFileAtomically(snapshotPath(), *text);
}

void CodexRateLimitStore::writeHistory() {
    if (!historyWritable_) return;
    std::error_code ec;
    // In updateLatestRateLimits the snapshot is saved before the peak is recorded, and a permitted
    // snapshot save has already asked for the folder.
    if (!std::filesystem::is_directory(options_.folder, ec)) return;  // the folder is not created here
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : dailyPeaks_)
        out[key] = value;
    const auto text = json::encode(out);
    if (text) writePrivateFileAtomically(historyPath(), *text);
}

// Keeps the highest figure of the day: after 40, a 35 returns without touching the file, while a
// 55 replaces the entry and is written.
void CodexRateLimitStore::recordDailyPeak(std::optional<double> percent) {
    if (!percent || !std::isfinite(*percent)) return;
    const Time now = clock_.now();
    const QDate today = localDate(now);
    const std::string key = keyOf(today);
    auto it = dailyPeaks_.find(key);
    if (it != dailyPeaks_.end()) {
        if (!(*percent > it->second)) return;
        it->second = *percent;
    } else {
        // The first figure of a day has to exceed -1, so 0 is recorded as a real peak.
        if (!(*percent > -1)) return;
        dailyPeaks_[key] = *percent;
    }
    // The entry from exactly 30 days ago stays and older ones go. Pruning happens only when a new
    // peak has been stored.
    const QDate cutoffDate = today.addDays(-30);
    const std::string cutoff = keyOf(cutoffDate.isValid() ? cutoffDate : today);
    std::erase_if(dailyPeaks_, [&](const auto& e) { return e.first < cutoff; });
    writeHistory();
}

// Today is taken from the clock on each call, so the entries shift at local midnight without a new
// report. A day without a record stays empty, which is distinct from 0.
std::array<std::optional<double>, 7> CodexRateLimitStore::last7DayPeaks() const {
    std::array<std::optional<double>, 7> out;
    const QDate today = localDate(clock_.now());
    for (int i = 0; i < 7; ++i) {
        const QDate d = today.addDays(i - 6);
        if (!d.isValid()) continue;
        if (auto it = dailyPeaks_.find(keyOf(d)); it != dailyPeaks_.end())
            out[static_cast<std::size_t>(i)] = it->second;
    }
    return out;
}

// Runs in two independent steps: forgetting another account's data, then accepting a newer report.
// The early returns in the second step pass on `changed`, so a reset is reported even when no
// report follows.
bool CodexRateLimitStore::updateLatestRateLimits(const std::optional<CodexRateLimits>& newest, Time now) {
    bool changed = false;
    const auto account = codexCurrentAccountId(options_.codexHome);
    // An unknown current account skips the reset, so an unreadable login file does not wipe the
    // figures. A stored record without an account differs from a known one and is reset.
    if (latest_ && account && latest_->accountId != account) {
        debugLog("[CodexSession] codex account changed — tombstoning usage snapshot/history");
        dailyPeaks_.clear();
        std::error_code ec;
        if (historyWritable_) std::filesystem::remove(historyPath(), ec);  // never one it could not read
        // A record with an account but no windows replaces the old one in memory and, if writing
        // is allowed, on disk, so the old figures do not come back at the next load. Carrying the
        // new account also keeps the next call from resetting again.
        CodexRateLimits tombstone;
        tombstone.capturedAt = now;
        tombstone.accountId = account;
        latest_ = tombstone;
        saveUsageSnapshot(tombstone);
        changed = true;
    }
    if (!newest || !newest->hasUsageWindow()) return changed;
    // A report with the same time as the stored one is not newer, so rescanning the same record
    // neither rewrites the file nor signals a change.
    if (latest_ && latest_->hasUsageWindow() && !(latest_->capturedAt < newest->capturedAt)) return changed;
    CodexRateLimits record = *newest;
    record.accountId = account;
    latest_ = record;
    saveUsageSnapshot(record);
    if (options_.isSubscription && options_.isSubscription(record.planType)) {
        std::optional<double> percent;
        // The short window has priority: with 30 percent in the short and 70 in the long one, 30
        // goes into the history. The long one counts only when there is no short one.
        if (auto s = record.shortWindow())
            percent = s->usedPercent;
        else if (auto l = record.longWindow())
            percent = l->usedPercent;
        recordDailyPeak(percent);
    }
    return true;
}

}  // namespace kh
