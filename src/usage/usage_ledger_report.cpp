// The usage ledger's report: the daily rows of Claude Code and Codex from what the scan keeps, by
// local calendar day, priced from the price catalog or the tools' published prices, with the
// counting rules of the pinned report tools. The Claude Code pass goes on from a checkpoint past the
// files that did not change since the last report.

#include "usage/usage_ledger.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "usage/reference_prices.h"
#include "usage/session_transcript_reader.h"
#include "usage/usage_ledger_detail.h"

namespace kh {

using namespace usage_ledger_detail;

namespace {

// Years are counted from 1 March, so a leap day falls at the end of a year and month lengths
// follow one formula. Day 0: z = 719468, era = 4, doe = 135080, yoe = 369, y = 1969, doy = 306, mp
// = 10, which gives d = 1, m = 1 and, as January belongs to the next calendar year, 19700101.
int civilDay(std::int64_t daysSinceEpoch) {
    // Inverse of days-from-civil (proleptic Gregorian), as yyyymmdd.
    const std::int64_t z = daysSinceEpoch + 719468;
    // Division truncates toward zero, so a negative z is shifted down by 146096 first; the era is
    // then the floor and doe stays within 0..146096, which the unsigned cast needs.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = std::int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return int((y + (m <= 2)) * 10000 + m * 100 + d);
}

// Splits the yyyymmdd number into zero-padded parts: 20240307 becomes "2024-03-07", so the text
// sorts like the day.
std::string dayText(int day) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", day / 10000, day / 100 % 100, day % 100);
    return buf;
}

// The message and request pairs seen so far: open addressing over 64-bit hashes.
class KeySet {
public:
    // Starts at 16 slots and doubles until the table has at least twice the expected keys: for 100
    // keys it stops at 256 slots, with shift_ at 56. An expected count of 0 still gives 16 usable
    // slots.
    explicit KeySet(std::size_t expected) {
        shift_ = 60;
        while ((std::size_t(1) << (64 - shift_)) < expected * 2)
            --shift_;
        slots_.assign(std::size_t(1) << (64 - shift_), 0);
    }
    // True when the key was not in the set.
    bool insert(std::uint64_t key) {
        // A slot holding 0 means empty, so the key 0 cannot live in the table and is remembered in
        // hasZero_ instead. exchange returns the former flag: true is returned the first time,
        // false after that.
        if (key == 0) return !std::exchange(hasZero_, true);
        const std::size_t mask = slots_.size() - 1;
        // The top bits of the product choose the slot, which keeps the index inside the table
        // because shift_ follows its size. A collision moves on to the next slot, wrapping by the
        // mask; the loop ends because at least half of the slots are empty on entry.
        for (std::size_t i = std::size_t((key * 0x9E3779B97F4A7C15ull) >> shift_);; i = (i + 1) & mask) {
            if (slots_[i] == key) return false;
            if (slots_[i] == 0) {
                slots_[i] = key;
                // Keeps the table at most half full: with 16 slots, the ninth key makes 18 > 16
                // and doubles it.
                if (++count_ * 2 > slots_.size()) grow();
                return true;
            }
        }
    }

private:
    // Slot positions depend on shift_, so the keys are inserted anew instead of copied. shift_
    // must drop together with the doubling, and count_ restarts at 0 because insert counts each
    // key again. The new table is then only about a quarter full, so these inserts do not grow it
    // again.
    void grow() {
        std::vector<std::uint64_t> old;
        old.swap(slots_);
        slots_.assign(old.size() * 2, 0);
        --shift_;
        count_ = 0;
        for (std::uint64_t k : old)
            if (k != 0) insert(k);
    }
    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
    int shift_ = 60;  // the table has 2^(64 - shift_) slots
    bool hasZero_ = false;
};

// Claude Code figures aggregated by day and model key (model index × 2 + fast; the last two keys
// for records without a model) with integers only; the names are put together once per day at the
// end of a report.
struct ModelAgg {
    UsageModelCounts counts;
    double cost = 0;
    std::uint32_t firstSeen = 0;  // 0: not seen that day; else the order of first appearance
};
// models stays empty until the first record of the day is counted; from then on it has one slot
// per model key. seenModels hands out the ranks kept in ModelAgg::firstSeen.
struct ClaudeDay {
    UsageModelCounts totals;
    double cost = 0;
    std::uint32_t seenModels = 0;
    std::vector<ModelAgg> models;
};

}  // namespace

// The Claude Code pass of a report stopped after the files that had not changed since: the next
// report goes on from here when those files are still the same, in the same order.
struct UsageLedger::ClaudeCheckpoint {
    std::string zone;
    int sinceDay = 0;
    // The saved days already contain costs, so they can only be reused with an equal catalog.
    PricingCatalog catalog;
    // Model keys depend on the number of models, since the two keys for records without a model
    // come after all others. A new model would shift them, so the checkpoint is used only while
    // the count is the same.
    std::size_t modelCount = 0;
    std::vector<std::pair<std::string, std::uint64_t>> prefix;  // (path, version) in order
    KeySet seen{0};
    std::map<int, ClaudeDay> days;
};

// Gives the local day, as days since 1970-01-01, on which a quarter hour starts. Time zone lookups
// are remembered per quarter: in a vector near memoBase_, in a map elsewhere. report() has to set
// memoZone_ and memoBase_ before this is called.
int UsageLedger::dayOf(std::int64_t quarterHour) {
    const std::int64_t index = quarterHour - memoBase_;
    if (index >= 0 && index < std::int64_t(kDenseQuarters)) {
        // Growing the vector fills the gap with kUnknownDay, which below means not worked out yet.
        if (denseMemo_.size() <= std::size_t(index)) denseMemo_.resize(std::size_t(index) + 1, kUnknownDay);
        if (denseMemo_[std::size_t(index)] != kUnknownDay) return denseMemo_[std::size_t(index)];
    } else if (const auto it = dayMemo_.find(quarterHour); it != dayMemo_.end()) {
        return it->second;
    }
    static const QTimeZone utc(0);
    QTimeZone zone(QByteArray::fromStdString(memoZone_));
    // An id that Qt does not accept as a time zone falls back to UTC days.
    if (!zone.isValid()) zone = utc;
    const std::int64_t ms = quarterHour * kQuarterHourMs;
    const int offset = zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    // The offset is added before dividing so that the day changes at local midnight. Quarter 95 is
    // 85500 s, 23:45 UTC on day 0; with an offset of 3600 s it becomes 89100 s, day 1. floorDiv
    // puts times before 1970 on the right day: quarter -1 in UTC is -900 s, day -1.
    const int day = int(floorDiv(ms / 1000 + offset, 86400));
    if (index >= 0 && index < std::int64_t(kDenseQuarters))
        denseMemo_[std::size_t(index)] = day;
    else
        dayMemo_.emplace(quarterHour, day);
    return day;
}

UsageLedger::Report UsageLedger::report(const std::string& timeZoneId, int sinceDay,
                                        const PricingCatalog& catalog) {
    // The stored report is returned only when the ledger's generation and all three arguments
    // match those it was made with.
    if (last_ && last_->generation == generation_ && last_->zone == timeZoneId &&
        last_->sinceDay == sinceDay && last_->catalog == catalog)
        return last_->report;
    // The vector of days begins two days, 192 quarters, before the time from which records are
    // kept. Without such a limit the base is half the minimum: subtracting the minimum itself in
    // dayOf would overflow, while this gives an index of about 2^62, far past the vector, and so
    // uses the map.
    const std::int64_t base = keepFromMs_ == std::numeric_limits<std::int64_t>::min()
                                  ? std::numeric_limits<std::int64_t>::min() / 2
                                  : floorDiv(keepFromMs_, kQuarterHourMs) - 2 * 96;
    // Remembered days hold for one zone, and vector positions for one base, so a change of either
    // empties both stores.
    if (memoZone_ != timeZoneId || memoBase_ != base) {
        memoZone_ = timeZoneId;
        memoBase_ = base;
        dayMemo_.clear();
        denseMemo_.clear();
    }
    // Turned into the same day count that dayOf returns, so that days can be compared and
    // subtracted as plain integers.
    const int sinceSerial = int(usage_records::daysFromCivil(sinceDay / 10000, unsigned(sinceDay / 100 % 100),
                                                             unsigned(sinceDay % 100)));
    Report out;
    out.claude = claudeRows(timeZoneId, sinceDay, sinceSerial, catalog);
    out.codex = codexRows(sinceSerial, catalog);

    last_ = LastReport{generation_, timeZoneId, sinceDay, catalog, out};
    return out;
}

// Claude Code: records in the tool's file order (earliest timestamp first, files without one last),
// each message and request pair counted once, grouped by local day.
std::vector<UsageDayRow> UsageLedger::claudeRows(const std::string& timeZoneId, int sinceDay, int sinceSerial,
                                                 const PricingCatalog& catalog) {
    std::vector<UsageDayRow> rows;
    struct Priced {
        std::optional<ModelPricing> catalog;
        const ReferencePrice* reference = nullptr;
    };
    // Filled on first use by model index, so each model's name is looked up once per pass rather
    // than once per record.
    std::vector<std::optional<Priced>> prices(models_.size());
    auto priceOf = [&](std::uint32_t model) -> const Priced& {
        if (prices[model]) return *prices[model];
        Priced p;
        const std::string& name = models_[model];
        const std::string id = normalizeModelId(name, catalog);
        // at() throws for an id that is not in the catalog, so this relies on normalizeModelId
        // returning either a key of the catalog or an empty string.
        if (!id.empty()) p.catalog = catalog.models.at(id);
        p.reference = reference_prices::claude(name);
        prices[model] = p;
        return *prices[model];
    };
    // The first source that applies wins: the cost in the record itself, then the catalog, then
    // the reference price. A record with none of these costs 0 but its tokens still count.
    auto costOf = [&](const ClaudeEntry& e) -> double {
        if (e.flags & kHasCost) return e.costUSD;
        if (e.model == kNoModel) return 0;
        const Priced& p = priceOf(e.model);
        // The multiplier comes from the reference price even when the catalog supplies the rates;
        // NaN there means the model has none. Catalog rates are per million tokens: 2000 input
        // tokens at 3 cost 0.006, or 0.012 with a multiplier of 2.
        const double fast = (e.flags & kFast) && p.reference && !std::isnan(p.reference->fastMultiplier)
                                ? p.reference->fastMultiplier
                                : 1.0;
        if (p.catalog) {
            const ModelPricing& m = *p.catalog;
            return (m.input * double(e.input) + m.cacheWrite5m * double(e.write5m) +
                    m.cacheWrite1h * double(e.write1h) + m.cacheRead * double(e.cacheRead) +
                    m.output * double(e.output)) /
                   1'000'000 * fast;
        }
        if (p.reference)
            return reference_prices::claudeRecordCost(*p.reference, e.input, e.output, e.cacheCreation,
                                                      e.cacheRead) *
                   fast;
        return 0;
    };

    // These pointers go into claudeFiles_, so the map must not lose entries while order is in use.
    std::vector<std::pair<const std::string*, const TrackedFile*>> order;
    order.reserve(claudeFiles_.size());
    std::size_t records = 0;
    for (const auto& [path, f] : claudeFiles_) {
        order.emplace_back(&path, &f);
        records += f.entries.size() + (f.tailEntry ? 1 : 0);
    }
    // The unfinished last line can hold the earliest time too, so the smaller of the two values
    // counts.
    auto earliest = [](const TrackedFile& f) {
        std::optional<std::int64_t> e = f.earliestMs;
        if (f.tailEarliestMs && (!e || *f.tailEarliestMs < *e)) e = f.tailEarliestMs;
        return e;
    };
    // The order decides which copy of a repeated message is counted, as the first one wins. Equal
    // times are settled by path, so the result is the same on each run and the checkpoint's prefix
    // can be compared position by position.
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        const auto ea = earliest(*a.second), eb = earliest(*b.second);
        if (ea.has_value() != eb.has_value()) return ea.has_value();
        if (ea && *ea != *eb) return *ea < *eb;
        return *a.first < *b.first;
    });

    const std::size_t modelKeys = 2 * models_.size() + 2;
    // With 3 models there are 8 keys: model 1 has key 2, or 3 when fast, and a record without a
    // model has 6 or 7.
    auto keyOf = [&](const ClaudeEntry& e) {
        const std::size_t fast = (e.flags & kFast) ? 1 : 0;
        return e.model == kNoModel ? 2 * models_.size() + fast : 2 * std::size_t(e.model) + fast;
    };

    // Go on from the checkpoint when the files before it are unchanged.
    std::size_t start = 0;
    ClaudeCheckpoint* cp = checkpoint_.get();
    if (cp && cp->zone == timeZoneId && cp->sinceDay == sinceDay && cp->modelCount == models_.size() &&
        cp->catalog == catalog && cp->prefix.size() <= order.size()) {
        start = cp->prefix.size();
        // One differing path or version discards the whole checkpoint, because its seen keys and
        // day sums cannot be split by file.
        for (std::size_t i = 0; i < cp->prefix.size(); ++i)
            if (cp->prefix[i].first != *order[i].first || cp->prefix[i].second != order[i].second->version) {
                start = 0;
                break;
            }
    }
    // Copies are taken so that the checkpoint itself stays as saved and can serve a later report
    // as well.
    KeySet seen = start > 0 ? cp->seen : KeySet(records);
    std::map<int, ClaudeDay> claudeDays = start > 0 ? cp->days : std::map<int, ClaudeDay>{};
    // The next checkpoint: before the first file that changed since the last report (the one
    // likely to change again).
    std::size_t next = order.size();
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i].second->version > reportedVersion_) {
            next = i;
            break;
        }
    // The sums start out with the files before start already counted, so no earlier state can be
    // saved. If no file changed, next stays at order.size(), the loop never reaches it and the
    // existing checkpoint remains.
    next = std::max(next, start);

    // Holds pointers to the map's values, which stay valid because inserting into a std::map does
    // not move existing elements.
    std::vector<ClaudeDay*> dayIndex;  // by day since the first day asked for
    std::int64_t lastQuarter = std::numeric_limits<std::int64_t>::min();
    ClaudeDay* lastDay = nullptr;
    auto dayFor = [&](int serial) -> ClaudeDay* {
        if (serial < sinceSerial) return nullptr;
        const std::size_t index = std::size_t(serial - sinceSerial);
        // Limits the vector to 4096 days, about eleven years, so a record with a far-off date does
        // not make it huge; later days go through the map.
        if (index < 4096) {
            if (dayIndex.size() <= index) dayIndex.resize(index + 1, nullptr);
            if (!dayIndex[index]) dayIndex[index] = &claudeDays[serial];
            return dayIndex[index];
        }
        return &claudeDays[serial];
    };
    auto count = [&](const ClaudeEntry& e) {
        // The key is entered before the day is checked: a pair first met on a day before sinceDay
        // still blocks its later copies.
        if ((e.flags & kHasKey) && !seen.insert(e.key)) return;
        const std::int64_t quarter = floorDiv(e.atMs, kQuarterHourMs);
        // Neighbouring records often share a quarter hour, and then the day is not looked up
        // again. The starting value of lastQuarter cannot match, as dividing by the quarter's
        // length never gives the 64-bit minimum.
        if (quarter != lastQuarter) {
            lastQuarter = quarter;
            lastDay = dayFor(dayOf(quarter));
        }
        if (!lastDay) return;
        ClaudeDay& d = *lastDay;
        const double cost = costOf(e);
        d.totals.inputTokens = add(d.totals.inputTokens, e.input);
        d.totals.outputTokens = add(d.totals.outputTokens, e.output);
        d.totals.cacheCreationTokens = add(d.totals.cacheCreationTokens, e.cacheCreation);
        d.totals.cacheReadTokens = add(d.totals.cacheReadTokens, e.cacheRead);
        d.cost += cost;
        // Days taken from a checkpoint already have this size, since the number of models was
        // compared before it was used.
        if (d.models.empty()) d.models.resize(modelKeys);
        ModelAgg& m = d.models[keyOf(e)];
        if (m.firstSeen == 0) m.firstSeen = ++d.seenModels;
        m.counts.inputTokens = add(m.counts.inputTokens, e.input);
        m.counts.outputTokens = add(m.counts.outputTokens, e.output);
        m.counts.cacheCreationTokens = add(m.counts.cacheCreationTokens, e.cacheCreation);
        m.counts.cacheReadTokens = add(m.counts.cacheReadTokens, e.cacheRead);
        m.cost += cost;
    };
    for (std::size_t i = start; i < order.size(); ++i) {
        // Must run before file i is counted: with files A, B, C, D and only C changed, the state
        // saved here covers exactly A and B, and the next report can start at C.
        if (i == next) {
            auto saved = std::make_shared<ClaudeCheckpoint>();
            saved->zone = timeZoneId;
            saved->sinceDay = sinceDay;
            saved->catalog = catalog;
            saved->modelCount = models_.size();
            for (std::size_t j = 0; j < i; ++j)
                saved->prefix.emplace_back(*order[j].first, order[j].second->version);
            saved->seen = seen;
            saved->days = claudeDays;
            checkpoint_ = std::move(saved);
        }
        for (const auto& e : order[i].second->entries)
            count(e);
        if (order[i].second->tailEntry) count(*order[i].second->tailEntry);
    }
    // Files whose version is above this count as changed in the next report.
    reportedVersion_ = version_;
    for (auto& [day, d] : claudeDays) {
        UsageDayRow row;
        row.date = dayText(civilDay(day));
        row.totalTokens = add(add(d.totals.inputTokens, d.totals.outputTokens),
                              add(d.totals.cacheCreationTokens, d.totals.cacheReadTokens));
        row.totalCost = d.cost;
        // The tools' names: the model, "-fast" for fast usage; "unknown" in the breakdown for a
        // record without a model (which modelsUsed leaves out); "<synthetic>" in neither.
        std::vector<std::pair<std::uint32_t, std::string>> used;
        std::map<std::string, ModelAgg> byName;
        // Half the key is the model index: with 3 models, keys 6 and 7 give 3, past the end, and
        // so an empty name. Both end up under "unknown", as "-fast" is only added to a real name.
        for (std::size_t key = 0; key < d.models.size(); ++key) {
            const ModelAgg& m = d.models[key];
            if (m.firstSeen == 0) continue;
            const std::size_t model = key / 2;
            std::string name = model >= models_.size() ? std::string() : models_[model];
            if (!name.empty() && (key & 1)) name += "-fast";
            // Only the names and the breakdown skip it; its tokens and cost are already part of
            // the row's totals.
            if (name == "<synthetic>") continue;
            if (!name.empty()) used.emplace_back(m.firstSeen, name);
            // Different keys can produce the same name, for example a fast "x" and a model itself
            // called "x-fast", so the figures are added up by name.
            ModelAgg& agg = byName[name.empty() ? std::string("unknown") : name];
            agg.counts.inputTokens = add(agg.counts.inputTokens, m.counts.inputTokens);
            agg.counts.outputTokens = add(agg.counts.outputTokens, m.counts.outputTokens);
            agg.counts.cacheCreationTokens =
                add(agg.counts.cacheCreationTokens, m.counts.cacheCreationTokens);
            agg.counts.cacheReadTokens = add(agg.counts.cacheReadTokens, m.counts.cacheReadTokens);
            agg.cost += m.cost;
        }
        // Sorts by rank of first appearance; a name that occurs twice keeps its earlier place
        // below.
        std::sort(used.begin(), used.end());
        row.modelsUsed.emplace();
        for (auto& [order, name] : used)
            if (std::find(row.modelsUsed->begin(), row.modelsUsed->end(), name) == row.modelsUsed->end())
                row.modelsUsed->push_back(std::move(name));
        row.modelBreakdowns.emplace();
        for (auto& [name, m] : byName)
            row.modelBreakdowns->push_back({name, m.cost, m.counts});
        // byName delivers the entries by name, and the stable sort keeps that order between equal
        // costs.
        std::stable_sort(row.modelBreakdowns->begin(), row.modelBreakdowns->end(),
                         [](const auto& a, const auto& b) { return a.cost > b.cost; });
        rows.push_back(std::move(row));
    }
    return rows;
}

// Codex: every event, grouped by local day and model; each model priced on its day's sums.
std::vector<UsageDayRow> UsageLedger::codexRows(int sinceSerial, const PricingCatalog& catalog) {
    std::vector<UsageDayRow> rows;
    std::map<int, std::map<std::string, CodexSums>> codexDays;
    // A key is a quarter hour and a model index. Grouping by local day happens here rather than in
    // the scan, so the same stored sums serve any time zone.
    auto take = [&](const CodexKey& key, const CodexSums& sums) {
        const int day = dayOf(key.first);
        if (day < sinceSerial) return;
        addSums(codexDays[day][models_[key.second]], sums);
    };
    for (const auto& [path, f] : codexFiles_) {
        for (const auto& [key, sums] : f.codex)
            take(key, sums);
        if (f.tailCodex) take(f.tailCodex->first, f.tailCodex->second);
    }
    for (const auto& [day, models] : codexDays) {
        UsageDayRow row;
        row.date = dayText(civilDay(day));
        double cost = 0;
        row.models.emplace();
        for (const auto& [name, s] : models) {
            row.totalTokens = add(row.totalTokens, s.total);
            // Cached tokens are part of the input, so the two are priced apart and the cached part
            // is capped at the input: input 1000 with cached 1200 is priced as 0 plain and 1000
            // cached tokens.
            const std::int64_t cached = std::min(s.cached, s.input);
            const std::int64_t nonCached = std::max<std::int64_t>(s.input - s.cached, 0);
            const std::string id = normalizeModelId(name, catalog);
            // The catalog goes before the published rates. A model found in neither adds its
            // tokens to the row but no cost.
            if (!id.empty()) {
                const ModelPricing& m = catalog.models.at(id);
                cost += (double(nonCached) * m.input + double(cached) * m.cacheRead +
                         double(s.output) * m.output) /
                        1'000'000;
            } else if (const auto rates = reference_prices::codex(name)) {
                cost += double(nonCached) / 1'000'000 * rates->input +
                        double(cached) / 1'000'000 * rates->cachedInput +
                        double(s.output) / 1'000'000 * rates->output;
            }
            // Input is listed without its cached part, and the cached count as recorded; the cap
            // above applies to the cost only. The 0 is the cache creation count, which these sums
            // do not have.
            row.models->push_back({name, UsageModelCounts{std::max<std::int64_t>(s.input - s.cached, 0),
                                                          s.output, 0, s.cached}});
        }
        row.costUSD = cost;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kh
