#pragma once
// View model of the history tab: the records of the history manager grouped into day panels (runs
// of records with the same day label, newest first), the collapsed days kept in the
// "collapsedHistoryDateGroups" setting and pruned to the panels on show, clearing, and the row
// actions copy (through the clipboard port, 1 s of feedback) and retry (16 s of spinner).

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "ui/history/history_list_model.h"
#include "voice/voice_types.h"

namespace kh {

class Clipboard;
class RecognitionHistoryManager;
class SettingsStore;

struct HistoryDayGroup {
    std::string label;
    std::vector<const RecognitionRecord*> records;
};

class HistoryTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
    Q_PROPERTY(kh::HistoryListModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool hasRecords READ hasRecords NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QString clearHelp READ clearHelp NOTIFY changed)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY changed)
    Q_PROPERTY(QString confirmMessage READ confirmMessage NOTIFY changed)
    Q_PROPERTY(QString clearText READ clearText NOTIFY changed)
    Q_PROPERTY(QString cancelText READ cancelText NOTIFY changed)
    Q_PROPERTY(int languageRevision READ languageRevision NOTIFY languageRevisionChanged)
public:
    static constexpr Millis kCopyFeedback{1000};
    static constexpr Millis kRetryFeedback{16000};

    struct Deps {
        RecognitionHistoryManager* history = nullptr;
        SettingsStore* settings = nullptr;
        Clipboard* clipboard = nullptr;
        std::function<void(const RecognitionRecord&)> retry;  // VoiceInputManager::retryRecord
        Clock* clock = nullptr;                               // Clock::instance() when null
    };

    explicit HistoryTabModel(Deps deps, QObject* parent = nullptr);
    ~HistoryTabModel() override;

    HistoryListModel* rows() { return &list_; }
    HistoryListModel& list() { return list_; }
    bool hasRecords() const;
    QString title() const;
    QString emptyText() const;
    QString clearHelp() const;
    QString confirmTitle() const;
    QString confirmMessage() const;
    QString clearText() const;
    QString cancelText() const;
    int languageRevision() const { return languageRevision_; }

    const std::vector<HistoryDayGroup>& groups() const { return groups_; }
    const std::set<std::string>& collapsed() const { return collapsed_; }

    // Day groups of `records` (newest first) as of `now`: runs of equal labels.
    static std::vector<HistoryDayGroup> group(const std::vector<RecognitionRecord>& records, WallTime now);
    // "今天", "昨天" or the day in the translated "yyyy年M月d日" pattern (zh_CN).
    static std::string dayLabel(WallTime timestamp, WallTime now);

    // The tab came on screen: load the stored collapsed days, keep those that name a panel.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void toggleGroup(const QString& label);
    Q_INVOKABLE void clearHistory();
    Q_INVOKABLE void copy(const QString& recordId);
    Q_INVOKABLE void retry(const QString& recordId);
    Q_INVOKABLE void setCopyHovered(const QString& recordId, bool hovered);
    // Groups the records again and publishes the rows.
    void rebuild();

signals:
    void changed();
    void languageRevisionChanged();

private:
    void publishRows();
    void prune(const std::vector<std::string>& labels);
    void store();
    void later(Millis delay, std::set<std::string>& set, const std::string& id);
    const RecognitionRecord* record(const std::string& id) const;

    Deps deps_;
    Clock& clock_;
    HistoryListModel list_;
    std::vector<HistoryDayGroup> groups_;
    std::vector<std::string> labels_;
    std::set<std::string> collapsed_;
    std::set<std::string> retrying_, copied_, copyFailed_, copyHovered_;
    std::set<TimerId> timers_;
    bool shownOnce_ = false;
    int languageRevision_ = 0;
};

}  // namespace kh
