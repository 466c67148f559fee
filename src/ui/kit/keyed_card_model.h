#pragma once
// A live list of cards keyed by a stable key, the one keyed list every view model uses. The owner
// declares its roles once as a `Q_ENUM` (`enum class Role { id = Qt::UserRole + 1, title, ... }`):
// the enum's keys are the role names the delegates read, and C++ sets and reads a card's values by
// the enum. `setCards` turns a new list into the fewest removes, inserts, moves and `dataChanged`
// with the roles that changed, so a view keeps every card that stays and redraws only what changed.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QMetaEnum>
#include <QString>
#include <QVariant>

#include <type_traits>
#include <vector>

namespace kh {

class KeyedCardModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by a view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    static constexpr int kFirstRole = Qt::UserRole + 1;

    // One card: its key (unique in a list) and a value for each role it sets; a role never set
    // reads as an invalid QVariant.
    class Card {
    public:
        explicit Card(QString key = {}) : key_(std::move(key)) {}
        const QString& key() const { return key_; }

        template <typename Role>
        Card& set(Role role, QVariant value) {
            static_assert(std::is_enum_v<Role>, "a card's values are set by the owner's role enum");
            const std::size_t at = std::size_t(int(role) - kFirstRole);
            if (values_.size() <= at) values_.resize(at + 1);
            values_[at] = std::move(value);
            return *this;
        }
        template <typename Role>
        QVariant value(Role role) const {
            static_assert(std::is_enum_v<Role>, "a card's values are read by the owner's role enum");
            return valueOfRole(int(role));
        }
        QVariant valueOfRole(int role) const;

        bool operator==(const Card&) const = default;

    private:
        QString key_;
        std::vector<QVariant> values_;  // by role, from kFirstRole
    };

    // `roles` is the owner's role enum (`QMetaEnum::fromType<Role>()`): its values run from
    // kFirstRole without gaps, its keys name the roles.
    explicit KeyedCardModel(QMetaEnum roles, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(cards_.size()); }
    // Each card must carry a unique key.
    void setCards(std::vector<Card> cards);
    // For tests: the card with a key.
    const Card* card(const QString& key) const;
    const std::vector<Card>& cards() const { return cards_; }

signals:
    void countChanged();

private:
    int indexOf(const QString& key, int from) const;
    QHash<int, QByteArray> roleNames_;
    int roleCount_ = 0;
    std::vector<Card> cards_;
};

}  // namespace kh
