#include "support/TempTree.h"
#include "support/ZoneScope.h"

#include "scan/DateTime.h"
#include "scan/FileDates.h"
#include "scan/RowBuilder.h"
#include "scan/Rows.h"
#include "listops/DateCell.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace scan;
using namespace testing_support;

// A Row keeps its dates as the minutes they show: the texts read back are the
// ones the values make with the separators the Row was built with, and the
// sort's minute is the one its text reads back as.
TEST(Rows, DateCellsKeptAsMinutesReadAsTheTextsTheValuesMake)
{
    const TDateTime values[] = {
        0, 1, 45000.5, 45000.999999, -0.25, -1.25, -693593.0, // 1 January of the year 1
        EncodeDateTime({1601, 1, 1, 0, 0, 0, 0}), EncodeDateTime({9999, 12, 31, 23, 59, 59, 999}),
        EncodeDateTime({2024, 2, 29, 12, 30, 59, 500}), EncodeDateTime({1899, 12, 29, 6, 0, 0, 0}),
    };
    const DateSeparators forms[] = {{}, {'.', '.'}, {std::nullopt, std::nullopt}, {'-', std::nullopt}};
    for (const DateSeparators& seps : forms) {
        FakeShell shell;
        CollectingSink sink;
        RowBuilder builder("/r/", '/', shell, seps, sink);
        for (TDateTime v : values) {
            ASSERT_TRUE(ShownMinute::Of(v)) << v;
            const uint64_t m = *ShownMinute::Of(v);
            EXPECT_EQ(CellText::OfShown(ShownMinute::Fields(m), seps), DateText(v, seps)) << v;
            EXPECT_EQ(ShownMinute::SortMinutes(m), listops::TryReadDateCellMinutes(DateText(v, seps), seps)) << v;
        }
        // Through the builder and the store, whole Rows.
        FileTimes t;
        t.created = {true, -11644473600, 0};        // 1601-01-01 UTC
        t.modified = {true, 253402300799, 999000000}; // 9999-12-31 23:59:59 UTC
        t.accessed = {false, 0, 0};
        builder.AddFileRow("/r/a/", "f", FileFacts{}, t, true, "/r/a/f");
        builder.Flush();
        const FileDates d = DatesFromTimes(t);
        EXPECT_EQ(sink.store.Cell(0, 2), DateText(d.Created, seps));
        EXPECT_EQ(sink.store.Cell(0, 3), DateText(d.Modified, seps));
        EXPECT_EQ(sink.store.Cell(0, 4), DateText(0, seps));
        EXPECT_EQ(sink.store.DateMinutes(0, 3, seps), listops::TryReadDateCellMinutes(DateText(d.Modified, seps), seps));
        EXPECT_FALSE(sink.store.DateMinutes(0, 3, DateSeparators{'#', '#'})); // other separators read the text
        // Read for many Rows at once, as a sort reads them: the same minutes.
        sink.store.AppendRow("texts", {"/", DateText(d.Created, seps), "x", "x"});
        sink.store.Append(testing_support::IncompleteRow("short", 2));
        for (int c = 1; c <= 5; ++c) {
            int64_t all[3];
            sink.store.DateMinutesOf(0, 3, c, seps, all);
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_EQ(all[i], sink.store.DateMinutes(i, c, seps).value_or(RowStore::kNoMinutes)) << c << " " << i;
        }
    }
}

// The store keeps its Rows in blocks: every Row stays where it was put across
// the blocks' seams and where its blocks are settled in huge pages, Rows read
// many at once are the Rows read one by one, and a cleared store starts
// again from nothing.
TEST(Rows, ManyRowsReadAloneAndInRunsAcrossTheStoresBlocks)
{
    const std::size_t n = 2 * RowBlocks::kBlockRows + 5;
    const DateSeparators seps{'/', ':'};
    FakeShell shell;
    CollectingSink sink;
    RowBuilder builder("/r/", '/', shell, seps, sink);
    for (std::size_t i = 0; i < n; ++i) {
        FileTimes t;
        t.created = {true, int64_t(1500000000 + 60 * i), 0};
        t.modified = t.accessed = t.created;
        builder.AddFileRow("/r/" + std::to_string(i / 1000) + "/", "f" + std::to_string(i), FileFacts{}, t, true,
                           "/r/x");
    }
    builder.Flush();
    sink.store.Append(testing_support::IncompleteRow("short", 0));
    RowStore& store = sink.store;
    ASSERT_EQ(store.size(), n + 1);
    for (std::size_t i : {std::size_t(0), RowBlocks::kBlockRows - 1, RowBlocks::kBlockRows, n - 1})
        EXPECT_EQ(store.Caption(i), "f" + std::to_string(i));
    EXPECT_EQ(store.Caption(n), "short");
    EXPECT_THROW(store.at(n + 1), std::out_of_range);

    // A run from inside the first block to past the second seam.
    const std::size_t from = RowBlocks::kBlockRows - 3, to = n + 1;
    std::vector<int64_t> minutes(to - from);
    std::vector<uint32_t> folders(to - from);
    store.DateMinutesOf(from, to, 3, seps, minutes.data());
    store.FolderIndicesOf(from, to, folders.data());
    for (std::size_t i = from; i < to; ++i) {
        ASSERT_EQ(minutes[i - from], store.DateMinutes(i, 3, seps).value_or(RowStore::kNoMinutes)) << i;
        if (store.HasCell(i, 1))
            ASSERT_EQ(store.FolderCellByIndex(folders[i - from]), store.Cell(i, 1).view()) << i;
        else
            ASSERT_EQ(folders[i - from], RowStore::kNoFolder) << i;
    }
    EXPECT_EQ(folders.back(), RowStore::kNoFolder);
    EXPECT_EQ(minutes[RowBlocks::kBlockRows + 3] - minutes[0], int64_t(RowBlocks::kBlockRows + 3));

    // Settled in huge pages, the full blocks read as before.
    store.SettleInHugePages({});
    std::vector<int64_t> settled(to - from);
    store.DateMinutesOf(from, to, 3, seps, settled.data());
    EXPECT_EQ(settled, minutes);
    for (std::size_t i : {std::size_t(0), RowBlocks::kBlockRows, n - 1})
        EXPECT_EQ(store.Caption(i), "f" + std::to_string(i));

    store.Clear();
    EXPECT_TRUE(store.empty());
    store.AppendRow("again", {"/", "x", "x", "x"});
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(store.Caption(0), "again");
}

// Each Date cell keeps its second and which pass through a local time the
// clocks went back over it is, through the store, a Row's new dates and a
// copy, while it costs the store no byte; a time not read keeps none.
TEST(Rows, DateCellsKeepTheirSecondAndTheirPassThroughAFold)
{
    const testing_support::ZoneScope zone("Europe/Berlin");
    FakeShell shell;
    CollectingSink sink;
    RowBuilder builder("/r/", '/', shell, {}, sink);
    FileTimes t;
    t.created = {true, 1698539405, 0};  // 2023-10-29 02:30:05 CEST, the first pass
    t.modified = {true, 1698543007, 0}; // 02:30:07 CET, the second
    t.accessed = {false, 0, 0};
    builder.AddFileRow("/r/", "f", FileFacts{}, t, true, "/r/f");
    builder.Flush();
    RowStore& store = sink.store;
    auto exact = [&](std::size_t i, int c) {
        const std::optional<ExactDate> d = store.Exact(i, c);
        if (!d)
            return std::string("none");
        return std::to_string(d->shown.hour) + ":" + std::to_string(d->shown.minute) + ":" + std::to_string(d->second)
             + (d->later ? " later" : "");
    };
    EXPECT_EQ(exact(0, 2), "2:30:5");
    EXPECT_EQ(exact(0, 3), "2:30:7 later");
    EXPECT_EQ(exact(0, 4), "none");
    EXPECT_EQ(store.Exact(0, 3)->LocalSeconds(), 1698543007 + 3600);

    // New dates given to the stored Row, and the Row copied to a batch.
    FileTimes later = t;
    later.accessed = {true, 1698543059, 0};
    builder.AddFileRow("/r/", "g", FileFacts{}, later, true, "/r/g");
    builder.Flush();
    store.SetDates(0, store.at(1));
    EXPECT_EQ(exact(0, 4), "2:30:59 later");
    EXPECT_TRUE(SameDates(store.at(0), store.at(1)));
    Row sooner = store.at(1);
    sooner.seconds[2] = DateSecond::Of(58, true); // the same minute shown, another second
    EXPECT_FALSE(SameDates(store.at(0), sooner));
    RowBatch copies;
    store.Append(IncompleteRow("short", 2));
    EXPECT_EQ(exact(2, 2), "none") << "a time not read";
    RowBatch from = std::move(testing_support::RowsNamed({"x"}).at(0));
    from.rows[0].seconds[0] = DateSecond::Of(42, false);
    from.rows[0].dates[0] = 1000000000;
    ASSERT_TRUE(copies.CopyRow(from, from.rows[0]));
    store.Append(std::move(copies));
    EXPECT_EQ(store.Exact(3, 2)->second, 42);
    EXPECT_EQ(store.AppendRow(std::string(3000, 'n'), {"/", "a", "b", "c"}), 4u);
    EXPECT_EQ(store.Caption(4).size(), kCaptionLimit);
    EXPECT_EQ(exact(4, 2), "none") << "a Row of texts";
}
