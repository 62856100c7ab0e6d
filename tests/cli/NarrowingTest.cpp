#include "support/TempTree.h"

#include "cli/Narrowing.h"
#include "scan/RowBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testing_support;

namespace {

struct File {
    std::string folder, name;
    int64_t created, modified, accessed; // seconds since 1970 UTC; 0: not read
};

void Build(const std::vector<File>& files, CollectingSink& sink)
{
    FakeShell shell;
    scan::RowBuilder builder("/r/", '/', shell, {}, sink);
    for (const File& f : files) {
        scan::FileTimes t;
        t.created = {f.created != 0, f.created, 0};
        t.modified = {f.modified != 0, f.modified, 0};
        t.accessed = {f.accessed != 0, f.accessed, 0};
        builder.AddFileRow(f.folder, f.name, {}, t, true, f.folder + f.name);
    }
    builder.Flush();
}

} // namespace

// The Rows a walk hands over are let through as the filter bar lets the
// same Rows through once stored: by text, by each "changed within" around
// its minute, on the column a sort reads, and both at once.
TEST(Narrowing, LetsTheRowsAsTheWalkHandsThemOverThroughAsTheFilterBarDoes)
{
    const int64_t now = 1700000000;
    CollectingSink sink;
    Build({{"/r/docs/2024/", "Report.ODT", now - 100, now - 59, now - 3 * 86400},
           {"/r/Music From Lounge/", "notes.txt", now - 7200, now - 3600, now - 61},
           {"/r/", "photo.jpg", now - 10, now - 86400 * 8, now - 1},
           {"/r/x|y/", "a b.txt", 0, 0, 0}},
          sink);
    const scan::RowStore& rows = sink.store;
    struct Case {
        const char* text;
        std::optional<int64_t> within;
        int sortColumn;
        std::vector<uint32_t> let;
    } cases[] = {
        {"", std::nullopt, 3, {0, 1, 2, 3}},
        {"ODT 2024", std::nullopt, 3, {0}},
        {"lounge|txt", std::nullopt, 0, {1}},
        {"\"a b\"", std::nullopt, 3, {3}},
        {"y/a", std::nullopt, 3, {}},       // across the Folder cell and the name
        {"", 60, 3, {0}},                   // by the minute: 59 s ago, not an hour ago
        {"", 3600, 0, {0, 1}},              // by name: Date Modified
        {"", 120, 4, {1, 2}},               // the column sorted by
        {"", 200, 2, {0, 2}},
        {"txt", 86400 * 365, 3, {1}},       // a date not read: never
    };
    for (const Case& c : cases) {
        const listops::RowFilter filter = cli::FilterFor(c.text, c.within, c.sortColumn, now, {});
        EXPECT_EQ(cli::RowsLetThrough(rows, filter), c.let) << c.text << " " << c.within.value_or(-1);
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(cli::LetsThrough(filter, listops::ListedRowOf(rows, i)), listops::LetsThrough(rows, i, filter))
                << c.text << " " << i;
    }
}
