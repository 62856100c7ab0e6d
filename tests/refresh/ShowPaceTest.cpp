// When the Rows a walk has stored are shown in the list, on a clock of the
// test's own.

#include "refresh/ShowPace.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using std::chrono::milliseconds;
using refresh::ShowPace;

ShowPace::Turn Walking(std::size_t shown, std::size_t unshown, std::size_t inWalk = 0)
{
    ShowPace::Turn t;
    t.shown = shown;
    t.unshown = unshown;
    t.waiting = unshown + inWalk;
    t.allStored = inWalk == 0;
    return t;
}

ShowPace::Turn Ended(std::size_t shown, std::size_t unshown, bool storingLeft = false)
{
    ShowPace::Turn t = Walking(shown, unshown);
    t.walkEnded = true;
    t.storingLeft = storingLeft;
    t.allStored = !storingLeft;
    if (storingLeft)
        t.waiting += 1;
    return t;
}

} // namespace

TEST(ShowPace, TheFirstRowsAreShownAtOnceThenWhatCameEveryFiftyMilliseconds)
{
    const ShowPace::Clock::time_point t0{};
    ShowPace pace(t0);
    // Nothing stored yet: a turn comes when the walk hands Rows over, or after the interval.
    ShowPace::Decision d = pace.Next(t0, Walking(0, 0, 500));
    EXPECT_FALSE(d.show);
    EXPECT_FALSE(d.done);
    // The first Rows stored go into the list at once.
    d = pace.Next(t0 + milliseconds(3), Walking(0, 200));
    ASSERT_TRUE(d.show);
    pace.Shown(t0 + milliseconds(3));
    // Then what comes waits for the interval, whatever the list's length:
    // a showing costs the same for ten Rows as for ten million.
    for (std::size_t shown : {200u, 10'000'000u}) {
        ShowPace p(t0);
        p.Shown(t0);
        d = p.Next(t0 + milliseconds(20), Walking(shown, 5000));
        EXPECT_FALSE(d.show) << shown;
        ASSERT_TRUE(d.wakeIn.has_value());
        EXPECT_EQ(*d.wakeIn, milliseconds(30)) << shown; // the turn when it is due
        d = p.Next(t0 + milliseconds(50), Walking(shown, 5000));
        EXPECT_TRUE(d.show) << shown;
    }
}

TEST(ShowPace, StoringGoesOnAtOnceAndTheLastRowsAreShownAsSoonAsAllIsStored)
{
    const ShowPace::Clock::time_point t0{};
    ShowPace pace(t0);
    pace.Shown(t0);
    // Rows left to store: the next turn at once, and no showing before its time.
    ShowPace::Turn storing = Walking(1000, 300);
    storing.storingLeft = true;
    ShowPace::Decision d = pace.Next(t0 + milliseconds(10), storing);
    EXPECT_FALSE(d.show);
    EXPECT_EQ(d.wakeIn, milliseconds(0));
    // The walk has ended with Rows still to store: they are stored first,
    // shown at the interval meanwhile.
    d = pace.Next(t0 + milliseconds(20), Ended(1000, 300, true));
    EXPECT_FALSE(d.show);
    EXPECT_FALSE(d.done);
    EXPECT_EQ(d.wakeIn, milliseconds(0));
    // All stored: shown at once, and a turn follows to end.
    d = pace.Next(t0 + milliseconds(21), Ended(1000, 300));
    EXPECT_TRUE(d.show);
    EXPECT_EQ(d.wakeIn, milliseconds(0));
    pace.Shown(t0 + milliseconds(21));
    d = pace.Next(t0 + milliseconds(21), Ended(1300, 0));
    EXPECT_TRUE(d.done);
    EXPECT_FALSE(d.show);
    // A walk that ended with nothing at all is done at its first turn.
    ShowPace empty(t0);
    EXPECT_TRUE(empty.Next(t0, Ended(0, 0)).done);
    // While the walk runs, no Rows waiting is no reason to end.
    EXPECT_FALSE(empty.Next(t0, Walking(0, 0)).done);
}
