/*
 * Turns the history manager's records into the flat list of rows the tab shows: a header for each
 * day group, then its records unless the day is collapsed. rebuild() groups the records and ends
 * in publishRows(), which merges the groups with the collapsed labels and the per-record feedback
 * sets. User actions change one of those sets and publish again without regrouping. The groups
 * hold pointers into the manager's own list, so after that list changes rebuild() has to run
 * before the next publishRows().
 */
#include "ui/history/history_tab_model.h"

#include <QDateTime>
#include <QLocale>

#include "base/settings.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "platform/clipboard.h"
#include "ui/history/history_collapsed_date_groups.h"
#include "ui/kit/theme.h"
#include "voice/history/recognition_history_manager.h"

namespace kh {

namespace {

QDate localDay(WallTime t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date();
}

}  // namespace

// The clock is picked from the member deps_, since the parameter has been moved from by then; this
// relies on deps_ being declared before clock_.
HistoryTabModel::HistoryTabModel(Deps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::instance()) {
    list_.setTab(this);
    if (deps_.history)
        connect(deps_.history, &RecognitionHistoryManager::recordsChanged, this, &HistoryTabModel::rebuild);
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        // The day labels are translated texts, so the groups are made anew; the changed() this
        // emits also makes QML read the title and button texts again.
        rebuild();
        list_.refreshAll();
        ++languageRevision_;
        emit languageRevisionChanged();
    });
    connect(&Theme::instance(), &Theme::changed, this, [this] { list_.refreshAll(); });
    rebuild();
}

// The pending callbacks capture this and a reference to a member set, so none may fire after
// destruction. Fired timers have already left timers_.
HistoryTabModel::~HistoryTabModel() {
    for (TimerId id : timers_)
        clock_.cancel(id);
}

// Compares calendar days, not elapsed hours: at 00:10 a record from 23:50 is already "昨天". A day
// later than today matches neither test and gets the full date.
std::string HistoryTabModel::dayLabel(WallTime timestamp, WallTime now) {
    const QDate day = localDay(timestamp);
    const QDate today = localDay(now);
    if (day == today) return AppL10n::tr("今天");
    if (day == today.addDays(-1)) return AppL10n::tr("昨天");
    static const QLocale chinese(QLocale::Chinese, QLocale::China);
    return chinese.toString(day, toQString(AppL10n::tr("yyyy年M月d日"))).toStdString();
}

std::vector<HistoryDayGroup> HistoryTabModel::group(const std::vector<RecognitionRecord>& records,
                                                    WallTime now) {
    std::vector<HistoryDayGroup> groups;
    // One pass; a record inside the day of the record before it needs no calendar work, so the
    // local day and its label are worked out once per run of a day.
    WallTime dayStart{}, dayEnd{};
    std::string label;
    for (const RecognitionRecord& r : records) {
        // The empty label forces the work for the first record. With records at 10:00 and 09:00
        // today and 22:00 yesterday, the second falls inside the cached day and the third lies
        // before dayStart, which gives two groups from two calendar lookups.
        if (label.empty() || r.timestamp < dayStart || r.timestamp >= dayEnd) {
            const QDate day = localDay(r.timestamp);
            dayStart = WallTime(std::chrono::milliseconds(day.startOfDay(Qt::LocalTime).toMSecsSinceEpoch()));
            // The end is the next day's local start rather than 24 hours on, because a day with a
            // clock change lasts 23 or 25 hours.
            dayEnd = WallTime(
                std::chrono::milliseconds(day.addDays(1).startOfDay(Qt::LocalTime).toMSecsSinceEpoch()));
            label = dayLabel(r.timestamp, now);
        }
        if (groups.empty() || groups.back().label != label) groups.push_back({label, {}});
        groups.back().records.push_back(&r);
    }
    return groups;
}

bool HistoryTabModel::hasRecords() const {
    return deps_.history && !deps_.history->records().empty();
}

QString HistoryTabModel::title() const {
    return toQString(AppL10n::tr("识别历史"));
}
QString HistoryTabModel::emptyText() const {
    return toQString(AppL10n::tr("暂无识别记录"));
}
QString HistoryTabModel::clearHelp() const {
    return toQString(AppL10n::tr("清除历史"));
}
QString HistoryTabModel::confirmTitle() const {
    return toQString(AppL10n::tr("清除所有识别历史？"));
}
QString HistoryTabModel::confirmMessage() const {
    return toQString(AppL10n::tr("会同时删除可重试记录保存的音频数据。"));
}
QString HistoryTabModel::clearText() const {
    return toQString(AppL10n::tr("清除"));
}
QString HistoryTabModel::cancelText() const {
    return toQString(AppL10n::tr("取消"));
}

void HistoryTabModel::rebuild() {
    // An lvalue of the same type lets the conditional below yield a reference; a temporary copy
    // would leave the pointers in groups_ dangling.
    static const std::vector<RecognitionRecord> none;
    const std::vector<RecognitionRecord>& records = deps_.history ? deps_.history->records() : none;
    groups_ = group(records, clock_.now());
    std::vector<std::string> labels;
    for (const HistoryDayGroup& g : groups_)
        labels.push_back(g.label);
    // Until shown() has run, the stored collapsed days are left alone, so building the model early
    // does not rewrite the setting.
    if (shownOnce_ && labels != labels_) prune(labels);
    labels_ = std::move(labels);
    publishRows();
    emit changed();
}

void HistoryTabModel::publishRows() {
    std::vector<HistoryListItem> items;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        const HistoryDayGroup& group = groups_[g];
        HistoryListItem header;
        header.kind = HistoryListItem::Kind::header;
        // The group's index keeps keys apart when one label heads two separate runs, as in "h0:今天"
        // and "h2:今天".
        header.key = "h" + std::to_string(g) + ":" + group.label;
        header.label = group.label;
        header.count = int(group.records.size());
        header.collapsed = collapsed_.count(group.label) > 0;
        header.firstInPanel = true;
        // A collapsed header has no rows below it, so it closes the panel itself; its count still
        // covers the hidden records.
        header.lastInPanel = header.collapsed || group.records.empty();
        items.push_back(std::move(header));
        if (collapsed_.count(group.label)) continue;
        for (std::size_t i = 0; i < group.records.size(); ++i) {
            const RecognitionRecord& r = *group.records[i];
            HistoryListItem row;
            row.kind = HistoryListItem::Kind::record;
            row.key = "r" + r.id;
            row.record = r;
            row.lastInPanel = i + 1 == group.records.size();
            row.retrying = retrying_.count(r.id) > 0;
            row.copied = copied_.count(r.id) > 0;
            row.copyFailed = copyFailed_.count(r.id) > 0;
            row.copyHovered = copyHovered_.count(r.id) > 0;
            items.push_back(std::move(row));
        }
    }
    list_.setItems(std::move(items));
}

// Starts from the setting rather than from collapsed_, which is how the stored days get loaded in
// the first place. Labels without a panel are dropped, and the reduced set is written back.
void HistoryTabModel::prune(const std::vector<std::string>& labels) {
    const std::set<std::string> stored = deps_.settings
                                             ? HistoryCollapsedDateGroups::decode(deps_.settings->stringValue(
                                                   HistoryCollapsedDateGroups::kSettingKey, "[]"))
                                             : collapsed_;
    collapsed_.clear();
    for (const std::string& label : labels)
        if (stored.count(label)) collapsed_.insert(label);
    store();
}

void HistoryTabModel::store() {
    if (deps_.settings)
        deps_.settings->set(HistoryCollapsedDateGroups::kSettingKey,
                            HistoryCollapsedDateGroups::encode(collapsed_));
}

void HistoryTabModel::shown() {
    shownOnce_ = true;
    rebuild();  // the day labels as of now
    // rebuild() prunes only when the labels differ from the last ones, so a first show with
    // unchanged labels would otherwise never load the setting. The rows are then published again
    // because collapsed_ may have changed.
    prune(labels_);
    publishRows();
}

void HistoryTabModel::toggleGroup(const QString& label) {
    const std::string key = label.toStdString();
    if (!collapsed_.erase(key)) collapsed_.insert(key);
    store();
    publishRows();
}

void HistoryTabModel::clearHistory() {
    if (deps_.history) deps_.history->clearAll();
    collapsed_.clear();
    // Stored before rebuild(), which may read the setting back through prune().
    store();
    rebuild();
}

const RecognitionRecord* HistoryTabModel::record(const std::string& id) const {
    if (!deps_.history) return nullptr;
    for (const RecognitionRecord& r : deps_.history->records())
        if (r.id == id) return &r;
    return nullptr;
}

// Takes the id out of the set after the delay and publishes the rows. The set must be a member, as
// the callback keeps a reference to it. The timer's id exists only once singleShot() returns, so
// the callback reads it through a shared pointer filled in afterwards.
void HistoryTabModel::later(Millis delay, std::set<std::string>& set, const std::string& id) {
    auto timer = std::make_shared<TimerId>();
    *timer = clock_.singleShot(delay, [this, &set, id, timer] {
        timers_.erase(*timer);
        set.erase(id);
        publishRows();
    });
    timers_.insert(*timer);
}

void HistoryTabModel::copy(const QString& recordId) {
    const std::string id = recordId.toStdString();
    const RecognitionRecord* r = record(id);
    if (!r) return;
    // Clears an earlier failure first, so that a successful second try does not show both
    // outcomes.
    copyFailed_.erase(id);
    // The text replaces the clipboard's contents in one step; when it is refused the user's
    // contents stay as they were.
    const bool taken = deps_.clipboard && deps_.clipboard->setText(r->text);
    // A missing clipboard counts as a refusal and shows the failure feedback.
    std::set<std::string>& feedback = taken ? copied_ : copyFailed_;
    feedback.insert(id);
    later(kCopyFeedback, feedback, id);
    publishRows();
}

void HistoryTabModel::retry(const QString& recordId) {
    const std::string id = recordId.toStdString();
    const RecognitionRecord* r = record(id);
    if (!r) return;
    // The spinner ends by time alone, after kRetryFeedback; the outcome of the retry is not
    // reported back here.
    retrying_.insert(id);
    later(kRetryFeedback, retrying_, id);
    publishRows();
    const RecognitionRecord copy = *r;  // the call may change the history's list
    if (deps_.retry) deps_.retry(copy);
}

void HistoryTabModel::setCopyHovered(const QString& recordId, bool hovered) {
    const std::string id = recordId.toStdString();
    // True only when the set really changed, so repeated hover events do not publish the rows
    // again.
    const bool changed = hovered ? copyHovered_.insert(id).second : copyHovered_.erase(id) > 0;
    if (changed) publishRows();
}

}  // namespace kh
