/*
 * A list model that turns its current cards into a new list by the smallest row changes it can
 * name: removals, then inserts, moves and value updates. Cards are matched by key, so a view keeps
 * the delegates of cards that stay. Each card's values sit in a vector indexed by role minus
 * kFirstRole, which ties the order of the role enum to the order of the values.
 */
#include "ui/kit/keyed_card_model.h"

#include <set>

namespace kh {

QVariant KeyedCardModel::Card::valueOfRole(int role) const {
    // A card with fewer values than there are roles gives an invalid QVariant for the rest.
    const int at = role - kFirstRole;
    return at < 0 || at >= int(values_.size()) ? QVariant() : values_[std::size_t(at)];
}

KeyedCardModel::KeyedCardModel(QMetaEnum roles, QObject* parent) : QAbstractListModel(parent) {
    Q_ASSERT(roles.isValid());
    roleCount_ = roles.keyCount();
    for (int i = 0; i < roleCount_; ++i) {
        // The roles must run without gaps from kFirstRole, because a role is turned into a vector
        // index by subtraction.
        Q_ASSERT(roles.value(i) == kFirstRole + i);
        roleNames_.insert(roles.value(i), roles.key(i));
    }
}

int KeyedCardModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant KeyedCardModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    if (role < kFirstRole || role >= kFirstRole + roleCount_) return {};
    return cards_[std::size_t(index.row())].valueOfRole(role);
}

QHash<int, QByteArray> KeyedCardModel::roleNames() const {
    return roleNames_;
}

const KeyedCardModel::Card* KeyedCardModel::card(const QString& key) const {
    const int at = indexOf(key, 0);
    return at < 0 ? nullptr : &cards_[std::size_t(at)];
}

int KeyedCardModel::indexOf(const QString& key, int from) const {
    for (int i = from; i < count(); ++i)
        if (cards_[std::size_t(i)].key() == key) return i;
    return -1;
}

void KeyedCardModel::setCards(std::vector<Card> next) {
    const int before = count();
    std::set<QString> wanted;
    for (const Card& c : next)
        wanted.insert(c.key());
    // Cards that are gone, from the back so the rows above keep their numbers.
    for (int i = count() - 1; i >= 0; --i) {
        if (wanted.count(cards_[std::size_t(i)].key())) continue;
        beginRemoveRows({}, i, i);
        cards_.erase(cards_.begin() + i);
        endRemoveRows();
    }
    // After step i, rows 0 to i hold the first i + 1 cards of next in order. From A, B, C to C, A,
    // D: B is removed above, C moves from row 1 to 0, A is already in place, and D is inserted at
    // row 2.
    for (int i = 0; i < int(next.size()); ++i) {
        Card& target = next[std::size_t(i)];
        const int at = indexOf(target.key(), i);
        if (at < 0) {
            beginInsertRows({}, i, i);
            cards_.insert(cards_.begin() + i, std::move(target));
            endInsertRows();
            continue;
        }
        if (at != i) {
            // The search began at i, so at is greater than i and the card moves up; the
            // destination row is then i itself, without the shift that a downward move needs.
            beginMoveRows({}, at, at, {}, i);
            Card moved = std::move(cards_[std::size_t(at)]);
            cards_.erase(cards_.begin() + at);
            cards_.insert(cards_.begin() + i, std::move(moved));
            endMoveRows();
        }
        Card& current = cards_[std::size_t(i)];
        // The roles are compared before target is moved from, and a card with equal values sends
        // no signal.
        QList<int> changed;
        for (int role = kFirstRole; role < kFirstRole + roleCount_; ++role)
            if (current.valueOfRole(role) != target.valueOfRole(role)) changed.push_back(role);
        if (!changed.isEmpty()) {
            current = std::move(target);
            emit dataChanged(index(i), index(i), changed);
        }
    }
    // Compares only the totals, so replacing one card by another emits nothing here.
    if (count() != before) emit countChanged();
}

}  // namespace kh
