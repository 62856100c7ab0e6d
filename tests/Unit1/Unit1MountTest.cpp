// Refreshes of a mounted file system that answers slowly (the tests' own,
// with FUSE) in the window: a listing that fails part-way, and a mount that
// stalls with many folders being listed.

#include "support/SlowFuse.h"
#include "support/WindowTestSupport.h"

#include "refresh/BackgroundWalk.h"
#include "window/SearchAnimation.h"

#include <QCheckBox>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <optional>

using namespace testing_support;

namespace {

using Clock = std::chrono::steady_clock;

class MountWindowTest : public WindowTest {
protected:
    // Two milliseconds a request: its listings are slow, and many folders
    // are listed at once.
    MountWindowTest() : fuse({std::chrono::milliseconds(2)}) {}

    void SetUp() override
    {
        if (fuse.Unavailable())
            GTEST_SKIP() << fuse.Error();
        ASSERT_EQ(fuse.Error(), "");
        WindowTest::SetUp();
        w->cbIgnore->setChecked(false);
    }

    SlowFuse fuse;
};

} // namespace

TEST_F(MountWindowTest, AListingThatFailsPartWayEndsTheRefreshWithItsErrorAndTheRowsBeforeUnsorted)
{
    // Written in the order listed, the newest last: sorted, the list would
    // show them the other way round.
    for (int i = 0; i < 10; ++i) {
        fuse.File("a/f" + std::to_string(i));
        fuse.Times("a/f" + std::to_string(i), 1600000000 + i * 86400, 1600000000 + i * 86400);
    }
    fuse.FailListing("a", 6, EIO);
    Refresh(fuse.Root());
    EXPECT_EQ(errors.texts, QStringList{"I/O error 5."});
    std::vector<std::string> names;
    for (const auto& r : RowTexts())
        names.push_back(r[0]);
    EXPECT_EQ(names, (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "f5"}));
    EXPECT_FALSE(w->animSearching->isVisible());
}

TEST_F(MountWindowTest, ClosingTheWindowWhileTheMountStallsEndsTheRefreshAtOnce)
{
    // Folders in many folders: the kernel looks up new names in one folder
    // one at a time, and in different folders at once.
    for (int d = 0; d < 30; ++d)
        for (int e = 0; e < 8; ++e)
            for (int f = 0; f < 3; ++f)
                fuse.File("d" + std::to_string(d) + "/e" + std::to_string(e) + "/f" + std::to_string(f));
    // Once the walk has widened (eight requests waiting together, where a
    // narrow walk has two at most), nothing more is answered.
    fuse.StallOnceWaiting(8);
    // The window's own thread closes it, as the window system would, once
    // several listing threads are inside calls that do not return.
    std::size_t heldWhenClosed = 0;
    std::optional<Clock::time_point> closedAt;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, w.get(), [&] {
        if (!closedAt && fuse.Held() >= 6) {
            heldWhenClosed = fuse.Held();
            closedAt = Clock::now();
            w->close();
        }
    });
    closer.start(5);
    // A hang guard: should the stall never hold that many, the test fails
    // rather than waits for ever.
    QTimer::singleShot(120000, w.get(), [&] {
        if (!closedAt) {
            fuse.Release();
            w->close();
        }
    });
    Refresh(fuse.Root());
    const auto returnedAt = Clock::now();
    ASSERT_TRUE(closedAt);
    EXPECT_GE(heldWhenClosed, 6u);
    EXPECT_LT(returnedAt - *closedAt, std::chrono::seconds(10)); // a hang guard: the stall is still on
    EXPECT_GE(fuse.Held(), heldWhenClosed);
    // The walk was left waiting for its threads, inside their calls.
    EXPECT_EQ(refresh::BackgroundWalk::LeftBehind(), 1);
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();
    // Once the mount answers again, the walk left behind ends by itself.
    fuse.Release();
    QTRY_VERIFY_WITH_TIMEOUT(refresh::BackgroundWalk::LeftBehind() == 0, 120000);
}
