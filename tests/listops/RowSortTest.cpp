#include "support/TempTree.h"

#include "listops/RowSort.h"
#include "scan/RowBuilder.h"
#include "scan/DateTime.h"
#include "scan/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <random>

using namespace listops;
using scan::DateSeparators;
using scan::RowStore;
using testing_support::IncompleteRow;

namespace {

// The order a plain stable sort gives with the literal comparison, every
// cell read again at every comparison.
std::vector<uint32_t> LiteralOrder(const RowStore& rows, int column, const DateSeparators& seps,
                                   std::vector<uint32_t> order = {})
{
    if (order.empty()) {
        order.resize(rows.size());
        std::iota(order.begin(), order.end(), 0u);
    }
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return CompareRows(rows, a, b, column, seps) < 0;
    });
    return order;
}

} // namespace

TEST(CompareDates, KeepsTheSignOfTheDifferenceInThe32BitRange)
{
    EXPECT_EQ(CompareDates(1.0, 2.0), 1000);
    EXPECT_EQ(CompareDates(2.0, 1.0), -1000);
    EXPECT_EQ(CompareDates(1.0, 1.0), 0);
    EXPECT_EQ(CompareDates(0.0, 1.0 / 1440), 1);       // one minute rounds to 1
    EXPECT_EQ(CompareDates(0.0, 0.0005), 0);           // 0.5 goes to the even 0
    EXPECT_EQ(CompareDates(0.0, 0.0015), 2);           // 1.5 goes to the even 2
    EXPECT_EQ(CompareDates(-693593.0, 2958465.0), 2147483647);  // more than 5,879 years apart
    EXPECT_EQ(CompareDates(2958465.0, -693593.0), -2147483647 - 1);
}

namespace {

RowStore DateRows(const std::vector<std::string>& cells, int column)
{
    RowStore rows;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::vector<std::string> c{"/", "30/12/1899 00:00", "30/12/1899 00:00", "30/12/1899 00:00"};
        c[std::size_t(column - 1)] = cells[i];
        rows.AppendRow("r" + std::to_string(i), c);
    }
    return rows;
}

// Rows as the walk builds them, their dates kept as minutes, in folders
// below /r/.
class BuiltRows {
public:
    BuiltRows(const DateSeparators& seps, std::size_t batch)
        : builder_("/r/", '/', shell_, seps, sink_, {batch, std::chrono::milliseconds(1000), {}, {}})
    {
    }
    void Add(const std::string& folder, const std::string& name, const scan::FileTimes& t)
    {
        builder_.AddFileRow("/r/" + folder + "/", name, {}, t, true, "/r/x");
    }
    void Flush() { builder_.Flush(); }
    RowStore rows;

private:
    struct Sink : scan::RowSink {
        explicit Sink(RowStore& s) : store(s) {}
        RowStore& store;
        void Deliver(scan::RowBatch&& b) override { store.Append(std::move(b)); }
    };
    struct NoShell : scan::ShellService {
        scan::FileLook Describe(std::string_view, const scan::FileFacts&) override { return {"File"}; }
    };
    Sink sink_{rows};
    NoShell shell_;
    scan::RowBuilder builder_;
};

// current as a stable sort by the comparison puts it.
std::vector<uint32_t> ComparisonOrder(const RowStore& rows, std::vector<uint32_t> current, int column,
                                      const DateSeparators& seps)
{
    std::stable_sort(current.begin(), current.end(), [&](uint32_t a, uint32_t b) {
        return CompareForOrder(rows, a, b, column, seps) < 0;
    });
    return current;
}

// All Rows of the store shuffled, less those gone (a thousand, where
// changes were followed).
std::vector<uint32_t> ShuffledList(const RowStore& rows, std::mt19937& rng, std::size_t gone)
{
    std::vector<uint32_t> current(rows.size());
    std::iota(current.begin(), current.end(), 0u);
    std::shuffle(current.begin(), current.end(), rng);
    current.resize(current.size() - gone);
    return current;
}

std::vector<std::string> CaptionsIn(const RowStore& rows, const std::vector<uint32_t>& order)
{
    std::vector<std::string> out;
    for (uint32_t i : order)
        out.emplace_back(rows.Caption(i));
    return out;
}

} // namespace

TEST(SortOrder, DatesStandMostRecentFirst)
{
    const DateSeparators seps{'/', ':'};
    const RowStore rows = DateRows({"15/06/2024 10:00", "15/06/2024 10:01", "31/12/2019 23:59", "01/01/2020 00:00",
                                    "30/12/1899 00:00", "28/12/1899 12:00", "28/12/1899 18:00", "01/01/0001 00:00",
                                    "31/12/9999 23:59", "15/06/2024 10:00"},
                                   3);
    const SortResult r = SortOrder(rows, 3, seps);
    EXPECT_FALSE(r.firstError);
    // 10:01 before 10:00; equal texts keep their order; before 1899 a later
    // time of day stands after an earlier one within its day.
    EXPECT_EQ(CaptionsIn(rows, r.order),
              (std::vector<std::string>{"r8", "r1", "r0", "r9", "r3", "r2", "r4", "r5", "r6", "r7"}));
    EXPECT_EQ(r.order, LiteralOrder(rows, 3, seps));
}

TEST(SortOrder, IsTheOrderOfTheLiteralComparisonOnEveryColumn)
{
    std::mt19937 rng(7);
    const DateSeparators seps{'.', ':'};
    RowStore rows;
    const char* names[] = {"a", "A", "b", "B.txt", "_x", "9", "a b", "ab", "\xc3\xa9", "Ab", "aB"};
    const char* folders[] = {"/", "/a/", "/A/", "/a b/", "/ab/", "/a/z/", "/_/", "/Z/",
                             "/a long shared beginning/x/", "/A LONG shared beginning/X/", "/a long shared beginning/"};
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::string> c;
        c.push_back(folders[rng() % std::size(folders)]);
        for (int k = 0; k < 3; ++k) {
            const int64_t n = scan::DayNumber(1800, 1, 1) + int64_t(rng() % 100000);
            int64_t y;
            int m, d;
            scan::CivilFromDayNumber(n, y, m, d);
            c.push_back(scan::DateText(scan::EncodeDateTime({int(y), m, d, int(rng() % 3), int(rng() % 2), 0, 0}), seps));
        }
        rows.AppendRow(names[rng() % 11], c);
    }
    // From the store's order, and from a list that stands in another order.
    std::vector<uint32_t> shuffled(rows.size());
    std::iota(shuffled.begin(), shuffled.end(), 0u);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    for (int column = 0; column <= 4; ++column) {
        const SortResult r = SortOrder(rows, column, seps);
        EXPECT_FALSE(r.firstError);
        EXPECT_EQ(r.order, LiteralOrder(rows, column, seps)) << "column " << column;
        const SortResult s = SortOrder(rows, shuffled, column, seps);
        EXPECT_EQ(s.order, LiteralOrder(rows, column, seps, shuffled)) << "column " << column;
    }
    // Folders that all share a long beginning, differing in case past it.
    RowStore deep;
    const char* below[] = {"x/", "X/", "x/y/", "xy/", "x y/", "", "abcdefghij/", "ABCDEFGHIJ/k/", "abcdefghi/"};
    for (int i = 0; i < 500; ++i)
        deep.AppendRow("f", {std::string("/srv/a long shared beginning/") + below[rng() % std::size(below)]});
    EXPECT_EQ(SortOrder(deep, 1, seps).order, LiteralOrder(deep, 1, seps));
}

TEST(SortOrder, UnreadableAndMissingCellsGoLastInTheirOrderAndNoRowIsLost)
{
    const DateSeparators dot{'.', ':'};
    RowStore rows;
    rows.AppendRow("slash-1", {"/", "01/01/2020 00:00", "x", "x"});
    rows.AppendRow("dot-old", {"/", "01.01.2000 00:00", "x", "x"});
    rows.Append(IncompleteRow("short", 1));
    rows.AppendRow("dot-new", {"/", "01.01.2024 00:00", "x", "x"});
    rows.AppendRow("slash-2", {"/", "02/01/2020 00:00", "x", "x"});
    const SortResult r = SortOrder(rows, 2, dot);
    EXPECT_EQ(CaptionsIn(rows, r.order),
              (std::vector<std::string>{"dot-new", "dot-old", "slash-1", "short", "slash-2"}));
    EXPECT_EQ(r.firstError, "'01/01/2020 00:00' is not a valid date and time");

    const SortResult byFolder = SortOrder(rows, 1, dot);
    EXPECT_FALSE(byFolder.firstError);
    RowStore lacking;
    lacking.Append(IncompleteRow("no-cells", 0));
    lacking.Append(IncompleteRow("folder", 1));
    const SortResult f = SortOrder(lacking, 1, dot);
    EXPECT_EQ(CaptionsIn(lacking, f.order), (std::vector<std::string>{"folder", "no-cells"}));
    EXPECT_EQ(f.firstError, "List index out of bounds (0)");
    const SortResult g = SortOrder(lacking, 4, dot);
    EXPECT_EQ(g.firstError, "List index out of bounds (3)");
    EXPECT_EQ(g.order.size(), 2u);
}

// Rows as the walk builds them keep their dates as numbers and the names'
// order between clicks: both must give the literal order, also after the
// Rows change and when the sort's separators are not the Rows' own.
TEST(SortOrder, BuiltRowsAndKeptKeysGiveTheLiteralOrder)
{
    std::mt19937 rng(11);
    const DateSeparators seps{'/', ':'};
    BuiltRows built(seps, 64);
    RowStore& rows = built.rows;
    const char* names[] = {"a", "A", "b", "B.txt", "_x", "9", "a b", "ab", "Ab", "aB", "abcdefghijklmnopq", "ABCDEFGHIJKLMNOPr"};
    auto add = [&](int n) {
        for (int i = 0; i < n; ++i) {
            scan::FileTimes t;
            t.created = {rng() % 5 != 0, int64_t(rng() % 400000) * 60 + 1000000000, 0};
            t.modified = {true, int64_t(rng() % 2000) * 60 + 1600000000, uint32_t(rng() % 1000000000)};
            t.accessed = {true, int64_t(rng() % 3) * 30, 0};
            built.Add(std::to_string(rng() % 4), names[rng() % 12], t);
        }
        built.Flush();
    };
    add(2000);
    for (int round = 0; round < 2; ++round) {
        std::vector<uint32_t> shuffled(rows.size());
        std::iota(shuffled.begin(), shuffled.end(), 0u);
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        for (int column = 0; column <= 4; ++column) {
            EXPECT_EQ(SortOrder(rows, column, seps).order, LiteralOrder(rows, column, seps)) << column;
            EXPECT_EQ(SortOrder(rows, shuffled, column, seps).order, LiteralOrder(rows, column, seps, shuffled)) << column;
        }
        add(700); // the kept keys must not outlive the Rows they were made for
    }
    // Other separators than the Rows' own: every date reads as not valid.
    const SortResult other = SortOrder(rows, 3, DateSeparators{'.', '.'});
    ASSERT_TRUE(other.firstError);
    EXPECT_EQ(other.order.size(), rows.size());
}

TEST(RankCaptions, RanksMadeAheadGiveTheLiteralOrderAndACalledOffRankingLeavesNone)
{
    // Ties under a-z as A-Z, long shared beginnings and names past 16 bytes.
    const char* names[] = {"a", "A", "b_", "B_", "ab", "aB", "a b", "9", "shared-beginning-x", "SHARED-BEGINNING-X",
                           "shared-beginning-xy", "shared-beginning-", "_"};
    std::mt19937 rng(23);
    const DateSeparators seps{'/', ':'};
    RowStore rows;
    for (int i = 0; i < 3000; ++i)
        rows.AppendRow(names[rng() % std::size(names)], {"/"});
    std::vector<uint32_t> shuffled(rows.size());
    std::iota(shuffled.begin(), shuffled.end(), 0u);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(RankCaptions(rows, stopped.get_token()), nullptr);
    const NameRanks ranks = RankCaptions(rows, std::stop_token());
    ASSERT_NE(ranks, nullptr);
    EXPECT_FALSE(CaptionRanksKept(rows)); // made, not yet kept
    rows.KeepDerived(ranks);
    EXPECT_TRUE(CaptionRanksKept(rows));
    EXPECT_EQ(SortOrder(rows, shuffled, 0, seps).order, LiteralOrder(rows, 0, seps, shuffled));
    rows.AppendRow("late", {"/"});
    EXPECT_FALSE(CaptionRanksKept(rows));
}

// Placing one Row among Rows in order uses a comparison of its own: a stable
// sort by it must be the sort's order, unreadable and missing cells included.
TEST(CompareForOrder, AStableSortByItIsTheSortsOrderOnEveryColumn)
{
    std::mt19937 rng(17);
    const DateSeparators seps{'/', ':'};
    RowStore rows;
    const char* names[] = {"a", "A", "b", "_x", "9", "a b", "ab", "Ab"};
    const char* folders[] = {"/", "/a/", "/A/", "/a b/", "/ab/", "/a/z/"};
    for (int i = 0; i < 2000; ++i) {
        if (i % 97 == 0) {
            rows.Append(IncompleteRow("short", int(rng() % 3)));
            continue;
        }
        std::vector<std::string> c{folders[rng() % 6]};
        for (int k = 0; k < 3; ++k) {
            if (rng() % 50 == 0) {
                c.push_back("01.01.2020 00:00"); // other separators: does not read back
                continue;
            }
            const int64_t n = scan::DayNumber(2000, 1, 1) + int64_t(rng() % 400);
            int64_t y;
            int m, d;
            scan::CivilFromDayNumber(n, y, m, d);
            c.push_back(scan::DateText(scan::EncodeDateTime({int(y), m, d, int(rng() % 2), 0, 0, 0}), seps));
        }
        rows.AppendRow(names[rng() % 8], c);
    }
    const std::vector<uint32_t> current = ShuffledList(rows, rng, 0);
    for (int column = 0; column <= 4; ++column)
        EXPECT_EQ(ComparisonOrder(rows, current, column, seps), SortOrder(rows, current, column, seps).order)
            << "column " << column;
}

// A list long enough to be ordered on several cores, with Rows gone from it
// and Rows lacking cells, stands as a stable sort by the comparison puts it.
TEST(SortOrder, ALongListOrderedOnEveryCoreIsTheStableOrderOfTheComparison)
{
    std::mt19937 rng(29);
    const DateSeparators seps{'/', ':'};
    BuiltRows built(seps, 4096);
    RowStore& rows = built.rows;
    for (int i = 0; i < 240000; ++i) {
        scan::FileTimes t;
        t.created = {rng() % 7 != 0, int64_t(rng() % 4000000) * 60 + 900000000, 0};
        t.modified = {true, int64_t(rng() % 5000) * 60 + 1600000000, 0};
        t.accessed = {true, int64_t(rng() % 2) * 60 + 1700000000, 0};
        built.Add(std::to_string(rng() % 300), "f" + std::to_string(rng() % 90000), t);
        if (i % 50000 == 7) {
            built.Flush();
            rows.Append(IncompleteRow("short", int(rng() % 3)));
        }
    }
    built.Flush();
    const std::vector<uint32_t> current = ShuffledList(rows, rng, 1000);
    for (int column = 0; column <= 4; ++column) {
        const std::vector<uint32_t> placed = ComparisonOrder(rows, current, column, seps);
        const SortResult r = SortOrder(rows, current, column, seps);
        EXPECT_EQ(r.order, placed) << "column " << column;
        const bool lacks = !rows.HasCell(placed.back(), column);
        EXPECT_EQ(bool(r.firstError), column > 0 && lacks) << "column " << column;
    }
}

// Where every Row keeps a Date cell as a minute from 1900 on, a sort reads
// the store's column of them; once one does not (a date before 1900, one
// past what 32 bits of minutes hold, a Row of texts), the slower way. So
// for folders, until a Row lacks the cell. Both stand as the comparison
// puts them, also after new dates widen the range the list began with.
TEST(SortOrder, DatesAndFoldersReadFromTheStoresColumnsStandAsTheComparisonPutsThem)
{
    std::mt19937 rng(31);
    const DateSeparators seps{'/', ':'};
    BuiltRows built(seps, 4096);
    RowStore& rows = built.rows;
    for (int i = 0; i < 205000; ++i) {
        scan::FileTimes t;
        t.created = {rng() % 7 != 0, int64_t(rng() % 4000) * 60 + 900000000, 0}; // some unknown: 30 December 1899
        t.modified = {true, int64_t(rng() % 5000) * 60 + 1600000000, 0};
        t.accessed = {true, int64_t(rng() % 3) * 60 + 1700000000, 0};
        built.Add(std::to_string(rng() % 300), "f" + std::to_string(i), t);
    }
    built.Flush();
    std::vector<uint32_t> current = ShuffledList(rows, rng, 1000);

    bool plain[3] = {true, true, true};
    bool folderColumn = true;
    // Which ways the columns take, and the orders of those a step changed.
    auto expectOrders = [&](const std::string& step, std::initializer_list<int> changed) {
        EXPECT_EQ(rows.FolderColumn().has_value(), folderColumn) << step;
        for (int column = 2; column <= 4; ++column)
            EXPECT_EQ(rows.PlainMinutesOf(column, seps).has_value(), plain[column - 2]) << step << ", column " << column;
        for (int column : changed)
            EXPECT_EQ(SortOrder(rows, current, column, seps).order, ComparisonOrder(rows, current, column, seps))
                << step << ", column " << column;
    };
    expectOrders("as built", {1, 2, 3, 4});
    struct Step {
        const char* name;
        uint32_t row;
        int cell; // 0 created, 1 modified, 2 accessed
        scan::CalendarFields date;
        bool plainAfter;
    };
    const Step steps[] = {
        {"a modified date later than all", 17, 1, {2090, 3, 1, 12, 30, 0, 0}, true},
        {"an accessed date earlier than all", 4242, 2, {1901, 1, 2, 0, 1, 0, 0}, true},
        {"a created date before 1900", 99, 0, {1850, 6, 1, 8, 0, 0, 0}, false},
        {"that Row's created date after 1900 again", 99, 0, {2001, 6, 1, 8, 0, 0, 0}, true},
        {"a modified date past 32 bits of minutes", 500, 1, {9000, 1, 1, 0, 0, 0, 0}, false},
    };
    for (const Step& s : steps) {
        const uint64_t minute = *scan::ShownMinute::Of(scan::EncodeDateTime(s.date));
        scan::Row now = rows.at(s.row);
        now.dates[s.cell] = uint32_t(minute);
        now.minuteHigh = uint8_t((now.minuteHigh & ~(1u << s.cell)) | ((minute >> 32) << s.cell));
        rows.SetDates(s.row, now);
        plain[s.cell] = s.plainAfter;
        expectOrders(s.name, {s.cell + 2});
    }
    current.push_back(uint32_t(rows.AppendRow("texts", {"/", "01/02/2003 04:05", "01/02/2003 04:05", "x"})));
    plain[0] = plain[1] = plain[2] = false;
    expectOrders("a Row of texts", {2, 3, 4});
    current.push_back(uint32_t(rows.Append(IncompleteRow("no cells", 0))));
    folderColumn = false;
    expectOrders("a Row without cells", {1});
}

// A sort by name is handed the ranks and hands back the ones it placed the
// Rows by; it keeps nothing in the store itself, which its owner alone changes.
TEST(RankCaptions, ASortByNameTakesRanksAndHandsBackThoseItPlacedTheRowsBy)
{
    std::mt19937 rng(29);
    const DateSeparators seps{'/', ':'};
    RowStore rows;
    const char* names[] = {"a", "A", "b_", "B_", "ab", "aB", "9", "shared-beginning-x", "SHARED-BEGINNING-Y", "_"};
    for (int i = 0; i < 4000; ++i)
        rows.AppendRow(names[rng() % std::size(names)] + std::to_string(rng() % 50), {"/"});
    std::vector<uint32_t> shuffled(rows.size());
    std::iota(shuffled.begin(), shuffled.end(), 0u);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    const std::vector<uint32_t> expected = LiteralOrder(rows, 0, seps, shuffled);

    // None given: made for these Rows, handed back, not kept.
    const SortResult made = SortOrder(rows, shuffled, 0, seps, nullptr);
    EXPECT_EQ(made.order, expected);
    ASSERT_NE(made.ranks, nullptr);
    EXPECT_FALSE(CaptionRanksKept(rows));
    // Given: used as they are, and handed back.
    const SortResult placed = SortOrder(rows, shuffled, 0, seps, made.ranks);
    EXPECT_EQ(placed.order, expected);
    EXPECT_EQ(placed.ranks, made.ranks);
    // Ranks of other Rows are passed over.
    RowStore fewer;
    fewer.AppendRow("b", {"/"});
    fewer.AppendRow("a", {"/"});
    const SortResult own = SortOrder(fewer, {0, 1}, 0, seps, made.ranks);
    EXPECT_EQ(own.order, (std::vector<uint32_t>{1, 0}));
    EXPECT_NE(own.ranks, made.ranks);
    // Other columns neither need nor give ranks.
    EXPECT_EQ(SortOrder(rows, shuffled, 1, seps, made.ranks).ranks, nullptr);
}
