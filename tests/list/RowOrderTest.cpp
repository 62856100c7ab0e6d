// The list's order in blocks: Rows come and go at any position, positions
// and stored Rows are found both ways, and a filter's shown positions are
// those of the Rows it shows, whatever the blocks have become.

#include "list/RowOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Checks order against the plain list it must equal: every position, every
// stored Row's position, and with shown the shown positions both ways.
void ExpectSame(const list::RowOrder& order, const std::vector<uint32_t>& plain, const std::vector<bool>* shown = nullptr)
{
    ASSERT_EQ(order.size(), plain.size());
    EXPECT_EQ(order.Copy(), plain);
    for (std::size_t p = 0; p < plain.size(); ++p) {
        ASSERT_EQ(order.At(p), plain[p]) << p;
        if (order.HasPlaces()) {
            ASSERT_EQ(order.PositionOf(plain[p]), p) << p;
        }
    }
    std::vector<uint32_t> visible;
    for (uint32_t s : plain)
        if (!shown || (*shown)[s])
            visible.push_back(s);
    ASSERT_EQ(order.ShownSize(), visible.size());
    for (std::size_t k = 0; k < visible.size(); ++k) {
        ASSERT_EQ(order.ShownAt(k), visible[k]) << k;
        if (order.HasPlaces()) {
            ASSERT_EQ(order.ShownPositionOf(visible[k]), k) << k;
        }
    }
    std::vector<uint32_t> walked;
    order.ForEachShown(0, [&](uint32_t s) {
        walked.push_back(s);
        return true;
    });
    EXPECT_EQ(walked, visible);
}

} // namespace

// Random insertions and removals, crowded at a few places (as followed
// changes are: the newest first) and spread over the rest, through stretches
// of the order handed over, blocks of their own, halved blocks and emptied
// ones; with and without a filter.
TEST(RowOrder, RowsComeAndGoAnywhereAndAreFoundBothWays)
{
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered);
        std::mt19937 rng(7);
        const uint32_t stored = 9000;
        std::vector<uint32_t> plain(5000);
        std::iota(plain.begin(), plain.end(), 0u);
        std::shuffle(plain.begin(), plain.end(), rng);
        list::RowOrder order;
        order.Assign(plain);
        ExpectSame(order, plain);
        ASSERT_TRUE(order.Whole());

        std::vector<bool> shown(stored);
        if (filtered) {
            list::ShownRows bits(stored);
            for (uint32_t s = 0; s < stored; ++s) {
                shown[s] = rng() % 3 == 0;
                bits.Set(s, shown[s]);
            }
            const std::vector<uint32_t> perBlock = list::RowOrder::ShownPerBlock(order, bits);
            order.Filter(std::move(bits), perBlock);
        }
        ASSERT_TRUE(order.KeepPlaces(order.MakePlaces(stored)));
        ExpectSame(order, plain, filtered ? &shown : nullptr);

        std::vector<uint32_t> outside; // stored Rows not in the order
        for (uint32_t s = 5000; s < stored; ++s)
            outside.push_back(s);
        for (int step = 0; step < 12000; ++step) {
            const bool crowded = rng() % 2 == 0;
            const std::size_t at = crowded ? rng() % 3 : rng() % (plain.size() + 1);
            if (rng() % 2 == 0 && !outside.empty()) {
                const uint32_t s = outside.back();
                outside.pop_back();
                order.Insert(at, s);
                plain.insert(plain.begin() + std::ptrdiff_t(at), s);
            } else if (!plain.empty()) {
                const std::size_t from = std::min(at, plain.size() - 1);
                ASSERT_EQ(order.Erase(from), plain[from]);
                outside.push_back(plain[from]);
                plain.erase(plain.begin() + std::ptrdiff_t(from));
            }
            if (filtered && step % 7 == 0 && !plain.empty()) {
                const uint32_t s = plain[rng() % plain.size()];
                shown[s] = !shown[s];
                order.SetShown(s, shown[s]);
            }
            if (step % 1500 == 0)
                ExpectSame(order, plain, filtered ? &shown : nullptr);
        }
        EXPECT_FALSE(order.Whole());
        ExpectSame(order, plain, filtered ? &shown : nullptr);
        // Places made afresh from the blocks as they now stand say the same.
        const list::RowOrder::Places again = order.MakePlaces(stored);
        for (uint32_t s : plain)
            ASSERT_NE(again.blockOf[s], UINT32_MAX);
    }
}

// Places made for an order that has changed since are not kept: they would
// name blocks that are no longer there.
TEST(RowOrder, PlacesMadeBeforeAChangeAreNotKept)
{
    list::RowOrder order;
    std::vector<uint32_t> plain(3000);
    std::iota(plain.begin(), plain.end(), 0u);
    order.Assign(plain);
    list::RowOrder::Places early = order.MakePlaces(4000);
    order.Assign(plain);
    EXPECT_FALSE(order.KeepPlaces(std::move(early)));
    EXPECT_FALSE(order.HasPlaces());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(order.KeepPlaces(order.MakePlaces(4000, stop.get_token())));
    EXPECT_TRUE(order.KeepPlaces(order.MakePlaces(4000)));
    order.GrowPlaces(4001);
    order.Insert(1500, 4000);
    EXPECT_EQ(order.PositionOf(4000), 1500u);
    EXPECT_EQ(order.PositionOf(2999), 3000u);
}
