// When the Rows a walk has stored are shown in the list: the rule alone, on a
// clock of the test's own.

#include "refresh/ShowPace.h"

#include <gtest/gtest.h>

#include <chrono>

using refresh::ShowPace;
using std::chrono::milliseconds;

TEST(ShowPace, ShowsADoublingAtOnceAndWaitsLongerAsTheListGrows)
{
    EXPECT_TRUE(refresh::ShowNow(0, 10, milliseconds(0)) == false); // a few Rows wait a moment
    EXPECT_TRUE(refresh::ShowNow(0, 10, milliseconds(100)));
    EXPECT_TRUE(refresh::ShowNow(0, 5000, milliseconds(0)));
    EXPECT_TRUE(refresh::ShowNow(100000, 100000, milliseconds(0))); // the list doubles
    EXPECT_FALSE(refresh::ShowNow(100000, 50000, milliseconds(150)));
    EXPECT_TRUE(refresh::ShowNow(100000, 50000, milliseconds(200)));
    EXPECT_FALSE(refresh::ShowNow(100000, 0, milliseconds(5000)));
    EXPECT_GT(refresh::ShowInterval(1000000), refresh::ShowInterval(1000));
}

namespace {

// A refresh as the courier sees it, on a clock that moves only when told.
struct Refresh {
    ShowPace::Clock::time_point now{std::chrono::hours(1)};
    ShowPace pace{now};
    ShowPace::Turn turn;

    Refresh()
    {
        turn.windowVisible = true;
        turn.allStored = true;
    }
    void Pass(milliseconds t) { now += t; }
    ShowPace::Decision Next() { return pace.Next(now, turn); }
    bool Painted() { return pace.Painted(now); }
    // Stored Rows waiting, of which none is in the walk any more.
    void Stored(std::size_t shown, std::size_t unshown)
    {
        turn.shown = shown;
        turn.unshown = unshown;
        turn.waiting = unshown;
    }
    void Show()
    {
        pace.Shown(now);
        turn.shown += turn.unshown;
        turn.unshown = turn.waiting = 0;
    }
};

} // namespace

TEST(ShowPace, WhileTheWalkRunsRowsAreShownWhenDueAndOtherwiseAtTheNextInterval)
{
    Refresh r;
    r.Painted();
    r.Stored(0, 10);
    ShowPace::Decision d = r.Next();
    EXPECT_FALSE(d.show); // a few Rows wait a moment...
    ASSERT_TRUE(d.wakeIn);
    EXPECT_EQ(*d.wakeIn, refresh::ShowInterval(0)); // ...for the interval, not for ever
    r.Pass(*d.wakeIn);
    r.Painted();
    EXPECT_TRUE(r.Next().show);
    r.Show();

    r.Stored(10, 5000); // the list more than doubles: at once
    r.Painted();
    EXPECT_TRUE(r.Next().show);
    r.Show();

    r.turn.storingLeft = true; // storing goes on at the next turn
    r.Stored(5010, 1);
    d = r.Next();
    EXPECT_FALSE(d.show);
    EXPECT_EQ(d.wakeIn, milliseconds(0));
}

TEST(ShowPace, AShowingThatWouldRunIntoTheNextFrameFollowsThePaint)
{
    Refresh r;
    r.Painted();
    r.Stored(0, 600000);
    ASSERT_TRUE(r.Next().show); // an empty list lays out nothing yet
    r.Show();
    r.Painted();

    // 30 ms after a paint, a showing whose layout (600,000 rows at 50 ns,
    // 30 ms) would end past the frame budget waits for the next paint.
    r.Pass(milliseconds(30));
    r.Stored(600000, 600000);
    ShowPace::Decision d = r.Next();
    EXPECT_FALSE(d.show);
    ASSERT_TRUE(d.wakeIn);
    EXPECT_LE(*d.wakeIn, ShowPace::kPaintWait);
    r.Pass(milliseconds(20));
    EXPECT_TRUE(r.Painted()); // a turn is wanted at once
    EXPECT_TRUE(r.Next().show);
    r.Show();

    // A paint that never comes is not waited for beyond kPaintWait.
    r.Pass(milliseconds(30));
    r.Stored(1200000, 1200000);
    EXPECT_FALSE(r.Next().show);
    r.Pass(ShowPace::kPaintWait);
    EXPECT_TRUE(r.Next().show);
}

TEST(ShowPace, TheLastShowingHasATurnOfItsOwnAndIsPaintedBeforeTheRefreshGoesOn)
{
    Refresh r;
    r.Painted();
    r.turn.walkEnded = true;
    r.turn.storedNow = true; // this turn stored the last Rows: they are shown next turn
    r.Stored(0, 100);
    ShowPace::Decision d = r.Next();
    EXPECT_FALSE(d.show);
    EXPECT_EQ(d.wakeIn, milliseconds(0));
    EXPECT_FALSE(d.done);

    r.turn.storedNow = false;
    d = r.Next();
    EXPECT_TRUE(d.show);
    EXPECT_EQ(d.wakeIn, milliseconds(0));
    r.Show();

    // Shown and not yet painted: the refresh waits for that paint.
    r.Pass(milliseconds(5));
    d = r.Next();
    EXPECT_FALSE(d.done);
    ASSERT_TRUE(d.wakeIn);
    EXPECT_LE(*d.wakeIn, ShowPace::kPaintWait);
    EXPECT_TRUE(r.Painted());
    EXPECT_TRUE(r.Next().done);
}

TEST(ShowPace, WithoutAWindowToPaintTheEndComesAtOnce)
{
    Refresh r;
    r.turn.windowVisible = false;
    r.turn.walkEnded = true;
    r.Stored(0, 100);
    ASSERT_TRUE(r.Next().show);
    r.Show();
    EXPECT_TRUE(r.Next().done);

    Refresh quiet; // a walk still running with nothing waiting asks for nothing
    const ShowPace::Decision d = quiet.Next();
    EXPECT_FALSE(d.show || d.done || d.wakeIn);
}
