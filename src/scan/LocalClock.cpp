#include "scan/LocalClock.h"

#include "scan/DateTime.h"

#include <algorithm>
#include <ctime>

namespace scan {

namespace {

// Stretches of 2^25 seconds (about 388 days), from 1 January 1601 UTC, the
// first instant a file time holds, up to the year 10000, past which no
// instant makes a Date value; later ones are asked of localtime_r.
constexpr int kStretchBits = 25;
constexpr int64_t kStretch = int64_t(1) << kStretchBits;
constexpr int64_t kFirst = -11644473600;
constexpr int64_t kEnd = 253402300800 + 86400; // 10000-01-02 UTC: past every local 9999
constexpr int64_t kDay = 86400;
// No zone puts its clocks back or forward by more than this at once, nor
// lies further than this from UTC.
constexpr int64_t kLongestFold = 2 * kDay;
constexpr int64_t kFarthestOffset = 26 * 3600;

int64_t StretchCount()
{
    return (kEnd - kFirst + kStretch - 1) / kStretch;
}

// The instant's offset from UTC as localtime_r gives it; false where it
// cannot split the instant.
bool SystemOffset(int64_t sec, long& offset)
{
    const time_t t = static_cast<time_t>(sec);
    struct tm local {};
    if (!localtime_r(&t, &local))
        return false;
    offset = local.tm_gmtoff;
    return true;
}

} // namespace

struct LocalClock::Change {
    int64_t at; // the first second of the new offset
    long before, offset;
};

// What one stretch's offsets are: the offset at its start and each change
// within it, in order.
struct LocalClock::Stretch {
    bool ask = false; // localtime_r could not split some instant here: every one is asked
    long first = 0;
    std::vector<Change> changes;
};

LocalClock::LocalClock() : stretches_(std::size_t(StretchCount()))
{
    // A zone with leap seconds puts an instant of 2020 27 seconds before
    // what its offset says.
    const time_t probe = 1600000000;
    struct tm local {};
    if (localtime_r(&probe, &local)) {
        const int64_t days = DayNumber(int64_t(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday)
                             - DayNumber(1970, 1, 1);
        const int64_t fields = days * kDay + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
        leapSeconds_ = fields != int64_t(probe) + local.tm_gmtoff;
    }
}

LocalClock::~LocalClock() = default;

const LocalClock::Stretch* LocalClock::StretchOf(int64_t index) const
{
    const Stretch* s = stretches_[std::size_t(index)].load(std::memory_order_acquire);
    return s ? s : Learn(index);
}

const LocalClock::Stretch* LocalClock::Learn(int64_t index) const
{
    std::lock_guard lock(mutex_);
    if (const Stretch* s = stretches_[std::size_t(index)].load(std::memory_order_relaxed))
        return s;
    auto s = std::make_unique<Stretch>();
    const int64_t start = kFirst + index * kStretch;
    const int64_t last = start + kStretch - 1;
    long before = 0;
    s->ask = !SystemOffset(start, before);
    s->first = before;
    for (int64_t at = start; at < last && !s->ask;) {
        const int64_t next = std::min(at + kDay, last);
        long after = 0;
        if (!SystemOffset(next, after)) {
            s->ask = true;
            break;
        }
        if (after != before) {
            // The one change within the day: the first instant with the new offset.
            int64_t lo = at, hi = next;
            while (hi - lo > 1) {
                const int64_t mid = lo + (hi - lo) / 2;
                long o = 0;
                s->ask |= !SystemOffset(mid, o);
                (o == after ? hi : lo) = mid;
            }
            s->changes.push_back({hi, before, after});
            before = after;
        }
        at = next;
    }
    const Stretch* made = s.get();
    owned_.push_back(std::move(s));
    stretches_[std::size_t(index)].store(made, std::memory_order_release);
    return made;
}

bool LocalClock::LocalSeconds(int64_t sec, int64_t& local) const
{
    if (leapSeconds_ || sec < kFirst || sec >= kEnd)
        return false;
    const Stretch& s = *StretchOf((sec - kFirst) >> kStretchBits);
    if (s.ask)
        return false;
    long offset = s.first;
    for (const Change& c : s.changes) {
        if (sec < c.at)
            break;
        offset = c.offset;
    }
    local = sec + offset;
    return true;
}

const LocalClock::Stretch* LocalClock::TableOf(int64_t sec) const
{
    if (sec < kFirst || sec >= kEnd)
        return nullptr;
    const Stretch* s = StretchOf((sec - kFirst) >> kStretchBits);
    return s->ask ? nullptr : s;
}

template <class F>
void LocalClock::ForChanges(int64_t from, int64_t to, F f) const
{
    from = std::max(from, kFirst);
    to = std::min(to, kEnd);
    if (from >= to)
        return;
    for (int64_t index = (from - kFirst) >> kStretchBits; index <= (to - 1 - kFirst) >> kStretchBits; ++index) {
        const Stretch& s = *StretchOf(index);
        if (!s.ask)
            for (const Change& c : s.changes)
                if (c.at >= from && c.at < to)
                    f(c);
    }
}

int32_t LocalClock::OffsetAt(int64_t sec) const
{
    const Stretch* s = TableOf(sec);
    long offset = 0;
    if (!s) {
        SystemOffset(sec, offset);
        return static_cast<int32_t>(offset);
    }
    offset = s->first;
    for (const Change& c : s->changes) {
        if (sec < c.at)
            break;
        offset = c.offset;
    }
    return static_cast<int32_t>(offset);
}

bool LocalClock::LaterOfTwo(int64_t sec) const
{
    // Put back at c.at by before - offset: the instants since then show
    // the local times shown again.
    bool later = false;
    ForChanges(sec - kLongestFold, sec + 1,
               [&](const Change& c) { later = later || (c.before > c.offset && sec < c.at + (c.before - c.offset)); });
    return later;
}

std::optional<int32_t> LocalClock::OffsetShowing(int64_t local, bool later) const
{
    // The instants that could show it lie within a day of it.
    const int64_t from = local - kFarthestOffset, to = local + kFarthestOffset;
    const int32_t before = OffsetAt(from);
    bool changes = false;
    ForChanges(from, to, [&](const Change&) { changes = true; });
    if (!changes)
        return before;
    std::optional<int64_t> chosen;
    std::optional<int32_t> offset;
    auto consider = [&](int32_t o) {
        const int64_t t = local - o;
        if (OffsetAt(t) != o)
            return;
        if (!chosen || (later ? t > *chosen : t < *chosen)) {
            chosen = t;
            offset = o;
        }
    };
    consider(before);
    ForChanges(from, to, [&](const Change& c) { consider(static_cast<int32_t>(c.offset)); });
    return offset;
}

} // namespace scan
