#pragma once
// The pending revision of the overlay editor: the recognised texts of the utterances put into
// one editor (as they were before learned corrections), handed with the user's submitted text
// to the learned-correction store. A revision expires 600 s after it began. Main thread.

#include "recognition_boost/boost_types.h"

#include <functional>
#include <optional>
#include <string>

namespace kh {

class Clock;
class RecognitionBoostStore;
class SettingsStore;

class RecognitionRevisions {
public:
    static constexpr int kExpirySeconds = 600;
    RecognitionRevisions(SettingsStore& settings, Clock* clock = nullptr,
                         RecognitionBoostStore* store = nullptr);

    void begin(const std::string& asrText);
    void append(const std::string& asrText);
    void finish(const std::string& edited);
    void clear() { pending_.reset(); }
    void discardExpired();
    const std::optional<RecognitionBoostPendingRevision>& pending() const { return pending_; }

private:
    bool enabled() const;
    TimePoint now() const;
    RecognitionBoostStore& store() const;

    SettingsStore& settings_;
    Clock* clock_;
    RecognitionBoostStore* store_;
    std::optional<RecognitionBoostPendingRevision> pending_;
};

}  // namespace kh
