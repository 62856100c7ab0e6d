// Following a real tree with each way of asking the kernel: after every kind
// of change the Rows that the follower's changes make are exactly those a
// walk of the tree makes now.

#include "follow/Follower.h"

#include "scan/FolderWalk.h"
#include "scan/IgnoreList.h"
#include "scan/LocalFolders.h"
#include "scan/RowBuilder.h"
#include "support/FollowMirror.h"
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

INSTANTIATE_TEST_SUITE_P(EachWay, FollowerTest,
                         ::testing::Values(Watching::FanotifyFolders, Watching::FanotifyFileSystem, Watching::Inotify),
                         [](const ::testing::TestParamInfo<Watching>& info) {
                             switch (info.param) {
                             case Watching::FanotifyFolders: return std::string("FanotifyFolders");
                             case Watching::FanotifyFileSystem: return std::string("FanotifyFileSystem");
                             case Watching::Inotify: return std::string("Inotify");
                             }
                             return std::string();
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
