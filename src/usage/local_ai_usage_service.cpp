#include "usage/local_ai_usage_service.h"

#include "base/json_util.h"
#include "base/path_ops.h"
#include "base/process_runner.h"
#include "base/text_utf8.h"
#include "l10n/app_l10n.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

namespace kh {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kMaxReportBytes = 64u << 20;
constexpr std::string_view kSupportedAgents[] = {"claude", "codex"};

struct BadReport {};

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

struct Counts {
    std::int64_t input = 0, output = 0, cacheCreation = 0, cacheRead = 0;
    void add(const Json& row) {
        if (!row.is_object()) throw BadReport{};
        input = addSaturating(input, requiredInt(row, "inputTokens"));
        output = addSaturating(output, requiredInt(row, "outputTokens"));
        cacheCreation = addSaturating(cacheCreation, requiredInt(row, "cacheCreationTokens"));
        cacheRead = addSaturating(cacheRead, requiredInt(row, "cacheReadTokens"));
    }
};

// "yyyy-MM-dd" exactly, a real calendar date; its local midnight.
std::optional<LocalAIUsageSnapshot::Time> localMidnight(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const QDate date(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                     std::stoi(text.substr(8, 2)));
    if (!date.isValid()) return std::nullopt;
    const QDateTime midnight = date.startOfDay(Qt::LocalTime);
    if (!midnight.isValid()) return std::nullopt;
    return LocalAIUsageSnapshot::Time(std::chrono::milliseconds(midnight.toMSecsSinceEpoch()));
}

LocalAIUsageSnapshot::Agent parseRow(const std::string& agentId, const Json& row) {
    LocalAIUsageSnapshot::Agent agent;
    agent.id = agentId;
    const std::int64_t totalTokens = requiredInt(row, "totalTokens");
    const auto totalCost = optionalNumber(row, "totalCost");
    const auto costUSD = optionalNumber(row, "costUSD");
    double cost = totalCost ? *totalCost : costUSD ? *costUSD : 0.0;
    if (!(cost >= 0)) cost = 0;

    std::optional<std::vector<std::string>> modelsUsed;
    if (const Json* used = optionalMember(row, "modelsUsed")) {
        if (!used->is_array()) throw BadReport{};
        modelsUsed.emplace();
        for (const auto& name : *used) {
            if (!name.is_string()) throw BadReport{};
            modelsUsed->push_back(name.get<std::string>());
        }
    }
    const Json* breakdowns = optionalMember(row, "modelBreakdowns");
    if (breakdowns && !breakdowns->is_array()) throw BadReport{};
    const Json* models = optionalMember(row, "models");
    if (models && !models->is_object()) throw BadReport{};

    // Validate every per-model row, whichever of the two is used.
    Counts fromBreakdowns, fromModels;
    std::set<std::string> unpricedInBreakdowns;
    if (breakdowns) {
        for (const auto& entry : *breakdowns) {
            if (!entry.is_object()) throw BadReport{};
            const auto name = entry.find("modelName");
            if (name == entry.end() || !name->is_string()) throw BadReport{};
            const double entryCost = requiredNumber(entry, "cost");
            Counts one;
            one.add(entry);
            fromBreakdowns.add(entry);
            const std::int64_t sum = addSaturating(addSaturating(one.input, one.output),
                                                   addSaturating(one.cacheCreation, one.cacheRead));
            if (sum >= 1 && entryCost == 0 && name->get<std::string>() != "<synthetic>")
                unpricedInBreakdowns.insert(name->get<std::string>());
        }
    }
    std::vector<std::string> modelKeys;
    if (models) {
        for (const auto& [name, value] : models->items()) {
            fromModels.add(value);
            modelKeys.push_back(name);
        }
        std::sort(modelKeys.begin(), modelKeys.end());
    }

    const bool useBreakdowns = breakdowns && !breakdowns->empty();
    const Counts& counts = useBreakdowns ? fromBreakdowns : fromModels;
    std::vector<std::string> names = modelsUsed ? *modelsUsed : modelKeys;
    if (useBreakdowns)
        agent.unpricedModels.assign(unpricedInBreakdowns.begin(), unpricedInBreakdowns.end());
    else if (totalTokens >= 1 && cost == 0)
        agent.unpricedModels = names;

    agent.tokens = std::max<std::int64_t>(totalTokens, 0);
    agent.estimatedCost = cost;
    agent.inputTokens = std::max<std::int64_t>(counts.input, 0);
    agent.outputTokens = std::max<std::int64_t>(counts.output, 0);
    agent.cacheCreationTokens = std::max<std::int64_t>(counts.cacheCreation, 0);
    agent.cacheReadTokens = std::max<std::int64_t>(counts.cacheRead, 0);
    return agent;
}

bool isExecutableFile(const std::string& path) {
    return !path.empty() && pathInfo(path, /*followLink=*/true).type == PathInfo::Type::regular &&
           isExecutableByUs(path);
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

LocalAIUsageService::LocalAIUsageService(std::string helperPath, std::chrono::milliseconds runTimeout)
    : helperPath_(helperPath.empty() ? defaultHelperPath() : std::move(helperPath)),
      runTimeout_(runTimeout) {}

std::string LocalAIUsageService::defaultHelperPath() {
    std::vector<fs::path> candidates;
    if (QCoreApplication::instance())
        candidates.push_back(fs::path(QCoreApplication::applicationDirPath().toStdString()) /
                             "../share/kestreliahost/ccusage/ccusage");
#ifdef KH_CCUSAGE_HELPER
    candidates.emplace_back(KH_CCUSAGE_HELPER);
#endif
    for (const auto& path : candidates)
        if (isExecutableFile(path.string())) return path.lexically_normal().string();
    return candidates.empty() ? std::string() : candidates.front().lexically_normal().string();
}

std::string LocalAIUsageService::localTimeZoneId() {
    return QTimeZone::systemTimeZoneId().toStdString();
}

std::string LocalAIUsageService::sinceDate(int days, Time now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    QDateTime start = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).addDays(1 - std::max(days, 1));
    if (!start.isValid()) start = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    return start.date().toString(QStringLiteral("yyyyMMdd")).toStdString();
}

std::vector<std::string> LocalAIUsageService::claudeArguments(const std::string& timeZone,
                                                              const std::string& since) {
    return {"claude",     "daily",      "--json", "--breakdown", "--offline",
            "--no-color", "--timezone", timeZone, "--since",     since};
}

std::vector<std::string> LocalAIUsageService::codexArguments(const std::string& timeZone,
                                                             const std::string& since) {
    return {"codex", "daily", "--json", "--offline", "--no-color", "--timezone", timeZone, "--since", since};
}

std::optional<LocalAIUsageError> LocalAIUsageService::runFailure(const ProcessResult& r) {
    using Kind = LocalAIUsageError::Kind;
    if (!r.started) return LocalAIUsageError{Kind::helperFailed, r.error};
    if (r.timedOut) return LocalAIUsageError{Kind::helperTimedOut, {}};
    if (r.termSignal == 0 && r.exitCode == 0) {
        if (r.outputTruncated) return LocalAIUsageError{Kind::invalidOutput, {}};
        return std::nullopt;
    }
    const int status = r.termSignal != 0 ? r.termSignal : r.exitCode;
    std::string detail = utf8::isValid(r.err) ? utf8::trim(r.err) : std::string();
    if (detail.empty()) detail = "exit " + std::to_string(status);
    return LocalAIUsageError{Kind::helperFailed, detail};
}

LocalAIUsageFetch LocalAIUsageService::parse(const std::vector<std::pair<std::string, std::string>>& sources,
                                             Time capturedAt) {
    std::map<Time, std::vector<LocalAIUsageSnapshot::Agent>> byDay;
    try {
        for (const auto& [rawId, data] : sources) {
            std::string id = rawId;
            std::transform(id.begin(), id.end(), id.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            if (std::find(std::begin(kSupportedAgents), std::end(kSupportedAgents), id) ==
                std::end(kSupportedAgents))
                continue;
            auto decoded = json::decodeObject(data, kMaxReportBytes);
            if (!decoded.value) throw BadReport{};
            const Json* daily = json::getArray(*decoded.value, "daily");
            if (!daily) throw BadReport{};
            for (const auto& row : *daily) {
                if (!row.is_object()) throw BadReport{};
                const auto date = row.find("date");
                if (date == row.end() || !date->is_string()) throw BadReport{};
                auto agent = parseRow(id, row);  // validates the row even when its date is skipped
                const auto day = localMidnight(date->get<std::string>());
                if (!day) continue;
                byDay[*day].push_back(std::move(agent));
            }
        }
    } catch (const BadReport&) {
        return {std::nullopt, LocalAIUsageError{LocalAIUsageError::Kind::invalidOutput, {}}};
    }
    LocalAIUsageSnapshot snapshot;
    snapshot.capturedAt = capturedAt;
    for (auto& [date, agents] : byDay) {
        std::stable_sort(agents.begin(), agents.end(),
                         [](const auto& a, const auto& b) { return a.id < b.id; });
        snapshot.days.push_back({date, std::move(agents)});
    }
    return {std::move(snapshot), std::nullopt};
}

QCoro::Task<LocalAIUsageFetch> LocalAIUsageService::fetch(int days, Time now) const {
    if (!isExecutableFile(helperPath_))
        co_return LocalAIUsageFetch{std::nullopt,
                                    LocalAIUsageError{LocalAIUsageError::Kind::helperMissing, {}}};
    const std::string timeZone = localTimeZoneId();
    const std::string since = sinceDate(days, now);
    ProcessOptions options;
    options.timeout = runTimeout_;
    options.maxOutputBytes = kMaxReportBytes;

    auto argv = [&](std::vector<std::string> args) {
        args.insert(args.begin(), helperPath_);
        return args;
    };
    // Both runs start before either is awaited, so they run side by side.
    auto claudeRun = runProcessAsync(argv(claudeArguments(timeZone, since)), options);
    auto codexRun = runProcessAsync(argv(codexArguments(timeZone, since)), options);
    const ProcessResult claude = co_await std::move(claudeRun);
    const ProcessResult codex = co_await std::move(codexRun);
    if (auto failure = runFailure(claude)) co_return LocalAIUsageFetch{std::nullopt, *failure};
    if (auto failure = runFailure(codex)) co_return LocalAIUsageFetch{std::nullopt, *failure};
    co_return parse({{"claude", claude.out}, {"codex", codex.out}}, now);
}

}  // namespace kh
