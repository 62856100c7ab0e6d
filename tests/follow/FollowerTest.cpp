// Following a real tree with each way of asking the kernel: after every kind
// of change the Rows that the follower's changes make are exactly those a
// walk of the tree makes now.

#include "follow/AccessTimes.h"
#include "follow/Follower.h"

#include "scan/FolderWalk.h"
#include "scan/IgnoreList.h"
#include "scan/LocalFolders.h"
#include "scan/RowBuilder.h"
#include "support/FollowMirror.h"
#include "support/Process.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;
using follow::Watching;

namespace {

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::app) << text;
}

// Sets one of a file's times alone, as touch -a or touch -m does.
void SetTime(const std::string& path, bool access, int64_t sec)
{
    timespec ts[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    ts[access ? 0 : 1] = {sec, 0};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

class FollowerTest : public ::testing::TestWithParam<Watching> {
protected:
    void TearDown() override
    {
        if (follower)
            follower->Stop();
        follower.reset();
    }

    // Follows the temp tree; with listed, from those Rows as a list made at since.
    void Start(const scan::RowStore* listed = nullptr, std::optional<follow::Moment> since = {},
               std::function<void(follow::FollowJob&)> adjust = {})
    {
        follow::FollowJob job;
        job.root = t.path();
        job.gate = gate;
        job.shell = std::make_shared<FakeShell>();
        job.separators = {'/', ':'};
        job.listed = listed;
        job.since = since;
        job.watch.ways = {GetParam()};
        if (adjust)
            adjust(job);
        if (listed)
            mirror.Seed(*listed);
        follower = std::make_unique<follow::Follower>(std::move(job), collector.queue);
        follower->Start();
        WaitCaughtUp();
    }

    void WaitUntil(const std::function<bool()>& cond, const std::string& what)
    {
        if (!collector.WaitUntil(cond))
            ADD_FAILURE() << "timed out waiting for " << what;
    }

    void WaitCaughtUp()
    {
        WaitUntil([&] { return mirror.caughtUp; }, "the first catching up");
    }

    // The list the changes make becomes what a walk of the tree makes now.
    void ExpectFollowed(const std::string& what)
    {
        const WalkOutcome now = WalkLocal(t.path(), &gate, {'/', ':'});
        ASSERT_FALSE(now.error) << *now.error;
        const std::vector<RowText> expected = ByFile(now.rows);
        WaitUntil([&] { return ByFile(mirror.Texts()) == expected; }, what);
        EXPECT_EQ(ByFile(mirror.Texts()), expected) << what;
    }

    bool Has(const std::string& folder, const std::string& caption) const { return mirror.Has(folder, caption); }
    // How many Rows the follower sent for that file.
    int Received(const std::string& folder, const std::string& caption) { return mirror.received[{folder, caption}]; }

    TempDir t;
    TempDir outside;
    scan::IgnoreGate gate;
    Collector collector;
    Mirror& mirror = collector.mirror;
    std::unique_ptr<follow::Follower> follower;
};

TEST_P(FollowerTest, FilesCreatedWrittenTouchedAndRemovedChangeTheirRows)
{
    t.Make({"old.txt", "Sub/", "Sub/keep.txt"});
    t.Times("old.txt", 1000000000, 1000000000);
    Start();
    ExpectFollowed("the tree as it was");

    t.File("Sub/new.txt");
    ExpectFollowed("a file created");
    Write(t / "old.txt", "more");
    ExpectFollowed("a file written");
    SetTime(t / "Sub/keep.txt", true, 1100000000);
    ExpectFollowed("a last access set (touch -a)");
    SetTime(t / "Sub/keep.txt", false, 1200000000);
    ExpectFollowed("a last write set (touch -m)");
    ASSERT_EQ(unlink((t / "old.txt").c_str()), 0);
    ExpectFollowed("a file removed");
    EXPECT_FALSE(Has("/", "old.txt"));
    EXPECT_TRUE(Has("/Sub/", "new.txt"));
}

TEST_P(FollowerTest, FilesMovedInOutAndRenamedComeAndGo)
{
    t.Make({"a.txt", "A/", "B/"});
    outside.File("in.txt");
    Start();
    ASSERT_EQ(rename((outside / "in.txt").c_str(), (t / "A/in.txt").c_str()), 0);
    ExpectFollowed("a file moved in");
    ASSERT_EQ(rename((t / "a.txt").c_str(), (outside / "a.txt").c_str()), 0);
    ExpectFollowed("a file moved out");
    ASSERT_EQ(rename((t / "A/in.txt").c_str(), (t / "A/renamed.txt").c_str()), 0);
    ExpectFollowed("a file renamed");
    ASSERT_EQ(rename((t / "A/renamed.txt").c_str(), (t / "B/renamed.txt").c_str()), 0);
    ExpectFollowed("a file moved to another folder");
    EXPECT_TRUE(Has("/B/", "renamed.txt"));
}

TEST_P(FollowerTest, ANewFolderAndAllInItIsFollowedAndAFolderGoneTakesItsRows)
{
    t.Make({"top.txt"});
    outside.Make({"Tree/", "Tree/one.txt", "Tree/Deep/", "Tree/Deep/two.txt"});
    Start();
    ASSERT_EQ(rename((outside / "Tree").c_str(), (t / "Tree").c_str()), 0);
    ExpectFollowed("a folder moved in with its files");
    // Followed from then on, the folders inside it too.
    t.File("Tree/Deep/three.txt");
    ExpectFollowed("a file made in the new folder's folder");
    t.Dir("Made");
    t.File("Made/at-once.txt");
    ExpectFollowed("a folder made and filled at once");
    ASSERT_EQ(rename((t / "Tree").c_str(), (t / "Moved").c_str()), 0);
    ExpectFollowed("a folder renamed");
    t.File("Moved/Deep/four.txt");
    ExpectFollowed("a file made in the renamed folder");
    ASSERT_EQ(rename((t / "Moved").c_str(), (outside / "Moved").c_str()), 0);
    ExpectFollowed("a folder moved out");
    EXPECT_TRUE(Has("/Made/", "at-once.txt"));
}

TEST_P(FollowerTest, HiddenSystemAndIgnoredFilesStayOutAsInAWalk)
{
    gate = scan::IgnoreGate(true, "Music From Lounge|.nfo");
    t.Make({"seen.txt"});
    Start();
    t.File(".hidden");
    t.Make({".Hidden/", ".Hidden/inside.txt", "Music/", "Music/song.mp3", "pipe|"});
    t.File("release.NFO");
    // Made last: once it shows, the follower has read every change before it.
    t.File("marker.txt");
    ExpectFollowed("hidden, system and ignored files left out");
    EXPECT_TRUE(Has("/", "marker.txt"));
    EXPECT_FALSE(Has("/", "release.NFO"));
    ASSERT_EQ(rename((t / "marker.txt").c_str(), (t / ".marker.txt").c_str()), 0);
    ExpectFollowed("a file renamed to a hidden name");
}

TEST_P(FollowerTest, ALinkToAFolderIsFollowedAsAFolderAndALinkBackIsNot)
{
    outside.Make({"Target/", "Target/there.txt"});
    t.Make({"here.txt"});
    t.Link(outside / "Target", "link");
    t.Link(".", "self");
    Start();
    ExpectFollowed("a link to a folder and one back into the descent");
    outside.File("Target/later.txt");
    ExpectFollowed("a file made in the folder a link leads to");
    EXPECT_TRUE(Has("/link/", "later.txt"));
    t.File("once.txt");
    ExpectFollowed("a file made beside a link back");
    ASSERT_EQ(unlink((t / "link").c_str()), 0);
    ExpectFollowed("the link removed");
    EXPECT_FALSE(Has("/link/", "there.txt"));
}

TEST_P(FollowerTest, ABurstOfTenThousandFilesIsFollowed)
{
    t.Make({"A/", "B/", "C/", "D/"});
    Start();
    for (int i = 0; i < 10000; ++i)
        t.File(std::string(1, char('A' + i % 4)) + "/burst" + std::to_string(i) + ".txt");
    ExpectFollowed("ten thousand files made at once");
    for (int i = 0; i < 10000; i += 2)
        ASSERT_EQ(unlink((t / (std::string(1, char('A' + i % 4)) + "/burst" + std::to_string(i) + ".txt")).c_str()), 0);
    ExpectFollowed("half of them removed");
}

TEST_P(FollowerTest, AQueueThatRanOverIsReadAgain)
{
    t.Make({"Sub/", "Sub/gone.txt", "stays.txt"});
    // The follower's copy keeps the hold alive however this test ends.
    struct Hold {
        std::mutex mutex;
        std::condition_variable cv;
        bool held = true;
        void Release()
        {
            {
                std::lock_guard lock(mutex);
                held = false;
            }
            cv.notify_all();
        }
    };
    const auto hold = std::make_shared<Hold>();
    // Released on any way out, so that the follower can stop.
    const std::unique_ptr<Hold, void (*)(Hold*)> release(hold.get(), [](Hold* h) { h->Release(); });
    Start(nullptr, {}, [hold](follow::FollowJob& job) {
        job.beforeRead = [hold] {
            std::unique_lock lock(hold->mutex);
            hold->cv.wait(lock, [&] { return !hold->held; });
        };
    });
    // While the follower reads nothing, more changes than the kernel's
    // queue holds (16,384 events).
    for (int i = 0; i < 17000; ++i)
        t.File("Sub/f" + std::to_string(i));
    ASSERT_EQ(unlink((t / "Sub/gone.txt").c_str()), 0);
    SetTime(t / "stays.txt", false, 1300000000);
    hold->Release();
    ExpectFollowed("everything read again after the queue ran over");
    ASSERT_TRUE(mirror.coverage);
    EXPECT_GE(mirror.coverage->overflows, 1);
}

TEST_P(FollowerTest, ChangesBetweenTheListAndTheStartAreCaughtUp)
{
    t.Make({"same.txt", "changed.txt", "removed.txt", "Gone/", "Gone/a.txt", "Stays/", "Stays/b.txt"});
    t.Times("same.txt", 1000000000, 1000000000);
    CollectingSink listed;
    {
        FakeShell shell;
        scan::RowBuilder builder(t.path(), '/', shell, {'/', ':'}, listed);
        scan::LocalFolderSource source;
        scan::SearchForFiles(source, t.path(), builder);
        builder.Flush();
    }
    const follow::Moment listedAt = follow::Moment::Now();
    SetTime(t / "changed.txt", false, 1100000000);
    ASSERT_EQ(unlink((t / "removed.txt").c_str()), 0);
    ASSERT_EQ(unlink((t / "Gone/a.txt").c_str()), 0);
    ASSERT_EQ(rmdir((t / "Gone").c_str()), 0);
    t.File("Stays/new.txt");
    Start(&listed.store, listedAt);
    ExpectFollowed("the changes made before following began");
}

TEST_P(FollowerTest, TheRootGoneTakesEveryRow)
{
    TempDir base;
    base.Make({"Root/", "Root/a.txt", "Root/Sub/", "Root/Sub/b.txt"});
    std::string root = base / "Root/";
    Start(nullptr, {}, [&](follow::FollowJob& job) { job.root = root; });
    WaitUntil([&] { return Has("/Sub/", "b.txt"); }, "the root's files");
    RemoveTree(root);
    // The files' own removals may come first; the root's going is said too.
    WaitUntil([&] { return mirror.coverage && mirror.coverage->rootGone; }, "the root's going");
    EXPECT_TRUE(mirror.Texts().empty());
}

// Reading a big tree raises nothing the follower answers: neither its own
// listings (the catch-up reads every folder) nor the kernel's queue running
// over with them. Before, the reads of 16,384 folders and more ran the
// queue over, which read everything again, which ran it over again.
TEST_P(FollowerTest, TwentyThousandFoldersGoQuietOnceCaughtUp)
{
    // In memory: the tree is made and removed in a second, not in half a minute of a busy disk.
    TempDir big("/dev/shm");
    for (int i = 0; i < 20000; ++i) {
        const std::string folder = "F" + std::to_string(i / 100) + "/f" + std::to_string(i);
        if (i % 100 == 0)
            big.Dir("F" + std::to_string(i / 100));
        big.Dir(folder);
        big.File(folder + "/one.txt");
    }
    Start(nullptr, {}, [&](follow::FollowJob& job) { job.root = big.path(); });
    big.File("marker.txt");
    WaitUntil([&] { return Has("/", "marker.txt"); }, "a file made once caught up");
    ASSERT_TRUE(mirror.coverage);
    EXPECT_EQ(mirror.coverage->overflows, 0) << "the follower's own reading ran the queue over";
    EXPECT_EQ(mirror.coverage->followed, mirror.coverage->folders);
    EXPECT_EQ(mirror.coverage->folders, 20201u);
    const WalkOutcome now = WalkLocal(big.path(), &gate, {'/', ':'});
    EXPECT_EQ(ByFile(mirror.Texts()), ByFile(now.rows));
    follower.reset(); // before the tree goes
}

// A read moves a file's last access only where the mount's rule lets it
// (relatime: not after the last write or change, or a day old): a file read
// again and again is read again by the follower once at most, and where the
// rule lets nothing move, not at all. Its folder's reads are not even told
// while none can move a last access; written, the file's next read is.
TEST_P(FollowerTest, AFileReadAgainAndAgainIsReadAgainOnlyWhenItsLastAccessCanMove)
{
    t.Make({"Alone/", "Alone/read.txt", "untouched.txt"});
    const int dir = open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    const follow::AccessUpdates updates = follow::MountAccessUpdates().Of(dir);
    close(dir);
    Start();
    auto readIt = [&] {
        char c;
        const int fd = open((t / "Alone/read.txt").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(read(fd, &c, 1), 1);
        close(fd);
    };
    int marker = 0;
    auto settle = [&] {
        const std::string name = "marker" + std::to_string(++marker);
        t.File(name);
        WaitUntil([&] { return Has("/", name); }, name);
    };
    const int caughtUp = Received("/Alone/", "read.txt");
    readIt();
    settle();
    ExpectFollowed("a file read for the first time since it was written");
    const int afterFirst = Received("/Alone/", "read.txt");
    EXPECT_EQ(afterFirst - caughtUp, updates == follow::AccessUpdates::Never ? 0 : 1);
    for (int i = 0; i < 5; ++i) {
        readIt();
        settle();
    }
    ExpectFollowed("the same file read five times more");
    if (updates == follow::AccessUpdates::Strict)
        EXPECT_GT(Received("/Alone/", "read.txt"), afterFirst);
    else
        EXPECT_EQ(Received("/Alone/", "read.txt"), afterFirst) << "a read that moved nothing was answered";
    EXPECT_EQ(Received("/", "untouched.txt"), 1) << "only as the follower caught up";
    // Written, the next read moves it again (its folder's reads, passed over
    // while none could move a last access, are told again).
    Write(t / "Alone/read.txt", "more");
    settle();
    readIt();
    settle();
    ExpectFollowed("the file written and read again");
}

// A link's Row shows its target's times: a change of the target, inside the
// tree or outside it, shows; a change of anything else leaves the link alone.
TEST_P(FollowerTest, ALinkIsReadAgainWhenItsTargetChangesAndOnlyThen)
{
    outside.File("target.txt");
    t.Link(outside / "target.txt", "outside-link.txt");
    t.Make({"inside.txt", "Sub/"});
    t.Link("../inside.txt", "Sub/inside-link.txt");
    t.File("other.txt");
    Start();
    SetTime(outside / "target.txt", false, 1200000000);
    ExpectFollowed("a link's target outside the tree written");
    SetTime(t / "inside.txt", false, 1300000000);
    ExpectFollowed("a link's target inside the tree written");
    const int outsideRows = Received("/", "outside-link.txt");
    const int insideRows = Received("/Sub/", "inside-link.txt");
    Write(t / "other.txt", "more");
    t.File("marker.txt");
    ExpectFollowed("another file written");
    EXPECT_EQ(Received("/", "outside-link.txt"), outsideRows);
    EXPECT_EQ(Received("/Sub/", "inside-link.txt"), insideRows);
}

// Changes held back until they are read at once: the Rows they bring name
// the folders of the descent in any order (the root, a subfolder, the root
// again for a link), and each names its Folder cell.
TEST_P(FollowerTest, RowsOfOneBurstNameTheirFoldersInAnyOrder)
{
    t.Make({"a.txt", "sub/", "sub/b.txt", "sub/c.txt"});
    t.Link("sub/b.txt", "l.txt");
    struct Hold {
        std::mutex mutex;
        std::condition_variable cv;
        bool held = false;
        void Set(bool h)
        {
            {
                std::lock_guard lock(mutex);
                held = h;
            }
            cv.notify_all();
        }
    };
    const auto hold = std::make_shared<Hold>();
    const std::unique_ptr<Hold, void (*)(Hold*)> release(hold.get(), [](Hold* h) { h->Set(false); });
    Start(nullptr, {}, [hold](follow::FollowJob& job) {
        job.beforeRead = [hold] {
            std::unique_lock lock(hold->mutex);
            hold->cv.wait(lock, [&] { return !hold->held; });
        };
    });
    hold->Set(true);
    Write(t / "a.txt", "more");
    Write(t / "sub/b.txt", "more");
    ASSERT_EQ(unlink((t / "sub/c.txt").c_str()), 0);
    hold->Set(false);
    ExpectFollowed("a burst in the root and a subfolder, with a link");
}

// A follower that cannot go on says why, and the list stays as it was.
TEST_P(FollowerTest, AFollowerThatFailsSaysWhy)
{
    t.Make({"a.txt"});
    Start(nullptr, {}, [](follow::FollowJob& job) {
        job.beforeRead = [] { throw std::runtime_error("The disk said no."); };
    });
    t.File("b.txt");
    WaitUntil([&] { return mirror.ended.has_value(); }, "the follower's end");
    EXPECT_EQ(*mirror.ended, "The disk said no.");
    EXPECT_TRUE(Has("/", "a.txt"));
}

INSTANTIATE_TEST_SUITE_P(EachWay, FollowerTest,
                         ::testing::Values(Watching::FanotifyFolders, Watching::Inotify),
                         [](const ::testing::TestParamInfo<Watching>& info) {
                             return std::string(info.param == Watching::Inotify ? "Inotify" : "FanotifyFolders");
                         });

// Budgets, and what following says it covers.
class FollowerBudgetTest : public FollowerTest {};

TEST_P(FollowerBudgetTest, FoldersBeyondTheBudgetAreCountedAndTheFirstOnesFollowed)
{
    t.Make({"root.txt", "A/", "A/a.txt", "B/", "B/b.txt", "C/", "C/c.txt"});
    Start(nullptr, {}, [&](follow::FollowJob& job) {
        job.watch.fanotifyMarks = 2;
        job.watch.inotifyWatches = 2;
    });
    ASSERT_TRUE(mirror.coverage);
    EXPECT_EQ(mirror.coverage->folders, 4u);
    EXPECT_EQ(mirror.coverage->followed, 2u);
    EXPECT_TRUE(mirror.coverage->budgetSpent);
    // The root is followed first.
    t.File("later.txt");
    WaitUntil([&] { return Has("/", "later.txt"); }, "a file in the root, which is followed");
}

INSTANTIATE_TEST_SUITE_P(Budgeted, FollowerBudgetTest, ::testing::Values(Watching::FanotifyFolders, Watching::Inotify),
                         [](const ::testing::TestParamInfo<Watching>& info) {
                             return std::string(info.param == Watching::Inotify ? "Inotify" : "FanotifyFolders");
                         });

// Runs fn as a user whose permissions hold (root's do not): nobody, when root.
std::string Unprivileged(const std::function<std::string()>& fn)
{
    return geteuid() == 0 ? RunAsNobody(fn) : fn();
}

// A folder whose permissions change is followed both ways: one that can no
// longer be entered loses its Rows and is named as such (a refresh would
// stop there); one that can be entered but not read lists nothing; made
// readable again, all in it comes back. The root as well.
class FollowerPermissionsTest : public ::testing::TestWithParam<Watching> {};

TEST_P(FollowerPermissionsTest, AFolderThatCannotBeReadLosesItsRowsAndGetsThemBack)
{
    const Watching way = GetParam();
    const std::string got = Unprivileged([way]() -> std::string {
        TempDir t;
        t.Make({"keep.txt", "Sub/", "Sub/a.txt", "Sub/Deep/", "Sub/Deep/b.txt"});
        Collector collector;
        Mirror& m = collector.mirror;
        follow::FollowJob job;
        job.root = t.path();
        job.shell = std::make_shared<FakeShell>();
        job.watch.ways = {way};
        follow::Follower follower(std::move(job), collector.queue);
        follower.Start();
        auto closed = [&](std::size_t n, const std::string& first) {
            return m.coverage && m.coverage->notEntered == n && (n == 0 || m.coverage->firstNotEntered == first);
        };
        auto whole = [&] { return m.Has("/", "keep.txt") && m.Has("/Sub/", "a.txt") && m.Has("/Sub/Deep/", "b.txt"); };
        const struct Step {
            std::string folder;
            mode_t mode;
            std::function<bool()> then;
            const char* what;
        } steps[] = {
            {"", 0755, whole, "the tree as it is"},
            {"Sub", 0, [&] { return !m.Has("/Sub/", "a.txt") && !m.Has("/Sub/Deep/", "b.txt") && closed(1, "/Sub/")
                                    && m.coverage->notEnteredWhy == "File access denied" && m.Has("/", "keep.txt"); },
             "a folder made one that cannot be entered"},
            {"Sub", 0755, [&] { return whole() && closed(0, ""); }, "the folder opened again"},
            {"Sub", 0311, [&] { return !m.Has("/Sub/", "a.txt") && !m.Has("/Sub/Deep/", "b.txt") && closed(0, ""); },
             "a folder that can be entered but not read"},
            {"Sub", 0755, [&] { return whole() && closed(0, ""); }, "the folder readable again"},
            {"", 0, [&] { return m.Texts().empty() && closed(1, "/"); }, "the root made one that cannot be entered"},
            {"", 0755, [&] { return whole() && closed(0, ""); }, "the root opened again"},
        };
        std::string failed;
        for (const Step& step : steps) {
            if (chmod((t / step.folder).c_str(), step.mode) != 0)
                return "chmod failed";
            if (!collector.WaitUntil(step.then)) {
                failed = std::string("not followed: ") + step.what;
                break;
            }
        }
        follower.Stop();
        chmod(t.path().c_str(), 0755);
        chmod((t / "Sub").c_str(), 0755);
        return failed.empty() ? "followed" : failed;
    });
    EXPECT_EQ(got, "followed");
}

INSTANTIATE_TEST_SUITE_P(Unprivileged, FollowerPermissionsTest,
                         ::testing::Values(Watching::FanotifyFolders, Watching::Inotify),
                         [](const ::testing::TestParamInfo<Watching>& info) {
                             return std::string(info.param == Watching::Inotify ? "Inotify" : "FanotifyFolders");
                         });

// A folder made and removed again and again gives its marks back: what is
// followed, and what the budget allows, stay as they were.
TEST_P(FollowerBudgetTest, FoldersMadeAndRemovedAgainAndAgainGiveTheirWatchesBack)
{
    t.Make({"root.txt"});
    Start(nullptr, {}, [&](follow::FollowJob& job) {
        job.watch.fanotifyMarks = 8;
        job.watch.inotifyWatches = 8;
    });
    for (int round = 0; round < 20; ++round) {
        t.Make({"Build/", "Build/A/", "Build/B/", "Build/C/", "Build/C/out.o"});
        WaitUntil([&] { return Has("/Build/C/", "out.o"); }, "a build folder made");
        RemoveTree(t / "Build");
        WaitUntil([&] { return !Has("/Build/C/", "out.o"); }, "a build folder removed");
    }
    t.Make({"Later/", "Later/made.txt"});
    WaitUntil([&] { return Has("/Later/", "made.txt"); }, "a folder made after");
    t.File("Later/second.txt");
    WaitUntil([&] { return Has("/Later/", "second.txt"); }, "a file made in it, which is followed");
    ASSERT_TRUE(mirror.coverage);
    EXPECT_EQ(mirror.coverage->folders, 2u);
    EXPECT_EQ(mirror.coverage->followed, 2u);
    const long held = GetParam() == Watching::Inotify ? mirror.coverage->held.watches : mirror.coverage->held.folderMarks;
    EXPECT_EQ(held, 2);
}

// Folders of two file systems may have the same handle (the root folder of
// every ext4 file system has); each is followed.
TEST(FollowerFileSystems, FoldersOfTwoFileSystemsWithTheSameHandleAreEachFollowed)
{
    if (geteuid() != 0 || Tool("mkfs.ext4").empty())
        GTEST_SKIP() << "needs root and mkfs.ext4 to mount two file systems";
    TempDir base;
    const std::string outer = base / "Outer", inner = base / "Outer/Inner";
    for (const std::string& image : {base / "outer.img", base / "inner.img"}) {
        ASSERT_EQ(RunProcess({"/usr/bin/truncate", "-s", "8M", image}).status, 0);
        ASSERT_EQ(RunProcess({Tool("mkfs.ext4"), "-q", image}).status, 0);
    }
    base.Dir("Outer");
    if (RunProcess({Tool("mount"), "-o", "loop", base / "outer.img", outer}).status != 0)
        GTEST_SKIP() << "no loop mounts here";
    ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
    ASSERT_EQ(RunProcess({Tool("mount"), "-o", "loop", base / "inner.img", inner}).status, 0);
    struct Unmount {
        std::string a, b;
        ~Unmount()
        {
            RunProcess({Tool("umount"), b});
            RunProcess({Tool("umount"), a});
        }
    } unmount{outer, inner};
    Collector collector;
    follow::FollowJob job;
    job.root = outer + "/";
    job.shell = std::make_shared<FakeShell>();
    job.watch.ways = {Watching::FanotifyFolders};
    follow::Follower follower(std::move(job), collector.queue);
    follower.Start();
    ASSERT_TRUE(collector.WaitUntil([&] { return collector.mirror.caughtUp; }));
    std::ofstream(inner + "/made.txt") << "x";
    EXPECT_TRUE(collector.WaitUntil([&] { return collector.mirror.Has("/Inner/", "made.txt"); }))
        << "the inner file system's root was taken for the outer's";
    ASSERT_TRUE(collector.mirror.coverage);
    // Outer, Inner and the lost+found of each, whose handles are alike too.
    EXPECT_EQ(collector.mirror.coverage->held.folderMarks, 4);
    follower.Stop();
}

TEST(FollowerUnprivileged, FanotifyMarksOnFoldersNeedNoPrivilege)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become nobody";
    const std::string got = RunAsNobody([] {
        char dir[] = "/tmp/kestrova-nobody-XXXXXX";
        if (!mkdtemp(dir))
            return std::string("no temp folder");
        const std::string root = std::string(dir) + "/";
        Collector collector;
        follow::FollowJob job;
        job.root = root;
        job.shell = std::make_shared<FakeShell>();
        job.watch.ways = {Watching::FanotifyFolders};
        follow::Follower follower(std::move(job), collector.queue);
        follower.Start();
        std::string result = "not caught up";
        if (collector.WaitUntil([&] { return collector.mirror.caughtUp; })) {
            std::ofstream(root + "made.txt") << "x";
            auto made = [&] {
                for (const RowText& r : collector.mirror.Texts())
                    if (r.caption == "made.txt")
                        return true;
                return false;
            };
            if (!collector.WaitUntil(made))
                result = "nothing came";
            else if (collector.mirror.coverage && collector.mirror.coverage->held.folderMarks > 0)
                result = "followed";
            else
                result = "not by a mark";
        }
        follower.Stop();
        unlink((root + "made.txt").c_str());
        rmdir(dir);
        return result;
    });
    EXPECT_EQ(got, "followed");
}

} // namespace
