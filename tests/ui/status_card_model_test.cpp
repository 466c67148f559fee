// The status tab's card list: the keyed card list with the session card's fields (its diff is
// tested with the kit).

#include "ui/status/status_card_model.h"

#include <gtest/gtest.h>

namespace kh {
namespace {

TEST(StatusCardModelTest, AnUnchangedListEmitsNothing) {
    StatusCardModel model;
    const std::vector<QVariantMap> cards{{{QStringLiteral("id"), QStringLiteral("3")}},
                                         {{QStringLiteral("id"), QStringLiteral("1")}}};
    model.setCards(cards);
    int signals_ = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++signals_; });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, [&] { ++signals_; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++signals_; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++signals_; });
    model.setCards(cards);
    EXPECT_EQ(signals_, 0);
    EXPECT_EQ(model.roleNames().size(), StatusCardModel::fieldNames().size());
    EXPECT_TRUE(model.roleNames().values().contains("approvalControls"));
}

}  // namespace
}  // namespace kh
