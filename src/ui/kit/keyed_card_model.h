#pragma once
// A live list of cards keyed by their "id" field, the one keyed list every view model uses. The
// owner names the fields once (one role each, from Qt::UserRole + 1 in that order); `setCards`
// turns a new list into the fewest removes, inserts, moves and `dataChanged` with the roles that
// changed, so a view keeps every card that stays and redraws only what changed.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace kh {

class KeyedCardModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by a view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    explicit KeyedCardModel(QStringList fieldNames, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(cards_.size()); }
    // Each card must carry a unique "id".
    void setCards(std::vector<QVariantMap> cards);
    const QVariantMap* card(const QString& id) const;
    const std::vector<QVariantMap>& cards() const { return cards_; }

signals:
    void countChanged();

private:
    int indexOf(const QString& id, int from) const;
    QStringList fieldNames_;
    std::vector<QVariantMap> cards_;
};

}  // namespace kh
