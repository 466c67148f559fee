/*
 * Keeps a copy of a slice of another card list. Changes of the source, the start or the size all
 * end in follow, which cuts the slice anew and hands it to the row's own list. There is no
 * separate handling for inserts, moves or removals, as setCards receives the complete row.
 */
#include "ui/scenes/scene_card_row.h"

#include <algorithm>

#include "ui/scenes/scene_manager_model.h"

namespace kh {

// The row's list takes its roles from the manager's enum, so cards copied from the source keep
// their meaning.
SceneCardRow::SceneCardRow(QObject* parent)
    : QObject(parent), cards_(QMetaEnum::fromType<SceneManagerModel::Role>()) {}

void SceneCardRow::setSource(KeyedCardModel* source) {
    if (source == source_) return;
    // The old list must be let go before the new one is followed, or its changes would go on
    // refreshing this row.
    for (const QMetaObject::Connection& c : follows_)
        disconnect(c);
    follows_.clear();
    source_ = source;
    if (source_) {
        const auto again = [this] { follow(); };
        follows_ << connect(source_, &QAbstractItemModel::rowsInserted, this, again)
                 << connect(source_, &QAbstractItemModel::rowsRemoved, this, again)
                 << connect(source_, &QAbstractItemModel::rowsMoved, this, again)
                 << connect(source_, &QAbstractItemModel::dataChanged, this, again)
                 << connect(source_, &QAbstractItemModel::modelReset, this, again);
    }
    follow();
    emit rangeChanged();
}

void SceneCardRow::setFirst(int first) {
    if (first == first_) return;
    first_ = first;
    follow();
    emit rangeChanged();
}

void SceneCardRow::setSize(int size) {
    if (size == size_) return;
    size_ = size;
    follow();
    emit rangeChanged();
}

void SceneCardRow::follow() {
    std::vector<KeyedCardModel::Card> row;
    if (source_) {
        const std::vector<KeyedCardModel::Card>& all = source_->cards();
        // Out-of-range values shrink the row instead of failing. With 6 cards, first 4 and size 4
        // give from 4 and to 6, so two cards; first 8 gives 6 and 6, so none. The lower bound of
        // the second clamp keeps the end from falling before the start when first is negative.
        const int from = std::clamp(first_, 0, int(all.size()));
        const int to = std::clamp(first_ + std::max(size_, 0), from, int(all.size()));
        row.assign(all.begin() + from, all.begin() + to);
    }
    cards_.setCards(std::move(row));
}

}  // namespace kh
