#include "scan/LocalZone.h"

#include <algorithm>
#include <ctime>

namespace scan {

namespace {

// No zone puts its clocks back or forward by more than this at once, nor
// lies further than this from UTC.
constexpr int64_t kLongestFold = 2 * 86400;
constexpr int64_t kFarthestOffset = 26 * 3600;

int32_t SystemOffset(int64_t t)
{
    const time_t sec = static_cast<time_t>(t);
    struct tm local {};
    if (!localtime_r(&sec, &local))
        return 0;
    return static_cast<int32_t>(local.tm_gmtoff);
}

} // namespace

LocalZone& LocalZone::operator=(const LocalZone& other)
{
    stretches_ = other.stretches_;
    last_ = nullptr;
    return *this;
}

LocalZone& LocalZone::operator=(LocalZone&& other) noexcept
{
    stretches_ = std::move(other.stretches_);
    last_ = other.last_ = nullptr;
    return *this;
}

LocalZone::Stretch LocalZone::Find(int64_t from) const
{
    // The offset once a day, and where two days differ the second of each
    // change between them: no zone has changed twice within a day and back.
    const int64_t to = from + (int64_t(1) << kStretchBits);
    Stretch s;
    s.first = SystemOffset(from);
    int64_t a = from;
    int32_t oa = s.first;
    while (a < to) {
        const int64_t b = std::min(to, a + 86400);
        const int32_t ob = SystemOffset(b);
        while (oa != ob) {
            int64_t lo = a, hi = b;
            while (hi - lo > 1) {
                const int64_t mid = lo + (hi - lo) / 2;
                (SystemOffset(mid) == oa ? lo : hi) = mid;
            }
            const int32_t now = SystemOffset(hi);
            if (hi < to)
                s.changes.push_back({hi, oa, now});
            a = hi;
            oa = now;
        }
        a = b;
        oa = ob;
    }
    return s;
}

const LocalZone::Stretch& LocalZone::StretchOf(int64_t t)
{
    const int64_t key = t >> kStretchBits;
    if (last_ && key == lastKey_)
        return *last_;
    auto it = stretches_.find(key);
    if (it == stretches_.end())
        it = stretches_.emplace(key, Find(key << kStretchBits)).first;
    lastKey_ = key;
    last_ = &it->second;
    return *last_;
}

template <class F>
void LocalZone::ForChanges(int64_t from, int64_t to, F f)
{
    for (int64_t key = from >> kStretchBits; key <= (to - 1) >> kStretchBits; ++key)
        for (const Change& c : StretchOf(key << kStretchBits).changes)
            if (c.at >= from && c.at < to)
                f(c);
}

int32_t LocalZone::OffsetAt(int64_t t)
{
    const Stretch& s = StretchOf(t);
    int32_t offset = s.first;
    for (const Change& c : s.changes) {
        if (c.at > t)
            break;
        offset = c.after;
    }
    return offset;
}

bool LocalZone::LaterOfTwo(int64_t t)
{
    // Most instants lie in a stretch without a change before them for days.
    const Stretch& s = StretchOf(t);
    const int64_t from = (t >> kStretchBits) << kStretchBits;
    if (t - from >= kLongestFold
        && std::none_of(s.changes.begin(), s.changes.end(), [&](const Change& c) { return c.at <= t && c.at > t - kLongestFold; }))
        return false;
    // Put back at c.at by before - after: the instants since then show the
    // local times shown again.
    bool later = false;
    ForChanges(t - kLongestFold, t + 1,
               [&](const Change& c) { later = later || (c.before > c.after && t < c.at + (c.before - c.after)); });
    return later;
}

std::optional<int32_t> LocalZone::OffsetShowing(int64_t local, bool later)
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
    ForChanges(from, to, [&](const Change& c) { consider(c.after); });
    return offset;
}

} // namespace scan
