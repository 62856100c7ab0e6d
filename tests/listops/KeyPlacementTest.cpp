/*
 * Checks two stable sorts and the helper that cuts a range into parts. PlaceByKeys orders Row
 * numbers by keys held in a separate array, SortByKeys orders items that carry their key with
 * them, and both must match std::stable_sort on the same input for each case's number of parts.
 * InParts is checked for ranges that meet exactly and for how an error thrown in one part comes
 * out. The random engines have fixed seeds, so a failing case fails again on the next run.
 */
#include "listops/KeyPlacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <numeric>
#include <random>
#include <stdexcept>
#include <utility>

using listops::InParts;
using listops::PlaceByKeys;
using listops::RowKeys;

namespace {

// One list to be ordered. Keys are random numbers masked with keyMask, unless crowdedBelow is set,
// which replaces them; listed may not exceed rows.
struct Case {
    const char* name;
    std::size_t rows;   // in the store
    std::size_t listed; // in the current order: fewer where Rows went
    int parts;
    uint32_t keyMask; // which bits of a random key are kept
    uint32_t crowdedBelow = 0; // when set: nearly all keys below it, one in 10,007 far off
};

} // namespace

// Ties must keep the current order whatever the cut into parts and whichever
// passes the keys make needless; Rows without a key go last, in their order.
TEST(PlaceByKeys, IsTheStableOrderByKeyForEveryCutAndKeyWidth)
{
    const Case cases[] = {
        {"empty", 0, 0, 4, 0xfff},
        {"one Row", 1, 1, 4, 0xfff},
        {"more parts than Rows", 5, 5, 8, 0x7},
        {"all keys alike: no pass", 1000, 1000, 3, 0},
        {"one digit", 50000, 50000, 4, 0xfff},
        {"two digits, few distinct", 60000, 60000, 3, 0x00f00f},
        {"low digit shared: a pass passed over", 60000, 60000, 5, 0xfff000},
        {"three digits", 70000, 70000, 7, 0x7fffffff},
        {"some Rows gone from the list", 80000, 79000, 4, 0x7fffff},
        {"one part", 40000, 40000, 1, 0xffffff},
        {"keys crowded into one bucket, a few far off", 300000, 300000, 4, 0, 5000},
        {"keys crowded into one bucket that shares its next digit too", 300000, 300000, 4, 0, 32},
        {"keys crowded into one bucket, all alike", 300000, 300000, 4, 0, 1},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        std::vector<uint32_t> keys(c.rows);
        for (uint32_t& k : keys)
            k = uint32_t(rng()) & c.keyMask;
        // With 300,000 Rows, 30 of them (0, 10007, up to 290203) get the key 2^25 and the others
        // stay below crowdedBelow. The key range is then wide although nearly all keys sit at its
        // low end; a crowdedBelow of 1 makes those all 0.
        if (c.crowdedBelow)
            for (std::size_t i = 0; i < keys.size(); ++i)
                keys[i] = i % 10007 == 0 ? uint32_t(1) << 25 : uint32_t(rng() % c.crowdedBelow);
        // The current order is a shuffled one, so a sort that broke ties by Row number instead of
        // by place in the list would be caught.
        std::vector<uint32_t> current(c.rows);
        std::iota(current.begin(), current.end(), 0u);
        std::shuffle(current.begin(), current.end(), rng);
        // Cutting the shuffled list drops Rows from anywhere in the store, while keys keeps an
        // entry for each Row, so Row numbers remain valid indexes into it.
        current.resize(c.listed);
        std::vector<uint32_t> expected = current;
        std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        // An empty store has no smallest or largest key to dereference, so both count as 0.
        const uint32_t least = keys.empty() ? 0 : *std::min_element(keys.begin(), keys.end());
        const uint32_t most = keys.empty() ? 0 : *std::max_element(keys.begin(), keys.end());
        // The third value is the width of the key range, not its upper end: 0 when all keys are
        // alike. Both bounds come from the whole store, so they also hold for a shortened list.
        const RowKeys rowKeys{keys.data(), least, most - least};
        EXPECT_EQ(PlaceByKeys(current, rowKeys, c.parts), expected) << c.name;
        // In the longer lists some Rows without a key, which go last.
        if (c.rows < 5000)
            continue;
        // rowKeys points at this same array and so sees the change, while its bounds stay as they
        // were; they still enclose the keys that remain.
        for (std::size_t i = 0; i < keys.size(); i += 997)
            keys[i] = RowKeys::kMissing;
        expected = current;
        // Comparing the bare numbers puts Rows without a key last only because kMissing is above
        // the real keys, which reach 0x7fffffff at most here.
        std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        const std::vector<uint32_t> placed = PlaceByKeys(current, rowKeys, c.parts);
        EXPECT_EQ(placed, expected) << c.name << ", some without a key";
        // The count is taken from current and not from keys, as a Row without a key may be among
        // those dropped from the list.
        EXPECT_EQ(listops::MissingAtEnd(placed, rowKeys),
                  std::size_t(std::count_if(current.begin(), current.end(),
                                            [&](uint32_t r) { return keys[r] == RowKeys::kMissing; })))
            << c.name;
    }
}

// The items' own sort, by keys of up to 64 bits: ties keep their order for
// every cut and width, also where a bucket is too long for one core's cache
// or holds much of the list, and the items come back whole.
TEST(SortByKeys, IsTheStableOrderOfTheItemsForEveryCutAndKeyWidth)
{
    struct Case {
        const char* name;
        std::size_t n;
        int parts;
        // The key width passed to SortByKeys; the case's generator must stay within it, as the
        // mask (1 << 34) - 1 does for 34 bits.
        int bits;
        std::function<uint64_t(std::mt19937_64&, std::size_t)> key;
    } cases[] = {
        {"empty", 0, 4, 64, [](auto& r, std::size_t) { return r(); }},
        {"one", 1, 4, 64, [](auto& r, std::size_t) { return r(); }},
        {"one digit", 50000, 4, 8, [](auto& r, std::size_t) { return r() & 0xff; }},
        {"minutes of 34 bits", 300000, 8, 34, [](auto& r, std::size_t) { return r() & ((uint64_t(1) << 34) - 1); }},
        {"64 bits", 300000, 3, 64, [](auto& r, std::size_t) { return r(); }},
        {"first bytes of names alike, few distinct", 300000, 8, 64,
         [](auto& r, std::size_t) { return uint64_t(0x66696c65) << 32 | (r() % 97); }},
        {"all alike", 100000, 4, 64, [](auto&, std::size_t) { return uint64_t(42); }},
        {"crowded into one bucket, a few far off", 400000, 4, 64,
         [](auto& r, std::size_t i) { return i % 10007 == 0 ? ~uint64_t(0) >> 1 : r() % 5000; }},
        {"buckets too long for the cache", 1000000, 2, 64,
         [](auto& r, std::size_t) { return (r() % 16) << 56 | (r() & 0xffffffffffff); }},
        {"one part", 70000, 1, 64, [](auto& r, std::size_t) { return r() >> 3; }},
    };
    std::mt19937_64 rng(9);
    for (const Case& c : cases) {
        std::vector<listops::Keyed64> items(c.n), spare(c.n);
        for (std::size_t i = 0; i < c.n; ++i)
            items[i] = {c.key(rng, i), uint32_t(i)};
        // Copied before the sort, which is handed items and spare to write to. Since row is the
        // starting position, equal keys must come out with their rows ascending.
        std::vector<std::pair<uint64_t, uint32_t>> expected(c.n);
        for (std::size_t i = 0; i < c.n; ++i)
            expected[i] = {uint64_t(items[i].key), uint32_t(items[i].row)};
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // The result is read through the returned pointer, with no assumption about which of the
        // two buffers holds it.
        const listops::Keyed64* sorted = listops::SortByKeys(items.data(), spare.data(), c.n, c.bits, c.parts);
        std::vector<std::pair<uint64_t, uint32_t>> got(c.n);
        for (std::size_t i = 0; i < c.n; ++i)
            got[i] = {uint64_t(sorted[i].key), uint32_t(sorted[i].row)};
        EXPECT_EQ(got, expected) << c.name;
    }
}

TEST(InParts, CutsTheRangeWithoutGapOrOverlapAndRaisesAPartsErrorOnceAllHaveEnded)
{
    for (const auto& [n, parts] : {std::pair<std::size_t, int>{10, 3}, {3, 8}, {0, 2}, {1000, 1}}) {
        // Atomic, because parts that wrongly overlapped could count up the same element at the
        // same time.
        std::vector<std::atomic<int>> seen(n);
        std::vector<std::pair<std::size_t, std::size_t>> ranges(static_cast<std::size_t>(parts));
        InParts(n, parts, [&](int part, std::size_t from, std::size_t to) {
            // Each part writes its own slot, so ranges needs no lock.
            ranges[std::size_t(part)] = {from, to};
            for (std::size_t i = from; i < to; ++i)
                ++seen[i];
        });
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const std::atomic<int>& s) { return s == 1; }))
            << n << " in " << parts;
        // Also covers empty parts, which seen cannot show: with 3 elements in 8 parts at least 5
        // ranges are empty, and their ends must still meet.
        for (int part = 1; part < parts; ++part)
            EXPECT_EQ(ranges[std::size_t(part - 1)].second, ranges[std::size_t(part)].first);
    }

    std::atomic<int> ended{0};
    try {
        // Part 2 throws before it counts, so 3 is reached only if the error is held back until the
        // other parts have finished.
        InParts(4000, 4, [&](int part, std::size_t, std::size_t) {
            if (part == 2)
                throw std::runtime_error("part 2");
            ++ended;
        });
        ADD_FAILURE() << "nothing raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "part 2");
        EXPECT_EQ(ended, 3); // the other parts had all run to their end
    }
}
