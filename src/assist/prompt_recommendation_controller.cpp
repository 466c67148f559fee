/*
 * Turns a request number into a list of titles and a later pick into a prompt body. A request
 * cancels the previous run, records its id and starts a coroutine, which checks after its waits
 * that it may still go on before it fills the shared item list. A pick is resolved against that
 * list, so it has an effect only between the end of the run and the next request or cancel. Cached
 * answers survive both.
 */
#include "assist/prompt_recommendation_controller.h"

#include "assist/prompt_template_store.h"
#include "base/debug_log.h"
#include "base/settings.h"
#include "l10n/app_language.h"

namespace kh {

// The null test reads deps_.clock, which is already set because deps_ is declared before clock_.
PromptRecommendationController::PromptRecommendationController(PromptRecommendationDeps deps)
    : deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::instance()) {}

// A suspended run can outlive the object; the weak pointer to alive_ then fails to lock and keeps
// it from touching members.
PromptRecommendationController::~PromptRecommendationController() {
    if (task_) task_->cancel();
}

DeviceDisplayLanguage PromptRecommendationController::language() const {
    return deps_.language ? deps_.language() : selectedDeviceDisplayLanguage();
}

std::string PromptRecommendationController::cacheKey(const PromptRecommendationContext& c,
                                                     const std::vector<PromptTemplateDefinition>& enabled) {
    std::string key = c.fingerprint() + "|";
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        const auto& t = enabled[i];
        if (i) key += ",";
        key += t.id + ":" + std::to_string(t.priority) + ":" + (t.isEnabled ? "true" : "false") + ":" +
               t.title.english + ":" + t.title.simplifiedChinese + ":" + t.title.traditionalChinese + ":" +
               t.body.english + ":" + t.body.simplifiedChinese + ":" + t.body.traditionalChinese;
    }
    return key;
}

void PromptRecommendationController::request(std::uint8_t requestID) {
    if (!deps_.settings || !deps_.settings->boolValue(kEnabledKey, false)) {
        cancel();
        return;
    }
    if (task_) task_->cancel();
    activeRequestID_ = requestID;
    // Emptied at once, so a pick with the new id does nothing until run has filled the list.
    activeItems_.clear();
    if (deps_.sendFrame) deps_.sendFrame(prompt_frames::loading(requestID));
    CancelToken token;
    task_ = token;
    run(alive_, token, requestID);
}

QCoro::Task<void> PromptRecommendationController::run(std::weak_ptr<bool> alive, CancelToken token,
                                                      std::uint8_t requestID) {
    if (!deps_.contextProvider || !deps_.store) co_return;
    const PromptRecommendationContext context = co_await deps_.contextProvider();
    // The lifetime test comes first because the id is a member. The token is needed as well: a
    // repeated request with the same number would pass the id test.
    if (!alive.lock() || token.cancelled() || activeRequestID_ != requestID) co_return;

    const std::vector<PromptTemplateDefinition> enabled = deps_.store->enabledTemplates();
    const std::string key = cacheKey(context, enabled);
    const WallTime now = clock_.now();
    std::vector<PromptTemplateDefinition> items;
    if (cached_ && cached_->key == key && now - cached_->date < kCacheLifetime) {
        items = cached_->items;
    } else {
        std::optional<PromptRanker> ranker;
        if (deps_.ranker) {
            ranker = co_await deps_.ranker();
            if (!alive.lock()) co_return;
        }
        PromptRanker chosen = ranker.value_or(PromptRanker{});
        items = co_await prompt_engine::recommendations(context, enabled, kLimit, std::move(chosen));
        if (!alive.lock()) co_return;
        // A superseded run still stores its answer, which the next request with the same key can
        // use. The clock is read again so that the lifetime starts after the ranking.
        cached_ = Cached{key, clock_.now(), items};
    }
    if (token.cancelled() || activeRequestID_ != requestID) co_return;
    activeItems_ = items;
    std::vector<std::string> titles;
    // Read for each answer and not cached, so a cached list follows a language change.
    const DeviceDisplayLanguage lang = language();
    for (const auto& t : items)
        titles.push_back(t.title.text(lang));
    if (deps_.sendRecommendations) deps_.sendRecommendations(requestID, std::move(titles));
}

void PromptRecommendationController::select(std::uint8_t requestID, std::uint8_t index) {
    if (!activeRequestID_ || *activeRequestID_ != requestID) return;
    if (index >= activeItems_.size()) return;
    // A copy, since cancel clears the items.
    const std::string body = activeItems_[index].body.text(language());
    if (body.empty()) return;
    if (deps_.routePrompt) deps_.routePrompt(body);
    cancel();
}

void PromptRecommendationController::cancel() {
    if (task_) task_->cancel();
    task_.reset();
    activeRequestID_.reset();
    activeItems_.clear();
}

}  // namespace kh
