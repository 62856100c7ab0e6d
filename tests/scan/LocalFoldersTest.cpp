// The walk on the local disk, checked against an oracle that lists the
// same tree with plain readdir and stat.

#include "support/SlowFuse.h"
#include "support/SlowLink.h"
#include "support/SshServer.h"
#include "support/TempTree.h"

#include "scan/Errors.h"
#include "scan/FolderWalk.h"
#include "scan/LocalFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace scan;
using namespace testing_support;

TEST(LocalWalk, ListsWhatTheOracleListsAndLeavesOutHiddenAndSpecialEntries)
{
    TempDir t;
    t.Make({"a.txt", "Sub/", "Sub/b.txt", "c.txt", ".Old/", ".Old/d.txt", ".hidden", ".../", ".../inside-dots",
            "e.fifo|", "f.sock=", "Sub/deeper/", "Sub/deeper/g.bin"});
    const WalkOutcome got = WalkLocal(t.path());
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.rows, OracleWalk(t.path()).rows);
    EXPECT_EQ(ListedPaths(got.rows), "/Sub/b.txt, /Sub/deeper/g.bin, /a.txt, /c.txt");
}

TEST(LocalWalk, ARootThatCannotBeEnteredRaisesItsError)
{
    TempDir t;
    t.File("file");
    struct Case {
        std::string root;
        const char* message;
    } cases[] = {
        {t / "missing/", "Invalid filename"},
        {t / "file/", "Invalid filename"},
        {t / std::string(300, 'n') + "/", "I/O error 36"}, // a name too long
    };
    for (const auto& c : cases) {
        const WalkOutcome got = WalkLocal(c.root);
        EXPECT_EQ(got.error, c.message) << c.root;
        EXPECT_TRUE(got.rows.empty());
    }
}

TEST(LocalWalk, ARootWithoutSearchPermissionIsDenied)
{
    TempDir t;
    t.Make({"r/", "r/x"});
    t.Mode("r", 0644);
    const std::string got = RunAsNobody([&] { return WalkLocal(t / "r/").error.value_or("none"); });
    EXPECT_EQ(got, "File access denied");
}

TEST(LocalWalk, NeverChangesTheCurrentFolderAndTakesARelativeRootFromIt)
{
    TempDir t;
    t.Make({"rel/", "rel/x.txt"});
    char before[4096];
    ASSERT_TRUE(getcwd(before, sizeof before));
    ASSERT_EQ(chdir(t.path().c_str()), 0);
    const WalkOutcome got = WalkLocal("rel/");
    char during[4096];
    ASSERT_TRUE(getcwd(during, sizeof during));
    ASSERT_EQ(chdir(before), 0);
    EXPECT_EQ(std::string(during) + "/", t.path());
    EXPECT_EQ(ListedPaths(got.rows), "/x.txt");
}

TEST(LocalWalk, AFileGoneBetweenListingAndRowGetsZeroDatesAndAFolderGoneEndsTheWalk)
{
    TempDir t;
    t.File("vanishing.txt");
    WalkOptions opts;
    opts.afterListing = [&](const std::string& folder, std::string_view name) {
        if (name == "vanishing.txt")
            unlink((folder + std::string(name)).c_str());
    };
    WalkOutcome got = WalkLocal(t.path(), nullptr, {}, &opts);
    ASSERT_EQ(got.rows.size(), 1u);
    EXPECT_EQ(got.rows[0], (RowText{"vanishing.txt", "/", "30/12/1899 00:00", "30/12/1899 00:00", "30/12/1899 00:00"}));

    TempDir u;
    u.Dir("gone");
    u.File("gone/x");
    opts.afterListing = [&](const std::string& folder, std::string_view name) {
        if (name == "gone") {
            unlink((folder + "gone/x").c_str());
            rmdir((folder + "gone").c_str());
        }
    };
    got = WalkLocal(u.path(), nullptr, {}, &opts);
    EXPECT_EQ(got.error, "Invalid filename");
    EXPECT_TRUE(got.rows.empty());
}

namespace {

// Records and stops the walk when it enters a folder by a link.
struct LinkWatch {
    std::stop_source stop;
    std::set<std::string> seen;
    std::vector<std::string> entered;
    WalkOptions Options(const std::string& root)
    {
        seen.insert(root); // the root itself may be reached by a link
        WalkOptions o;
        o.stop = stop.get_token();
        o.afterListing = [this](const std::string& folder, std::string_view) {
            if (!seen.insert(folder).second)
                return;
            struct stat st {};
            const std::string path = folder.substr(0, folder.size() - 1);
            if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                entered.push_back(folder);
                stop.request_stop();
            }
        };
        return o;
    }
};

bool IsMountedAs(const char* path, const char* type)
{
    std::ifstream mounts("/proc/self/mounts");
    std::string device, where, fs;
    std::string rest;
    while (mounts >> device >> where >> fs && std::getline(mounts, rest))
        if (where == path && fs == type)
            return true;
    return false;
}

} // namespace

TEST(LocalWalk, TheKernelsOwnTreesEndForTheirLinksAreSystemEntries)
{
    if (!IsMountedAs("/proc", "proc"))
        GTEST_SKIP() << "no proc at /proc";
    // This process's own folder: root, cwd, exe and every fd are links.
    LinkWatch self;
    const WalkOptions selfOptions = self.Options("/proc/self/");
    WalkOutcome got;
    try {
        got = WalkLocal("/proc/self/", nullptr, {}, &selfOptions);
    } catch (const WalkCancelled&) {
    }
    EXPECT_EQ(self.entered, std::vector<std::string>{});
    EXPECT_FALSE(got.error) << *got.error;
    std::set<std::string> top;
    for (const RowText& r : got.rows)
        if (r.folder == "/")
            top.insert(r.caption);
    EXPECT_TRUE(top.count("status"));
    for (const char* link : {"root", "cwd", "exe"})
        EXPECT_FALSE(top.count(link)) << link;

    // All of /proc ends too, perhaps early with the error of a folder that
    // cannot be entered (a process gone meanwhile, one the container's root
    // may not look into), never by a walk through a link.
    LinkWatch all;
    const WalkOptions allOptions = all.Options("/proc/");
    try {
        got = WalkLocal("/proc/", nullptr, {}, &allOptions);
    } catch (const WalkCancelled&) {
    }
    EXPECT_EQ(all.entered, std::vector<std::string>{});
    if (got.error) {
        EXPECT_TRUE(*got.error == "Invalid filename" || *got.error == "File access denied") << *got.error;
    }
}

TEST(LocalWalk, ReadingAheadListsWhatTheSerialWalkListsWithLinksAndRemovals)
{
    TempDir t;
    t.Dir("A");
    t.File("A/a.txt");
    t.Dir("B");
    for (int i = 0; i < 700; ++i)
        t.File("B/b" + std::to_string(i));
    t.Link("../B", "A/toB");
    t.Link("..", "A/up"); // back into the descent
    t.Link("nowhere", "dangling");
    t.File("vanishing.txt");
    t.Dir("gone");
    t.File("gone/x");
    WalkOptions opts;
    std::vector<std::string> removed;
    // Removes a file between its listing and its Row, and then a folder
    // before it is entered, which ends the walk.
    opts.afterListing = [&](const std::string& folder, std::string_view name) {
        if (name == "vanishing.txt" || name == "gone") {
            removed.push_back(std::string(name));
            if (name == "gone")
                unlink((folder + "gone/x").c_str());
            ASSERT_EQ(remove((folder + std::string(name)).c_str()), 0);
        }
    };
    WalkOutcome got[2];
    for (int ahead = 0; ahead < 2; ++ahead) {
        // What the round before removed comes back.
        if (access((t / "vanishing.txt").c_str(), F_OK) != 0)
            t.File("vanishing.txt");
        if (access((t / "gone").c_str(), F_OK) != 0) {
            t.Dir("gone");
            t.File("gone/x");
        }
        opts.readAhead = ahead == 1;
        got[ahead] = WalkLocal(t.path(), nullptr, {}, &opts);
    }
    EXPECT_EQ(got[1].error, got[0].error);
    EXPECT_EQ(got[1].rows, got[0].rows);
    EXPECT_GT(got[0].rows.size(), 700u);
    EXPECT_EQ(got[0].error, "Invalid filename");
    ASSERT_EQ(removed.size() % 2, 0u); // the same names met both times
    for (const auto& r : got[1].rows) {
        if (r.caption == "vanishing.txt" || r.caption == "dangling") {
            EXPECT_EQ(r.modified, "30/12/1899 00:00") << r.caption;
        }
    }
}

TEST(LocalWalk, ReadingTimesOnTwoThreadsListsExactlyWhatTheSerialWalkListsWithOddNames)
{
    // No hook, so the times are read on two threads; names of every shape,
    // folders long enough to cross the batches and short ones between.
    TempDir t;
    const std::string odd[] = {"new\nline", "tab\there", "back\\slash", "\xff\xfe not utf-8", "sp ace ",
                               "\xc3\xa9t\xc3\xa9.txt", "*?[].md", std::string(255, 'n'), "-dash", "x.tar.gz"};
    for (int f = 0; f < 6; ++f) {
        const std::string dir = "D" + std::to_string(f) + (f % 2 ? "\x80" : " ");
        t.Dir(dir);
        for (int i = 0; i < f * 150; ++i)
            t.File(dir + "/" + odd[i % 10].substr(0, 240) + std::to_string(i));
        t.Dir(dir + "/sub");
        t.File(dir + "/sub/" + odd[f]);
        t.Times(dir + "/sub/" + odd[f], 1500000000 + f, 1600000000 + f * 61, 5);
    }
    for (const auto& name : odd)
        t.File(name);
    t.Link("D1\x80/sub", "toSub");
    t.Link("nowhere", "dangling");
    WalkOutcome got[2];
    for (int ahead = 0; ahead < 2; ++ahead) {
        WalkOptions opts;
        opts.readAhead = ahead == 1;
        got[ahead] = WalkLocal(t.path(), nullptr, {}, &opts);
    }
    EXPECT_FALSE(got[0].error);
    EXPECT_EQ(got[1].error, got[0].error);
    EXPECT_EQ(got[1].rows, got[0].rows);
    EXPECT_EQ(got[0].rows.size(), std::size_t(150 * 15 + 6 + 10 + 2));
}

namespace {

// A walk of a mount whose file system answers slowly (the tests' own, with
// FUSE), as the local disk source sees any mount.
class LocalWalkOnAMount : public ::testing::Test {
protected:
    explicit LocalWalkOnAMount(SlowFuse::Options options = {}) : fuse(options) {}

    void SetUp() override
    {
        if (fuse.Unavailable())
            GTEST_SKIP() << fuse.Error();
        ASSERT_EQ(fuse.Error(), "");
    }

    SlowFuse fuse;
};

// The kernel keeps the names it was told of, never an inode's attributes.
class LocalWalkOnACachingMount : public LocalWalkOnAMount {
protected:
    LocalWalkOnACachingMount() : LocalWalkOnAMount({std::chrono::microseconds(0), 60, 0}) {}
};

std::string InOutMessageOf(int err)
{
    return InOutErrorForErrno(err).what();
}

} // namespace

TEST_F(LocalWalkOnAMount, AListingThatFailsPartWayEndsTheWalkWithItsErrorAfterTheRowsBefore)
{
    fuse.Make({"t0", "t1", "a/"});
    for (int i = 0; i < 30; ++i)
        fuse.File("a/f" + std::to_string(i));
    fuse.Make({"b/", "b/g", "t2"});
    const WalkOutcome whole = WalkLocal(fuse.Root());
    ASSERT_FALSE(whole.error) << *whole.error;
    ASSERT_EQ(whole.rows.size(), 34u);
    const std::pair<std::size_t, int> faults[] = {{0, EIO}, {7, ENOTCONN}, {29, ESTALE}, {30, ETIMEDOUT}};
    for (const auto& [after, err] : faults) {
        fuse.FailListing("a", after, err);
        for (const bool ahead : {false, true}) {
            WalkOptions opts;
            opts.readAhead = ahead;
            const WalkOutcome got = WalkLocal(fuse.Root(), nullptr, {}, &opts);
            // The Rows met before it, in the walk's order, and its error.
            EXPECT_EQ(got.error.value_or("none"), InOutMessageOf(err)) << after << (ahead ? " ahead" : "");
            ASSERT_EQ(got.rows.size(), 2 + after) << after << (ahead ? " ahead" : "");
            EXPECT_TRUE(std::equal(got.rows.begin(), got.rows.end(), whole.rows.begin())) << after;
        }
    }
}

TEST_F(LocalWalkOnAMount, AFolderCostsItsLookupItsOpenAndItsReadsAndTheKindIsAskedOnce)
{
    for (int d = 0; d < 20; ++d)
        for (int f = 0; f < 5; ++f)
            fuse.File("d" + std::to_string(d) + "/f" + std::to_string(f));
    for (const bool ahead : {false, true}) {
        fuse.ResetCounts();
        WalkOptions opts;
        opts.readAhead = ahead;
        const WalkOutcome got = WalkLocal(fuse.Root(), nullptr, {}, &opts);
        ASSERT_FALSE(got.error) << *got.error;
        EXPECT_EQ(got.rows.size(), 100u);
        // The file system's kind where the walk came onto it, not per folder;
        // no request for a folder's identity or for its search permission.
        EXPECT_EQ(fuse.Count("statfs"), 1u) << ahead;
        EXPECT_EQ(fuse.Count("opendir"), 21u) << ahead;
        EXPECT_EQ(fuse.Count("readdir"), 42u) << ahead; // its entries, then their end
        EXPECT_EQ(fuse.Count("lookup"), 120u) << ahead; // each name once
        // Each file's times, read from the file itself: the file system here
        // says its attributes go stale at once.
        EXPECT_EQ(fuse.Count("getattr"), 100u) << ahead;
    }
}

TEST_F(LocalWalkOnACachingMount, TimesChangedOnTheServerAfterAWalkAreReadRightByTheNext)
{
    fuse.Make({"sub/", "sub/a.txt", "b.txt"});
    fuse.Times("sub/a.txt", 1500000000, 1500000000);
    const WalkOutcome before = WalkLocal(fuse.Root());
    ASSERT_EQ(before.rows.size(), 2u);
    // The kernel still knows both names and their inodes: only a file's
    // own attributes tell what changed.
    fuse.Times("sub/a.txt", 1700000000, 1710000000);
    for (const bool ahead : {false, true}) {
        WalkOptions opts;
        opts.readAhead = ahead;
        const WalkOutcome after = WalkLocal(fuse.Root(), nullptr, {}, &opts);
        ASSERT_EQ(after.rows.size(), 2u);
        for (const RowText& r : after.rows) {
            if (r.caption != "a.txt")
                continue;
            EXPECT_EQ(r.modified, DateTextOfUtc(2024, 3, 9, 16, 0)) << ahead;
            EXPECT_EQ(r.accessed, DateTextOfUtc(2023, 11, 14, 22, 13)) << ahead;
        }
    }
}

TEST(LocalWalkOnSshfs, AMountThroughASlowLinkListsTheServersFolderWithItsTimes)
{
    // As a user reaches a folder of another machine: sshfs from a private
    // sshd, through a link with a round trip of 4 ms.
    const SshServer ssh;
    if (!ssh.Error().empty() && geteuid() != 0)
        GTEST_SKIP() << ssh.Error();
    ASSERT_EQ(ssh.Error(), "");
    const SlowLink link(ssh.Port(), SlowLink::Options{std::chrono::milliseconds(2)});
    ASSERT_NE(link.Port(), 0);
    TempDir t;
    t.Make({"a.txt", "Sub/", "Sub/b.txt", ".hidden/", ".hidden/c.txt", "Sub/Deeper/", "Sub/Deeper/d.txt",
            "toSub -> Sub", "up -> ."});
    for (int i = 0; i < 40; ++i)
        t.File("Sub/f" + std::to_string(i));
    t.Times("a.txt", 1500000000, 1600000000);
    t.Times("Sub/Deeper/d.txt", 1400000000, 1700000000);
    const auto mount = ssh.MountFolder(t.path(), link.Port());
    ASSERT_EQ(mount->Error(), "");

    const WalkOutcome here = WalkLocal(t.path());
    for (const bool ahead : {false, true}) {
        WalkOptions opts;
        opts.readAhead = ahead;
        const WalkOutcome there = WalkLocal(mount->Root(), nullptr, {}, &opts);
        ASSERT_FALSE(there.error) << *there.error;
        EXPECT_EQ(PathsOf(there.rows), PathsOf(here.rows)) << ahead;
        // The last write and the last access as the server keeps them; the
        // protocol carries no creation time.
        std::map<std::string, std::pair<std::string, std::string>> want, got;
        for (const RowText& r : here.rows)
            want[r.folder + r.caption] = {r.modified, r.accessed};
        for (const RowText& r : there.rows)
            got[r.folder + r.caption] = {r.modified, r.accessed};
        EXPECT_EQ(got, want) << ahead;
    }
}
