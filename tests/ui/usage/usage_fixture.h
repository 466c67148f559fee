#pragma once
// Shared pieces of the usage view tests: local days, snapshot agents, a scripted fetch for the real
// local usage manager, and the Chinese interface for the texts.

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/settings.h"
#include "usage/local_ai_usage_manager.h"

namespace kh::test {

inline WallTime localTime(int y, int m, int d, int h = 0, int min = 0) {
    return WallTime(std::chrono::milliseconds(
        QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime).toMSecsSinceEpoch()));
}

inline LocalAIUsageSnapshot::Agent agent(std::string id, std::int64_t tokens, double cost,
                                         std::vector<std::string> unpriced = {}) {
    return {std::move(id), tokens, cost, std::move(unpriced), tokens, 0, 0, 0};
}

// Every fetch returns `next` (captured now) or fails with `failWith`, at once.
struct ScriptedFetch {
    int calls = 0;
    LocalAIUsageSnapshot next;
    std::optional<LocalAIUsageError> failWith;
    LocalAIUsageManager::Fetch fetch() {
        return [this](int, WallTime now) -> QCoro::Task<LocalAIUsageFetch> {
            ++calls;
            if (failWith) co_return LocalAIUsageFetch{std::nullopt, failWith};
            LocalAIUsageSnapshot s = next;
            s.capturedAt = now;
            co_return LocalAIUsageFetch{s, std::nullopt};
        };
    }
};

// The interface in Simplified Chinese, where the texts are their own keys.
struct ChineseInterface {
    ChineseInterface() {
        SettingsStore::setStandard(&store);
        store.set("appLanguageOverride", "zh-Hans");
    }
    ~ChineseInterface() { SettingsStore::setStandard(nullptr); }
    SettingsStore store{std::filesystem::path{}};
};

}  // namespace kh::test
