#pragma once
// When the Rows stored from a walk are shown in the list: a rule with no
// clock and no Qt of its own, fed with the time and with what happened (a
// turn of the courier with its counts, a frame painted, a showing done), so
// that a test drives it with a clock of its own. Each showing costs the view
// a pass over all its Rows, so the list is shown at once while it doubles and
// otherwise at an interval that grows with its length; a showing whose layout
// would run into the next frame waits for a paint and follows it; the last
// showing is painted before the refresh goes on to its sort.

#include <chrono>
#include <cstddef>
#include <optional>

namespace refresh {

// The interval between two showings of a list of shown Rows.
std::chrono::milliseconds ShowInterval(std::size_t shown);
// While the walk runs: whether waiting Rows are shown now, sinceLastShown
// after the last showing.
bool ShowNow(std::size_t shown, std::size_t waiting, std::chrono::milliseconds sinceLastShown);

class ShowPace {
public:
    using Clock = std::chrono::steady_clock;

    // What the courier sees at one of its turns, after storing.
    struct Turn {
        bool walkEnded = false;
        bool storedNow = false;     // this turn stored Rows
        bool storingLeft = false;   // Rows taken from the walk and not yet stored
        std::size_t shown = 0;      // Rows in the list
        std::size_t unshown = 0;    // stored, not yet shown
        std::size_t waiting = 0;    // not yet shown, stored or not
        bool allStored = false;     // nothing left to store, here or in the walk
        bool windowVisible = false; // its paints can be followed
    };
    struct Decision {
        bool show = false; // show the stored Rows now, then call Shown
        bool done = false; // every Row is shown and painted: the refresh goes on
        // Another turn after this long at the latest (the earliest asked for wins).
        std::optional<std::chrono::milliseconds> wakeIn;
    };

    explicit ShowPace(Clock::time_point start);

    Decision Next(Clock::time_point now, const Turn& turn);
    // A frame of the window was painted; true when a turn is wanted at once.
    bool Painted(Clock::time_point now);
    // The stored Rows were shown at now.
    void Shown(Clock::time_point now);

    // How long a showing waits for the window's next paint at most.
    static constexpr std::chrono::milliseconds kPaintWait{70};
    // The view's layout per row, somewhat more than a quiet machine takes,
    // and the time after a paint that a showing and its layout may fill:
    // the searching animation paints every 60 ms.
    static constexpr long long kLayoutNsPerRow = 50;
    static constexpr std::chrono::milliseconds kFrameBudget{45};

private:
    // Whether a showing that leaves the list with rows, and the view's
    // layout of them all after it, end well before the window's next frame.
    bool FitsBeforeNextFrame(Clock::time_point now, std::size_t rows) const;

    Clock::time_point lastShown_;
    Clock::time_point lastPaint_{};
    Clock::time_point wantedAt_{};
    bool sliceWanted_ = false;    // a showing is due and waits for a paint
    bool paintSeen_ = false;      // the window painted since it became due
    bool shownUnpainted_ = false; // Rows were shown and not yet painted
};

} // namespace refresh
