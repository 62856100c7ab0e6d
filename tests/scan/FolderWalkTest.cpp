// The walk over a scripted tree: its order, the entries it leaves out, and
// how an error or a cancel ends it.

#include "support/ScriptedSource.h"

#include "scan/Errors.h"
#include "scan/FolderWalk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace scan;
using namespace testing_support;

namespace {

struct Recorder : FileVisitor {
    std::vector<std::string> files; // folder + name
    void OnFile(FolderListing&, const FolderEntry& e, const std::string& folder, const std::string& full) override
    {
        EXPECT_EQ(full, folder + std::string(e.name));
        files.push_back(full);
    }
};

} // namespace

TEST(Walk, VisitsDepthFirstInEnumerationOrderAndFiltersMarks)
{
    ScriptedSource src;
    src.sep = '\\';
    src.folders["C:\\Data\\"] = {{".", kMarkFolder},      {"..", kMarkFolder},
                                 {"a.txt", 0x20},           {"Sub", kMarkFolder},
                                 {"c.txt", 0x01},           {"Old", kMarkFolder | kMarkHidden},
                                 {"e.sys", kMarkSystem},    {"vol", kMarkVolume},
                                 {"...", kMarkFolder | 0x01 | 0x20}};
    src.folders["C:\\Data\\Sub\\"] = {{"b.txt", 0}};
    src.folders["C:\\Data\\Old\\"] = {{"d.txt", 0}};
    src.folders["C:\\Data\\...\\"] = {{"f.txt", 0}};
    Recorder rec;
    SearchForFiles(src, "C:\\Data\\", rec);
    EXPECT_EQ(rec.files, (std::vector<std::string>{"C:\\Data\\a.txt", "C:\\Data\\Sub\\b.txt",
                                                   "C:\\Data\\c.txt", "C:\\Data\\...\\f.txt"}));
    EXPECT_EQ(src.open, 0);
}

TEST(Walk, AnErrorInASubfolderEndsTheWalkAndClosesEveryLevel)
{
    ScriptedSource src;
    src.folders["/r/"] = {{"a", 0}, {"A", kMarkFolder}, {"z", 0}};
    src.folders["/r/A/"] = {{"b", 0}, {"B", kMarkFolder}, {"y", 0}};
    src.folders["/r/A/B/"] = {{"c", 0}, {"D", kMarkFolder}, {"x", 0}};
    src.denied.insert("/r/A/B/D/");
    Recorder rec;
    try {
        SearchForFiles(src, "/r/", rec);
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, 5);
        EXPECT_STREQ(e.what(), "File access denied");
    }
    EXPECT_EQ(rec.files, (std::vector<std::string>{"/r/a", "/r/A/b", "/r/A/B/c"}));
    EXPECT_EQ(src.open, 0);
    EXPECT_EQ(src.maxOpen, 3); // one enumeration per level of the descent
}

TEST(Walk, ARaisedCancelFlagStopsAtTheNextEntry)
{
    ScriptedSource src;
    src.folders["/r/"] = {{"a", 0}, {"b", 0}, {"c", 0}};
    std::stop_source stop;
    struct StopAfterFirst : FileVisitor {
        std::stop_source& stop;
        int seen = 0;
        explicit StopAfterFirst(std::stop_source& s) : stop(s) {}
        void OnFile(FolderListing&, const FolderEntry&, const std::string&, const std::string&) override
        {
            ++seen;
            stop.request_stop();
        }
    } visitor(stop);
    WalkOptions opts;
    opts.stop = stop.get_token();
    EXPECT_THROW(SearchForFiles(src, "/r/", visitor, opts), WalkCancelled);
    EXPECT_EQ(visitor.seen, 1);
    EXPECT_EQ(src.open, 0);
}

