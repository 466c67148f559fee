// The status tab's card list: the keyed card list with the session card's roles (its diff is
// tested with the kit).

#include "ui/status/status_card_model.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

using Role = StatusCardModel::Role;

TEST(StatusCardModelTest, AnUnchangedListEmitsNothing) {
    StatusCardModel model;
    const std::vector<KeyedCardModel::Card> cards{
        KeyedCardModel::Card(QStringLiteral("3")).set(Role::id, "3"),
        KeyedCardModel::Card(QStringLiteral("1")).set(Role::id, "1")};
    model.setCards(cards);
    int signals_ = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++signals_; });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, [&] { ++signals_; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++signals_; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++signals_; });
    model.setCards(cards);
    EXPECT_EQ(signals_, 0);
    EXPECT_EQ(model.roleNames().size(), QMetaEnum::fromType<Role>().keyCount());
    EXPECT_EQ(model.roleNames().value(int(Role::approvalControls)), "approvalControls");
    EXPECT_EQ(model.roleNames().value(int(Role::inactive)), "inactive");
}

}  // namespace
}  // namespace kh
