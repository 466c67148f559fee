// The keyed card list: any change of the list, applied by setCards, leaves the model equal to the
// new list, passes QAbstractItemModelTester, and keeps the rows of cards that did not change.

#include "ui/status/status_card_model.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>

#include <algorithm>
#include <random>

namespace kh {
namespace {

std::vector<QVariantMap> cardsOf(const std::vector<int>& ids, int version = 0) {
    std::vector<QVariantMap> cards;
    for (const int id : ids)
        cards.push_back({{QStringLiteral("id"), QString::number(id)},
                         {QStringLiteral("title"), QStringLiteral("t%1-%2").arg(id).arg(version)}});
    return cards;
}

TEST(StatusCardModelTest, AnyReorderingInsertAndRemoveEndsInTheNewList) {
    StatusCardModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::mt19937 random(7);
    std::vector<int> current;
    for (int round = 0; round < 300; ++round) {
        std::vector<int> next;
        for (int id = 0; id < 12; ++id)
            if (random() % 3) next.push_back(id);
        std::shuffle(next.begin(), next.end(), random);
        const int version = int(random() % 2);
        model.setCards(cardsOf(next, version));
        ASSERT_EQ(model.rowCount(), int(next.size()));
        for (int row = 0; row < int(next.size()); ++row) {
            const QModelIndex index = model.index(row);
            ASSERT_EQ(model.data(index, Qt::UserRole + 1).toString(),
                      QString::number(next[std::size_t(row)]));
            ASSERT_EQ(model.data(index, Qt::UserRole + 2).toString(),
                      QStringLiteral("t%1-%2").arg(next[std::size_t(row)]).arg(version));
        }
        current = next;
    }
}

TEST(StatusCardModelTest, AnUnchangedListEmitsNothing) {
    StatusCardModel model;
    model.setCards(cardsOf({3, 1, 2}));
    int signals_ = 0;
    for (const auto signal : {&QAbstractItemModel::dataChanged})
        QObject::connect(&model, signal, [&] { ++signals_; });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, [&] { ++signals_; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++signals_; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++signals_; });
    model.setCards(cardsOf({3, 1, 2}));
    EXPECT_EQ(signals_, 0);
    EXPECT_TRUE(model.roleNames().values().contains("approvalControls"));
}

}  // namespace
}  // namespace kh
