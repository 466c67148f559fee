/*
 * Turns one line of a Claude Code or Codex log into a usage record or token event, or says why
 * there is none. withRoot parses the line with simdjson or, when it is long, nlohmann, and passes
 * the wrapped root to claudeFrom or codexFrom. Those are templates over the two wrappers, so both
 * parsers obey one set of rules. A Claude line is read on its own. Codex lines must come in file
 * order, because CodexCarry brings the previous totals and the current model from one line to the
 * next.
 */
#include "usage/usage_records.h"

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <memory>

#include "base/ids_time.h"
#include "base/text_utf8.h"

namespace kh {

namespace {

// Lines up to this size are parsed with one parser kept per thread; longer ones (rare: a pasted
// image, a large file written by a tool) with a tree built for that line alone, so the memory they
// need is released with them.
constexpr std::size_t kReusedParserLimit = 1u << 20;

// A JSON number as the report tools see it (a double), and exactly as an integer when it is one.
struct Number {
    double value = 0;
    // Empty for a fraction and for a number outside the range that is converted.
    std::optional<std::int64_t> integer;
};

// The few reads the rules need, over either JSON library.
class SjValue {
public:
    explicit SjValue(simdjson::dom::element e) : e_(e) {}
    bool isObject() const { return e_.type() == simdjson::dom::element_type::OBJECT; }
    bool isArray() const { return e_.type() == simdjson::dom::element_type::ARRAY; }
    bool isString() const { return e_.type() == simdjson::dom::element_type::STRING; }
    bool isBool() const { return e_.type() == simdjson::dom::element_type::BOOL; }
    bool isNumber() const {
        const auto t = e_.type();
        return t == simdjson::dom::element_type::INT64 || t == simdjson::dom::element_type::UINT64 ||
               t == simdjson::dom::element_type::DOUBLE;
    }
    std::optional<SjValue> member(std::string_view key) const {
        simdjson::dom::object object;
        simdjson::dom::element out;
        // A value that is no object and a key that is missing both end as nullopt. A key whose
        // value is null is still returned, so the type checks of the callers see it.
        if (e_.get_object().get(object) || object.at_key(key).get(out)) return std::nullopt;
        return SjValue(out);
    }
    // Requires isString(), since value_unsafe() skips the error check. The view points into the
    // parser's document, so text that outlives the line must be copied.
    std::string_view str() const { return e_.get_string().value_unsafe(); }
    bool boolean() const { return e_.get_bool().value_unsafe(); }
    Number number() const {
        switch (e_.type()) {
            case simdjson::dom::element_type::INT64: {
                const std::int64_t v = e_.get_int64().value_unsafe();
                return {double(v), v};
            }
            case simdjson::dom::element_type::UINT64: {
                const std::uint64_t v = e_.get_uint64().value_unsafe();
                // A value above the signed maximum, such as 9223372036854775808, keeps its double
                // but has no exact integer, so count() rejects it.
                if (v <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                    return {double(v), std::int64_t(v)};
                return {double(v), std::nullopt};
            }
            default:
                return fromDouble(e_.get_double().value_unsafe());
        }
    }
    template <class Fn>
    bool allItems(Fn fn) const {
        simdjson::dom::array array;
        if (e_.get_array().get(array)) return false;
        for (simdjson::dom::element item : array)
            if (!fn(SjValue(item))) return false;
        return true;
    }
    static Number fromDouble(double d) {
        Number n{d, std::nullopt};
        // The bounds lie just inside the range of int64 (about 9.223e18), because casting a double
        // outside it is undefined. 3.0 gives the integer 3, 3.5 gives none.
        if (std::isfinite(d) && d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18)
            n.integer = std::int64_t(d);
        return n;
    }

private:
    simdjson::dom::element e_;
};

// The same reads over an nlohmann tree. It keeps a pointer, so the tree must outlive the wrapper
// and the views taken from it.
class NjValue {
public:
    explicit NjValue(const nlohmann::json& j) : j_(&j) {}
    bool isObject() const { return j_->is_object(); }
    bool isArray() const { return j_->is_array(); }
    bool isString() const { return j_->is_string(); }
    bool isBool() const { return j_->is_boolean(); }
    bool isNumber() const { return j_->is_number(); }
    std::optional<NjValue> member(std::string_view key) const {
        if (!isObject()) return std::nullopt;
        const auto it = j_->find(key);
        if (it == j_->end()) return std::nullopt;
        return NjValue(*it);
    }
    // get_ref throws on any other type, so isString() must be tested first.
    std::string_view str() const { return j_->get_ref<const std::string&>(); }
    bool boolean() const { return j_->get<bool>(); }
    Number number() const {
        // The unsigned test has to come first: is_number_integer() is true for unsigned values as
        // well, and reading a huge one as int64 would change it.
        if (j_->is_number_unsigned()) {
            const auto v = j_->get<std::uint64_t>();
            if (v <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                return {double(v), std::int64_t(v)};
            return {double(v), std::nullopt};
        }
        if (j_->is_number_integer()) {
            const auto v = j_->get<std::int64_t>();
            return {double(v), v};
        }
        return SjValue::fromDouble(j_->get<double>());
    }
    template <class Fn>
    bool allItems(Fn fn) const {
        // Does not test the type itself, unlike the simdjson version; the caller checks isArray()
        // before.
        for (const auto& item : *j_)
            if (!fn(NjValue(item))) return false;
        return true;
    }

private:
    const nlohmann::json* j_;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads `n` characters as a decimal number. The caller has already checked that they are digits
// and lie inside the text.
int digits(std::string_view s, std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = v * 10 + (s[at + i] - '0');
    return v;
}

}  // namespace

// Counts the year from March, so that a leap day falls at its end and month lengths follow one
// formula. For 1970-01-01 the year becomes 1969, era 4, year of era 369, day of year 306 and day
// of era 135080; 4 * 146097 + 135080 - 719468 is 0.
std::int64_t usage_records::daysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Integer division rounds towards zero, so negative years are shifted first: -1 gives era -1
    // and year of era 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // March becomes month 0 and February month 11. Adding -3 to the unsigned month wraps round and
    // still gives the right small number.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return std::int64_t(era) * 146097 + std::int64_t(doe) - 719468;
}

namespace {

// Optional field rules of the tools: absent is fine; present (null included) must have the type.
template <class V, class Pred>
bool optionalIs(const V& obj, std::string_view key, Pred pred) {
    const auto v = obj.member(key);
    return !v || pred(*v);
}

template <class V>
bool nonEmptyString(const V& v) {
    return v.isString() && !v.str().empty();
}

// A token count: any JSON number for the tools; here it must also be a whole number.
template <class V>
bool count(const V& obj, std::string_view key, bool required, std::int64_t& out, bool& fractional) {
    const auto v = obj.member(key);
    // An absent optional count leaves `out` at the value the caller gave it, which is 0 in a new
    // record.
    if (!v) return !required;
    if (!v->isNumber()) return false;
    const Number n = v->number();
    if (!n.integer) {
        fractional = true;
        return false;
    }
    out = *n.integer;
    return true;
}

template <class V>
std::optional<std::int64_t> anyTimestamp(const V& root) {
    const auto t = root.member("timestamp");
    if (!t || !t->isString()) return std::nullopt;
    // The strict form is tried first, then the wider RFC 3339 reader. A line can therefore have a
    // timestampMs although claudeFrom, which takes the strict form alone for a record, calls it
    // malformed.
    if (auto strict = usage_records::parseStrictUtcTimestamp(t->str())) return strict;
    const auto parsed = parseRfc3339(t->str());
    if (!parsed) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(parsed->time_since_epoch()).count();
}

template <class V>
ClaudeLine claudeFrom(const V& root) {
    ClaudeLine out;
    if (!root.isObject()) {
        out.kind = UsageLineKind::malformed;
        return out;
    }
    // Read before the usage checks, so that lines of kind `other` and malformed objects report
    // their time too.
    out.timestampMs = anyTimestamp(root);
    const auto message = root.member("message");
    const auto usage = message && message->isObject() ? message->member("usage") : std::nullopt;
    if (!usage) return out;  // no usage: not a record the report reads
    // Returns a copy of `out` with the time already found and no record.
    auto bad = [&] {
        out.kind = UsageLineKind::malformed;
        return out;
    };
    if (!usage->isObject()) return bad();
    const auto stamp = root.member("timestamp");
    if (!stamp || !stamp->isString()) return bad();
    const auto atMs = usage_records::parseStrictUtcTimestamp(stamp->str());
    if (!atMs) return bad();
    // One present field of the wrong type rejects the whole line, even a field like cwd that is
    // not stored in the record. Passing these checks is also what allows str() and number() to be
    // called below without testing the type again.
    if (!optionalIs(root, "cwd", [](const V& v) { return v.isString(); }) ||
        !optionalIs(root, "sessionId", [](const V& v) { return nonEmptyString(v); }) ||
        !optionalIs(root, "version",
                    [](const V& v) {
                        // Only the start has to match: "1.0.24-beta" passes, while "1.0" fails
                        // because no dot follows its second number.
                        if (!v.isString()) return false;
                        // ^\d+\.\d+\.\d+
                        const std::string_view s = v.str();
                        std::size_t i = 0;
                        for (int part = 0; part < 3; ++part) {
                            const std::size_t start = i;
                            while (i < s.size() && isDigit(s[i]))
                                ++i;
                            if (i == start) return false;
                            if (part < 2) {
                                if (i >= s.size() || s[i] != '.') return false;
                                ++i;
                            }
                        }
                        return true;
                    }) ||
        !optionalIs(root, "costUSD", [](const V& v) { return v.isNumber(); }) ||
        !optionalIs(root, "requestId", [](const V& v) { return nonEmptyString(v); }) ||
        !optionalIs(root, "isApiErrorMessage", [](const V& v) { return v.isBool(); }) ||
        !optionalIs(*message, "model", [](const V& v) { return nonEmptyString(v); }) ||
        !optionalIs(*message, "id", [](const V& v) { return nonEmptyString(v); }) ||
        !optionalIs(*message, "content",
                    [](const V& v) {
                        // Content must be an array of objects; a record whose content is a plain
                        // string is malformed.
                        return v.isArray() && v.allItems([](const V& item) {
                            return item.isObject() &&
                                   optionalIs(item, "text", [](const V& t) { return t.isString(); });
                        });
                    }) ||
        !optionalIs(*usage, "speed",
                    [](const V& v) { return v.isString() && (v.str() == "standard" || v.str() == "fast"); }))
        return bad();

    ClaudeUsageRecord r;
    r.atMs = *atMs;
    bool fractional = false;
    if (!count(*usage, "input_tokens", true, r.inputTokens, fractional) ||
        !count(*usage, "output_tokens", true, r.outputTokens, fractional) ||
        !count(*usage, "cache_creation_input_tokens", false, r.cacheCreationTokens, fractional) ||
        !count(*usage, "cache_read_input_tokens", false, r.cacheReadTokens, fractional))
        return bad();
    // The split is read leniently: an entry that is missing or not a whole number stays 0 and does
    // not reject the line.
    if (const auto split = usage->member("cache_creation"); split && split->isObject()) {
        for (const auto& [key, target] : {std::pair{"ephemeral_5m_input_tokens", &r.cacheWrite5mTokens},
                                          std::pair{"ephemeral_1h_input_tokens", &r.cacheWrite1hTokens}})
            if (const auto v = split->member(key); v && v->isNumber() && v->number().integer)
                *target = *v->number().integer;
    }
    // Without a usable split the whole amount counts as the 5 minute kind: 500 cache creation
    // tokens give 500 and 0. A split of two zeros is treated the same way.
    if (r.cacheWrite5mTokens == 0 && r.cacheWrite1hTokens == 0) r.cacheWrite5mTokens = r.cacheCreationTokens;
    if (const auto speed = usage->member("speed")) r.fast = speed->str() == "fast";
    if (const auto model = message->member("model")) r.model = std::string(model->str());
    if (const auto cost = root.member("costUSD")) r.costUSD = cost->number().value;
    const auto id = message->member("id");
    const auto requestId = root.member("requestId");
    // Both ids are needed for a key. With "m1" and "r1" the hashed text is "m1:r1"; with one of
    // them missing, hasKey stays false and `key` must not be used.
    if (id && requestId) {
        std::string key(id->str());
        key += ':';
        key += requestId->str();
        r.hasKey = true;
        r.key = usage_records::stableHash(key);
    }
    out.kind = UsageLineKind::counted;
    out.record = std::move(r);
    return out;
}

// ---- Codex ----

template <class V>
double finiteNumber(const std::optional<V>& v) {
    // A figure that is missing, not a number or not finite counts as 0, so one bad field does not
    // lose the event.
    if (!v || !v->isNumber()) return 0;
    const double d = v->number().value;
    return std::isfinite(d) ? d : 0;
}

template <class V>
std::optional<CodexRawUsage> rawUsage(const std::optional<V>& v) {
    // An array is accepted like an object, but member() finds nothing in it, so all its figures
    // become 0.
    if (!v || !(v->isObject() || v->isArray())) return std::nullopt;
    CodexRawUsage u;
    u.input = finiteNumber(v->member("input_tokens"));
    auto cached = v->member("cached_input_tokens");
    // The second name is tried when the first key is absent. If the first is present but null, it
    // is kept and reads as 0.
    if (!cached) cached = v->member("cache_read_input_tokens");
    u.cached = finiteNumber(cached);
    u.output = finiteNumber(v->member("output_tokens"));
    u.reasoning = finiteNumber(v->member("reasoning_output_tokens"));
    const double total = finiteNumber(v->member("total_tokens"));
    // Without a positive total the sum stands in: input 100 and output 20 give 120. Cached and
    // reasoning tokens are not added.
    u.total = total > 0 ? total : u.input + u.output;
    return u;
}

template <class V>
std::optional<std::string> trimmedModel(const std::optional<V>& v) {
    if (!v || !v->isString()) return std::nullopt;
    std::string_view s = v->str();
    // The tool trims JavaScript white space; ASCII white space is what occurs in model names.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    // A name of nothing but white space counts as absent, so modelOf goes on to its next place.
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

template <class V>
bool isRecord(const std::optional<V>& v) {
    return v && (v->isObject() || v->isArray());
}

// info.model, info.model_name, info.metadata.model, then payload.model, payload.metadata.model.
template <class V>
std::optional<std::string> modelOf(const V& payload, const std::optional<V>& info) {
    // The first usable name wins, and a name in `info` wins over one in the payload itself.
    if (isRecord(info)) {
        if (auto m = trimmedModel(info->member("model"))) return m;
        if (auto m = trimmedModel(info->member("model_name"))) return m;
        if (const auto meta = info->member("metadata"); isRecord(meta))
            if (auto m = trimmedModel(meta->member("model"))) return m;
    }
    if (auto m = trimmedModel(payload.member("model"))) return m;
    if (const auto meta = payload.member("metadata"); isRecord(meta))
        if (auto m = trimmedModel(meta->member("model"))) return m;
    return std::nullopt;
}

// Rounds halves away from zero (2.5 gives 3). The limits are tested first because llround has no
// defined result for a value that does not fit.
std::int64_t wholeTokens(double d) {
    if (!std::isfinite(d)) return 0;
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(std::llround(d));
}

template <class V>
CodexLine codexFrom(const V& root, CodexCarry& carry) {
    CodexLine out;
    if (!root.isObject()) {
        out.kind = UsageLineKind::malformed;
        return out;
    }
    const auto type = root.member("type");
    if (!type || !type->isString()) return out;
    const auto stamp = root.member("timestamp");
    if (stamp && !stamp->isString()) return out;
    const auto payload = root.member("payload");
    // Sets the model for the token events that follow. The line itself is reported as `other`, and
    // a context without a model leaves the earlier one in force.
    if (type->str() == "turn_context") {
        if (isRecord(payload))
            if (auto model = modelOf(*payload, payload->member("info"))) {
                carry.model = *model;
                carry.modelIsFallback = false;
            }
        return out;
    }
    if (type->str() != "event_msg" || !payload || !payload->isObject()) return out;
    const auto payloadType = payload->member("type");
    if (!payloadType || !payloadType->isString() || payloadType->str() != "token_count") return out;
    const auto info = payload->member("info");
    if (info && !isRecord(info)) return out;
    // Returns before `carry` is touched, so an event without a timestamp changes neither the
    // totals nor the model.
    if (!stamp) return out;

    const auto last = info ? rawUsage(info->member("last_token_usage")) : std::nullopt;
    const auto total = info ? rawUsage(info->member("total_token_usage")) : std::nullopt;
    std::optional<CodexRawUsage> raw;
    // The log's own figures for the last step are preferred; otherwise the step is the growth of
    // the running totals. After an input total of 1000, a total of 1500 gives 500. A total that
    // fell to 300 gives 0, not a negative count.
    if (last) {
        raw = *last;
    } else if (total) {
        const CodexRawUsage prev = carry.previousTotals.value_or(CodexRawUsage{});
        raw = CodexRawUsage{
            std::max(total->input - prev.input, 0.0), std::max(total->cached - prev.cached, 0.0),
            std::max(total->output - prev.output, 0.0), std::max(total->reasoning - prev.reasoning, 0.0),
            std::max(total->total - prev.total, 0.0)};
    }
    // Stored after the subtraction above, and also when `last` was used, so that a later line with
    // totals alone is measured from the right point.
    if (total) carry.previousTotals = total;
    if (!raw) return out;
    // The difference of the totals can be 0 while input or output grew, so the sum is used again
    // here.
    const double deltaTotal = raw->total > 0 ? raw->total : raw->input + raw->output;
    // Cached tokens are part of the input and cannot exceed it: cached 120 with input 100 counts
    // as 100.
    const double deltaCached = std::min(raw->cached, raw->input);
    // A line that repeats the same totals adds nothing and is no event. It returns before the
    // model is looked up, so a model it names is not carried on.
    if (raw->input == 0 && deltaCached == 0 && raw->output == 0 && raw->reasoning == 0) return out;

    const auto extracted = modelOf(*payload, info);
    if (extracted) {
        carry.model = *extracted;
        carry.modelIsFallback = false;
    }
    // An event that names no model takes the one in force from earlier lines.
    std::string model = extracted ? *extracted : carry.model;
    if (model.empty()) {
        model = "gpt-5";  // the tool's model for old logs that name none
        carry.model = model;
        // Tells a guessed model from one that was read. It stays true over the following events
        // until a line names a model.
        carry.modelIsFallback = true;
    }
    std::int64_t atMs = 0;
    if (auto strict = usage_records::parseStrictUtcTimestamp(stamp->str())) {
        atMs = *strict;
    } else if (const auto parsed = parseRfc3339(stamp->str())) {
        atMs = std::chrono::duration_cast<std::chrono::milliseconds>(parsed->time_since_epoch()).count();
    } else {
        // By now `carry` holds this line's totals and model. The event is lost, but its tokens are
        // not added to the next difference.
        out.kind = UsageLineKind::malformed;  // a time the report cannot place on a day
        return out;
    }
    CodexUsageEvent e;
    e.atMs = atMs;
    e.model = std::move(model);
    e.inputTokens = wholeTokens(raw->input);
    e.cachedInputTokens = wholeTokens(deltaCached);
    e.outputTokens = wholeTokens(raw->output);
    e.reasoningTokens = wholeTokens(raw->reasoning);
    // Built from deltaTotal, so it can differ from the sum of the fields above when the log gives
    // its own total.
    e.totalTokens = wholeTokens(deltaTotal);
    out.kind = UsageLineKind::counted;
    out.event = std::move(e);
    return out;
}

bool blank(std::string_view line) {
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
    return true;
}

// Parses the line (invalid UTF-8 read as U+FFFD, as the tools decode it) and hands the root to
// `fn`; a line that is no JSON gives `malformed`.
template <class Result, class Fn>
Result withRoot(std::string_view line, Fn fn) {
    Result malformed;
    malformed.kind = UsageLineKind::malformed;
    // A blank line gives the default result, `other`, and is not counted as malformed.
    if (blank(line)) return Result{};
    std::string repaired;
    // The first pass takes the bytes as they are and the second a repaired copy, so well-formed
    // lines pay nothing for the repair. `repaired` is declared outside the loop because `line`
    // points into it during the second pass.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            // Both parsers check UTF-8; only a line that failed is looked at again.
            if (utf8::isValid(line)) return malformed;
            repaired = utf8::sanitize(line);
            line = repaired;
        }
        // Tested on both passes, since the repair can change the length: U+FFFD takes three bytes,
        // so a line near the limit may move to the other parser.
        if (line.size() <= kReusedParserLimit) {
            // The document lives in this parser and is overwritten by the next parse on the
            // thread. `fn` must therefore copy what it keeps and must not parse another line
            // itself.
            thread_local simdjson::dom::parser parser(kReusedParserLimit);
            simdjson::dom::element root;
            if (!parser.parse(line.data(), line.size()).get(root)) return fn(SjValue(root));
        } else {
            nlohmann::json root = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
            // `fn` finishes before `root` goes out of scope, so its result may hold no view into
            // the tree.
            if (!root.is_discarded()) return fn(NjValue(root));
        }
    }
    return malformed;
}

}  // namespace

namespace usage_records {

std::uint64_t stableHash(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    // Reading the characters as unsigned gives bytes from 0x80 up the same hash on platforms where
    // char is signed. The multiplication wraps modulo 2^64 by design of the hash, and an empty
    // text returns the start value.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::optional<std::int64_t> parseStrictUtcTimestamp(std::string_view s) {
    // yyyy-MM-ddTHH:mm:ss(.SSS)?Z
    if (s.size() != 20 && s.size() != 24) return std::nullopt;
    // The positions that hold digits in both forms. The length test before it keeps every index
    // used below inside the text.
    static constexpr std::size_t kDigits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
    for (std::size_t i : kDigits)
        if (!isDigit(s[i])) return std::nullopt;
    if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s.back() != 'Z')
        return std::nullopt;
    int millis = 0;
    // Index 19 is the "Z" of the short form and must be the dot of the long one.
    if (s.size() == 24) {
        if (s[19] != '.' || !isDigit(s[20]) || !isDigit(s[21]) || !isDigit(s[22])) return std::nullopt;
        millis = digits(s, 20, 3);
    }
    const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it is used as an index into kDays. A leap second (60) is
    // refused.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // 2024-02-29 passes; 2023-02-29 and 1900-02-29 do not.
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    const std::int64_t days = usage_records::daysFromCivil(year, unsigned(month), unsigned(day));
    // Widens from days to milliseconds in 64 bits. 1970-01-02T00:01:01.500Z is 1441 minutes, thus
    // 86460000, plus 1000 and 500: 86461500.
    return ((days * 24 + hour) * 60 + minute) * 60000 + std::int64_t(second) * 1000 + millis;
}

}  // namespace usage_records

// The generic lambda is compiled once for each wrapper, which is how one set of rules serves both
// parsers.
ClaudeLine readClaudeUsageLine(std::string_view line) {
    return withRoot<ClaudeLine>(line, [](const auto& root) { return claudeFrom(root); });
}

// A line that does not parse does not reach codexFrom, so `carry` stays as it was.
CodexLine readCodexUsageLine(std::string_view line, CodexCarry& carry) {
    return withRoot<CodexLine>(line, [&](const auto& root) { return codexFrom(root, carry); });
}

}  // namespace kh
