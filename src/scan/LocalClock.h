#pragma once
// The local time of instants as localtime_r gives it in this process's
// zone, for many threads at once. localtime_r takes one lock of the C
// library's for every call: three calls a file on eight threads spend more
// time waiting for it than converting (3,000,000 calls take 0.13 s on one
// thread and 0.82 s on eight). A clock learns the zone's offsets from
// localtime_r once per stretch of about a year, the first time an instant
// there is asked for, and answers from what it learnt after that.
//
// It finds the instants where the offset changes by asking for the offset a
// day apart and halving the day where two answers differ. No zone changes
// its offset twice within a day (in the whole tz database two changes lie at
// least four days apart), so its answers are localtime_r's own.
//
// It also tells which of two instants that show the same local time an
// instant is (where the clocks went back), and the offset of a local time
// shown by the earlier or the later of them, for the seconds of a Date cell
// and its ISO 8601 text. One clock serves every thread of a walk or a save.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace scan {

class LocalClock {
public:
    // The zone localtime_r uses now (TZ, else the system's).
    LocalClock();
    ~LocalClock();
    LocalClock(const LocalClock&) = delete;
    LocalClock& operator=(const LocalClock&) = delete;

    // The instant sec (seconds since 1970 UTC) on the local calendar: sec
    // plus the UTC offset in force at it, whose calendar fields are those
    // localtime_r gives. False where only localtime_r itself can tell: a
    // zone with leap seconds, an instant past the year 10000 or one it
    // cannot split, and the stretches around those.
    bool LocalSeconds(int64_t sec, int64_t& local) const;

    // Seconds east of UTC in force at instant sec.
    int32_t OffsetAt(int64_t sec) const;
    // True when an earlier instant shows the same local time as sec: sec
    // passes a second time through local times the clocks were put back over.
    bool LaterOfTwo(int64_t sec) const;
    // The offset of the instant that shows local, a local time counted in
    // seconds since 1970 as if it were UTC: of the later of two such
    // instants when later, else of the earlier (or only) one. Nothing for a
    // local time that no instant shows (skipped when clocks went forward).
    std::optional<int32_t> OffsetShowing(int64_t local, bool later) const;

private:
    struct Stretch;
    struct Change;
    const Stretch* StretchOf(int64_t index) const;
    // The stretch holding sec, nullptr where localtime_r is asked instead.
    const Stretch* TableOf(int64_t sec) const;
    // Calls f for every change within [from, to) the clock knows, in order.
    template <class F>
    void ForChanges(int64_t from, int64_t to, F f) const;
    const Stretch* Learn(int64_t index) const;

    // The zone counts leap seconds: its calendar fields are no plain offset
    // from the instant, and every instant is asked of localtime_r.
    bool leapSeconds_ = false;
    // What has been learnt, by stretch from the first instant a file time
    // can hold; written once each, under mutex_.
    mutable std::vector<std::atomic<const Stretch*>> stretches_;
    mutable std::vector<std::unique_ptr<Stretch>> owned_;
    mutable std::mutex mutex_;
};

} // namespace scan
