/*
 * Decides at each turn whether to show, finish or wait, from the turn's counts and the time of the
 * last showing.
 */
#include "refresh/ShowPace.h"

#include <algorithm>

namespace refresh {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

ShowPace::ShowPace(Clock::time_point start) : lastShown_(start) {}

void ShowPace::Shown(Clock::time_point now)
{
    lastShown_ = now;
}

ShowPace::Decision ShowPace::Next(Clock::time_point now, const Turn& t)
{
    Decision d;
    // While the walk runs no wake is set here: its next batch or its end brings the turn.
    if (t.waiting == 0) {
        d.done = t.walkEnded;
        return d;
    }
    if (t.storingLeft)
        d.wakeIn = milliseconds(0); // storing goes on next time round
    const auto since = duration_cast<milliseconds>(now - lastShown_);
    const bool due = t.shown == 0 || since >= kShowEvery || (t.walkEnded && t.allStored);
    if (t.unshown > 0 && due) {
        d.show = true;
        if (t.walkEnded)
            d.wakeIn = milliseconds(0); // to end once all is shown
        return d;
    }
    if (!d.wakeIn)
        d.wakeIn = std::max<milliseconds>(kShowEvery - since, milliseconds(1));
    return d;
}

} // namespace refresh
