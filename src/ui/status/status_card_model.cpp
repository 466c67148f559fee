#include "ui/status/status_card_model.h"

#include <set>

namespace kh {

namespace {
constexpr int kFirstRole = Qt::UserRole + 1;
const QString kId = QStringLiteral("id");
}  // namespace

const QStringList& StatusCardModel::fieldNames() {
    static const QStringList names{
        QStringLiteral("id"),
        QStringLiteral("title"),
        QStringLiteral("tasksText"),
        QStringLiteral("tasks"),
        QStringLiteral("hasError"),
        QStringLiteral("errorText"),
        QStringLiteral("errorHelp"),
        QStringLiteral("dotColor"),
        QStringLiteral("phaseText"),
        QStringLiteral("phaseColor"),
        QStringLiteral("directInputVisible"),
        QStringLiteral("directInputSymbol"),
        QStringLiteral("directInputTint"),
        QStringLiteral("directInputEnabled"),
        QStringLiteral("directInputHelp"),
        QStringLiteral("openHelp"),
        QStringLiteral("detailsTitle"),
        QStringLiteral("detailRows"),
        QStringLiteral("sessionColor"),
        QStringLiteral("contextPercent"),
        QStringLiteral("gaugeHelp"),
        QStringLiteral("hasInfoLine"),
        QStringLiteral("modelText"),
        QStringLiteral("modelColor"),
        QStringLiteral("durationText"),
        QStringLiteral("toolCaption"),
        QStringLiteral("toolText"),
        QStringLiteral("cwdText"),
        QStringLiteral("branch"),
        QStringLiteral("branchIsMain"),
        QStringLiteral("contextText"),
        QStringLiteral("contextColor"),
        QStringLiteral("contextMedium"),
        QStringLiteral("approvalVisible"),
        QStringLiteral("approvalTool"),
        QStringLiteral("approvalMcp"),
        QStringLiteral("approvalInput"),
        QStringLiteral("approvalControls"),
        QStringLiteral("handoffText"),
        QStringLiteral("handoffHelp"),
        QStringLiteral("goHandleText"),
        QStringLiteral("fill"),
        QStringLiteral("inactive"),
    };
    return names;
}

StatusCardModel::StatusCardModel(QObject* parent) : QAbstractListModel(parent) {}

int StatusCardModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(cards_.size());
}

QVariant StatusCardModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const int field = role - kFirstRole;
    if (field < 0 || field >= fieldNames().size()) return {};
    return cards_[std::size_t(index.row())].value(fieldNames()[field]);
}

QHash<int, QByteArray> StatusCardModel::roleNames() const {
    QHash<int, QByteArray> roles;
    for (int i = 0; i < fieldNames().size(); ++i)
        roles.insert(kFirstRole + i, fieldNames()[i].toUtf8());
    return roles;
}

const QVariantMap* StatusCardModel::card(const QString& id) const {
    for (const QVariantMap& c : cards_)
        if (c.value(kId).toString() == id) return &c;
    return nullptr;
}

int StatusCardModel::indexOf(const QString& id, int from) const {
    for (int i = from; i < int(cards_.size()); ++i)
        if (cards_[std::size_t(i)].value(kId).toString() == id) return i;
    return -1;
}

void StatusCardModel::setCards(std::vector<QVariantMap> next) {
    const int before = count();
    std::set<QString> wanted;
    for (const QVariantMap& c : next)
        wanted.insert(c.value(kId).toString());
    // Cards that are gone, from the back so the rows above keep their numbers.
    for (int i = int(cards_.size()) - 1; i >= 0; --i) {
        if (wanted.count(cards_[std::size_t(i)].value(kId).toString())) continue;
        beginRemoveRows({}, i, i);
        cards_.erase(cards_.begin() + i);
        endRemoveRows();
    }
    for (int i = 0; i < int(next.size()); ++i) {
        QVariantMap& target = next[std::size_t(i)];
        const QString id = target.value(kId).toString();
        const int at = indexOf(id, i);
        if (at < 0) {
            beginInsertRows({}, i, i);
            cards_.insert(cards_.begin() + i, target);
            endInsertRows();
            continue;
        }
        if (at != i) {
            beginMoveRows({}, at, at, {}, i);
            QVariantMap moved = std::move(cards_[std::size_t(at)]);
            cards_.erase(cards_.begin() + at);
            cards_.insert(cards_.begin() + i, std::move(moved));
            endMoveRows();
        }
        QVariantMap& current = cards_[std::size_t(i)];
        QList<int> changed;
        for (int f = 0; f < fieldNames().size(); ++f) {
            const QString& name = fieldNames()[f];
            if (current.value(name) != target.value(name)) changed.push_back(kFirstRole + f);
        }
        if (!changed.isEmpty()) {
            current = std::move(target);
            emit dataChanged(index(i), index(i), changed);
        }
    }
    if (count() != before) emit countChanged();
}

}  // namespace kh
