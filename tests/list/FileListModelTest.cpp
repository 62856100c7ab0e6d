// The list's model on its own: Rows stored and shown, orders worked out
// beside it, and the name ranks made on a thread of their own.

#include "support/TempTree.h"
#include "support/WindowTestSupport.h"

#include "list/FileListModel.h"
#include "list/ImageList.h"

#include <QColor>
#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>
#include <QSignalSpy>

#include <set>
#include <vector>

using namespace testing_support;

TEST(FileListModel, AnOrderWorkedOutForOtherRowsIsNotApplied)
{
    list::ImageList images;
    list::FileListModel m(images);
    const auto noIcon = [](int32_t) { return QIcon(); };
    for (scan::RowBatch& batch : testing_support::RowsNamed({"r0", "r1", "r2", "r3", "r4"}))
        m.Append(std::move(batch), noIcon);
    const uint64_t before = m.Generation();
    m.Clear();
    for (scan::RowBatch& batch : testing_support::RowsNamed({"only"}))
        m.Append(std::move(batch), noIcon);
    EXPECT_FALSE(m.ApplyOrder({4, 3, 2, 1, 0}, before));
    EXPECT_EQ(m.rowCount(), 1);
    EXPECT_FALSE(m.ApplyOrder({0, 1}, m.Generation())); // not one position each
    EXPECT_TRUE(m.ApplyOrder({0}, m.Generation()));
}

// A walk's Rows are stored as they come and shown later in one insertion;
// each Row still gets an image entry of its own, made once per icon.
TEST(FileListModel, StoredRowsAreShownInOneInsertionEachWithAnImageOfItsOwn)
{
    list::ImageList images;
    list::FileListModel m(images);
    QPixmap red(16, 16), blue(16, 16);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    std::vector<int32_t> asked;
    const auto iconFor = [&](int32_t ref) {
        asked.push_back(ref);
        return ref == 0 ? QIcon(red) : ref == 2 ? QIcon(blue) : QIcon();
    };
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    std::vector<scan::RowBatch> batches = testing_support::RowsNamed({"a", "b", "c", "d", "e", "f"});
    ASSERT_EQ(batches.size(), 1u);
    const int32_t refs[] = {0, 1, 0, 2, -1, 0};
    for (std::size_t i = 0; i < 6; ++i)
        batches[0].rows[i].image = refs[i];
    m.Store(std::move(batches[0]), iconFor);
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_EQ(m.StoredUnshown(), 6u);
    EXPECT_EQ(inserted.count(), 0);
    m.ShowStored();
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 5);
    EXPECT_EQ(m.rowCount(), 6);
    EXPECT_EQ(m.StoredUnshown(), 0u);
    EXPECT_EQ(asked, (std::vector<int32_t>{0, 1, 2}));
    std::set<int> entries;
    for (int row : {0, 2, 5}) {
        entries.insert(m.Image(row));
        EXPECT_EQ(images.At(m.Image(row)).pixmap(16).toImage().pixel(3, 3), QColor(Qt::red).rgb()) << row;
    }
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(m.Image(1), -1); // an icon that is not there
    EXPECT_EQ(m.Image(4), -1);
    EXPECT_EQ(images.At(m.Image(3)).pixmap(16).toImage().pixel(3, 3), QColor(Qt::blue).rgb());
    EXPECT_EQ(images.Count(), 4);
    EXPECT_EQ(m.Caption(5), "f");

    // Shown again: only what came since.
    for (scan::RowBatch& batch : testing_support::RowsNamed({"g", "h"}))
        m.Store(std::move(batch), iconFor);
    m.ShowStored();
    m.ShowStored(); // nothing more to show
    ASSERT_EQ(inserted.count(), 2);
    EXPECT_EQ(inserted.at(1).at(1).toInt(), 6);
    EXPECT_EQ(inserted.at(1).at(2).toInt(), 7);
    EXPECT_EQ(m.Caption(7), "h");
}

TEST(FileListModel, NameRanksMadeForRowsThatWentAreNeverKept)
{
    list::ImageList images;
    list::FileListModel m(images);
    AppendNamed(m, MixedNames(5000, 1));

    // Ranked to the end on its thread; a refresh lands before the window's
    // thread has taken the ranks over.
    Gate rankedOnItsThread;
    const QMetaObject::Connection onItsThread = QObject::connect(
        &m, &list::FileListModel::ranked, &m, [&] { rankedOnItsThread.Open(); }, Qt::DirectConnection);
    m.RankNamesBeside();
    rankedOnItsThread.Wait();
    QObject::disconnect(onItsThread);
    m.Clear();
    AppendNamed(m, MixedNames(5000, 2));
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(m.RankingNames());
    EXPECT_FALSE(m.NameRanksKept());
    EXPECT_EQ(m.SortedOrder(0, {}).order, LiteralNameOrder(m));

    // A refresh that lands while the ranking runs (held on its thread first).
    Gate held, mayGo;
    m.SetRankHook([&] {
        held.Open();
        mayGo.Wait();
    });
    m.Clear();
    AppendNamed(m, MixedNames(5000, 3));
    m.RankNamesBeside();
    held.Wait();
    mayGo.Open();
    m.Clear();
    AppendNamed(m, MixedNames(5000, 4));
    m.SetRankHook(nullptr);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(m.RankingNames());
    EXPECT_FALSE(m.NameRanksKept());
    EXPECT_EQ(m.SortedOrder(0, {}).order, LiteralNameOrder(m));

    // The Rows listed now get ranks of their own.
    m.Clear();
    AppendNamed(m, MixedNames(5000, 5));
    QSignalSpy kept(&m, &list::FileListModel::namesRanked);
    m.RankNamesBeside();
    ASSERT_TRUE(kept.wait(120000));
    EXPECT_FALSE(m.RankingNames());
    EXPECT_TRUE(m.NameRanksKept());
    EXPECT_EQ(m.SortedOrder(0, {}).order, LiteralNameOrder(m));
}

TEST(FileListModel, AnOrderAppliedTakesEveryKeptIndexAlongWithItsRow)
{
    // A few kept Rows are looked for in the new order; many, through the
    // whole order turned round. Both leave each index on its Row.
    for (int kept : {2, 12}) {
        list::ImageList images;
        list::FileListModel m(images);
        std::vector<std::string> names;
        for (int i = 0; i < 40; ++i)
            names.push_back("r" + std::to_string(i));
        AppendNamed(m, names);
        std::vector<QPersistentModelIndex> held;
        for (int k = 0; k < kept; ++k) {
            held.emplace_back(m.index(3 * k, 0));
            held.emplace_back(m.index(3 * k, 4)); // the same Row twice
        }
        std::vector<uint32_t> reversed;
        for (uint32_t i = 40; i-- > 0;)
            reversed.push_back(i);
        ASSERT_TRUE(m.ApplyOrder(reversed, m.Generation()));
        for (std::size_t h = 0; h < held.size(); ++h) {
            const int was = 3 * int(h / 2);
            ASSERT_TRUE(held[h].isValid());
            EXPECT_EQ(held[h].row(), 39 - was) << kept;
            EXPECT_EQ(held[h].column(), h % 2 ? 4 : 0);
            EXPECT_EQ(m.Caption(held[h].row()), "r" + std::to_string(was));
        }
    }
}

// Type-ahead's search of the names, worked out from the captions' bytes,
// finds what Qt's own search of the display texts finds.
TEST(FileListModel, TheNamesAreSearchedAsQtSearchesTheirTexts)
{
    list::ImageList images;
    list::FileListModel m(images);
    AppendNamed(m, {"alpha.txt", "Beta.TXT", "\xc3\x84pfel.txt", "\xe2\x84\xaa" "elvin", "kilo", "line\nbreak",
                    "bad\xff-bytes", "b", "_under", "Zulu", "\xc3\xa4rger"});
    const auto ours = [&](int from, const QString& text) {
        return m.match(m.index(from, 0), Qt::DisplayRole, text, 1, Qt::MatchStartsWith | Qt::MatchWrap);
    };
    const auto qts = [&](int from, const QString& text) {
        return m.QAbstractItemModel::match(m.index(from, 0), Qt::DisplayRole, text, 1,
                                           Qt::MatchStartsWith | Qt::MatchWrap);
    };
    const QStringList searches = {"a", "A", "al", "ALPHA.TXT", "alpha.txt!", "b", "be", "bad", "k", "K", "ki",
                                  "line", "line\u240a", "\u00e4", "\u00c4p", "_", "z", "zulu", "x", "kelvin"};
    for (int from = 0; from < m.rowCount(); ++from)
        for (const QString& text : searches)
            EXPECT_EQ(ours(from, text), qts(from, text)) << from << " " << text.toStdString();
    EXPECT_EQ(ours(0, "k").value(0).row(), 3); // the Kelvin sign is a K to Qt
    EXPECT_EQ(ours(2, "b").value(0).row(), 6);
}
