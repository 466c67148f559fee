// The keyed card list of the view kit: a table of list changes, each checked under
// QAbstractItemModelTester for the rows removed, inserted and moved and the cards whose fields
// changed, and any random change, which must end in the new list.

#include "ui/kit/keyed_card_model.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace kh {
namespace {

// The roles of the cards under test, as an owner declares them.
class TestCards : public QObject {
    Q_OBJECT
public:
    // The values run from Qt::UserRole + 1 to + 3 without a gap. The test of unknown roles below
    // reads the numbers on either side, so a role added here must move its upper bound.
    enum class Role { id = Qt::UserRole + 1, title, body };
    // Registers the enum with the meta-object system, which QMetaEnum::fromType needs; the key
    // names are also the role names the model is expected to report.
    Q_ENUM(Role)
};
using Role = TestCards::Role;

// QAbstractItemModel takes roles as int, and a scoped enum does not convert by itself.
constexpr int kIdRole = int(Role::id);
constexpr int kTitleRole = int(Role::title);

// The model is a QObject and cannot be copied, so it has to be returned straight from the
// constructor call; a named local would not compile.
KeyedCardModel makeModel() {
    return KeyedCardModel(QMetaEnum::fromType<Role>());
}

// "a" is card a with title "a"; "a'" is card a with another title.
std::vector<KeyedCardModel::Card> cardsOf(const std::vector<std::string>& titles) {
    std::vector<KeyedCardModel::Card> cards;
    for (const std::string& title : titles) {
        // The key is the first character alone, so "b" and "b'" are the same card with two titles.
        // For "b'" the id is "b", the title "b'" and the body "body of b": the body follows the
        // id, which leaves the title as the one role that can differ between two versions of a
        // card.
        const QString id = QString::fromStdString(title.substr(0, 1));
        cards.push_back(KeyedCardModel::Card(id)
                            .set(Role::id, id)
                            .set(Role::title, QString::fromStdString(title))
                            .set(Role::body, QStringLiteral("body of ") + id));
    }
    return cards;
}

// Counts the model's signals from its construction on, so it is made after the list a test starts
// from is set. It counts signals and not rows: a single rowsRemoved that covers three rows would
// count as 1. The connections hold this object's address and have no context object to end them,
// so it must stay in place and the model must not change its cards after it is gone.
struct Signals {
    int removed = 0, inserted = 0, moved = 0, countChanged = 0;
    std::vector<std::pair<int, QList<int>>> changed;  // row and roles of each dataChanged

    explicit Signals(KeyedCardModel& model) {
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this] { ++removed; });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this] { ++inserted; });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, [this] { ++moved; });
        QObject::connect(&model, &KeyedCardModel::countChanged, [this] { ++countChanged; });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                             // Each dataChanged has to cover a single row, which is why keeping
                             // the first index's row is enough.
                             EXPECT_EQ(from, to);
                             changed.emplace_back(from.row(), roles);
                         });
    }
};

// The three numbers are signal counts. The changed rows are places in the new list, in the order
// the signals arrive.
struct DiffCase {
    const char* name;
    std::vector<std::string> before, after;
    int removed, inserted, moved;
    std::vector<int> changedRows;  // each with the title role only
};

class KeyedCardModelDiff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(KeyedCardModelDiff, SignalsOnlyWhatChanged) {
    const DiffCase& c = GetParam();
    KeyedCardModel model = makeModel();
    // Attached while the model is still empty, so the first fill is checked too; in Fatal mode a
    // broken model contract aborts the run.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setCards(cardsOf(c.before));
    Signals seen(model);
    model.setCards(cardsOf(c.after));

    // Stops the test on a wrong count, since the loop below indexes the expected list by the
    // model's rows.
    ASSERT_EQ(model.rowCount(), int(c.after.size()));
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_EQ(model.data(model.index(row), kTitleRole).toString(),
                  QString::fromStdString(c.after[std::size_t(row)]));
    EXPECT_EQ(seen.removed, c.removed);
    EXPECT_EQ(seen.inserted, c.inserted);
    EXPECT_EQ(seen.moved, c.moved);
    // Compares the sizes only: replacing two cards by two others removes and inserts rows, yet the
    // count must not be announced as changed.
    EXPECT_EQ(seen.countChanged, c.before.size() == c.after.size() ? 0 : 1);
    ASSERT_EQ(seen.changed.size(), c.changedRows.size());
    for (std::size_t i = 0; i < c.changedRows.size(); ++i) {
        EXPECT_EQ(seen.changed[i].first, c.changedRows[i]);
        EXPECT_EQ(seen.changed[i].second, QList<int>{kTitleRole});
    }
}

// In allAtOnce, b and d go (2 removed), e and f come (2 inserted), and the a, c that stay become
// c, a with one move; a's new title is reported at row 2, its final place, not at row 0 where it
// began. In lastToFront a single move of d is expected, not three moves of the others. The case
// names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyedCardModelDiff,
    ::testing::Values(DiffCase{"unchanged", {"a", "b", "c"}, {"a", "b", "c"}, 0, 0, 0, {}},
                      DiffCase{"oneCardChanges", {"a", "b", "c"}, {"a", "b'", "c"}, 0, 0, 0, {1}},
                      DiffCase{"twoCardsChange", {"a", "b", "c"}, {"a'", "b", "c'"}, 0, 0, 0, {0, 2}},
                      DiffCase{"fromEmpty", {}, {"a", "b", "c"}, 0, 3, 0, {}},
                      DiffCase{"toEmpty", {"a", "b", "c"}, {}, 3, 0, 0, {}},
                      DiffCase{"appendOne", {"a", "b"}, {"a", "b", "c"}, 0, 1, 0, {}},
                      DiffCase{"insertInTheMiddle", {"a", "c"}, {"a", "b", "c"}, 0, 1, 0, {}},
                      DiffCase{"removeTheFirst", {"a", "b", "c"}, {"b", "c"}, 1, 0, 0, {}},
                      DiffCase{"removeTheMiddle", {"a", "b", "c"}, {"a", "c"}, 1, 0, 0, {}},
                      DiffCase{"swapTwo", {"a", "b"}, {"b", "a"}, 0, 0, 1, {}},
                      DiffCase{"lastToFront", {"a", "b", "c", "d"}, {"d", "a", "b", "c"}, 0, 0, 1, {}},
                      DiffCase{"movedAndChanged", {"a", "b", "c"}, {"c'", "a", "b"}, 0, 0, 1, {0}},
                      DiffCase{"allAtOnce", {"a", "b", "c", "d"}, {"e", "c", "a'", "f"}, 2, 2, 1, {2}},
                      DiffCase{"replaceEveryCard", {"a", "b"}, {"c", "d"}, 2, 2, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One model lives through all rounds, so each random list is compared with the random list before
// it. The fixed seed makes a failure repeat on the next run.
TEST(KeyedCardModel, AnyReorderingInsertAndRemoveEndsInTheNewList) {
    KeyedCardModel model = makeModel();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> next;
        // Twelve ids, a to l, each taken at most once, so keys stay unique within a list. About a
        // third are left out, and half of the rest carry the other title.
        for (char id = 'a'; id < 'm'; ++id)
            if (random() % 3) next.push_back(std::string(1, id) + (random() % 2 ? "'" : ""));
        std::shuffle(next.begin(), next.end(), random);
        model.setCards(cardsOf(next));
        ASSERT_EQ(model.rowCount(), int(next.size()));
        for (int row = 0; row < int(next.size()); ++row) {
            const QModelIndex index = model.index(row);
            const std::string& title = next[std::size_t(row)];
            ASSERT_EQ(model.data(index, kIdRole).toString(), QString::fromStdString(title.substr(0, 1)));
            ASSERT_EQ(model.data(index, kTitleRole).toString(), QString::fromStdString(title));
        }
    }
}

TEST(KeyedCardModel, FindsACardByKeyAndNamesEachRoleAfterTheEnum) {
    KeyedCardModel model = makeModel();
    model.setCards(cardsOf({"a", "b'"}));
    // Must stop the test on null, as the next line dereferences the result.
    ASSERT_NE(model.card(QStringLiteral("b")), nullptr);
    EXPECT_EQ(model.card(QStringLiteral("b"))->value(Role::title).toString(), QStringLiteral("b'"));
    EXPECT_EQ(model.card(QStringLiteral("z")), nullptr);
    // The whole hash is compared, so Qt's default role names such as "display" must not appear in
    // it.
    EXPECT_EQ(model.roleNames(),
              (QHash<int, QByteArray>{{kIdRole, "id"}, {kTitleRole, "title"}, {int(Role::body), "body"}}));
    // One past the last role and one before the first: both give an invalid value, not a
    // neighbouring role's.
    EXPECT_FALSE(model.data(model.index(0), Qt::UserRole + 4).isValid());
    EXPECT_FALSE(model.data(model.index(0), Qt::UserRole).isValid());
}

// A role a card leaves unset reads as nothing, and setting it later is a change of that role.
TEST(KeyedCardModel, ARoleSetLaterIsAChangeOfThatRoleOnly) {
    KeyedCardModel model = makeModel();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Only the id is set; title and body stay unset.
    std::vector<KeyedCardModel::Card> cards{KeyedCardModel::Card(QStringLiteral("a")).set(Role::id, "a")};
    model.setCards(cards);
    EXPECT_FALSE(model.data(model.index(0), int(Role::body)).isValid());
    Signals seen(model);
    // The key stays "a", so the second setCards has to update row 0 in place; removing and
    // inserting the card would give no dataChanged. The title is unset before and after and must
    // not be listed.
    cards[0].set(Role::body, QStringLiteral("now"));
    model.setCards(cards);
    ASSERT_EQ(seen.changed.size(), 1u);
    EXPECT_EQ(seen.changed[0].second, QList<int>{int(Role::body)});
    EXPECT_EQ(model.data(model.index(0), int(Role::body)).toString(), QStringLiteral("now"));
}

}  // namespace
}  // namespace kh

#include "keyed_card_model_test.moc"
