#pragma once
// The rows of the history tab as one flat list: for each day panel its header, then (unless the
// panel is collapsed) one row per record. A new list is compared with the shown one: unchanged
// rows keep their delegates, changed rows get dataChanged, and a run of new or gone rows is one
// insert or remove, so a record's phase change touches that record's row only.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QColor>

#include <functional>
#include <string>
#include <vector>

#include "voice/voice_types.h"

namespace kh {

struct HistoryListItem {
    enum class Kind { header, record };
    Kind kind = Kind::record;
    std::string key;  // "h<position>:<label>" or "r<id>"
    bool firstInPanel = false;
    bool lastInPanel = false;
    // header
    std::string label;
    int count = 0;
    bool collapsed = false;
    // record, with its feedback
    RecognitionRecord record;
    bool retrying = false, copied = false, copyFailed = false, copyHovered = false;

    bool operator==(const HistoryListItem&) const = default;
};

class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the history tab's view model")
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        FirstInPanelRole,
        LastInPanelRole,
        LabelRole,
        CountTextRole,
        ChevronRole,
        GroupHelpRole,
        RecordIdRole,
        DotColorRole,
        MainTextRole,
        MainTextColorRole,
        MaxLinesRole,
        TimeTextRole,
        SourceSymbolRole,
        SourceNameRole,
        MethodTextRole,
        PhaseTextRole,
        ActionRole,
        CopySymbolRole,
        CopyColorRole,
        CopyHelpRole,
        CopyOutcomeRole,  // what the last copy did ("已复制", "复制失败") while its feedback shows
        RetryHelpRole,
        CopyNameRole,   // the copy button's accessible name: which record it copies
        RetryNameRole,  // the retry button's accessible name: which failure it retries
        TabRole,        // the tab's view model, for the delegates' actions
    };
    Q_ENUM(Role)

    explicit HistoryListModel(QObject* parent = nullptr);
    void setTab(QObject* tab) { tab_ = tab; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setItems(std::vector<HistoryListItem> items);
    const std::vector<HistoryListItem>& items() const { return items_; }
    // Every row again (after a change of language or appearance).
    void refreshAll();

private:
    std::vector<HistoryListItem> items_;
    QObject* tab_ = nullptr;
};

}  // namespace kh
