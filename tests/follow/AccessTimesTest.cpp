// When a read can move a file's last access: the kernel's rules for each
// mount option, and a folder's files kept by them.

#include "follow/AccessTimes.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <unistd.h>

namespace {

using follow::AccessUpdates;

// Marks all three times as read, which a default FileTimes does not. Only the last access takes
// nsec, so a case can put a read just after a change within the same second.
scan::FileTimes Times(int64_t accessed, int64_t modified, int64_t changed, uint32_t nsec = 0)
{
    scan::FileTimes t;
    t.accessed = {true, accessed, nsec};
    t.modified = {true, modified, 0};
    t.changed = {true, changed, 0};
    return t;
}

// Each result is the earliest second at which a read can move the last access: 0 for any time,
// kNeverMoves for no time. Under Relative, an access strictly later than both other times gives
// itself plus a day, so 5000 gives 5000 + 86400 = 91400. A tie with either one gives 0, but a
// single nanosecond past it is enough for the day's wait.
TEST(AccessTimes, AReadMovesTheLastAccessAsTheMountsRuleHasIt)
{
    constexpr int64_t kDay = 86400;
    const struct {
        const char* what;
        scan::FileTimes times;
        AccessUpdates updates;
        uint32_t from;
    } cases[] = {
        {"relatime: written after its last read", Times(1000, 2000, 2000), AccessUpdates::Relative, 0},
        {"relatime: written at the very moment", Times(2000, 2000, 1000), AccessUpdates::Relative, 0},
        {"relatime: changed after its last read", Times(3000, 1000, 3000), AccessUpdates::Relative, 0},
        {"relatime: read a nanosecond after its change", Times(3000, 1000, 3000, 1), AccessUpdates::Relative,
         uint32_t(3000 + kDay)},
        {"relatime: read after every change, a day on", Times(5000, 1000, 2000), AccessUpdates::Relative,
         uint32_t(5000 + kDay)},
        {"strictatime: every read", Times(5000, 1000, 2000), AccessUpdates::Strict, 0},
        {"noatime: never", Times(1000, 2000, 2000), AccessUpdates::Never, follow::kNeverMoves},
    };
    for (const auto& c : cases)
        EXPECT_EQ(follow::ReadMovesAccessFrom(c.times, c.updates), c.from) << c.what;
    // No time is marked as read here, so the answer falls to the side that costs only another
    // read.
    scan::FileTimes unknown;
    EXPECT_EQ(follow::ReadMovesAccessFrom(unknown, AccessUpdates::Relative), 0u) << "no times: read again";
}

TEST(AccessTimes, MountOptionsNameTheRule)
{
    const struct {
        const char* options;
        AccessUpdates updates;
    } cases[] = {
        {"rw,relatime", AccessUpdates::Relative},
        {"rw,nosuid,nodev,relatime,discard", AccessUpdates::Relative},
        {"ro,noatime", AccessUpdates::Never},
        {"rw,nodiratime,noatime", AccessUpdates::Never},
        {"rw", AccessUpdates::Strict}, // strictatime shows as neither
        {"rw,nodiratime", AccessUpdates::Strict},
    };
    // nodiratime concerns folders alone, so it must not be taken for noatime: without that option
    // the files stay Strict.
    for (const auto& c : cases)
        EXPECT_EQ(follow::MountAccessUpdates::FromOptions(c.options), c.updates) << c.options;
}

TEST(AccessTimes, TheMountOfAFolderIsFoundInMountinfoByItsId)
{
    testing_support::TempDir t;
    const int dir = open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    struct statx sx {};
    // The empty path with AT_EMPTY_PATH asks about the open descriptor itself.
    ASSERT_EQ(statx(dir, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx), 0);
    // A kernel that does not report mount ids leaves this bit clear, and the id below would then
    // mean nothing.
    ASSERT_TRUE(sx.stx_mask & STATX_MNT_ID);
    const std::string id = std::to_string(sx.stx_mnt_id);
    const struct {
        std::string line;
        AccessUpdates updates;
    } cases[] = {
        {id + " 1 254:0 / / rw,noatime - ext4 /dev/vda rw", AccessUpdates::Never},
        {id + " 1 254:0 / / rw,relatime - ext4 /dev/vda rw", AccessUpdates::Relative},
        {id + " 1 254:0 / / rw - ext4 /dev/vda rw", AccessUpdates::Strict},
        {"999999 1 254:0 / / rw,noatime - ext4 /dev/vda rw", AccessUpdates::Strict}, // not its mount
    };
    for (const auto& c : cases) {
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before the lookup reads it. Each pass overwrites the last one's file and takes a new
        // MountAccessUpdates.
        std::ofstream(t / "mountinfo") << "21 27 0:20 / /proc rw,relatime - proc proc rw\n" << c.line << "\n";
        follow::MountAccessUpdates mounts(t / "mountinfo");
        EXPECT_EQ(mounts.Of(dir), c.updates) << c.line;
    }
    close(dir);
}

TEST(AccessTimes, AFoldersFilesAreFoundByNameAndNamesSharingAHashAreAlwaysReadAgain)
{
    follow::ReadTimes reads;
    reads.Restart();
    reads.Add("cold.txt", 5000);
    reads.Add("hot.txt", 0);
    reads.Add("never.txt", follow::kNeverMoves);
    reads.Done();
    // The stored second is itself included: 4999 is too early, 5000 is not.
    EXPECT_FALSE(reads.MayMove("cold.txt", 4999));
    EXPECT_TRUE(reads.MayMove("cold.txt", 5000));
    EXPECT_TRUE(reads.MayMove("hot.txt", 0));
    // kNeverMoves fits in 32 bits and INT64_MAX is far above it, so it has to be told apart and
    // not merely compared as a late time.
    EXPECT_FALSE(reads.MayMove("never.txt", INT64_MAX));
    EXPECT_TRUE(reads.MayMove("unknown.txt", 0)) << "a name not known may be anything";
    reads.Set("cold.txt", 0);
    EXPECT_TRUE(reads.MayMove("cold.txt", 1));
    // Set also takes in a name that no Add gave, and Erase makes it unknown again.
    reads.Set("new.txt", 9000);
    EXPECT_FALSE(reads.MayMove("new.txt", 8000));
    reads.Erase("new.txt");
    EXPECT_TRUE(reads.MayMove("new.txt", 8000));
    // cold, hot and never remain; asking about an unknown name added nothing.
    EXPECT_EQ(reads.size(), 3u);
    // A listing with the same name twice (as two names sharing a hash are)
    // keeps it read again, whatever is set for it later.
    reads.Restart();
    reads.Add("twice.txt", 9000);
    reads.Add("twice.txt", 9000);
    reads.Done();
    EXPECT_EQ(reads.size(), 1u);
    // A single entry of 9000 would answer false at 100.
    EXPECT_TRUE(reads.MayMove("twice.txt", 100));
    reads.Set("twice.txt", 9000);
    EXPECT_TRUE(reads.MayMove("twice.txt", 100));
}

} // namespace
