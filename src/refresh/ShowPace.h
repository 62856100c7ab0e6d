#pragma once
// When the Rows stored from a walk are shown in the list: a rule with no
// clock and no Qt of its own, fed with the time and with what the courier
// sees at each of its turns, so that a test drives it with a clock of its
// own. A showing costs the view the same whatever the list's length, so the
// first Rows are shown at once and then, while the walk runs, what has come
// every kShowEvery, about as often as the searching clip moves: the list
// fills smoothly and assistive technology hears of it a few times a second,
// not at every batch. Once the walk has ended, the rest is shown as soon as
// it is stored, and the refresh goes on.

#include <chrono>
#include <cstddef>
#include <optional>

namespace refresh {

class ShowPace {
public:
    using Clock = std::chrono::steady_clock;

    // What the courier sees at one of its turns, after storing.
    struct Turn {
        bool walkEnded = false;
        bool storingLeft = false; // Rows taken from the walk and not yet stored
        std::size_t shown = 0;    // Rows in the list
        std::size_t unshown = 0;  // stored, not yet shown
        std::size_t waiting = 0;  // not yet shown, stored or not
        bool allStored = false;   // nothing left to store, here or in the walk
    };
    struct Decision {
        bool show = false; // show the stored Rows now, then call Shown
        bool done = false; // every Row is shown: the refresh goes on
        // Another turn after this long at the latest.
        std::optional<std::chrono::milliseconds> wakeIn;
    };

    explicit ShowPace(Clock::time_point start);

    Decision Next(Clock::time_point now, const Turn& turn);
    // The stored Rows were shown at now.
    void Shown(Clock::time_point now);

    // How often Rows are shown while the walk runs.
    static constexpr std::chrono::milliseconds kShowEvery{50};

private:
    Clock::time_point lastShown_;
};

} // namespace refresh
