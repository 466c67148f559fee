#pragma once
// A live list of session cards keyed by session id. Each card is a set of named fields (the view
// model decides them); `setCards` turns the new list into the fewest inserts, removes, moves and
// `dataChanged` with the roles of the fields that changed, so the view keeps every card that
// stays and only redraws what changed.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QVariantMap>

#include <vector>

namespace kh {

class StatusCardModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the status tab's view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    // The card's fields, one role each; "id" is the key.
    static const QStringList& fieldNames();

    explicit StatusCardModel(QObject* parent = nullptr);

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
    std::vector<QVariantMap> cards_;
};

}  // namespace kh
