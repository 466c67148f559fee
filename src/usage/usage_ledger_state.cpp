// The usage ledger's stored state: what it keeps per history file (identity, read offset, the
// records or sums read so far, what a Codex log carries) as JSON, and the strict reading of it back:
// anything missing, of another type or out of range gives no ledger (the caller reads the history
// again).

#include "usage/usage_ledger.h"

#include <limits>
#include <type_traits>

#include "usage/usage_ledger_detail.h"

namespace kh {

using Json = nlohmann::json;
using namespace usage_ledger_detail;

// Writes records and buckets as flat arrays, ten values per Claude Code record and seven per Codex
// bucket, without names. fromJson reads them by position, so a change in the order or number of
// values has to be made in both, together with the version. The report's checkpoint and last
// result are not written.
Json UsageLedger::toJson() const {
    auto base = [](const std::string& path, const TrackedFile& f) {
        // A file with an unfinished last line is stored at its complete lines, so the next refresh
        // reads that line again.
        const bool tail = f.tailEarliestMs || f.tailEntry || f.tailCodex || f.size != f.offset;
        // With size 1000 and offset 900 the file is stored as size 900 and mtimeNs 0. The earliest
        // time of the unfinished line is left out as well, since earliestMs covers the complete
        // lines only.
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
            // The position in this list is the position fromJson expects: key first, 1-hour cache
            // writes last.
            for (const Json& v :
                 {Json(e.key), Json(e.atMs), Json(e.model), Json(e.flags), Json(e.input), Json(e.output),
                  Json(e.cacheCreation), Json(e.cacheRead), Json(e.write5m), Json(e.write1h)})
                entries.push_back(v);
            // Costs are kept apart as pairs of record index and cost, so records without one take
            // no space and the entries array holds integers only.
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
        // The key's two parts, quarter hour and model index, come first, then the five sums.
        for (const auto& [key, s] : f.codex)
            for (const Json& v : {Json(key.first), Json(key.second), Json(s.input), Json(s.cached),
                                  Json(s.output), Json(s.reasoning), Json(s.total)})
                buckets.push_back(v);
        j["buckets"] = std::move(buckets);
        const auto& p = f.carry.previousTotals;
        // Without previous totals this is null, which is not the same as five zeros; fromJson
        // keeps the two apart.
        j["carry"] = Json{{"previousTotals",
                           p ? Json{p->input, p->cached, p->output, p->reasoning, p->total} : Json(nullptr)},
                          {"model", f.carry.model},
                          {"modelIsFallback", f.carry.modelIsFallback}};
        codex.push_back(std::move(j));
    }
    // The position in "models" is the index that records and buckets refer to, so the list has to
    // be written in its order.
    return Json{{"version", 1},
                {"keepFromMs", keepFromMs_},
                {"models", models_},
                {"claude", claude},
                {"codex", codex}};
}

namespace {

// Returns false for a missing key, a fraction or a value outside T's range, and leaves out as it
// was in those cases. The parser marks numbers of 0 and above as unsigned, so for an unsigned T
// the extra test turns away negative ones.
template <class T>
bool readInteger(const Json& obj, const char* key, T& out) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) return false;
    if constexpr (std::is_unsigned_v<T>) {
        if (!it->is_number_unsigned()) return false;
        const auto v = it->get<std::uint64_t>();
        // Compared at 64 bits before narrowing: 4294967296 read into 32 bits would otherwise
        // become 0.
        if (v > std::numeric_limits<T>::max()) return false;
        out = T(v);
    } else {
        // An unsigned number can be above the signed maximum: 9223372036854775808 is refused here
        // instead of turning negative.
        if (it->is_number_unsigned() &&
            it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<T>::max()))
            return false;
        out = it->get<std::int64_t>();
    }
    return true;
}

// The same rules as readInteger for a value by position. The index is not checked against the
// array's size, so callers must make sure of the length first.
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

// Builds a fresh ledger and hands it out only after everything was read; on a failed check the
// partly filled one is dropped, so the caller never gets half a state.
std::optional<UsageLedger> UsageLedger::fromJson(const Json& v, Limits limits) {
    if (!v.is_object() || v.value("version", 0) != 1) return std::nullopt;
    UsageLedger ledger(limits);
    if (!readInteger(v, "keepFromMs", ledger.keepFromMs_)) return std::nullopt;
    const auto models = v.find("models");
    if (models == v.end() || !models->is_array()) return std::nullopt;
    for (const auto& m : *models) {
        // An empty name is refused because the report uses an empty name for records without a
        // model.
        if (!m.is_string() || m.get_ref<const std::string&>().empty()) return std::nullopt;
        const std::string& name = m.get_ref<const std::string&>();
        // The index is the name's position in the list, taken before the name is appended. A
        // repeated name would leave two indexes for one model, so it is refused.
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
        // The read offset cannot be past the size, and the checked bytes lie before the offset: at
        // offset 100 at most 100 bytes are possible, and at any offset no more than kCheckBytes.
        if (f.offset > f.size || f.checkLength > f.offset || f.checkLength > kCheckBytes) return false;
        const auto e = j.find("earliestMs");
        // The key has to be present even when there is no time: null means no timestamp was found,
        // a missing key means a damaged state.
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
        // The length must be a multiple of ten, which also keeps each access by position below
        // inside the array; 25 values would be refused.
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
            // The report uses the index on its vectors unchecked, so it must be below the number
            // of models; kNoModel is the one exception, for records without a model.
            if (e.model != kNoModel && e.model >= modelCount) return std::nullopt;
            // This way the flag ends up only on records that have a number in "costs"; the others
            // are priced by their tokens.
            if (e.flags & kHasCost) e.flags &= ~kHasCost;  // set again from "costs"
        }
        for (const auto& c : *costs) {
            std::size_t index = 0;
            // The length is tested before the elements are read, and the index before it is used
            // on the entries.
            if (!c.is_array() || c.size() != 2 || !element(c, 0, index) || index >= f.entries.size() ||
                !c[1].is_number())
                return std::nullopt;
            f.entries[index].flags |= kHasCost;
            f.entries[index].costUSD = c[1].get<double>();
        }
        // A path listed twice is refused rather than letting one entry silently win.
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
        // Steps through groups of seven; the length check above guarantees that the last group is
        // complete. Here kNoModel gets no exception: a bucket always needs a model from the list,
        // as the report looks its name up directly.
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
        // Null leaves the previous totals unset. Otherwise there must be exactly five numbers, in
        // the order toJson writes them: input, cached, output, reasoning, total. They are read as
        // doubles, so fractions are accepted here, unlike in the sums.
        if (!prev->is_null()) {
            if (!prev->is_array() || prev->size() != 5) return std::nullopt;
            for (const auto& n : *prev)
                if (!n.is_number()) return std::nullopt;
            f.carry.previousTotals =
                CodexRawUsage{(*prev)[0].get<double>(), (*prev)[1].get<double>(), (*prev)[2].get<double>(),
                              (*prev)[3].get<double>(), (*prev)[4].get<double>()};
        }
        // Kept as a name, not an index, so it may be empty and need not appear in "models".
        f.carry.model = model->get<std::string>();
        f.carry.modelIsFallback = fallback->get<bool>();
        if (!ledger.codexFiles_.emplace(path, std::move(f)).second) return std::nullopt;
    }
    return ledger;
}

}  // namespace kh
