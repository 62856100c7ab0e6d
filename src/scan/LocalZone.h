#pragma once
// The local time zone's offsets from UTC, as localtime_r gives them, with
// the zone's changes found once for each stretch of about a year asked
// about. It tells, fast enough for every Date cell of a walk and of a list
// written out, which of two instants that show the same local time an
// instant is (where the clocks went back), and the offset of a local time
// shown by the earlier or the later of them. One per thread: it keeps what
// it found.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace scan {

class LocalZone {
public:
    LocalZone() = default;
    // A copy knows what the original found, and serves another thread.
    LocalZone(const LocalZone& other) : stretches_(other.stretches_) {}
    LocalZone& operator=(const LocalZone& other);
    LocalZone(LocalZone&& other) noexcept : stretches_(std::move(other.stretches_)) { other.last_ = nullptr; }
    LocalZone& operator=(LocalZone&& other) noexcept;

    // Seconds east of UTC in force at instant t (seconds since 1970 UTC).
    int32_t OffsetAt(int64_t t);
    // True when an earlier instant shows the same local time as t: t passes
    // a second time through local times the clocks were put back over.
    bool LaterOfTwo(int64_t t);
    // The offset of the instant that shows local, a local time counted in
    // seconds since 1970 as if it were UTC: of the later of two such
    // instants when later, else of the earlier (or only) one. Nothing for a
    // local time that no instant shows (skipped when clocks went forward).
    std::optional<int32_t> OffsetShowing(int64_t local, bool later);

private:
    struct Change {
        int64_t at; // the first second of the new offset
        int32_t before, after;
    };
    // Instants [from, from + kStretch): the offset at from and the changes
    // after it, in order.
    struct Stretch {
        int32_t first = 0;
        std::vector<Change> changes;
    };
    static constexpr int kStretchBits = 25; // about 388 days
    const Stretch& StretchOf(int64_t t);
    Stretch Find(int64_t from) const;
    // Calls f for every change within [from, to), in order.
    template <class F>
    void ForChanges(int64_t from, int64_t to, F f);

    std::unordered_map<int64_t, Stretch> stretches_;
    int64_t lastKey_ = 0;
    const Stretch* last_ = nullptr;
};

} // namespace scan
