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

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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

private:
    struct Stretch;
    const Stretch* StretchOf(int64_t index) const;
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
