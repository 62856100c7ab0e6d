// Finding the list's Rows by file, against a plain search of the store.

#include "follow/RowIndex.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace testing_support;

namespace {

// Rows in folders /, /a/, /a/b/ and /ab/, with names that share beginnings
// and repeat across folders; a folder comes back after another, as a
// folder's files do after a subfolder's.
scan::RowStore MakeRows(int n, unsigned seed)
{
    const std::vector<std::string> cells = {"/", "/a/", "/a/b/", "/ab/", "/a/"};
    std::mt19937 rng(seed);
    scan::RowStore rows;
    for (int i = 0; i < n; ++i) {
        // Seven Rows in a row share a cell: Rows 0 to 6 go to /, 7 to 13 to /a/, 28 to 34 to /a/
        // again, and Row 35 starts over at /.
        const std::string& cell = cells[std::size_t(i / 7) % cells.size()];
        // With n at 3000 the names run from f0.txt to f1500.txt, so one folder can hold the same
        // name more than once.
        rows.AppendRow("f" + std::to_string(rng() % (n / 2 + 1)) + ".txt", {cell, "01/01/2020 00:00", "", ""});
    }
    return rows;
}

// Goes through every Row and returns the matches in ascending order. removed needs an entry for
// each Row of the store.
std::vector<uint32_t> Plain(const scan::RowStore& rows, const std::vector<bool>& removed,
                            const std::function<bool(std::size_t)>& pred)
{
    std::vector<uint32_t> out;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!removed[i] && pred(i))
            out.push_back(uint32_t(i));
    return out;
}

std::vector<uint32_t> Sorted(std::vector<uint32_t> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST(RowIndex, FindsEveryRowByFolderAndNameAndFolderAsAPlainSearchDoesThroughRemovalsAndAdditions)
{
    scan::RowStore rows = MakeRows(3000, 7);
    auto index = follow::RowIndex::Build(rows);
    ASSERT_TRUE(index);
    // Removed Rows stay in the store, so this runs parallel to it and marks what the index no
    // longer holds.
    std::vector<bool> removed(rows.size(), false);
    std::mt19937 rng(11);
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        // Removed Rows are looked up too: another Row of the same folder and name may still be
        // there, and any such Row is a right answer.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto found = index->Find(rows.FolderText(i), rows.Caption(i));
            const auto plain = Plain(rows, removed, [&](std::size_t k) {
                return rows.FolderText(k) == rows.FolderText(i) && rows.Caption(k) == rows.Caption(i);
            });
            if (plain.empty())
                EXPECT_FALSE(found) << i;
            else
                ASSERT_TRUE(found && std::find(plain.begin(), plain.end(), *found) != plain.end()) << i;
        }
        for (const char* cell : {"/", "/a/", "/a/b/", "/ab/", "/none/"}) {
            EXPECT_EQ(Sorted(index->RowsIn(cell)),
                      Plain(rows, removed, [&](std::size_t k) { return rows.FolderText(k) == cell; }))
                << cell;
            // The folder itself counts as below, and the closing slash matters: /a/ takes in /a/b/
            // but not /ab/.
            EXPECT_EQ(Sorted(index->RowsBelow(cell)), Plain(rows, removed, [&](std::size_t k) {
                          return rows.FolderText(k).substr(0, std::string_view(cell).size()) == cell;
                      })) << cell;
        }
        EXPECT_EQ(index->size(), std::size_t(std::count(removed.begin(), removed.end(), false)));
    };
    check("built");
    // Removal shifts later Rows of a probe run back; many of them in a row
    // tell whether the runs stay whole.
    for (int k = 0; k < 1500; ++k) {
        const uint32_t i = uint32_t(rng() % rows.size());
        // The same number can be drawn twice; each Row is taken out of the index once.
        if (!removed[i]) {
            index->Remove(i);
            removed[i] = true;
        }
    }
    check("after removals");
    for (int k = 0; k < 2000; ++k) {
        // Even k goes to /a/ and odd k to /new/, each with 150 names that come back six or seven
        // times, so many entries share one folder and name.
        const uint32_t i = uint32_t(rows.AppendRow("new" + std::to_string(k % 300), {k % 2 ? "/new/" : "/a/", "", "", ""}));
        removed.push_back(false);
        index->Add(i);
    }
    check("after additions past the table's first size");
}

TEST(RowIndex, NamesTheDistinctFoldersItHoldsAndStopsWhenAsked)
{
    scan::RowStore rows = MakeRows(100, 3);
    auto index = follow::RowIndex::Build(rows);
    std::vector<std::string> cells = index->FolderCells();
    std::sort(cells.begin(), cells.end());
    // The hundred Rows reach all five cells, and /a/, filled in two separate runs, is named once.
    EXPECT_EQ(cells, (std::vector<std::string>{"/", "/a/", "/a/b/", "/ab/"}));

    std::stop_source stop;
    stop.request_stop();
    // A stop asked for beforehand gives null, not an index of some of the Rows.
    EXPECT_EQ(follow::RowIndex::Build(rows, stop.get_token()), nullptr);
}

} // namespace
