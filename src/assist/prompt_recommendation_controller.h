#pragma once
// PromptRecommendationController: answers the pad's prompt screen. A request sends the loading
// frame, awaits the work context, takes the answer from a 120-second cache or from the engine
// (with the fast-LLM ranker when one is configured) and sends up to eight titles in the device
// language; a pick routes the template's body like any other prompt. Main thread only.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assist/assistant_frames.h"
#include "assist/prompt_context.h"
#include "assist/prompt_recommendation_engine.h"
#include "assist/prompt_template.h"
#include "base/cancel.h"
#include "base/clock.h"
#include "device/device_types.h"

namespace kh {

class PromptTemplateStore;
class SettingsStore;

struct PromptRecommendationDeps {
    SettingsStore* settings = nullptr;     // required ("laboratoryPromptRecommendationsEnabled")
    PromptTemplateStore* store = nullptr;  // required
    Clock* clock = nullptr;                // the process clock when null
    // The device link; each empty or doing nothing once the link is gone. `sendRecommendations`
    // drops titles from the end until the ready frame fits the device's write limit.
    std::function<void(const AssistantFrame& frame)> sendFrame;
    std::function<void(std::uint8_t requestID, std::vector<std::string> titles)> sendRecommendations;
    std::function<QCoro::Task<PromptRecommendationContext>()> contextProvider;  // required
    // The ranker for this request; none when the fast LLM is not configured.
    std::function<QCoro::Task<std::optional<PromptRanker>>()> ranker;
    std::function<void(const std::string& body)> routePrompt;
    std::function<DeviceDisplayLanguage()> language;  // selectedDeviceDisplayLanguage() when empty
};

class PromptRecommendationController {
public:
    static constexpr std::chrono::seconds kCacheLifetime{120};
    static constexpr std::size_t kLimit = 8;
    static constexpr const char* kEnabledKey = "laboratoryPromptRecommendationsEnabled";

    explicit PromptRecommendationController(PromptRecommendationDeps deps);
    ~PromptRecommendationController();

    void request(std::uint8_t requestID);
    void select(std::uint8_t requestID, std::uint8_t index);
    void cancel();

    std::optional<std::uint8_t> activeRequestID() const { return activeRequestID_; }
    const std::vector<PromptTemplateDefinition>& activeItems() const { return activeItems_; }

    // The cache key: the context's fingerprint, then every enabled template's id, priority,
    // switch, titles and bodies.
    static std::string cacheKey(const PromptRecommendationContext& c,
                                const std::vector<PromptTemplateDefinition>& enabled);

private:
    struct Cached {
        std::string key;
        WallTime date;
        std::vector<PromptTemplateDefinition> items;
    };
    QCoro::Task<void> run(std::weak_ptr<bool> alive, CancelToken token, std::uint8_t requestID);
    DeviceDisplayLanguage language() const;

    PromptRecommendationDeps deps_;
    Clock& clock_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<CancelToken> task_;
    std::optional<std::uint8_t> activeRequestID_;
    std::vector<PromptTemplateDefinition> activeItems_;
    std::optional<Cached> cached_;
};

}  // namespace kh
