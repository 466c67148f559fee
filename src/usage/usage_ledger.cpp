#include "usage/usage_ledger.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "base/app_paths.h"
#include "base/file_read.h"
#include "usage/reference_prices.h"
#include "usage/session_transcript_reader.h"
#include "usage/usage_line_reader.h"

namespace kh {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::uint32_t kCheckBytes = 256;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

int civilDay(std::int64_t daysSinceEpoch) {
    // Inverse of days-from-civil (proleptic Gregorian), as yyyymmdd.
    const std::int64_t z = daysSinceEpoch + 719468;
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

std::string dayText(int day) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", day / 10000, day / 100 % 100, day % 100);
    return buf;
}

std::int64_t nanos(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

void addSums(UsageLedger::CodexSums& to, const UsageLedger::CodexSums& s) {
    to.input = add(to.input, s.input);
    to.cached = add(to.cached, s.cached);
    to.output = add(to.output, s.output);
    to.reasoning = add(to.reasoning, s.reasoning);
    to.total = add(to.total, s.total);
}

std::optional<std::uint64_t> hashBefore(int fd, std::uint64_t offset, std::uint32_t length) {
    if (length == 0) return std::uint64_t(0);
    const auto bytes = readAt(fd, offset - length, length);
    if (!bytes || bytes->size() != length) return std::nullopt;
    return usage_records::stableHash(*bytes);
}

std::optional<fs::path> existingFolder(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return path;
    return std::nullopt;
}

// The message and request pairs seen so far: open addressing over 64-bit hashes.
class KeySet {
public:
    explicit KeySet(std::size_t expected) {
        shift_ = 60;
        while ((std::size_t(1) << (64 - shift_)) < expected * 2)
            --shift_;
        slots_.assign(std::size_t(1) << (64 - shift_), 0);
    }
    // True when the key was not in the set.
    bool insert(std::uint64_t key) {
        if (key == 0) return !std::exchange(hasZero_, true);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = std::size_t((key * 0x9E3779B97F4A7C15ull) >> shift_);; i = (i + 1) & mask) {
            if (slots_[i] == key) return false;
            if (slots_[i] == 0) {
                slots_[i] = key;
                if (++count_ * 2 > slots_.size()) grow();
                return true;
            }
        }
    }

private:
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
    PricingCatalog catalog;
    std::size_t modelCount = 0;
    std::vector<std::pair<std::string, std::uint64_t>> prefix;  // (path, version) in order
    KeySet seen{0};
    std::map<int, ClaudeDay> days;
};

namespace {}  // namespace

UsageLedger::Roots UsageLedger::rootsFromEnvironment() {
    Roots roots;
    auto addClaude = [&](const fs::path& base) {
        if (auto projects = existingFolder(base / "projects"))
            if (std::find(roots.claudeProjects.begin(), roots.claudeProjects.end(), *projects) ==
                roots.claudeProjects.end())
                roots.claudeProjects.push_back(*projects);
    };
    const char* configured = std::getenv("CLAUDE_CONFIG_DIR");
    std::string list = configured ? configured : "";
    bool any = false;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string item = list.substr(start, comma - start);
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) {
            any = true;
            std::error_code ec;
            addClaude(fs::absolute(item, ec));
        }
        start = comma + 1;
    }
    if (!any) {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        addClaude((xdg && *xdg ? fs::path(xdg) : AppPaths::home() / ".config") / "claude");
        addClaude(AppPaths::home() / ".claude");
    }
    const char* codexHome = std::getenv("CODEX_HOME");
    std::string home = codexHome ? codexHome : "";
    home.erase(0, home.find_first_not_of(" \t"));
    home.erase(home.find_last_not_of(" \t") + 1);
    std::error_code ec;
    const fs::path codexBase = home.empty() ? AppPaths::home() / ".codex" : fs::absolute(home, ec);
    if (auto sessions = existingFolder(codexBase / "sessions")) roots.codexSessions.push_back(*sessions);
    return roots;
}

std::uint32_t UsageLedger::internModel(const std::string& name) {
    if (name.empty()) return kNoModel;
    const auto it = modelIndex_.find(name);
    if (it != modelIndex_.end()) return it->second;
    const auto index = std::uint32_t(models_.size());
    models_.push_back(name);
    modelIndex_.emplace(name, index);
    return index;
}

void UsageLedger::prune() {
    const std::int64_t keep = keepFromMs_;
    for (auto& [path, f] : claudeFiles_) {
        const auto before = f.entries.size();
        f.entries.erase(std::remove_if(f.entries.begin(), f.entries.end(),
                                       [keep](const ClaudeEntry& e) { return e.atMs < keep; }),
                        f.entries.end());
        if (f.entries.size() != before) {
            f.entries.shrink_to_fit();
            f.version = ++version_;
            unsaved_ = true;
            ++generation_;
        }
    }
    for (auto& [path, f] : codexFiles_)
        for (auto it = f.codex.begin(); it != f.codex.end();) {
            if ((it->first.first + 1) * kQuarterHourMs <= keep) {
                it = f.codex.erase(it);
                unsaved_ = true;
                ++generation_;
            } else {
                ++it;
            }
        }
}

UsageLedger::RefreshStats UsageLedger::refresh(const Roots& roots, std::int64_t keepFromMs) {
    RefreshStats stats;
    if (keepFromMs < keepFromMs_) {  // older usage than is kept: everything again
        claudeFiles_.clear();
        codexFiles_.clear();
        ++generation_;
    }
    if (keepFromMs != keepFromMs_) {
        keepFromMs_ = keepFromMs;
        unsaved_ = true;
        prune();
    }
    std::map<std::string, bool> seenClaude, seenCodex;
    std::set<std::pair<std::uint64_t, std::uint64_t>> rootIds;
    auto scan = [&](const std::vector<fs::path>& list, Agent agent, std::map<std::string, bool>& seen) {
        for (const auto& root : list) {
            const DirListing dir = DirListing::open(root.string());
            const auto st = dir.isOpen() ? dir.status() : std::nullopt;
            if (!st || !rootIds.insert({st->device, st->inode}).second) continue;
            scanRoot(root, agent, seen, stats);
        }
    };
    scan(roots.claudeProjects, Agent::claude, seenClaude);
    rootIds.clear();
    scan(roots.codexSessions, Agent::codex, seenCodex);
    auto dropUnseen = [&](std::map<std::string, TrackedFile>& files,
                          const std::map<std::string, bool>& seen) {
        for (auto it = files.begin(); it != files.end();) {
            if (!seen.count(it->first)) {
                it = files.erase(it);
                ++stats.filesDropped;
                unsaved_ = true;
                ++generation_;
            } else {
                ++it;
            }
        }
    };
    dropUnseen(claudeFiles_, seenClaude);
    dropUnseen(codexFiles_, seenCodex);
    return stats;
}

void UsageLedger::scanRoot(const fs::path& root, Agent agent, std::map<std::string, bool>& seen,
                           RefreshStats& stats) {
    // Entries whose names start with "." are left out (the tools' file patterns skip them), and
    // links are never followed: a link out of the folder is not the agent's history.
    auto walk = [&](auto& self, const DirListing& dir, const std::string& folder, int depth) -> void {
        const auto entries = dir.entries();
        if (!entries) return;
        for (const auto& e : *entries) {
            if (e.name.empty() || e.name[0] == '.') continue;
            FileKind kind = e.kind;
            std::optional<FileStatus> st;
            if (kind == FileKind::unknown) {
                st = dir.statChild(e.name);
                if (!st) continue;
                kind = st->kind;
            }
            if (kind == FileKind::directory) {
                if (depth >= limits_.maxDepth) continue;
                const DirListing child = dir.openChild(e.name);
                if (child.isOpen()) self(self, child, folder + "/" + e.name, depth + 1);
                continue;
            }
            if (kind != FileKind::regular || e.name.size() <= 6 ||
                e.name.compare(e.name.size() - 6, 6, ".jsonl") != 0)
                continue;
            if (!st) st = dir.statChild(e.name);
            if (!st || st->kind != FileKind::regular) continue;
            const std::string path = folder + "/" + e.name;
            if (seen.count(path)) continue;
            seen[path] = true;
            updateFile(path, agent, *st, stats);
        }
    };
    const DirListing top = DirListing::open(root.string());
    if (top.isOpen()) walk(walk, top, root.string(), 0);
}

void UsageLedger::updateFile(const std::string& path, Agent agent, const FileStatus& status,
                             RefreshStats& stats) {
    auto& files = agent == Agent::claude ? claudeFiles_ : codexFiles_;
    auto found = files.find(path);
    if (found != files.end() && found->second.dev == status.device && found->second.ino == status.inode &&
        found->second.size == status.size && found->second.mtimeNs == nanos(status.modifiedAt))
        return;  // unchanged
    OpenedFile file = openRegularFile(path, LinkPolicy::refuse);
    if (!file.ok()) {
        if (file.failure != OpenedFile::Failure::missing) ++stats.unreadableFiles;
        if (found != files.end()) {
            files.erase(found);
            unsaved_ = true;
            ++generation_;
        }
        return;
    }
    const FileIdentity& id = file.identity;
    TrackedFile& f = found != files.end() ? found->second : files[path];
    // History files only grow: one that shrank, or changed without growing, was rewritten.
    bool fresh = found == files.end() || f.dev != id.dev || f.ino != id.ino || id.size < f.offset ||
                 (id.size == f.size && nanos(id.modifiedAt) != f.mtimeNs);
    if (!fresh && f.checkLength > 0) {
        const auto check = hashBefore(file.fd.get(), f.offset, f.checkLength);
        fresh = !check || *check != f.checkHash;
    }
    if (fresh) {
        if (found != files.end()) ++stats.filesReread;
        f = TrackedFile{};
        f.dev = id.dev;
        f.ino = id.ino;
    }
    ++stats.filesRead;
    unsaved_ = true;
    ++generation_;

    const std::int64_t keep = keepFromMs_;
    auto takeTimestamp = [](std::optional<std::int64_t>& earliest, const std::optional<std::int64_t>& t) {
        if (t && (!earliest || *t < *earliest)) earliest = t;
    };
    auto entryOf = [this](const ClaudeUsageRecord& r) {
        ClaudeEntry e;
        e.key = r.key;
        e.atMs = r.atMs;
        e.model = internModel(r.model);
        e.flags = (r.hasKey ? kHasKey : 0) | (r.fast ? kFast : 0) | (r.costUSD ? kHasCost : 0);
        e.input = r.inputTokens;
        e.output = r.outputTokens;
        e.cacheCreation = r.cacheCreationTokens;
        e.cacheRead = r.cacheReadTokens;
        e.write5m = r.cacheWrite5mTokens;
        e.write1h = r.cacheWrite1hTokens;
        e.costUSD = r.costUSD.value_or(0);
        return e;
    };
    auto codexOf = [this](const CodexUsageEvent& ev) {
        CodexSums s{ev.inputTokens, ev.cachedInputTokens, ev.outputTokens, ev.reasoningTokens,
                    ev.totalTokens};
        return std::pair{CodexKey{floorDiv(ev.atMs, kQuarterHourMs), internModel(ev.model)}, s};
    };

    const AppendedLines read =
        readAppendedLines(file.fd.get(), f.offset, id.size, limits_.maxLineBytes, [&](std::string_view line) {
            if (agent == Agent::claude) {
                const ClaudeLine l = readClaudeUsageLine(line);
                if (l.kind == UsageLineKind::malformed) ++stats.malformedLines;
                takeTimestamp(f.earliestMs, l.timestampMs);
                if (l.record && l.record->atMs >= keep) f.entries.push_back(entryOf(*l.record));
            } else {
                const CodexLine l = readCodexUsageLine(line, f.carry);
                if (l.kind == UsageLineKind::malformed) ++stats.malformedLines;
                if (l.event && l.event->atMs >= keep) {
                    const auto [key, sums] = codexOf(*l.event);
                    addSums(f.codex[key], sums);
                }
            }
        });
    stats.bytesRead += read.bytesRead;
    stats.longLines += read.longLines;
    if (!read.ok) {  // a read failed: forget the file, it is read again next time
        ++stats.unreadableFiles;
        files.erase(path);
        return;
    }
    f.offset = read.endOfLastLine;
    f.checkLength = std::uint32_t(std::min<std::uint64_t>(kCheckBytes, f.offset));
    f.checkHash = hashBefore(file.fd.get(), f.offset, f.checkLength).value_or(0);
    f.tailEarliestMs.reset();
    f.tailEntry.reset();
    f.tailCodex.reset();
    if (read.unfinished) {
        // A last line without its line break counts when it is whole already (the tools read it
        // too); it stays outside the state, so the rest of it is read with the line next time.
        if (agent == Agent::claude) {
            const ClaudeLine l = readClaudeUsageLine(*read.unfinished);
            f.tailEarliestMs = l.timestampMs;
            if (l.record && l.record->atMs >= keep) f.tailEntry = entryOf(*l.record);
        } else {
            CodexCarry carry = f.carry;
            const CodexLine l = readCodexUsageLine(*read.unfinished, carry);
            if (l.event && l.event->atMs >= keep) f.tailCodex = codexOf(*l.event);
        }
    }
    f.size = id.size;
    f.mtimeNs = nanos(id.modifiedAt);
    f.version = ++version_;
    if (fresh) f.entries.shrink_to_fit();
}

int UsageLedger::dayOf(std::int64_t quarterHour) {
    const std::int64_t index = quarterHour - memoBase_;
    if (index >= 0 && index < std::int64_t(kDenseQuarters)) {
        if (denseMemo_.size() <= std::size_t(index)) denseMemo_.resize(std::size_t(index) + 1, kUnknownDay);
        if (denseMemo_[std::size_t(index)] != kUnknownDay) return denseMemo_[std::size_t(index)];
    } else if (const auto it = dayMemo_.find(quarterHour); it != dayMemo_.end()) {
        return it->second;
    }
    static const QTimeZone utc(0);
    QTimeZone zone(QByteArray::fromStdString(memoZone_));
    if (!zone.isValid()) zone = utc;
    const std::int64_t ms = quarterHour * kQuarterHourMs;
    const int offset = zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    const int day = int(floorDiv(ms / 1000 + offset, 86400));
    if (index >= 0 && index < std::int64_t(kDenseQuarters))
        denseMemo_[std::size_t(index)] = day;
    else
        dayMemo_.emplace(quarterHour, day);
    return day;
}

UsageLedger::Report UsageLedger::report(const std::string& timeZoneId, int sinceDay,
                                        const PricingCatalog& catalog) {
    if (last_ && last_->generation == generation_ && last_->zone == timeZoneId &&
        last_->sinceDay == sinceDay && last_->catalog == catalog)
        return last_->report;
    const std::int64_t base = keepFromMs_ == std::numeric_limits<std::int64_t>::min()
                                  ? std::numeric_limits<std::int64_t>::min() / 2
                                  : floorDiv(keepFromMs_, kQuarterHourMs) - 2 * 96;
    if (memoZone_ != timeZoneId || memoBase_ != base) {
        memoZone_ = timeZoneId;
        memoBase_ = base;
        dayMemo_.clear();
        denseMemo_.clear();
    }
    const int sinceSerial = int(usage_records::daysFromCivil(sinceDay / 10000, unsigned(sinceDay / 100 % 100),
                                                             unsigned(sinceDay % 100)));
    Report out;

    // ---- Claude Code: records in the tool's file order (earliest timestamp first, files without
    // one last), each message and request pair counted once, grouped by local day.
    struct Priced {
        std::optional<ModelPricing> catalog;
        const ReferencePrice* reference = nullptr;
    };
    std::vector<std::optional<Priced>> prices(models_.size());
    auto priceOf = [&](std::uint32_t model) -> const Priced& {
        if (prices[model]) return *prices[model];
        Priced p;
        const std::string& name = models_[model];
        const std::string id = normalizeModelId(name, catalog);
        if (!id.empty()) p.catalog = catalog.models.at(id);
        p.reference = reference_prices::claude(name);
        prices[model] = p;
        return *prices[model];
    };
    auto costOf = [&](const ClaudeEntry& e) -> double {
        if (e.flags & kHasCost) return e.costUSD;
        if (e.model == kNoModel) return 0;
        const Priced& p = priceOf(e.model);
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

    std::vector<std::pair<const std::string*, const TrackedFile*>> order;
    order.reserve(claudeFiles_.size());
    std::size_t records = 0;
    for (const auto& [path, f] : claudeFiles_) {
        order.emplace_back(&path, &f);
        records += f.entries.size() + (f.tailEntry ? 1 : 0);
    }
    auto earliest = [](const TrackedFile& f) {
        std::optional<std::int64_t> e = f.earliestMs;
        if (f.tailEarliestMs && (!e || *f.tailEarliestMs < *e)) e = f.tailEarliestMs;
        return e;
    };
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        const auto ea = earliest(*a.second), eb = earliest(*b.second);
        if (ea.has_value() != eb.has_value()) return ea.has_value();
        if (ea && *ea != *eb) return *ea < *eb;
        return *a.first < *b.first;
    });

    const std::size_t modelKeys = 2 * models_.size() + 2;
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
        for (std::size_t i = 0; i < cp->prefix.size(); ++i)
            if (cp->prefix[i].first != *order[i].first || cp->prefix[i].second != order[i].second->version) {
                start = 0;
                break;
            }
    }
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
    next = std::max(next, start);

    std::vector<ClaudeDay*> dayIndex;  // by day since the first day asked for
    std::int64_t lastQuarter = std::numeric_limits<std::int64_t>::min();
    ClaudeDay* lastDay = nullptr;
    auto dayFor = [&](int serial) -> ClaudeDay* {
        if (serial < sinceSerial) return nullptr;
        const std::size_t index = std::size_t(serial - sinceSerial);
        if (index < 4096) {
            if (dayIndex.size() <= index) dayIndex.resize(index + 1, nullptr);
            if (!dayIndex[index]) dayIndex[index] = &claudeDays[serial];
            return dayIndex[index];
        }
        return &claudeDays[serial];
    };
    auto count = [&](const ClaudeEntry& e) {
        if ((e.flags & kHasKey) && !seen.insert(e.key)) return;
        const std::int64_t quarter = floorDiv(e.atMs, kQuarterHourMs);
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
        for (std::size_t key = 0; key < d.models.size(); ++key) {
            const ModelAgg& m = d.models[key];
            if (m.firstSeen == 0) continue;
            const std::size_t model = key / 2;
            std::string name = model >= models_.size() ? std::string() : models_[model];
            if (!name.empty() && (key & 1)) name += "-fast";
            if (name == "<synthetic>") continue;
            if (!name.empty()) used.emplace_back(m.firstSeen, name);
            ModelAgg& agg = byName[name.empty() ? std::string("unknown") : name];
            agg.counts.inputTokens = add(agg.counts.inputTokens, m.counts.inputTokens);
            agg.counts.outputTokens = add(agg.counts.outputTokens, m.counts.outputTokens);
            agg.counts.cacheCreationTokens =
                add(agg.counts.cacheCreationTokens, m.counts.cacheCreationTokens);
            agg.counts.cacheReadTokens = add(agg.counts.cacheReadTokens, m.counts.cacheReadTokens);
            agg.cost += m.cost;
        }
        std::sort(used.begin(), used.end());
        row.modelsUsed.emplace();
        for (auto& [order, name] : used)
            if (std::find(row.modelsUsed->begin(), row.modelsUsed->end(), name) == row.modelsUsed->end())
                row.modelsUsed->push_back(std::move(name));
        row.modelBreakdowns.emplace();
        for (auto& [name, m] : byName)
            row.modelBreakdowns->push_back({name, m.cost, m.counts});
        std::stable_sort(row.modelBreakdowns->begin(), row.modelBreakdowns->end(),
                         [](const auto& a, const auto& b) { return a.cost > b.cost; });
        out.claude.push_back(std::move(row));
    }

    // ---- Codex: every event, grouped by local day and model; each model priced on its day's sums.
    std::map<int, std::map<std::string, CodexSums>> codexDays;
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
            const std::int64_t cached = std::min(s.cached, s.input);
            const std::int64_t nonCached = std::max<std::int64_t>(s.input - s.cached, 0);
            const std::string id = normalizeModelId(name, catalog);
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
            row.models->push_back({name, UsageModelCounts{std::max<std::int64_t>(s.input - s.cached, 0),
                                                          s.output, 0, s.cached}});
        }
        row.costUSD = cost;
        out.codex.push_back(std::move(row));
    }

    last_ = LastReport{generation_, timeZoneId, sinceDay, catalog, out};
    return out;
}

// ---- state file ----

Json UsageLedger::toJson() const {
    auto base = [](const std::string& path, const TrackedFile& f) {
        // A file with an unfinished last line is stored at its complete lines, so the next refresh
        // reads that line again.
        const bool tail = f.tailEarliestMs || f.tailEntry || f.tailCodex || f.size != f.offset;
        return Json{{"path", path},
                    {"dev", f.dev},
                    {"ino", f.ino},
                    {"size", tail ? f.offset : f.size},
                    {"mtimeNs", tail ? 0 : f.mtimeNs},
                    {"offset", f.offset},
                    {"check", f.checkHash},
                    {"checkLength", f.checkLength},
                    {"earliestMs", f.earliestMs ? Json(*f.earliestMs) : Json(nullptr)}};
    };
    Json claude = Json::array();
    for (const auto& [path, f] : claudeFiles_) {
        Json j = base(path, f);
        Json entries = Json::array();
        Json costs = Json::array();
        for (std::size_t i = 0; i < f.entries.size(); ++i) {
            const auto& e = f.entries[i];
            for (const Json& v :
                 {Json(e.key), Json(e.atMs), Json(e.model), Json(e.flags), Json(e.input), Json(e.output),
                  Json(e.cacheCreation), Json(e.cacheRead), Json(e.write5m), Json(e.write1h)})
                entries.push_back(v);
            if (e.flags & kHasCost) costs.push_back(Json{i, e.costUSD});
        }
        j["entries"] = std::move(entries);
        j["costs"] = std::move(costs);
        claude.push_back(std::move(j));
    }
    Json codex = Json::array();
    for (const auto& [path, f] : codexFiles_) {
        Json j = base(path, f);
        Json buckets = Json::array();
        for (const auto& [key, s] : f.codex)
            for (const Json& v : {Json(key.first), Json(key.second), Json(s.input), Json(s.cached),
                                  Json(s.output), Json(s.reasoning), Json(s.total)})
                buckets.push_back(v);
        j["buckets"] = std::move(buckets);
        const auto& p = f.carry.previousTotals;
        j["carry"] = Json{{"previousTotals",
                           p ? Json{p->input, p->cached, p->output, p->reasoning, p->total} : Json(nullptr)},
                          {"model", f.carry.model},
                          {"modelIsFallback", f.carry.modelIsFallback}};
        codex.push_back(std::move(j));
    }
    return Json{{"version", 1},
                {"keepFromMs", keepFromMs_},
                {"models", models_},
                {"claude", claude},
                {"codex", codex}};
}

namespace {

template <class T>
bool readInteger(const Json& obj, const char* key, T& out) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) return false;
    if constexpr (std::is_unsigned_v<T>) {
        if (!it->is_number_unsigned()) return false;
        const auto v = it->get<std::uint64_t>();
        if (v > std::numeric_limits<T>::max()) return false;
        out = T(v);
    } else {
        if (it->is_number_unsigned() &&
            it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<T>::max()))
            return false;
        out = it->get<std::int64_t>();
    }
    return true;
}

template <class T>
bool element(const Json& array, std::size_t i, T& out) {
    const Json& v = array[i];
    if (!v.is_number_integer()) return false;
    if constexpr (std::is_unsigned_v<T>) {
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<T>::max()) return false;
        out = T(v.get<std::uint64_t>());
    } else {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<T>::max()))
            return false;
        out = v.get<std::int64_t>();
    }
    return true;
}

}  // namespace

std::optional<UsageLedger> UsageLedger::fromJson(const Json& v, Limits limits) {
    if (!v.is_object() || v.value("version", 0) != 1) return std::nullopt;
    UsageLedger ledger(limits);
    if (!readInteger(v, "keepFromMs", ledger.keepFromMs_)) return std::nullopt;
    const auto models = v.find("models");
    if (models == v.end() || !models->is_array()) return std::nullopt;
    for (const auto& m : *models) {
        if (!m.is_string() || m.get_ref<const std::string&>().empty()) return std::nullopt;
        const std::string& name = m.get_ref<const std::string&>();
        if (!ledger.modelIndex_.emplace(name, std::uint32_t(ledger.models_.size())).second)
            return std::nullopt;
        ledger.models_.push_back(name);
    }
    const std::size_t modelCount = ledger.models_.size();
    auto readBase = [](const Json& j, std::string& path, TrackedFile& f) {
        if (!j.is_object()) return false;
        const auto p = j.find("path");
        if (p == j.end() || !p->is_string()) return false;
        path = p->get<std::string>();
        if (!readInteger(j, "dev", f.dev) || !readInteger(j, "ino", f.ino) ||
            !readInteger(j, "size", f.size) || !readInteger(j, "mtimeNs", f.mtimeNs) ||
            !readInteger(j, "offset", f.offset) || !readInteger(j, "check", f.checkHash) ||
            !readInteger(j, "checkLength", f.checkLength))
            return false;
        if (f.offset > f.size || f.checkLength > f.offset || f.checkLength > kCheckBytes) return false;
        const auto e = j.find("earliestMs");
        if (e == j.end()) return false;
        if (!e->is_null()) {
            std::int64_t t = 0;
            if (!readInteger(j, "earliestMs", t)) return false;
            f.earliestMs = t;
        }
        return true;
    };
    const auto claude = v.find("claude");
    const auto codex = v.find("codex");
    if (claude == v.end() || !claude->is_array() || codex == v.end() || !codex->is_array())
        return std::nullopt;
    for (const auto& j : *claude) {
        std::string path;
        TrackedFile f;
        if (!readBase(j, path, f)) return std::nullopt;
        const auto entries = j.find("entries");
        const auto costs = j.find("costs");
        if (entries == j.end() || !entries->is_array() || entries->size() % 10 != 0 || costs == j.end() ||
            !costs->is_array())
            return std::nullopt;
        f.entries.resize(entries->size() / 10);
        for (std::size_t i = 0; i < f.entries.size(); ++i) {
            auto& e = f.entries[i];
            const std::size_t b = i * 10;
            if (!element(*entries, b, e.key) || !element(*entries, b + 1, e.atMs) ||
                !element(*entries, b + 2, e.model) || !element(*entries, b + 3, e.flags) ||
                !element(*entries, b + 4, e.input) || !element(*entries, b + 5, e.output) ||
                !element(*entries, b + 6, e.cacheCreation) || !element(*entries, b + 7, e.cacheRead) ||
                !element(*entries, b + 8, e.write5m) || !element(*entries, b + 9, e.write1h))
                return std::nullopt;
            if (e.model != kNoModel && e.model >= modelCount) return std::nullopt;
            if (e.flags & kHasCost) e.flags &= ~kHasCost;  // set again from "costs"
        }
        for (const auto& c : *costs) {
            std::size_t index = 0;
            if (!c.is_array() || c.size() != 2 || !element(c, 0, index) || index >= f.entries.size() ||
                !c[1].is_number())
                return std::nullopt;
            f.entries[index].flags |= kHasCost;
            f.entries[index].costUSD = c[1].get<double>();
        }
        if (!ledger.claudeFiles_.emplace(path, std::move(f)).second) return std::nullopt;
    }
    for (const auto& j : *codex) {
        std::string path;
        TrackedFile f;
        if (!readBase(j, path, f)) return std::nullopt;
        const auto buckets = j.find("buckets");
        const auto carry = j.find("carry");
        if (buckets == j.end() || !buckets->is_array() || buckets->size() % 7 != 0 || carry == j.end() ||
            !carry->is_object())
            return std::nullopt;
        for (std::size_t b = 0; b < buckets->size(); b += 7) {
            CodexKey key;
            CodexSums s;
            if (!element(*buckets, b, key.first) || !element(*buckets, b + 1, key.second) ||
                key.second >= modelCount || !element(*buckets, b + 2, s.input) ||
                !element(*buckets, b + 3, s.cached) || !element(*buckets, b + 4, s.output) ||
                !element(*buckets, b + 5, s.reasoning) || !element(*buckets, b + 6, s.total))
                return std::nullopt;
            f.codex[key] = s;
        }
        const auto prev = carry->find("previousTotals");
        const auto model = carry->find("model");
        const auto fallback = carry->find("modelIsFallback");
        if (prev == carry->end() || model == carry->end() || !model->is_string() ||
            fallback == carry->end() || !fallback->is_boolean())
            return std::nullopt;
        if (!prev->is_null()) {
            if (!prev->is_array() || prev->size() != 5) return std::nullopt;
            for (const auto& n : *prev)
                if (!n.is_number()) return std::nullopt;
            f.carry.previousTotals =
                CodexRawUsage{(*prev)[0].get<double>(), (*prev)[1].get<double>(), (*prev)[2].get<double>(),
                              (*prev)[3].get<double>(), (*prev)[4].get<double>()};
        }
        f.carry.model = model->get<std::string>();
        f.carry.modelIsFallback = fallback->get<bool>();
        if (!ledger.codexFiles_.emplace(path, std::move(f)).second) return std::nullopt;
    }
    return ledger;
}

}  // namespace kh
