#include "ui/kit/keyed_card_model.h"

#include <set>

namespace kh {

namespace {
constexpr int kFirstRole = Qt::UserRole + 1;
const QString kId = QStringLiteral("id");
}  // namespace

KeyedCardModel::KeyedCardModel(QStringList fieldNames, QObject* parent)
    : QAbstractListModel(parent), fieldNames_(std::move(fieldNames)) {}

int KeyedCardModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant KeyedCardModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const int field = role - kFirstRole;
    if (field < 0 || field >= fieldNames_.size()) return {};
    return cards_[std::size_t(index.row())].value(fieldNames_[field]);
}

QHash<int, QByteArray> KeyedCardModel::roleNames() const {
    QHash<int, QByteArray> roles;
    for (int i = 0; i < fieldNames_.size(); ++i)
        roles.insert(kFirstRole + i, fieldNames_[i].toUtf8());
    return roles;
}

const QVariantMap* KeyedCardModel::card(const QString& id) const {
    const int at = indexOf(id, 0);
    return at < 0 ? nullptr : &cards_[std::size_t(at)];
}

int KeyedCardModel::indexOf(const QString& id, int from) const {
    for (int i = from; i < count(); ++i)
        if (cards_[std::size_t(i)].value(kId).toString() == id) return i;
    return -1;
}

void KeyedCardModel::setCards(std::vector<QVariantMap> next) {
    const int before = count();
    std::set<QString> wanted;
    for (const QVariantMap& r : next)
        wanted.insert(r.value(kId).toString());
    // Cards that are gone, from the back so the rows above keep their numbers.
    for (int i = count() - 1; i >= 0; --i) {
        if (wanted.count(cards_[std::size_t(i)].value(kId).toString())) continue;
        beginRemoveRows({}, i, i);
        cards_.erase(cards_.begin() + i);
        endRemoveRows();
    }
    for (int i = 0; i < int(next.size()); ++i) {
        QVariantMap& target = next[std::size_t(i)];
        const int at = indexOf(target.value(kId).toString(), i);
        if (at < 0) {
            beginInsertRows({}, i, i);
            cards_.insert(cards_.begin() + i, std::move(target));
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
        for (int f = 0; f < fieldNames_.size(); ++f) {
            const QString& name = fieldNames_[f];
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
