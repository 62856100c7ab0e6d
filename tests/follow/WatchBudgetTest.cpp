// The share of the kernel's pools following may take, counted from a /proc
// made for the test.

#include "follow/WatchBudget.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/inotify.h>
#include <unistd.h>

using namespace testing_support;

namespace {

// A process of the test's /proc with descriptors of the kinds given, each
// with its fdinfo.
void Process(const TempDir& proc, const std::string& pid, const std::vector<std::pair<std::string, std::string>>& fds)
{
    proc.Dir(pid);
    proc.Dir(pid + "/fd");
    proc.Dir(pid + "/fdinfo");
    int n = 3;
    for (const auto& [target, info] : fds) {
        const std::string fd = std::to_string(n++);
        proc.Link(target, pid + "/fd/" + fd);
        proc.File(pid + "/fdinfo/" + fd, info);
    }
}

TEST(WatchBudget, CountsTheUsersWatchesAndMarksAndTakesAQuarterOfWhatIsFree)
{
    TempDir proc;
    proc.Make({"sys/", "sys/fs/", "sys/fs/inotify/", "sys/fs/fanotify/"});
    proc.File("sys/fs/inotify/max_user_watches", "1000\n");
    proc.File("sys/fs/fanotify/max_user_marks", "500\n");
    const std::string twoWatches = "pos:\t0\nflags:\t00\nmnt_id:\t15\ninotify wd:1 ino:2 sdev:3 mask:fce ignored_mask:0\n"
                                   "inotify wd:2 ino:4 sdev:3 mask:fce ignored_mask:0\n";
    const std::string marks = "pos:\t0\nfanotify flags:c03 event-flags:8000\nfanotify ino:a7 sdev:fe mflags:0 mask:1\n"
                              "fanotify sdev:fe mflags:0 mask:1\n";
    Process(proc, "100", {{"anon_inode:inotify", twoWatches}, {"/dev/null", "inotify wd:9 ino:1\n"}});
    Process(proc, "200", {{"anon_inode:inotify", twoWatches}, {"anon_inode:[fanotify]", marks}});
    Process(proc, "self", {{"anon_inode:inotify", twoWatches}}); // not a process's number

    const follow::PoolUse watches = follow::UseOf(follow::Pool::InotifyWatches, geteuid(), proc.path());
    EXPECT_EQ(watches.used, 4);
    EXPECT_EQ(watches.limit, 1000);
    EXPECT_EQ(follow::BudgetOf(watches), (1000 - 4) / 4);
    const follow::PoolUse fanotify = follow::UseOf(follow::Pool::FanotifyMarks, geteuid(), proc.path());
    EXPECT_EQ(fanotify.used, 2);
    EXPECT_EQ(follow::BudgetOf(fanotify), (500 - 2) / 4);
    // Another user's processes count against that user, not this one.
    EXPECT_EQ(follow::UseOf(follow::Pool::InotifyWatches, geteuid() + 1, proc.path()).used, 0);
    EXPECT_EQ(follow::BudgetOf({1200, 1000}), 0) << "nothing free, nothing taken";
}

TEST(WatchBudget, TheRealProcFindsThisProcessesOwnWatches)
{
    const follow::PoolUse before = follow::UseOf(follow::Pool::InotifyWatches, geteuid());
    EXPECT_GT(before.limit, 0);
    TempDir t;
    const int fd = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, t.path().c_str(), IN_CREATE), 0);
    const follow::PoolUse after = follow::UseOf(follow::Pool::InotifyWatches, geteuid());
    close(fd);
    // Others may come and go meanwhile; this one is among them.
    EXPECT_GE(after.used, 1);
}

} // namespace
