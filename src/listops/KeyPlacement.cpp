#include "listops/KeyPlacement.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/mman.h>

namespace listops {

namespace {

struct Keyed {
    uint32_t key;
    uint32_t row;
};

// A digit of 12 bits: 4,096 counts, which stay in the fastest cache.
constexpr int kDigit = 12;
// How far ahead the gather asks for a key: its loads miss the cache, and
// asking early keeps many of them under way at once.
constexpr std::size_t kAhead = 32;

} // namespace

void* AllocateLarge(std::size_t bytes)
{
    // Below 32 MiB the small pages' table still mostly holds, and the C
    // library may keep such a block in its heap once freed, where whole
    // huge pages would stay resident; from there on a block is always a
    // mapping of its own, given back whole when freed.
    constexpr std::size_t kHugeFrom = std::size_t(32) << 20;
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    if (bytes < kHugeFrom) {
        if (void* p = std::malloc(std::max<std::size_t>(bytes, 1)))
            return p;
        throw std::bad_alloc();
    }
    const std::size_t whole = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, whole);
    if (!p)
        throw std::bad_alloc();
    madvise(p, whole, MADV_HUGEPAGE); // a hint: small pages serve as well, if slower
    return p;
}

int PartsFor(std::size_t n)
{
    if (n < 200000)
        return 1;
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp(cores, 2u, 8u));
}

void InParts(std::size_t n, int parts, const std::function<void(int, std::size_t, std::size_t)>& work)
{
    parts = std::max(parts, 1);
    std::vector<std::exception_ptr> errors(std::size_t(parts), nullptr);
    auto run = [&](int t) {
        try {
            work(t, n * std::size_t(t) / std::size_t(parts), n * std::size_t(t + 1) / std::size_t(parts));
        } catch (...) {
            errors[std::size_t(t)] = std::current_exception();
        }
    };
    {
        // Joined at the end of this block.
        std::vector<std::jthread> threads;
        threads.reserve(std::size_t(parts - 1));
        for (int t = 1; t < parts; ++t) {
            try {
                threads.emplace_back(run, t);
            } catch (const std::system_error&) {
                run(t);
            }
        }
        run(0);
    }
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
}

namespace {

// Counts of one digit (bits wide from shift) of the keys, a table a part.
class DigitCounts {
public:
    DigitCounts(int parts, int shift, int bits)
        : shift_(shift), mask_((uint32_t(1) << bits) - 1), buckets_(std::size_t(1) << bits),
          stride_((buckets_ + 15) / 16 * 16 + 16), counts_(std::size_t(parts) * stride_, 0)
    {
    }
    uint32_t Digit(uint32_t key) const { return (key >> shift_) & mask_; }
    std::size_t Buckets() const { return buckets_; }
    uint32_t* Of(int part) { return &counts_[std::size_t(part) * stride_]; }
    void Count(int part, const Keyed* items, std::size_t from, std::size_t to)
    {
        uint32_t* count = Of(part);
        std::fill(count, count + buckets_, 0u);
        for (std::size_t k = from; k < to; ++k)
            ++count[Digit(items[k].key)];
    }
    // Whether every key has the same digit, which leaves nothing to place.
    bool Shared(std::size_t n, int parts)
    {
        for (std::size_t d = 0; d < buckets_; ++d) {
            std::size_t total = 0;
            for (int part = 0; part < parts; ++part)
                total += Of(part)[d];
            if (total != 0)
                return total == n;
        }
        return true;
    }
    // Turns the counts into where each part puts its first item of each
    // digit: the digits in turn, and within a digit the parts in turn,
    // which keeps ties in order. Gives where each digit begins.
    std::vector<uint32_t> Places(int parts)
    {
        std::vector<uint32_t> begins(buckets_ + 1, 0);
        uint32_t place = 0;
        for (std::size_t d = 0; d < buckets_; ++d) {
            begins[d] = place;
            for (int part = 0; part < parts; ++part)
                place += std::exchange(Of(part)[d], place);
        }
        begins[buckets_] = place;
        return begins;
    }

private:
    int shift_;
    uint32_t mask_;
    std::size_t buckets_;
    // A part's table begins a cache line past the one before's end: parts
    // counting on other cores never write to one line.
    std::size_t stride_;
    std::vector<uint32_t> counts_;
};

// One stable pass over all items by a digit, from items to out, the parts
// counted already; gives where each digit's items begin.
template <class Out>
std::vector<uint32_t> ScatterByDigit(const Keyed* items, std::size_t n, int parts, DigitCounts& digit, Out out)
{
    std::vector<uint32_t> begins = digit.Places(parts);
    InParts(n, parts, [&](int part, std::size_t from, std::size_t to) {
        uint32_t* at = digit.Of(part);
        for (std::size_t k = from; k < to; ++k)
            out(at[digit.Digit(items[k].key)]++, items[k]);
    });
    return begins;
}

} // namespace

std::size_t MissingAtEnd(const std::vector<uint32_t>& order, const RowKeys& keys)
{
    std::size_t k = order.size();
    while (k > 0 && keys.keys[order[k - 1]] == RowKeys::kMissing)
        --k;
    return order.size() - k;
}

std::vector<uint32_t> PlaceByKeys(const std::vector<uint32_t>& current, const RowKeys& rowKeys, int parts)
{
    const std::size_t n = current.size();
    parts = int(std::clamp<std::size_t>(std::size_t(std::max(parts, 1)), 1, std::max<std::size_t>(n, 1)));
    const uint32_t* keys = rowKeys.keys;
    const uint32_t least = rowKeys.least;
    const uint32_t missing = rowKeys.largest + 1; // where a Row without a key goes
    int bits = 1;
    while (bits < 32 && (uint64_t(1) << bits) <= missing)
        ++bits;
    // A radix sort that touches all of memory as few times as it can: the
    // keys' top digit (at most 12 bits) places every item once across the
    // whole list, which cuts it into buckets small enough to stay in the
    // cache while each is placed by the rest of the key (at most 12 bits
    // more). Keys wider than 24 bits first go through one ordinary pass by
    // their lowest bits, which the later passes keep in order.
    const int lowBits = std::max(0, bits - 2 * kDigit);
    const int highBits = std::min(kDigit, bits - lowBits);
    const int midBits = bits - lowBits - highBits;
    std::optional<DigitCounts> low;
    if (lowBits > 0)
        low.emplace(parts, 0, lowBits);
    DigitCounts high(parts, lowBits + midBits, highBits);

    // Left unset: each thread writes the items of its own stretch of the
    // list once, so the pages are first touched on all cores at once.
    LargeArray<Keyed> items(n);
    auto gather = [&](int part, std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            if (k + kAhead < to)
                __builtin_prefetch(&keys[current[k + kAhead]]);
            const uint32_t row = current[k];
            const uint32_t key = keys[row];
            items[k] = {key == RowKeys::kMissing ? missing : key - least, row};
        }
        (low ? *low : high).Count(part, items.data(), from, to);
    };
    // The order is made (zeroed, which is mostly first touches of its pages)
    // by a task of its own beside the gather's parts, which mostly wait for
    // memory.
    std::vector<uint32_t> order;
    InParts(std::size_t(parts) + 1, parts + 1, [&](int part, std::size_t, std::size_t) {
        if (part == parts)
            order.resize(n);
        else
            gather(part, n * std::size_t(part) / std::size_t(parts), n * std::size_t(part + 1) / std::size_t(parts));
    });
    std::optional<LargeArray<Keyed>> spare;
    auto intoSpare = [&](uint32_t at, const Keyed& it) { (*spare)[at] = it; };
    if (low) {
        if (!low->Shared(n, parts)) {
            spare.emplace(n);
            ScatterByDigit(items.data(), n, parts, *low, intoSpare);
            std::swap(items, *spare);
        }
        InParts(n, parts, [&](int part, std::size_t from, std::size_t to) { high.Count(part, items.data(), from, to); });
    }
    if (midBits == 0) {
        ScatterByDigit(items.data(), n, parts, high, [&](uint32_t at, const Keyed& it) { order[at] = it.row; });
        return order;
    }
    std::vector<uint32_t> begins{0, uint32_t(n)};
    if (!high.Shared(n, parts)) {
        if (!spare)
            spare.emplace(n);
        begins = ScatterByDigit(items.data(), n, parts, high, intoSpare);
        std::swap(items, *spare);
    }
    // Each bucket placed by the middle digit; a part takes the buckets that
    // begin in its share of the list. A bucket that holds much of the list
    // (keys crowded into a stretch, a few far off) is placed by all parts
    // together, afterwards.
    const std::size_t crowded = std::max<std::size_t>(n / std::size_t(parts) / 2, std::size_t(1) << 16);
    DigitCounts mid(parts, lowBits, midBits);
    InParts(n, parts, [&](int part, std::size_t from, std::size_t to) {
        auto b = std::lower_bound(begins.begin(), begins.end() - 1, uint32_t(from));
        for (; b + 1 < begins.end() && *b < to; ++b) {
            const std::size_t first = *b, last = *(b + 1);
            if (last - first >= crowded)
                continue;
            if (last - first < 2) {
                if (last > first)
                    order[first] = items[first].row;
                continue;
            }
            mid.Count(part, items.data(), first, last);
            uint32_t* at = mid.Of(part);
            uint32_t place = uint32_t(first);
            for (std::size_t d = 0; d < mid.Buckets(); ++d)
                place += std::exchange(at[d], place);
            for (std::size_t k = first; k < last; ++k)
                order[at[mid.Digit(items[k].key)]++] = items[k].row;
        }
    });
    for (std::size_t b = 0; b + 1 < begins.size(); ++b) {
        const std::size_t first = begins[b], size = begins[b + 1] - first;
        if (size < crowded)
            continue;
        const Keyed* bucket = items.data() + first;
        InParts(size, parts, [&](int part, std::size_t from, std::size_t to) { mid.Count(part, bucket, from, to); });
        ScatterByDigit(bucket, size, parts, mid, [&](uint32_t at, const Keyed& it) { order[first + at] = it.row; });
    }
    return order;
}

} // namespace listops
