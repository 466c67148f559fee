/*
 * Builds the two view models and connects them to their sources. The usage model pulls its data:
 * it holds a function that works out the cards from the current providers and local snapshot, and
 * the change signals merely tell it to reload. The history model gets plain manager pointers and,
 * when there is a voice manager, a retry callback.
 */
#include "app/usage_history_wiring.h"

#include <QPointer>

#include "ui/history/history_tab_model.h"
#include "ui/status/status_tab_model.h"
#include "ui/status/usage_card_presentation.h"
#include "ui/usage/usage_overview_model.h"
#include "usage/local_ai_usage_manager.h"
#include "voice/manager/voice_input_manager.h"

namespace kh {

std::unique_ptr<UsageOverviewModel> makeUsageOverviewModel(StatusTabModel& statusTab,
                                                           LocalAIUsageManager* localUsage, Clock& clock) {
    // The caller owns the model and may keep it longer than the tab; once the tab is gone the
    // function returns no cards.
    QPointer<StatusTabModel> tab(&statusTab);
    auto presentations = [tab, localUsage, &clock] {
        std::vector<AIProviderCardPresentation> cards;
        if (!tab) return cards;
        // Without a local manager the state still needs a snapshot to point at, so it gets this
        // empty one.
        static const std::optional<LocalAIUsageSnapshot> none;
        const LocalUsageState local{
            localUsage ? &localUsage->snapshot() : &none,
            localUsage ? localUsage->state().kind : LocalAIUsageManager::State::Kind::idle};
        for (const auto& provider : tab->providers())
            if (provider)
                cards.push_back(
                    UsageCardPresentation::providerCardPresentation(*provider, local, clock.now()));
        return cards;
    };
    auto section = std::make_unique<UsageOverviewModel>(std::move(presentations), localUsage, clock);
    // Returning the unique_ptr moves ownership, not the object, so this pointer stays right for
    // the connections and the tab.
    UsageOverviewModel* target = section.get();
    QObject::connect(&statusTab, &StatusTabModel::changed, target, &UsageOverviewModel::reload);
    if (localUsage)
        QObject::connect(localUsage, &LocalAIUsageManager::changed, target, &UsageOverviewModel::reload);
    statusTab.setUsageSection(target);
    return section;
}

std::unique_ptr<HistoryTabModel> makeHistoryTabModel(const HistoryTabManagers& m) {
    HistoryTabModel::Deps deps;
    deps.history = m.history;
    deps.settings = m.settings;
    deps.clipboard = m.clipboard;
    deps.clock = m.clock;
    if (VoiceInputManager* voice = m.voice) {
        QPointer<VoiceInputManager> target(voice);
        deps.retry = [target](const RecognitionRecord& record) {
            if (target) target->retryRecord(record);
        };
    }
    return std::make_unique<HistoryTabModel>(std::move(deps));
}

}  // namespace kh
