#include "refresh/ShowPace.h"

#include <algorithm>

namespace refresh {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

milliseconds ShowInterval(std::size_t shown)
{
    // 100 ms for a short list, about a second at a million Rows.
    return milliseconds(100 + static_cast<long>(shown / 1000));
}

bool ShowNow(std::size_t shown, std::size_t waiting, milliseconds sinceLastShown)
{
    if (waiting == 0)
        return false;
    return waiting >= std::max<std::size_t>(shown, 4096) || sinceLastShown >= ShowInterval(shown);
}

ShowPace::ShowPace(Clock::time_point start) : lastShown_(start) {}

bool ShowPace::Painted(Clock::time_point now)
{
    lastPaint_ = now;
    if (!sliceWanted_ && !shownUnpainted_)
        return false;
    paintSeen_ = true;
    shownUnpainted_ = false;
    return true;
}

void ShowPace::Shown(Clock::time_point now)
{
    sliceWanted_ = false;
    shownUnpainted_ = true;
    lastShown_ = now;
}

bool ShowPace::FitsBeforeNextFrame(Clock::time_point now, std::size_t rows) const
{
    const auto layout = std::chrono::nanoseconds(static_cast<long long>(rows) * kLayoutNsPerRow);
    return now - lastPaint_ + layout <= kFrameBudget;
}

ShowPace::Decision ShowPace::Next(Clock::time_point now, const Turn& t)
{
    Decision d;
    const auto since = duration_cast<milliseconds>(now - lastShown_);
    if (t.waiting == 0) {
        if (!t.walkEnded)
            return d;
        // The last Rows shown are painted before the refresh goes on to its
        // sort, so that the two are not one frame's wait.
        if (shownUnpainted_ && t.windowVisible && now - lastShown_ < kPaintWait) {
            d.wakeIn = duration_cast<milliseconds>(kPaintWait - (now - lastShown_));
            return d;
        }
        d.done = true;
        return d;
    }
    if (t.storingLeft)
        d.wakeIn = milliseconds(0); // storing goes on next time round
    // Stored Rows are shown when the list doubles or after an interval, and
    // all at once when the walk has ended. A showing whose layout would run
    // into the next frame waits for the window's next paint and follows it,
    // so that the layout is over before the frame after is due instead of
    // adding to a frame's wait.
    const bool due = t.unshown > 0 && (t.walkEnded ? t.allStored : ShowNow(t.shown, t.waiting, since));
    if (due && t.windowVisible && t.shown > 0 && !FitsBeforeNextFrame(now, t.shown + t.unshown)) {
        if (!sliceWanted_) {
            sliceWanted_ = true;
            paintSeen_ = false;
            wantedAt_ = now;
        }
        if (!paintSeen_ && now - wantedAt_ < kPaintWait) {
            if (!d.wakeIn)
                d.wakeIn = duration_cast<milliseconds>(kPaintWait - (now - wantedAt_));
            return d;
        }
    }
    if (due && t.walkEnded && t.storedNow) {
        // The last showing lays out the whole list: a turn of its own.
        d.wakeIn = milliseconds(0);
        return d;
    }
    if (due) {
        d.show = true;
        if (t.walkEnded)
            d.wakeIn = milliseconds(0);
        return d;
    }
    if (!d.wakeIn)
        d.wakeIn = std::max<milliseconds>(ShowInterval(t.shown) - since, milliseconds(1));
    return d;
}

} // namespace refresh
