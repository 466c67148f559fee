/*
 * Serves a flat list of header and record rows to QML and moves it from one snapshot to the next
 * with as few row signals as a single differing run allows. data() answers the roles shared by
 * both kinds of row and passes the rest to headerValue or recordValue. Display values are worked
 * out from the item on each read, so no derived text is stored and refreshAll only has to announce
 * the rows. setItems decides by key which rows stay, and by full equality which of those have
 * changed.
 */
#include "ui/history/history_list_model.h"

#include <QDateTime>

#include "base/text_utf8.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "ui/history/history_rows.h"
#include "ui/kit/theme.h"

namespace kh {

namespace {

// Texts longer than this are cut before layout: four lines never show more.
constexpr std::size_t kShownCodePoints = 2000;

// The time is converted to the machine's local zone at each call, and the seconds are dropped, so
// two records of the same minute show the same text.
QString timeOfDay(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("HH:mm"));
}

QString actionName(history_row::Action a) {
    switch (a) {
        case history_row::Action::copy:
            return QStringLiteral("copy");
        case history_row::Action::spinner:
            return QStringLiteral("spinner");
        case history_row::Action::retry:
            return QStringLiteral("retry");
        case history_row::Action::none:
            // Leaves the switch for the return below it, which also answers a value outside the
            // enum.
            break;
    }
    return QStringLiteral("none");
}

// A role that belongs to record rows gets an invalid QVariant here, and recordValue does the same
// for header roles, so a delegate must check the kind before it relies on a value.
QVariant headerValue(const HistoryListItem& item, int role) {
    switch (role) {
        case HistoryListModel::LabelRole:
            return toQString(item.label);
        case HistoryListModel::CountTextRole:
            return QString::number(item.count);
        case HistoryListModel::ChevronRole:
            return item.collapsed ? QStringLiteral("chevron.right") : QStringLiteral("chevron.down");
        case HistoryListModel::GroupHelpRole:
            return toQString(item.collapsed ? AppL10n::tr("展开") : AppL10n::tr("折叠"));
        default:
            return {};
    }
}

QVariant recordValue(const HistoryListItem& item, int role) {
    const RecognitionRecord& r = item.record;
    const Theme& theme = Theme::instance();
    switch (role) {
        case HistoryListModel::RecordIdRole:
            return toQString(r.id);
        case HistoryListModel::DotColorRole:
            return theme.color(history_row::dotColor(r));
        case HistoryListModel::MainTextRole:
            return toQString(utf8::firstCodePoints(history_row::mainText(r).text, kShownCodePoints));
        case HistoryListModel::MainTextColorRole: {
            const auto style = history_row::mainText(r).style;
            if (style == history_row::MainText::Style::error) return theme.red();
            if (style == history_row::MainText::Style::emptyResult) return theme.secondary();
            return theme.primary();
        }
        case HistoryListModel::MaxLinesRole:
            return history_row::mainText(r).maxLines;
        case HistoryListModel::TimeTextRole:
            return timeOfDay(r.timestamp);
        case HistoryListModel::SourceSymbolRole:
            return toQString(history_row::sourceSymbol(r));
        case HistoryListModel::SourceNameRole:
            return toQString(utf8::firstCodePoints(history_row::sourceDisplayName(r), 200));
        case HistoryListModel::MethodTextRole:
            return toQString(utf8::firstCodePoints(history_row::methodText(r), 100));
        case HistoryListModel::PhaseTextRole:
            // Only a running record names its phase; a completed or failed one gives an empty
            // string.
            return history_row::inProgress(r) ? toQString(AppL10n::tr(displayNameSource(r.phase)))
                                              : QString();
        case HistoryListModel::ActionRole:
            return actionName(history_row::action(r, item.retrying));
        case HistoryListModel::CopySymbolRole:
            // The symbol, colour, help and outcome roles each call copyLook with the same three
            // flags, so they describe one state of the button without it being stored.
            return toQString(history_row::copyLook(item.copied, item.copyFailed, item.copyHovered).symbol);
        case HistoryListModel::CopyColorRole: {
            const auto look = history_row::copyLook(item.copied, item.copyFailed, item.copyHovered);
            return withAlpha(theme.color(look.color), look.opacity);
        }
        case HistoryListModel::CopyHelpRole:
            return toQString(history_row::copyLook(item.copied, item.copyFailed, item.copyHovered).help);
        case HistoryListModel::CopyOutcomeRole:
            return toQString(history_row::copyLook(item.copied, item.copyFailed, item.copyHovered).outcome);
        case HistoryListModel::RetryHelpRole:
            return toQString(AppL10n::tr("重试识别"));
        case HistoryListModel::CopyNameRole:
            // The accessible name carries the same HH:mm text as TimeTextRole, so what is read out
            // matches what the row shows.
            return toQString(history_row::copyName(r, timeOfDay(r.timestamp).toStdString()));
        case HistoryListModel::RetryNameRole:
            return toQString(history_row::retryName(timeOfDay(r.timestamp).toStdString()));
        default:
            return {};
    }
}

}  // namespace

HistoryListModel::HistoryListModel(QObject* parent) : QAbstractListModel(parent) {}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is itself a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(items_.size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    // Turns away foreign, stale and out-of-range indexes, which is what keeps the items_ access
    // below within bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const HistoryListItem& item = items_[std::size_t(index.row())];
    switch (role) {
        case KindRole:
            return item.kind == HistoryListItem::Kind::header ? QStringLiteral("header")
                                                              : QStringLiteral("record");
        case FirstInPanelRole:
            return item.firstInPanel;
        case LastInPanelRole:
            return item.lastInPanel;
        case TabRole:
            return QVariant::fromValue(tab_);
        default:
            return item.kind == HistoryListItem::Kind::header ? headerValue(item, role)
                                                              : recordValue(item, role);
    }
}

// QML delegates read the roles by these names, so renaming one here means renaming it in the
// delegates too.
QHash<int, QByteArray> HistoryListModel::roleNames() const {
    return {
        {KindRole, "kind"},
        {FirstInPanelRole, "firstInPanel"},
        {LastInPanelRole, "lastInPanel"},
        {LabelRole, "label"},
        {CountTextRole, "countText"},
        {ChevronRole, "chevron"},
        {GroupHelpRole, "groupHelp"},
        {RecordIdRole, "recordId"},
        {DotColorRole, "dotColor"},
        {MainTextRole, "mainText"},
        {MainTextColorRole, "mainTextColor"},
        {MaxLinesRole, "maxLines"},
        {TimeTextRole, "timeText"},
        {SourceSymbolRole, "sourceSymbol"},
        {SourceNameRole, "sourceName"},
        {MethodTextRole, "methodText"},
        {PhaseTextRole, "phaseText"},
        {ActionRole, "action"},
        {CopySymbolRole, "copySymbol"},
        {CopyColorRole, "copyColor"},
        {CopyHelpRole, "copyHelp"},
        {CopyOutcomeRole, "copyOutcome"},
        {RetryHelpRole, "retryHelp"},
        {CopyNameRole, "copyName"},
        {RetryNameRole, "retryName"},
        {TabRole, "tab"},
    };
}

// For example, with old keys A B C D and new keys A X D, prefix and suffix are both 1, so rows 1
// to 2 are removed and one row is inserted at 1; A and D keep their delegates.
void HistoryListModel::setItems(std::vector<HistoryListItem> next) {
    // The common prefix and suffix of keys stay; the middle of the old list is removed and the
    // middle of the new one inserted.
    const std::size_t oldSize = items_.size(), newSize = next.size();
    std::size_t prefix = 0;
    while (prefix < oldSize && prefix < newSize && items_[prefix].key == next[prefix].key)
        ++prefix;
    std::size_t suffix = 0;
    // Both bounds leave out the prefix, so no row is counted twice. Going from A to A A, the
    // prefix takes the only old row, the suffix stays 0 and one row is inserted.
    while (suffix < oldSize - prefix && suffix < newSize - prefix &&
           items_[oldSize - 1 - suffix].key == next[newSize - 1 - suffix].key)
        ++suffix;
    std::vector<int> changed;
    // The contents must be compared now, while items_ still holds the old rows at their old
    // positions.
    for (std::size_t i = 0; i < prefix; ++i)
        if (!(items_[i] == next[i])) changed.push_back(int(i));
    // The suffix may have shifted, so the new row number is recorded: with 5 old and 3 new rows, k
    // = 0 compares old row 4 with new row 2 and stores 2.
    for (std::size_t k = 0; k < suffix; ++k)
        if (!(items_[oldSize - 1 - k] == next[newSize - 1 - k])) changed.push_back(int(newSize - 1 - k));
    const std::size_t oldMiddle = oldSize - prefix - suffix, newMiddle = newSize - prefix - suffix;
    // Qt takes an inclusive last row, so an empty run would give a last row before the first; such
    // a run must send no signal at all.
    if (oldMiddle > 0) {
        // Has to come before the erase, since views may still look at the old rows while they are
        // told.
        beginRemoveRows({}, int(prefix), int(prefix + oldMiddle - 1));
        items_.erase(items_.begin() + std::ptrdiff_t(prefix),
                     items_.begin() + std::ptrdiff_t(prefix + oldMiddle));
        endRemoveRows();
    }
    if (newMiddle > 0) {
        // With the old middle gone, the kept suffix starts at prefix, so the new rows go in
        // exactly there.
        beginInsertRows({}, int(prefix), int(prefix + newMiddle - 1));
        // The rows are copied, not moved, because the whole of next is still needed for the
        // assignment below.
        items_.insert(items_.begin() + std::ptrdiff_t(prefix), next.begin() + std::ptrdiff_t(prefix),
                      next.begin() + std::ptrdiff_t(prefix + newMiddle));
        endInsertRows();
    }
    items_ = std::move(next);  // same keys in the same places now; takes the changed contents
    // Sent only after items_ holds the new contents, because views answer by calling data() again.
    // No roles are listed, so every role of the row counts as changed.
    for (int row : changed)
        emit dataChanged(index(row), index(row));
}

void HistoryListModel::refreshAll() {
    // An empty list has no first or last row to name, hence the check.
    if (!items_.empty()) emit dataChanged(index(0), index(int(items_.size()) - 1));
}

}  // namespace kh
