#pragma once
// One row of the manager's grid: the cards `first` to `first + size - 1` of the manager's card list
// as a keyed list of their own (`cards`, with the same roles). It follows the list: whenever the
// list changes (a card inserted, removed, moved or changed) or the range moves, the row takes the
// cards of its range again as the fewest changes. The grid makes one for each row it shows, so
// that a row is laid out by the cards it holds.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include "ui/kit/keyed_card_model.h"

namespace kh {

class SceneCardRow : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kh::KeyedCardModel* source READ source WRITE setSource NOTIFY rangeChanged)
    Q_PROPERTY(int first READ first WRITE setFirst NOTIFY rangeChanged)
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY rangeChanged)
    Q_PROPERTY(kh::KeyedCardModel* cards READ cards CONSTANT)
public:
    explicit SceneCardRow(QObject* parent = nullptr);

    // The manager's cards (`SceneManagerModel::Role`).
    KeyedCardModel* source() const { return source_; }
    void setSource(KeyedCardModel* source);
    int first() const { return first_; }
    void setFirst(int first);
    int size() const { return size_; }
    void setSize(int size);
    KeyedCardModel* cards() { return &cards_; }

signals:
    void rangeChanged();

private:
    void follow();

    QPointer<KeyedCardModel> source_;
    QList<QMetaObject::Connection> follows_;
    int first_ = 0;
    int size_ = 0;
    KeyedCardModel cards_;
};

}  // namespace kh
