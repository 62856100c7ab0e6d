// The list's model on its own: Rows stored and shown, orders worked out
// beside it, and the name ranks made on a thread of their own.

#include "support/TempTree.h"
#include "support/WindowTestSupport.h"

#include "list/FileListModel.h"
#include "list/ImageList.h"
#include "listops/RowSort.h"
#include "scan/DateTime.h"

#include <QColor>
#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>
#include <QSignalSpy>

#include <random>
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

namespace {

// Rows of these captions in folder cell, with Date Modified at minute m
// (of the year 2020) and the other dates zero, as a follower's batch.
scan::RowBatch RowsAt(const std::vector<std::pair<std::string, int>>& captionsAndMinutes, const std::string& cell = "/")
{
    std::vector<std::string> captions;
    for (const auto& c : captionsAndMinutes)
        captions.push_back(c.first);
    std::vector<scan::RowBatch> batches = testing_support::RowsNamed(captions, "/", cell);
    scan::RowBatch& b = batches.at(0);
    const uint64_t base = *scan::ShownMinute::Of(scan::EncodeDateTime({2020, 1, 1, 0, 0, 0, 0}));
    for (std::size_t i = 0; i < b.rows.size(); ++i) {
        const uint64_t m = base + uint64_t(captionsAndMinutes[i].second);
        b.rows[i].dates[1] = uint32_t(m);
        b.rows[i].minuteHigh = uint8_t((m >> 32) << 1);
    }
    return std::move(b);
}

// n Rows named f0 ... in folder cell, Date Modified at random minutes of
// the year 2020, the image of each icon reference icon; in as many
// batches as the builder would hand over.
std::vector<scan::RowBatch> ManyRowsAt(std::size_t n, std::mt19937& rng, const std::string& cell = "/",
                                       const std::string& prefix = "f", int32_t icon = -1)
{
    std::vector<std::string> captions;
    for (std::size_t i = 0; i < n; ++i)
        captions.push_back(prefix + std::to_string(i));
    std::vector<scan::RowBatch> batches = testing_support::RowsNamed(captions, "/", cell);
    const uint64_t base = *scan::ShownMinute::Of(scan::EncodeDateTime({2020, 1, 1, 0, 0, 0, 0}));
    for (scan::RowBatch& b : batches)
        for (scan::Row& r : b.rows) {
            const uint64_t m = base + rng() % 500000;
            r.dates[1] = uint32_t(m);
            r.minuteHigh = uint8_t((m >> 32) << 1);
            r.image = icon;
        }
    return batches;
}

std::vector<std::string> Shown(const list::FileListModel& m)
{
    std::vector<std::string> out;
    for (int r = 0; r < m.rowCount(); ++r)
        out.emplace_back(m.Caption(r));
    return out;
}

} // namespace

// Followed changes go in where a stable sort of the list would put them:
// the list's order afterwards is the sort's order of the list as it stood,
// new Rows after it, on every column.
TEST(FileListModel, AnEditLeavesTheListInTheOrderASortWouldGiveIt)
{
    const auto noIcon = [](int32_t) { return QIcon(); };
    const scan::DateSeparators seps{'/', ':'};
    std::mt19937 rng(5);
    for (int column = 0; column <= 4; ++column) {
        SCOPED_TRACE(column);
        list::ImageList images;
        list::FileListModel m(images);
        std::vector<std::pair<std::string, int>> rows;
        for (int i = 0; i < 400; ++i)
            rows.emplace_back("f" + std::to_string(rng() % 150), int(rng() % 90));
        m.Append(RowsAt(rows), noIcon);
        m.Sort(column, seps);
        for (int round = 0; round < 5; ++round) {
            list::FileListModel::Edit edit;
            std::set<uint32_t> touched;
            for (int k = 0; k < 30; ++k) {
                const uint32_t stored = m.StoreIndex(int(rng() % uint32_t(m.rowCount())));
                if (!touched.insert(stored).second)
                    continue;
                if (k % 2) {
                    edit.gone.push_back(stored);
                } else {
                    scan::Row now = RowsAt({{"x", int(rng() % 90)}}).rows[0];
                    edit.changed.emplace_back(stored, now);
                }
            }
            std::vector<std::pair<std::string, int>> added;
            for (int k = 0; k < 20; ++k)
                added.emplace_back("n" + std::to_string(rng() % 150), int(rng() % 90));
            edit.added.push_back(RowsAt(added));
            // What a stable sort gives from the list as it stands, changed
            // Rows where they were and the new ones after all.
            std::vector<uint32_t> current;
            const std::set<uint32_t> gone(edit.gone.begin(), edit.gone.end());
            for (uint32_t stored : m.Order())
                if (!gone.count(stored))
                    current.push_back(stored);
            const std::optional<std::vector<uint32_t>> made = m.ApplyEdit(std::move(edit), noIcon, column, seps);
            ASSERT_TRUE(made);
            ASSERT_EQ(made->size(), added.size());
            for (std::size_t k = 0; k < made->size(); ++k) {
                EXPECT_EQ(m.Rows().Caption((*made)[k]), added[k].first);
                EXPECT_FALSE(m.Rows().Gone((*made)[k]));
                current.push_back((*made)[k]);
            }
            EXPECT_EQ(m.Order(), listops::SortOrder(m.Rows(), current, column, seps).order) << "round " << round;
            for (uint32_t stored : gone)
                EXPECT_TRUE(m.Rows().Gone(stored));
        }
    }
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

TEST(FileListModel, AnEditKeepsTheSelectionOnItsRowAndEndsItWithItsRow)
{
    const auto noIcon = [](int32_t) { return QIcon(); };
    const scan::DateSeparators seps{'/', ':'};
    list::ImageList images;
    list::FileListModel m(images);
    m.Append(RowsAt({{"a", 10}, {"b", 20}, {"c", 30}, {"d", 40}}), noIcon);
    m.Sort(3, seps);
    ASSERT_EQ(Shown(m), (std::vector<std::string>{"d", "c", "b", "a"}));
    const QPersistentModelIndex selectedB(m.index(2, 0)), selectedD(m.index(0, 1));
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);

    // b written: it goes first; d goes; e comes between c and a.
    list::FileListModel::Edit edit;
    edit.changed.emplace_back(m.StoreIndex(2), RowsAt({{"b", 50}}).rows[0]);
    edit.gone.push_back(m.StoreIndex(0));
    edit.added.push_back(RowsAt({{"e", 25}}));
    m.ApplyEdit(std::move(edit), noIcon, 3, seps);
    EXPECT_EQ(Shown(m), (std::vector<std::string>{"b", "c", "e", "a"}));
    ASSERT_TRUE(selectedB.isValid());
    EXPECT_EQ(selectedB.row(), 0);
    EXPECT_EQ(m.Cell(0, 3), "01/01/2020 00:50");
    EXPECT_FALSE(selectedD.isValid()) << "the index of a Row gone ends";
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_GE(changed.count(), 1);

    // The same dates again change nothing, and say nothing.
    inserted.clear();
    changed.clear();
    QSignalSpy layout(&m, &QAbstractItemModel::layoutChanged);
    list::FileListModel::Edit same;
    same.changed.emplace_back(m.StoreIndex(0), RowsAt({{"b", 50}}).rows[0]);
    m.ApplyEdit(std::move(same), noIcon, 3, seps);
    EXPECT_EQ(layout.count(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(Shown(m), (std::vector<std::string>{"b", "c", "e", "a"}));
}

// An edit costs what its changes cost (and the log of the list): the same
// edit on a list sixteen times as long reads and writes barely more of the
// list's order, and nothing the length of the list.
TEST(FileListModel, AnEditCostsWhatItsChangesCostWhateverTheListsLength)
{
    const auto noIcon = [](int32_t) { return QIcon(); };
    const scan::DateSeparators seps{'/', ':'};
    std::size_t work[2] = {};
    const std::size_t sizes[2] = {20000, 320000};
    for (int k = 0; k < 2; ++k) {
        std::mt19937 rng(11);
        list::ImageList images;
        list::FileListModel m(images);
        m.SetPrepareBesideFrom(SIZE_MAX);
        for (scan::RowBatch& b : ManyRowsAt(sizes[k], rng))
            m.Append(std::move(b), noIcon);
        m.Sort(3, seps);
        m.PrepareForEdits();
        ASSERT_TRUE(m.ReadyForEdits());
        const QPersistentModelIndex selected(m.index(int(sizes[k] / 2), 0));
        list::FileListModel::Edit edit;
        std::set<uint32_t> touched;
        while (touched.size() < 40) {
            const uint32_t stored = m.StoreIndex(int(rng() % uint32_t(m.rowCount())));
            if (!touched.insert(stored).second)
                continue;
            if (touched.size() % 2)
                edit.gone.push_back(stored);
            else
                edit.changed.emplace_back(stored, RowsAt({{"x", int(rng() % 500000)}}).rows[0]);
        }
        std::vector<std::pair<std::string, int>> added;
        for (int a = 0; a < 20; ++a)
            added.emplace_back("n" + std::to_string(a), int(rng() % 500000));
        edit.added.push_back(RowsAt(added));
        m.TakeOrderWork();
        ASSERT_TRUE(m.ApplyEdit(std::move(edit), noIcon, 3, seps));
        work[k] = m.TakeOrderWork();
        EXPECT_EQ(m.rowCount(), int(sizes[k] - 20 + 20));
        EXPECT_TRUE(selected.isValid());
    }
    EXPECT_LT(work[1], 2 * work[0]) << work[0] << " then " << work[1];
    EXPECT_LT(work[1], sizes[1] / 2) << "less than one pass over the list";
}

// Rows that come and go while followed give back what they held: a Row
// that went lends its slot, its image entry and its texts' room to one that
// comes later, and a new Row names the store's Folder text.
TEST(FileListModel, RowsThatComeAndGoLeaveTheStoreAsLargeAsItWas)
{
    QPixmap red(16, 16);
    red.fill(Qt::red);
    const QIcon redIcon(red);
    const auto iconFor = [&](int32_t ref) { return ref >= 0 ? redIcon : QIcon(); };
    const scan::DateSeparators seps{'/', ':'};
    std::mt19937 rng(3);
    list::ImageList images;
    list::FileListModel m(images);
    for (scan::RowBatch& b : ManyRowsAt(400, rng, "/", "f", 0))
        m.Append(std::move(b), iconFor);
    m.Sort(3, seps);
    struct Held {
        std::size_t rows, folders, textBytes;
        int images;
        bool operator==(const Held&) const = default;
    };
    const auto held = [&] {
        return Held{m.Rows().size(), m.Rows().FolderCount(), m.Rows().PlacedTextBytes(), images.Count()};
    };
    std::optional<Held> afterFirst;
    for (int cycle = 0; cycle < 30; ++cycle) {
        list::FileListModel::Edit made;
        for (scan::RowBatch& b : ManyRowsAt(100, rng, "/build/", "o", 0))
            made.added.push_back(std::move(b));
        const std::string folder(made.added.at(0).FolderCellOf(made.added[0].rows.at(0)));
        const std::optional<std::vector<uint32_t>> added = m.ApplyEdit(std::move(made), iconFor, 3, seps);
        ASSERT_TRUE(added);
        ASSERT_EQ(m.rowCount(), 500);
        for (uint32_t i : *added)
            ASSERT_EQ(m.Rows().FolderText(i), folder);
        list::FileListModel::Edit removed;
        removed.gone = *added;
        ASSERT_TRUE(m.ApplyEdit(std::move(removed), iconFor, 3, seps));
        ASSERT_EQ(m.rowCount(), 400);
        if (!afterFirst)
            afterFirst = held();
        EXPECT_EQ(held(), *afterFirst) << "cycle " << cycle;
    }
    EXPECT_EQ(afterFirst->rows, 500u);
    for (int r = 0; r < m.rowCount(); ++r)
        ASSERT_EQ(images.At(m.Image(r)).cacheKey(), redIcon.cacheKey());
}

// An edit the list cannot take now (Rows wait to be shown; what edits need
// is being made beside the window) changes nothing and says so; taken
// again once the list says it can, it is all there.
TEST(FileListModel, AnEditTheListCannotTakeNowChangesNothing)
{
    const auto noIcon = [](int32_t) { return QIcon(); };
    const scan::DateSeparators seps{'/', ':'};
    list::ImageList images;
    list::FileListModel m(images);
    m.SetPrepareBesideFrom(0);
    m.Append(RowsAt({{"a", 10}, {"b", 20}, {"c", 30}}), noIcon);
    m.Sort(3, seps);
    const auto edit = [&] {
        list::FileListModel::Edit e;
        e.gone.push_back(m.StoreIndex(0));
        e.added.push_back(RowsAt({{"d", 40}}));
        return e;
    };
    QSignalSpy ready(&m, &list::FileListModel::readyForEdits);
    QSignalSpy layout(&m, &QAbstractItemModel::layoutChanged);
    EXPECT_FALSE(m.ApplyEdit(edit(), noIcon, 3, seps)) << "made beside the window first";
    EXPECT_EQ(Shown(m), (std::vector<std::string>{"c", "b", "a"}));
    ASSERT_TRUE(ready.wait(60000));
    EXPECT_TRUE(m.ReadyForEdits());

    m.Store(RowsAt({{"e", 50}}), noIcon);
    EXPECT_FALSE(m.ApplyEdit(edit(), noIcon, 3, seps)) << "a Row waits to be shown";
    EXPECT_EQ(Shown(m), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(m.Rows().size(), 4u);
    EXPECT_EQ(layout.count(), 0);
    m.ShowStored();
    m.Sort(3, seps);
    if (!m.ReadyForEdits()) {
        ASSERT_TRUE(ready.wait(60000));
    }
    const std::optional<std::vector<uint32_t>> added = m.ApplyEdit(edit(), noIcon, 3, seps);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->size(), 1u);
    EXPECT_EQ(Shown(m), (std::vector<std::string>{"d", "c", "b", "a"}));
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
