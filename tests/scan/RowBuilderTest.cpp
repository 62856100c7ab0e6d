/*
 * Checks how files turn into list Rows: a caption, a folder cell cut at the root, three date cells
 * and an image index. Some tests hand files straight to AddFileRow; others let SearchForFiles walk
 * a temporary tree with the builder as its visitor. Either way the Rows gather in batches that go
 * to the sink, and Flush must come before the store is read, because it hands over the last,
 * partly filled batch.
 */
#include "support/TempTree.h"

#include "scan/Errors.h"
#include "scan/RowBuilder.h"
#include "scan/LocalFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <unistd.h>

using namespace scan;
using namespace testing_support;

// The cell begins at the root's last character, index size - 1: for "/data/" that is 5, so
// "/data/a/b/" gives "/a/b/". The root itself is left with its separator alone.
TEST(FolderCell, StartsAtTheRootsClosingSeparator)
{
    struct Case {
        const char* root;
        const char* folder;
        const char* cell;
    } cases[] = {
        {"/data/", "/data/", "/"},
        {"/data/", "/data/a/b/", "/a/b/"},
        {"/", "/etc/x/", "/etc/x/"},               // an empty folder field: the whole folder text
        {"rel/", "rel/sub/", "/sub/"},
        {"\\\\host\\Shared\\", "\\\\host\\Shared\\Sub\\", "\\Sub\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderCellOf(c.folder, std::string_view(c.root).size()), c.cell) << c.folder;
}

TEST(FolderCell, IsShownBy999BytesButKeptWhole)
{
    FakeShell shell;
    CollectingSink sink;
    RowBuilder builder("/", '/', shell, {}, sink);
    // With the root "/" the cell is the whole folder text, here 1202 bytes; Cell cuts it at 999
    // while FolderText returns it all.
    const std::string longCell = "/" + std::string(1200, 'd') + "/";
    builder.AddFileRow(longCell, "f", FileFacts{}, FileTimes{}, false, longCell + "f");
    builder.Flush();
    ASSERT_EQ(sink.store.size(), 1u);
    EXPECT_EQ(sink.store.Cell(0, 1), std::string_view(longCell).substr(0, 999));
    EXPECT_EQ(sink.store.FolderText(0), longCell);
}

TEST(RowBuilder, MemoryRunningOutLeavesTheRowAsFarAsItWasBuilt)
{
    TempDir t;
    t.File("a.txt");
    t.Dir("Sub");
    t.File("Sub/b.txt");
    const std::vector<RowText> whole = WalkLocal(t.path()).rows;
    ASSERT_EQ(whole.size(), 2u);
    for (int written = 0; written < 4; ++written) {
        // The Rows built here, on the walk's thread (made ahead, a Row is
        // whole or not there: the error stands at its file).
        FakeShell shell;
        shell.twins = false;
        CollectingSink sink;
        RowBuilder::Limits limits;
        // Memory runs out in the second Row, after `written` of its cells.
        int rows = 0;
        // Cell 1 is the first one announced for a Row, so it serves to count Rows. With written at
        // 2 the second Row gets its folder and created date, and the hook throws at cell 3.
        limits.beforeCell = [&](int cell) {
            if (cell == 1)
                ++rows;
            if (rows == 2 && cell > written)
                throw std::bad_alloc();
        };
        RowBuilder builder(t.path(), '/', shell, {}, sink, limits);
        LocalFolderSource source;
        EXPECT_THROW(SearchForFiles(source, t.path(), builder), std::bad_alloc);
        // The exception has left the unfinished Row in the builder's batch; Flush still has to
        // deliver it.
        builder.Flush();

        ASSERT_EQ(sink.store.size(), 2u) << written;
        EXPECT_TRUE(sink.store.HasCell(0, 4));
        const RowText& want = whole[1];
        EXPECT_EQ(sink.store.Caption(1), want.caption);
        EXPECT_EQ(sink.store.at(1).image, 0);
        const std::string cells[] = {want.folder, want.created, want.modified, want.accessed};
        for (int c = 1; c <= 4; ++c) {
            EXPECT_EQ(sink.store.HasCell(1, c), c <= written) << written;
            if (c <= written) {
                EXPECT_EQ(sink.store.Cell(1, c), cells[c - 1]) << written;
                continue;
            }
            try {
                sink.store.Cell(1, c);
                ADD_FAILURE() << "cell " << c << " of " << written;
            } catch (const EStringListError& e) {
                // The index in the message counts from the folder cell, as the caption is not part
                // of that list: reading cell 3 reports 2.
                EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(c - 1) + ")");
            }
        }
    }
}

namespace {

// The real walk of root through the row builder, with a shell that names
// every file that is not a link a plain text document.
void BuildLocalRows(const std::string& root, FakeShell& shell, CollectingSink& sink,
                    const WalkOptions& options = {})
{
    // A name other than "Shortcut" makes sure that an image of 1 comes from the link itself and
    // not from its type name.
    shell.typeName = "Plain text document";
    RowBuilder builder(root, '/', shell, {}, sink);
    LocalFolderSource source;
    SearchForFiles(source, root, builder, options);
    builder.Flush();
}

} // namespace

TEST(RowBuilder, AsksTheShellOncePerFileAndGivesLinksTheOverlay)
{
    TempDir t;
    t.File("doc.txt");
    t.Link("doc.txt", "link.txt");
    FakeShell shell;
    CollectingSink sink;
    BuildLocalRows(t.path(), shell, sink);

    ASSERT_EQ(sink.store.size(), 2u);
    std::vector<std::string> want;
    for (std::size_t i = 0; i < sink.store.size(); ++i) {
        const std::string full = t.path() + std::string(sink.store.Caption(i));
        const bool link = sink.store.Caption(i) == "link.txt";
        // Built in the order of the stored Rows, since the directory decides which file comes
        // first; the comparison then allows one look per Row and no other call.
        want.push_back("look " + full + (link ? " link" : ""));
        EXPECT_EQ(sink.store.at(i).image, link ? 1 : 0);
    }
    EXPECT_EQ(shell.calls, want);
}

TEST(RowBuilder, AFileGoneSinceItWasListedGetsZeroDatesAndNoImage)
{
    TempDir t;
    t.File("stays.txt");
    t.File("vanishing.txt");
    t.Link("nowhere", "dangling");
    WalkOptions opts;
    opts.afterListing = [&](const std::string& folder, std::string_view name) {
        // Removed between being listed and being looked at, so the name reaches the builder while
        // the file is already gone.
        if (name == "vanishing.txt")
            unlink((folder + std::string(name)).c_str());
    };
    FakeShell shell;
    CollectingSink sink;
    BuildLocalRows(t.path(), shell, sink, opts);

    ASSERT_EQ(sink.store.size(), 3u);
    const std::vector<RowText> texts = sink.Texts();
    for (std::size_t i = 0; i < sink.store.size(); ++i) {
        const std::string caption(sink.store.Caption(i));
        const int32_t want = caption == "vanishing.txt" ? -1 : caption == "dangling" ? 1 : 0;
        EXPECT_EQ(sink.store.at(i).image, want) << caption;
        if (caption != "stays.txt") { // the link that leads nowhere is still there: its icon, no dates
            // Zero dates show as 30/12/1899 00:00, the day from which TDateTime counts.
            EXPECT_EQ(texts[i], (RowText{caption, "/", "30/12/1899 00:00", "30/12/1899 00:00", "30/12/1899 00:00"}));
        }
    }
    for (const std::string& call : shell.calls)
        EXPECT_EQ(call.find("vanishing.txt"), std::string::npos) << call;
}

TEST(RowBuilder, OnlyTheExactTypeNameShortcutGetsTheOverlay)
{
    // The near misses differ by case, by a trailing space or by language. The facts keep their
    // defaults, so the type name alone decides between image 0 and 1.
    for (const char* name : {"shortcut", "Shortcut ", "Verknüpfung", "", "Shortcut"}) {
        FakeShell shell;
        shell.typeName = name;
        CollectingSink sink;
        RowBuilder builder("/r/", '/', shell, {}, sink);
        builder.AddFileRow("/r/", "f", FileFacts{}, FileTimes{}, true, "/r/f");
        builder.Flush();
        ASSERT_EQ(sink.store.size(), 1u);
        EXPECT_EQ(sink.store.at(0).image, std::string_view(name) == "Shortcut" ? 1 : 0) << name;
    }
}

TEST(RowBuilder, NamesPassThroughAsBytes)
{
    TempDir t;
    const std::string names[] = {"line\nbreak", "back\\slash", "co:lon", "tab\there",
                                 "\xff\xfe not utf-8", "quote\"s'", "$(x)", "-leading"};
    for (const auto& n : names)
        t.File(n);
    const WalkOutcome got = WalkLocal(t.path());
    std::multiset<std::string> captions;
    for (const auto& r : got.rows) {
        captions.insert(r.caption);
        // Neither the backslash nor the colon in a name may be taken for a separator, so the
        // folder stays the root's.
        EXPECT_EQ(r.folder, "/");
    }
    EXPECT_EQ(captions, std::multiset<std::string>(std::begin(names), std::end(names)));
}

TEST(RowBuilder, AYearPast9999EndsTheWalkBeforeThatFilesRow)
{
    // Not every file system can store a time this late, hence the tmpfs.
    const std::string base = WritableTmpfs();
    if (base.empty())
        GTEST_SKIP() << "no writable tmpfs";
    TempDir t(base);
    t.Dir("a");
    t.File("a/fine");
    t.Dir("b");
    t.File("b/future");
    // 253402300800 is 10000-01-01 00:00 UTC. The extra day keeps the local year past 9999 in zones
    // behind UTC as well.
    t.Times("b/future", 253402300800 + 86400, 253402300800 + 86400);
    const WalkOutcome got = WalkLocal(t.path());
    const WalkOutcome want = OracleWalk(t.path());
    EXPECT_EQ(got.error, "Invalid argument to date encode");
    EXPECT_EQ(want.error, got.error);
    // Whether a/fine comes before the failing file depends on the directory order, so the oracle's
    // Rows are the measure and not a fixed list.
    EXPECT_EQ(got.rows, want.rows);
}

TEST(RowBuilder, BatchesKeepTheWalksOrderAndEachRowsFolder)
{
    TempDir t;
    for (int d = 0; d < 5; ++d) {
        t.Dir("d" + std::to_string(d));
        for (int f = 0; f < 2000; ++f)
            t.File("d" + std::to_string(d) + "/f" + std::to_string(f));
    }
    FakeShell shell;
    CollectingSink sink;
    RowBuilder::Limits limits;
    limits.maxRows = 777;
    RowBuilder builder(t.path(), '/', shell, {}, sink, limits);
    LocalFolderSource source;
    SearchForFiles(source, t.path(), builder);
    builder.Flush();
    // With 777 Rows to a batch, 10000 files fill 12 and leave 676 for Flush; the check is a lower
    // bound.
    EXPECT_GE(sink.batches, 10000u / 777);
    EXPECT_EQ(sink.Texts(), OracleWalk(t.path()).rows);
}

// The walk goes into a subfolder where it meets it, so a folder's files may
// come in several runs around its subfolders: each folder still has one
// Folder text, shared by all its Rows, across batches too.
TEST(RowBuilder, AFolderWhoseFilesAreSplitAroundItsSubfoldersKeepsOneFolderText)
{
    struct Case {
        std::vector<const char*> folders; // of each file in turn, below the root "/r/"
        // The number of distinct folders, however often each recurs: the second case has seven
        // files but just /r/, a, a/b and c.
        std::size_t texts;
    } cases[] = {
        {{"/r/", "/r/a/", "/r/"}, 2},
        {{"/r/", "/r/a/", "/r/a/b/", "/r/a/", "/r/", "/r/c/", "/r/"}, 4},
        {{"/r/", "/r/a/", "/r/ab/", "/r/"}, 3}, // "/r/ab/" is no folder below "/r/a/"
    };
    // With 4096 all Rows of a case fit in one batch; with 1 each travels alone, so a text must be
    // found again across batches to be shared.
    for (std::size_t maxRows : {std::size_t(4096), std::size_t(1)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.folders) + " in batches of " + std::to_string(maxRows));
            FakeShell shell;
            CollectingSink sink;
            RowBuilder::Limits limits;
            limits.maxRows = maxRows;
            RowBuilder builder("/r/", '/', shell, {}, sink, limits);
            int n = 0;
            for (const char* folder : c.folders) {
                const std::string name = "f" + std::to_string(n++);
                builder.AddFileRow(folder, name, FileFacts{}, FileTimes{}, false, folder + name);
            }
            builder.Flush();
            ASSERT_EQ(sink.store.size(), c.folders.size());
            EXPECT_EQ(sink.store.FolderCount(), c.texts);
            // 3 is the length of the root "/r/", so "/r/a/b/" must read "/a/b/".
            for (std::size_t i = 0; i < c.folders.size(); ++i)
                EXPECT_EQ(sink.store.FolderText(i), FolderCellOf(c.folders[i], 3)) << i;
        }
    }
}
