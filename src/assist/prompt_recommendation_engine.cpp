/*
 * Ranks templates for one work context in stages. Unsuitable templates are filtered out, the rest
 * are sorted by score and cut to the candidate maximum, the ranker's ids may reorder that list,
 * and a last pass spreads the categories before cutting to the limit. None of these steps keeps
 * state between calls. The ranker half builds the request for the fast LLM and reads the reply
 * through decodeAnswer; it reports trouble by throwing, which recommendations turns back into the
 * score order.
 */
#include "assist/prompt_recommendation_engine.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "base/json_util.h"
#include "base/text_utf8.h"
#include "recognition_boost/fast_llm.h"

namespace kh {

namespace {

// The few additions cannot leave a 128-bit sum; only the result is clamped.
__extension__ typedef __int128 WideScore;

// The comparison happens in the wide type because narrowing first would wrap: a priority at the
// 64-bit maximum plus 35 must stay at the maximum and not turn negative.
std::int64_t clampScore(WideScore v) {
    if (v > WideScore(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    if (v < WideScore(std::numeric_limits<std::int64_t>::min()))
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

bool contains(const auto& list, auto value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool signalPresent(PromptContextSignal s, const PromptRecommendationContext& c) {
    switch (s) {
        case PromptContextSignal::dirty:
            return c.hasUncommittedChanges;
        case PromptContextSignal::error:
            return c.hasError;
        case PromptContextSignal::ahead:
            return c.branchAhead;
    }
    // Reached only by a value outside the enum; it counts as absent, so a template listing it is
    // left out.
    return false;
}

}  // namespace

namespace prompt_engine {

// Example: diagnose_error with priority 50, a matching phase and the single signal error, not in
// the planning category, scores 50 + 35 + 18 + 30 = 133 when the context has an error. In another
// phase it scores 50 - 28 + 18 + 30 = 70.
std::int64_t score(const PromptTemplateDefinition& t, const PromptRecommendationContext& c) {
    WideScore s = t.priority;
    const auto add = [&](std::int64_t v) { s += v; };
    add(contains(t.phases, c.phase) ? 35 : -28);
    // The signals are not tested here, since candidates drops a template with an absent signal
    // before scoring it. A signal listed twice adds 36.
    for (std::size_t i = 0; i < t.contextSignals.size(); ++i)
        add(18);
    if (t.id == "continue_task" && c.phase == PromptWorkPhase::implementing) add(18);
    if (t.id == "diagnose_error" && c.hasError) add(30);
    if (t.id == "push_remote" && c.branchAhead) add(30);
    if (t.category == PromptTemplateCategory::planning && c.hasUncommittedChanges) add(-18);
    // These bonuses, like the ones above for single templates, are tied to literal ids; a template
    // given another id loses them.
    switch (c.foregroundAppCategory) {
        case PromptForegroundAppCategory::browser:
            if (t.id == "summarize_content") add(42);
            if (t.id == "extract_actions") add(18);
            break;
        case PromptForegroundAppCategory::mail:
            if (t.id == "draft_reply") add(48);
            if (t.id == "make_professional") add(22);
            break;
        case PromptForegroundAppCategory::notes:
            if (t.id == "organize_notes") add(42);
            if (t.id == "continue_writing") add(22);
            break;
        default:
            break;
    }
    return clampScore(s);
}

std::vector<PromptTemplateDefinition> candidates(const PromptRecommendationContext& c,
                                                 const std::vector<PromptTemplateDefinition>& templates) {
    std::vector<std::pair<std::int64_t, const PromptTemplateDefinition*>> scored;
    for (const auto& t : templates) {
        if (!t.isEnabled || !t.isValid() || !t.supports(c.provider)) continue;
        // A template without signals passes, because all_of is true for an empty range.
        if (!std::all_of(t.contextSignals.begin(), t.contextSignals.end(),
                         [&](auto s) { return signalPresent(s, c); }))
            continue;
        // Pointers into the caller's list keep the sort from moving whole templates; they are
        // copied out before returning.
        scored.emplace_back(score(t, c), &t);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<PromptTemplateDefinition> out;
    out.reserve(scored.size());
    for (const auto& [s, t] : scored)
        out.push_back(*t);
    return out;
}

// The ids can only reorder the list, never add to it or shorten it. Example: list A, B, C with ids
// C, X, C gives C, A, B.
std::vector<PromptTemplateDefinition> merged(const std::vector<PromptTemplateDefinition>& list,
                                             const std::vector<std::string>& ids) {
    std::vector<PromptTemplateDefinition> out;
    std::vector<bool> taken(list.size(), false);
    for (const auto& id : ids) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!taken[i] && list[i].id == id) {
                taken[i] = true;
                out.push_back(list[i]);
                break;
            }
        }
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!taken[i]) out.push_back(list[i]);
    return out;
}

// Example: with P1, P2, P3 in one category and R1 in another, a limit of 3 gives P1, P2, R1 and a
// limit of 4 gives P1, P2, R1, P3. The result can therefore depart from the order of the input.
std::vector<PromptTemplateDefinition> diversified(const std::vector<PromptTemplateDefinition>& list,
                                                  std::size_t limit) {
    std::vector<PromptTemplateDefinition> out;
    std::vector<bool> chosen(list.size(), false);
    std::map<PromptTemplateCategory, std::size_t> perCategory;
    for (std::size_t i = 0; i < list.size() && out.size() < limit; ++i) {
        if (perCategory[list[i].category] >= kMaxPerCategory) continue;
        ++perCategory[list[i].category];
        chosen[i] = true;
        out.push_back(list[i]);
    }
    // Entries held back by the category cap fill only the places that are left.
    for (std::size_t i = 0; i < list.size() && out.size() < limit; ++i)
        if (!chosen[i]) out.push_back(list[i]);
    return out;
}

// The parameters are taken by value because the coroutine may be suspended in the ranker after the
// caller's own objects are gone.
QCoro::Task<std::vector<PromptTemplateDefinition>> recommendations(
    PromptRecommendationContext c, std::vector<PromptTemplateDefinition> templates, std::size_t limit,
    PromptRanker ranker) {
    std::vector<PromptTemplateDefinition> list = candidates(c, templates);
    // The list is sorted, so the lowest scores go. What is cut here cannot come back, even with a
    // larger limit.
    if (list.size() > kMaxRankedCandidates) list.resize(kMaxRankedCandidates);
    if (!ranker || list.empty()) co_return diversified(list, limit);
    std::vector<std::string> ids;
    try {
        ids = co_await ranker(c, list);
    } catch (...) {
        ids.clear();
    }
    if (ids.empty()) co_return diversified(list, limit);
    co_return diversified(merged(list, ids), limit);
}

}  // namespace prompt_engine

namespace prompt_ranker {

const char* const kSystemMessage =
    "Select and rank at most 8 trusted instruction template IDs that are most useful as the user's next "
    "action. Use only IDs from candidates. Prefer useful diversity and the current work phase. Return strict "
    "JSON only: {\"recommendations\":[{\"id\":\"...\",\"score\":0.0}]}. Do not include prose or invent IDs.";

std::string requestText(const PromptRecommendationContext& c,
                        const std::vector<PromptTemplateDefinition>& list) {
    nlohmann::json candidatesJson = nlohmann::json::array();
    // The purpose is the English body whatever the device language is.
    for (const auto& t : list)
        candidatesJson.push_back(
            {{"id", t.id}, {"category", std::string(toRaw(t.category))}, {"purpose", t.body.english}});
    const nlohmann::json request = {{"context", toJson(c)}, {"candidates", candidatesJson}};
    const auto text = json::encode(request);
    return text ? *text : std::string("{}");
}

// The configuration and lists are copies, but http is a reference and must outlive the suspended
// call.
QCoro::Task<std::vector<std::string>> rank(FastLLMConfiguration configuration, HttpClient& http,
                                           PromptRecommendationContext c,
                                           std::vector<PromptTemplateDefinition> list) {
    FastLLMClient client(configuration, http);
    const std::string user = requestText(c, list);
    std::string system = kSystemMessage;
    const FastLLMResult result = co_await client.complete(std::move(system), user, 512, 0.0);
    auto ids = decodeAnswer(result.text);
    // Throwing separates an unreadable reply from a model that picked nothing, which returns an
    // empty list.
    if (!ids) throw FastLLMDecodingError("The ranking answer is not the expected JSON.");
    std::vector<std::string> out = std::move(*ids);
    co_return out;
}

}  // namespace prompt_ranker

}  // namespace kh
