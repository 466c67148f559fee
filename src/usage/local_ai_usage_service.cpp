/*
 * Builds the daily usage snapshot for the two supported agents. A fetch collects its inputs on the
 * calling thread and posts one job to a serial queue; there the Worker's ledger is loaded once,
 * refreshed from the history and turned into rows, which snapshotFromRows merges by day. After
 * construction the Worker is used only from those jobs, so it has no lock of its own. parseReport
 * and parse lead JSON reports into the same merge, and their helpers signal bad input by throwing
 * BadReport.
 */
#include "usage/local_ai_usage_service.h"

#include <QDate>
#include <QDateTime>
#include <QFuture>
#include <QPromise>
#include <QTimeZone>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include "base/atomic_file.h"
#include "base/debug_log.h"
#include "base/json_util.h"
#include "base/owned_file.h"
#include "base/serial_queue.h"
#include "l10n/app_l10n.h"

namespace kh {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kMaxReportBytes = 64u << 20;
constexpr std::string_view kSupportedAgents[] = {"claude", "codex"};

// Thrown by the row readers below to leave nested parsing at once. parseReport catches it, so
// those readers must be called from within its try block.
struct BadReport {};

// Overflow needs two operands of the same sign, so the sign of b alone tells which end to return:
// INT64_MAX + 1 gives INT64_MAX, INT64_MIN + (-1) gives INT64_MIN.
std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// A key that is absent or null reads as absent; any other type than the one asked for is fatal.
const Json* optionalMember(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

std::int64_t requiredInt(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) throw BadReport{};
    // The library can hold a positive integer as unsigned; without this test 2^63 would come out
    // of the signed read as a negative count.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) throw BadReport{};
    return it->get<std::int64_t>();
}

double requiredNumber(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) throw BadReport{};
    return it->get<double>();
}

std::optional<double> optionalNumber(const Json& obj, const char* key) {
    const Json* v = optionalMember(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_number()) throw BadReport{};
    return v->get<double>();
}

// "yyyy-MM-dd" exactly, a real calendar date; its local midnight.
std::optional<LocalAIUsageSnapshot::Time> localMidnight(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    // Digits are checked first because std::stoi accepts signs and leading blanks, and throws when
    // it finds no number at all.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const QDate date(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                     std::stoi(text.substr(8, 2)));
    if (!date.isValid()) return std::nullopt;
    // startOfDay gives the first moment that exists on the date, which is later than 00:00 where a
    // clock change skips midnight.
    const QDateTime midnight = date.startOfDay(Qt::LocalTime);
    if (!midnight.isValid()) return std::nullopt;
    return LocalAIUsageSnapshot::Time(std::chrono::milliseconds(midnight.toMSecsSinceEpoch()));
}

// Every per-model row is validated, whichever of the two is used.
UsageModelCounts countsOf(const Json& row) {
    if (!row.is_object()) throw BadReport{};
    return {requiredInt(row, "inputTokens"), requiredInt(row, "outputTokens"),
            requiredInt(row, "cacheCreationTokens"), requiredInt(row, "cacheReadTokens")};
}

// Reads one element of "daily". The date and totalTokens are required, the rest may be missing. An
// absent list stays distinct from an empty one, which agentFromRow relies on when it chooses
// between modelsUsed and the model keys.
UsageDayRow rowFromJson(const Json& row) {
    if (!row.is_object()) throw BadReport{};
    UsageDayRow out;
    const auto date = row.find("date");
    if (date == row.end() || !date->is_string()) throw BadReport{};
    out.date = date->get<std::string>();
    out.totalTokens = requiredInt(row, "totalTokens");
    out.totalCost = optionalNumber(row, "totalCost");
    out.costUSD = optionalNumber(row, "costUSD");
    if (const Json* used = optionalMember(row, "modelsUsed")) {
        if (!used->is_array()) throw BadReport{};
        out.modelsUsed.emplace();
        for (const auto& name : *used) {
            if (!name.is_string()) throw BadReport{};
            out.modelsUsed->push_back(name.get<std::string>());
        }
    }
    if (const Json* breakdowns = optionalMember(row, "modelBreakdowns")) {
        if (!breakdowns->is_array()) throw BadReport{};
        out.modelBreakdowns.emplace();
        for (const auto& entry : *breakdowns) {
            if (!entry.is_object()) throw BadReport{};
            const auto name = entry.find("modelName");
            if (name == entry.end() || !name->is_string()) throw BadReport{};
            const double cost = requiredNumber(entry, "cost");
            out.modelBreakdowns->push_back({name->get<std::string>(), cost, countsOf(entry)});
        }
    }
    if (const Json* models = optionalMember(row, "models")) {
        if (!models->is_object()) throw BadReport{};
        out.models.emplace();
        for (const auto& [name, value] : models->items())
            out.models->push_back({name, countsOf(value)});
        std::sort(out.models->begin(), out.models->end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    return out;
}

void addCounts(UsageModelCounts& to, const UsageModelCounts& c) {
    to.inputTokens = addSaturating(to.inputTokens, c.inputTokens);
    to.outputTokens = addSaturating(to.outputTokens, c.outputTokens);
    to.cacheCreationTokens = addSaturating(to.cacheCreationTokens, c.cacheCreationTokens);
    to.cacheReadTokens = addSaturating(to.cacheReadTokens, c.cacheReadTokens);
}

// Turns one row into an agent's figures for a day. The cost is totalCost, else costUSD, else 0.
// The four separate counts are summed from modelBreakdowns when it has entries, otherwise from
// models; tokens comes from the row's own total and is not recomputed from them.
LocalAIUsageSnapshot::Agent agentFromRow(const std::string& agentId, const UsageDayRow& row) {
    LocalAIUsageSnapshot::Agent agent;
    agent.id = agentId;
    double cost = row.totalCost ? *row.totalCost : row.costUSD ? *row.costUSD : 0.0;
    // Written as a negation so that NaN, for which the comparison is false, becomes 0 along with
    // negative costs.
    if (!(cost >= 0)) cost = 0;

    const bool useBreakdowns = row.modelBreakdowns && !row.modelBreakdowns->empty();
    UsageModelCounts counts;
    std::vector<std::string> names;
    if (useBreakdowns) {
        std::set<std::string> unpriced;
        for (const auto& entry : *row.modelBreakdowns) {
            addCounts(counts, entry.counts);
            const auto& c = entry.counts;
            const std::int64_t sum = addSaturating(addSaturating(c.inputTokens, c.outputTokens),
                                                   addSaturating(c.cacheCreationTokens, c.cacheReadTokens));
            // Tokens at no cost are taken to mean a missing price. An entry with 1200 input tokens
            // and cost 0 is listed; one without tokens is not, nor is "<synthetic>".
            if (sum >= 1 && entry.cost == 0 && entry.modelName != "<synthetic>")
                unpriced.insert(entry.modelName);
        }
        agent.unpricedModels.assign(unpriced.begin(), unpriced.end());
    } else {
        std::vector<std::string> modelKeys;
        if (row.models)
            for (const auto& [name, c] : *row.models) {
                addCounts(counts, c);
                modelKeys.push_back(name);
            }
        std::sort(modelKeys.begin(), modelKeys.end());
        names = row.modelsUsed ? *row.modelsUsed : modelKeys;
        // Without per-model costs the row can only be judged as a whole: 500 tokens at cost 0 mark
        // all its named models as unpriced, while a cost of 0.01 marks none.
        if (row.totalTokens >= 1 && cost == 0) agent.unpricedModels = names;
    }

    agent.tokens = std::max<std::int64_t>(row.totalTokens, 0);
    agent.estimatedCost = cost;
    // Clamped after summing, so a negative count first reduces the others: 10 and -4 give 6, while
    // 3 and -4 give 0.
    agent.inputTokens = std::max<std::int64_t>(counts.inputTokens, 0);
    agent.outputTokens = std::max<std::int64_t>(counts.outputTokens, 0);
    agent.cacheCreationTokens = std::max<std::int64_t>(counts.cacheCreationTokens, 0);
    agent.cacheReadTokens = std::max<std::int64_t>(counts.cacheReadTokens, 0);
    return agent;
}

std::string lowerAscii(std::string id) {
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return id;
}

bool supported(const std::string& id) {
    return std::find(std::begin(kSupportedAgents), std::end(kSupportedAgents), id) !=
           std::end(kSupportedAgents);
}

}  // namespace

std::string LocalAIUsageError::message() const {
    switch (kind) {
        case Kind::helperMissing:
            return AppL10n::tr("本地用量组件缺失，请重新安装最新版 KestreliaHost。");
        case Kind::helperTimedOut:
            return AppL10n::tr("读取本地 AI 用量超时，请稍后重试。");
        case Kind::invalidOutput:
            return AppL10n::tr("本地 AI 用量数据格式无法识别。");
        case Kind::helperFailed:
            return AppL10n::tr("读取本地 AI 用量失败：%@", detail);
    }
    return {};
}

// State that outlives a single fetch. Each job holds it through a shared_ptr, so a running job
// does not depend on the service object for it.
struct LocalAIUsageService::Worker {
    UsageLedger::Limits limits;
    std::filesystem::path stateFile;
    std::optional<UsageLedger> ledger;  // loaded on the first fetch
    bool stateWritable = true;          // false while the state file could not be used

    static constexpr std::size_t kMaxStateBytes = 512u << 20;

    // Loads the ledger on first use and returns the same one afterwards. An empty path, a file
    // that yields no bytes and a rejected document all end in a fresh ledger built with limits, so
    // the caller can refresh it without a check.
    UsageLedger& loaded() {
        if (ledger) return *ledger;
        if (!stateFile.empty()) {
            // A state that cannot be used is moved aside (or left, and then not written in this
            // run); the history is read again either way.
            OwnedFile file(stateFile, kMaxStateBytes, "[LocalAIUsage]");
            if (const auto bytes = file.load()) {
                const auto decoded = json::decodeObject(*bytes, kMaxStateBytes);
                if (decoded.value) ledger = UsageLedger::fromJson(*decoded.value, limits);
                if (!ledger) {
                    DebugLog::log("[LocalAIUsage] usage state unreadable, reading the history again");
                    file.reject(decoded.value ? "not a usage state" : decoded.error);
                }
            }
            // Asked after a possible reject, because rejecting the file can change whether it may
            // be written.
            stateWritable = file.mayWrite();
        }
        if (!ledger) ledger.emplace(limits);
        return *ledger;
    }

    // Skips the write when the ledger has no unsaved changes, so a fetch that found nothing new
    // need not rewrite the file. An error is logged and goes no further, since the fetch has
    // already been answered.
    void save() {
        if (stateFile.empty() || !stateWritable || !ledger || !ledger->hasUnsavedChanges()) return;
        std::error_code ec;
        std::filesystem::create_directories(stateFile.parent_path(), ec);
        std::string error = ec ? ec.message() : std::string();
        if (!ec) {
            if (const auto text = json::encode(ledger->toJson())) {
                const auto written = writePrivateFileAtomically(stateFile, *text);
                if (!written.ok) error = written.error;
            } else {
                error = "encoding failed";
            }
        }
        if (!error.empty()) {
            DebugLog::log("[LocalAIUsage] usage state write failed: " + error);
            return;
        }
        // Reached only after a successful write; on failure the changes stay marked as unsaved and
        // the next fetch tries again.
        ledger->markSaved();
    }
};

LocalAIUsageService::LocalAIUsageService(Options options)
    : options_(std::move(options)),
      worker_(std::make_shared<Worker>()),
      queue_(std::make_unique<SerialQueue>("local-ai-usage")) {
    worker_->limits = options_.limits;
    worker_->stateFile = options_.stateFile;
}

// Defined here because unique_ptr needs the complete SerialQueue type to destroy it, and the
// header only declares that class.
LocalAIUsageService::~LocalAIUsageService() = default;

std::string LocalAIUsageService::localTimeZoneId() {
    return QTimeZone::systemTimeZoneId().toStdString();
}

// The current day counts as one of the days, so 30 days ending on the 30th start on the 1st, 1 -
// 30 = -29 days away. A count of 0 or less is read as 1 and gives today.
std::string LocalAIUsageService::sinceDate(int days, Time now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    QDateTime start = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).addDays(1 - std::max(days, 1));
    // An invalid date would print as an empty string, on which the std::stoi in fetch throws;
    // today is used instead.
    if (!start.isValid()) start = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    return start.date().toString(QStringLiteral("yyyyMMdd")).toStdString();
}

// Groups the rows of all sources by local midnight; the map then yields the days in ascending
// order. A row whose date does not parse is dropped without affecting the others. Two rows of one
// agent on the same day stay two entries, which the snapshot's totals add up.
LocalAIUsageSnapshot LocalAIUsageService::snapshotFromRows(
    const std::vector<std::pair<std::string, std::vector<UsageDayRow>>>& sources, Time capturedAt) {
    std::map<Time, std::vector<LocalAIUsageSnapshot::Agent>> byDay;
    for (const auto& [rawId, rows] : sources) {
        const std::string id = lowerAscii(rawId);
        if (!supported(id)) continue;
        for (const auto& row : rows) {
            const auto day = localMidnight(row.date);
            if (!day) continue;
            byDay[*day].push_back(agentFromRow(id, row));
        }
    }
    LocalAIUsageSnapshot snapshot;
    snapshot.capturedAt = capturedAt;
    for (auto& [date, agents] : byDay) {
        std::stable_sort(agents.begin(), agents.end(),
                         [](const auto& a, const auto& b) { return a.id < b.id; });
        snapshot.days.push_back({date, std::move(agents)});
    }
    return snapshot;
}

// An empty "daily" array is a valid report and gives an empty list, not an absent one. One bad row
// discards the rows already read.
std::optional<std::vector<UsageDayRow>> LocalAIUsageService::parseReport(std::string_view data) {
    try {
        auto decoded = json::decodeObject(data, kMaxReportBytes);
        if (!decoded.value) return std::nullopt;
        const Json* daily = json::getArray(*decoded.value, "daily");
        if (!daily) return std::nullopt;
        std::vector<UsageDayRow> rows;
        for (const auto& row : *daily)
            rows.push_back(rowFromJson(row));
        return rows;
    } catch (const BadReport&) {
        return std::nullopt;
    }
}

LocalAIUsageFetch LocalAIUsageService::parse(const std::vector<std::pair<std::string, std::string>>& sources,
                                             Time capturedAt) {
    std::vector<std::pair<std::string, std::vector<UsageDayRow>>> rows;
    for (const auto& [id, data] : sources) {
        // Skipped before parsing, so a malformed report of another agent cannot fail the whole.
        if (!supported(lowerAscii(id))) continue;
        auto parsed = parseReport(data);
        if (!parsed) return {std::nullopt, LocalAIUsageError{LocalAIUsageError::Kind::invalidOutput, {}}};
        rows.emplace_back(id, std::move(*parsed));
    }
    return {snapshotFromRows(rows, capturedAt), std::nullopt};
}

// Everything that depends on options_ is read here, before the job is posted, and handed to it by
// value. The job never touches options_, so setPrices on the calling thread does not race with it;
// a new catalogue applies from the next fetch.
QCoro::Task<LocalAIUsageFetch> LocalAIUsageService::fetch(int days, Time now) {
    const std::string since = sinceDate(days, now);
    const int sinceDay = std::stoi(since);
    const std::string zone = options_.timeZoneId.empty() ? localTimeZoneId() : options_.timeZoneId;
    PricingCatalog catalog = options_.prices ? options_.prices() : PricingCatalog::bundledDefaults();
    const std::optional<UsageLedger::Roots> roots = options_.roots;
    // Usage from two days before the first day asked for is kept: the days move on, and a change
    // of time zone moves their edges by at most a day.
    const QDate first = QDate::fromString(QString::fromStdString(since), QStringLiteral("yyyyMMdd"));
    // For a first day on the 10th the limit is the 8th at 00:00 UTC. If the date does not parse,
    // the lowest possible value stands for no limit.
    const std::int64_t keepFromMs =
        first.isValid() ? QDateTime(first.addDays(-2), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch()
                        : std::numeric_limits<std::int64_t>::min();

    auto promise = std::make_shared<QPromise<LocalAIUsageFetch>>();
    QFuture<LocalAIUsageFetch> future = promise->future();
    promise->start();
    queue_->post([promise, worker = worker_, roots, keepFromMs, zone, sinceDay, catalog = std::move(catalog),
                  now] {
        UsageLedger& ledger = worker->loaded();
        // The refresh has to come before report below, which reads only what the ledger holds by
        // then. Absent roots are looked up for each job, so a changed environment takes effect
        // without a restart.
        const auto stats = ledger.refresh(roots ? *roots : UsageLedger::rootsFromEnvironment(), keepFromMs);
        if (stats.malformedLines || stats.longLines || stats.unreadableFiles)
            DebugLog::log("[LocalAIUsage] skipped " + std::to_string(stats.malformedLines) +
                          " unreadable lines, " + std::to_string(stats.longLines) + " over-long lines, " +
                          std::to_string(stats.unreadableFiles) + " unreadable files");
        const UsageLedger::Report report = ledger.report(zone, sinceDay, catalog);
        LocalAIUsageSnapshot snapshot =
            snapshotFromRows({{"claude", report.claude}, {"codex", report.codex}}, now);
        promise->addResult(LocalAIUsageFetch{std::move(snapshot), std::nullopt});
        promise->finish();
        worker->save();  // after the answer: the next fetch waits for it on this queue anyway
    });
    LocalAIUsageFetch result = co_await future;
    co_return result;
}

}  // namespace kh
