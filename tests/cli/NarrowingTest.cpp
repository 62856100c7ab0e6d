#include "support/TempTree.h"
#include "support/ZoneScope.h"

#include "cli/Narrowing.h"
#include "scan/RowBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using cli::RowNarrowing;
using namespace testing_support;

namespace {

struct File {
    std::string folder, name;
    int64_t created, modified, accessed; // seconds since 1970 UTC; 0: not read
};

scan::FileTime At(int64_t sec)
{
    return {sec != 0, sec, 0};
}

void Build(const std::vector<File>& files, CollectingSink& sink)
{
    FakeShell shell;
    scan::RowBuilder builder("/r/", '/', shell, {}, sink);
    for (const File& f : files) {
        scan::FileTimes t;
        t.created = At(f.created);
        t.modified = At(f.modified);
        t.accessed = At(f.accessed);
        builder.AddFileRow(f.folder, f.name, {}, t, true, f.folder + f.name);
    }
    builder.Flush();
}

// The names of the Rows filter keeps, read both from the store and from
// each Row as a line shows it, which must agree.
std::string Kept(RowNarrowing& filter, const scan::RowStore& rows)
{
    std::string kept;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool byStore = filter.Keeps(rows, i);
        EXPECT_EQ(byStore, filter.Keeps(listops::ListedRowOf(rows, i))) << rows.Caption(i);
        if (byStore)
            kept += std::string(kept.empty() ? "" : ",") + std::string(rows.Caption(i));
    }
    return kept;
}

} // namespace

TEST(RowNarrowing, KeepsTheRowsWhoseNameOrFolderHoldsEveryItem)
{
    CollectingSink sink;
    Build({{"/r/docs/2024/", "Report.ODT", 1, 1, 1},
           {"/r/Music From Lounge/", "notes.txt", 1, 1, 1},
           {"/r/", "photo.jpg", 1, 1, 1},
           {"/r/x|y/", "a b.txt", 1, 1, 1}},
          sink);
    struct Case {
        const char* text;
        const char* kept;
    } cases[] = {
        {"", "Report.ODT,notes.txt,photo.jpg,a b.txt"},
        {"|  |", "Report.ODT,notes.txt,photo.jpg,a b.txt"}, // only empty items
        {"odt", "Report.ODT"},                              // either case
        {"ODT 2024", "Report.ODT"},                         // one item in the name, one in the folder
        {"odt|2025", ""},
        {"lounge", "notes.txt"},
        {"\"a b\"", "a b.txt"},                             // a quoted blank
        {"y/a", ""},                                        // across the Folder cell and the name: neither holds it
        {"x|y", "a b.txt"},
        {".", "Report.ODT,notes.txt,photo.jpg,a b.txt"},
    };
    for (const Case& c : cases) {
        RowNarrowing filter(c.text, std::nullopt, 3);
        EXPECT_EQ(Kept(filter, sink.store), c.kept) << c.text;
    }
    RowNarrowing all;
    EXPECT_TRUE(all.KeepsAll());
    EXPECT_EQ(Kept(all, sink.store), "Report.ODT,notes.txt,photo.jpg,a b.txt");
}

// A date compares as the instant it was read from, to the second: the
// column sorted by (Date Modified for a sort by name or folder), a moment
// kept at its very second and not the one after, both passes through the
// hour the clocks are put back over told apart, a date not read never kept.
TEST(RowNarrowing, KeepsTheRowsWhoseDateIsNoEarlierThanTheMoment)
{
    const ZoneScope zone("Europe/Berlin");
    const int64_t first = 1698539405; // 2023-10-29 02:30:05 CEST
    const int64_t second = 1698543007; // 02:30:07 CET, an hour later
    CollectingSink sink;
    Build({{"/r/", "early", first, first, second},
           {"/r/", "late", second, second, first},
           {"/r/", "unread", 0, 0, 0}},
          sink);
    EXPECT_EQ(cli::ChangedDateColumn(0), 3);
    EXPECT_EQ(cli::ChangedDateColumn(1), 3);
    EXPECT_EQ(cli::ChangedDateColumn(2), 2);
    EXPECT_EQ(cli::ChangedDateColumn(4), 4);
    struct Case {
        int64_t since;
        int column;
        const char* kept;
    } cases[] = {
        {first, 3, "early,late"},
        {first + 1, 3, "late"},
        {second - 7, 3, "late"}, // 02:30:00 of the second pass: early shows 02:30:05 but was an hour before
        {second, 3, "late"},
        {second + 1, 3, ""},
        {second, 4, "early"},
        {second, 2, "late"},
        {-2208988800, 3, "early,late"}, // 1900: still no Row of a date not read
    };
    for (const Case& c : cases) {
        RowNarrowing filter("", c.since, c.column);
        EXPECT_EQ(Kept(filter, sink.store), c.kept) << c.since << " " << c.column;
    }
    RowNarrowing both("ear", first, 3);
    EXPECT_EQ(Kept(both, sink.store), "early");
}
