#pragma once
// Which prompt templates the pad offers for a work context: a rule-based filter and score, an
// optional re-ranking by the fast LLM, and a pass that keeps one category from filling the list.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assist/prompt_context.h"
#include "assist/prompt_template.h"

namespace kh {

class HttpClient;
struct FastLLMConfiguration;

// Template ids in the LLM's order; may throw.
using PromptRanker = std::function<QCoro::Task<std::vector<std::string>>(
    PromptRecommendationContext context, std::vector<PromptTemplateDefinition> candidates)>;

namespace prompt_engine {

inline constexpr std::size_t kMaxRankedCandidates = 14;
inline constexpr std::size_t kMaxPerCategory = 2;

// The template's score against the context; saturates at the ends of the 64-bit range.
std::int64_t score(const PromptTemplateDefinition& t, const PromptRecommendationContext& c);
// Enabled, valid, supporting the context's provider and with every listed signal present, sorted
// by score (stable: equal scores keep the store's order).
std::vector<PromptTemplateDefinition> candidates(const PromptRecommendationContext& c,
                                                 const std::vector<PromptTemplateDefinition>& templates);
// The LLM's ids first (unknown and repeated ids skipped), then the other candidates in order.
std::vector<PromptTemplateDefinition> merged(const std::vector<PromptTemplateDefinition>& candidates,
                                             const std::vector<std::string>& ids);
// At most two per category first, then the rest in order, up to `limit`.
std::vector<PromptTemplateDefinition> diversified(const std::vector<PromptTemplateDefinition>& list,
                                                  std::size_t limit);
// Never fails: a ranker failure of any kind gives the score order.
QCoro::Task<std::vector<PromptTemplateDefinition>> recommendations(
    PromptRecommendationContext c, std::vector<PromptTemplateDefinition> templates, std::size_t limit,
    PromptRanker ranker);

}  // namespace prompt_engine

namespace prompt_ranker {

extern const char* const kSystemMessage;
// The user message: {"context":..., "candidates":[{"id","category","purpose"}...]} (compact).
std::string requestText(const PromptRecommendationContext& c,
                        const std::vector<PromptTemplateDefinition>& candidates);
// A text that opens with a code fence loses every "```json" and "```" and is trimmed; any other
// text is returned untouched.
std::string unwrapAnswer(std::string_view completion);
// The ids of {"recommendations":[{"id":"...","score":0.0}]}; absent when the answer is not that.
std::optional<std::vector<std::string>> decodeAnswer(std::string_view completion);
// One fast-LLM call; throws the client's errors, or FastLLMDecodingError for an unreadable answer.
QCoro::Task<std::vector<std::string>> rank(FastLLMConfiguration configuration, HttpClient& http,
                                           PromptRecommendationContext c,
                                           std::vector<PromptTemplateDefinition> candidates);

}  // namespace prompt_ranker

}  // namespace kh
