#include "listops/KeyPlacement.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include <sys/mman.h>

namespace listops {

namespace {

// A Row and the key a list's order places it by.
template <class K>
struct __attribute__((packed)) KeyedBy {
    K key;
    uint32_t row;
};
using Keyed = KeyedBy<uint32_t>;
static_assert(sizeof(KeyedBy<uint64_t>) == sizeof(Keyed64));

// Where a placement's last pass writes: each item's Row into an order, or
// the item itself into a list of items, which may be the very list a pass
// reads (the items' own second copy); its last pass then reads a copy.
struct RowsOut {
    static constexpr bool kMayAlias = false;
    uint32_t* order;
    RowsOut At(std::size_t from) const { return {order + from}; }
    template <class Item>
    void Put(std::size_t at, const Item& it) const
    {
        order[at] = it.row;
    }
};

template <class Item>
struct ItemsOut {
    static constexpr bool kMayAlias = true;
    Item* items;
    ItemsOut At(std::size_t from) const { return {items + from}; }
    void Put(std::size_t at, const Item& it) const { items[at] = it; }
};

// A digit of 8 bits: 256 counts, and as many places a pass writes to at
// once, all in the fastest cache (a pass writing to thousands of places
// misses it on nearly every write).
constexpr int kDigit = 8;
// How far ahead the gather asks for a key: its loads miss the cache, and
// asking early keeps many of them under way at once.
constexpr std::size_t kAhead = 32;

} // namespace

namespace {

// From here on an array is a mapping of its own, given back whole when
// freed: in the C library's heap a list's temporary arrays left holes that
// stayed resident, refresh after refresh, and the heap's own threshold for
// mappings grows past them once one is freed.
constexpr std::size_t kMappedFrom = std::size_t(1) << 20;
// From here on in huge pages: below, the small pages' table still mostly
// holds.
constexpr std::size_t kHugeFrom = std::size_t(32) << 20;
constexpr std::size_t kHuge = std::size_t(2) << 20;

std::size_t MappedBytes(std::size_t bytes)
{
    const std::size_t unit = bytes >= kHugeFrom ? kHuge : std::size_t(4096);
    return (bytes + unit - 1) / unit * unit;
}

} // namespace

void* AllocateLarge(std::size_t bytes)
{
    if (bytes < kMappedFrom) {
        if (void* p = std::malloc(std::max<std::size_t>(bytes, 1)))
            return p;
        throw std::bad_alloc();
    }
    const std::size_t mapped = MappedBytes(bytes);
    if (bytes < kHugeFrom) {
        void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        return p;
    }
    // On a huge page's bounds: twice the size mapped, the rest given back.
    void* raw = mmap(nullptr, mapped + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    char* const start = static_cast<char*>(raw);
    char* const aligned = start + (kHuge - reinterpret_cast<uintptr_t>(start) % kHuge) % kHuge;
    if (aligned != start)
        munmap(start, std::size_t(aligned - start));
    if (aligned + mapped != start + mapped + kHuge)
        munmap(aligned + mapped, std::size_t(start + mapped + kHuge - (aligned + mapped)));
    madvise(aligned, mapped, MADV_HUGEPAGE); // a hint: small pages serve as well, if slower
    return aligned;
}

void FreeLarge(void* p, std::size_t bytes)
{
    if (!p)
        return;
    if (bytes < kMappedFrom)
        std::free(p);
    else
        munmap(p, MappedBytes(bytes));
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
template <class K>
class DigitCounts {
public:
    DigitCounts(int parts, int shift, int bits)
        : shift_(shift), mask_((uint32_t(1) << bits) - 1), buckets_(std::size_t(1) << bits),
          stride_((buckets_ + 15) / 16 * 16 + 16), counts_(std::size_t(parts) * stride_, 0)
    {
    }
    uint32_t Digit(K key) const { return uint32_t(key >> shift_) & mask_; }
    std::size_t Buckets() const { return buckets_; }
    uint32_t* Of(int part) { return &counts_[std::size_t(part) * stride_]; }
    // Counts the digits of items [from, to) for part; gives the least and
    // the largest key among them, in the same pass.
    std::pair<K, K> Count(int part, const KeyedBy<K>* items, std::size_t from, std::size_t to)
    {
        uint32_t* count = Of(part);
        std::fill(count, count + buckets_, 0u);
        K least = ~K(0), most = 0;
        for (std::size_t k = from; k < to; ++k) {
            ++count[Digit(items[k].key)];
            least = std::min(least, items[k].key);
            most = std::max(most, items[k].key);
        }
        return {least, most};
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
template <class K, class Out>
std::vector<uint32_t> ScatterByDigit(const KeyedBy<K>* items, std::size_t n, int parts, DigitCounts<K>& digit, Out out)
{
    std::vector<uint32_t> begins = digit.Places(parts);
    InParts(n, parts, [&](int part, std::size_t from, std::size_t to) {
        uint32_t* at = digit.Of(part);
        for (std::size_t k = from; k < to; ++k)
            out(at[digit.Digit(items[k].key)]++, items[k]);
    });
    return begins;
}

// Items a part finishes by the rest of their keys in its own cache: the
// bucket and a copy of it stay in the core's second-level cache.
constexpr std::size_t kInCache = std::size_t(1) << 14;

// Places the bucket's items by their lowest bits (a few thousand of them,
// in cache) with as few passes as the width allows, the last writing them
// to out. Where out may be the bucket itself, a copy is read.
template <class Item, class Out>
void FinishInCache(Item* bucket, std::size_t size, int bits, Item* scratch, Item* copy, Out out)
{
    const int passes = bits <= 11 ? 1 : (bits + kDigit - 1) / kDigit;
    uint32_t count[1 << 11];
    Item* from = bucket;
    if constexpr (Out::kMayAlias) {
        std::copy(bucket, bucket + size, copy);
        from = copy;
    }
    Item* to = scratch;
    int shift = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const int width = bits / passes + (pass < bits % passes ? 1 : 0);
        const uint32_t mask = (uint32_t(1) << width) - 1;
        auto digit = [&](const Item& it) { return uint32_t(it.key >> shift) & mask; };
        std::fill(count, count + (std::size_t(1) << width), 0u);
        for (std::size_t k = 0; k < size; ++k)
            ++count[digit(from[k])];
        uint32_t place = 0;
        for (std::size_t d = 0; d <= mask; ++d)
            place += std::exchange(count[d], place);
        if (pass + 1 == passes) {
            for (std::size_t k = 0; k < size; ++k)
                out.Put(count[digit(from[k])]++, from[k]);
        } else {
            for (std::size_t k = 0; k < size; ++k)
                to[count[digit(from[k])]++] = from[k];
            std::swap(from, to);
        }
        shift += width;
    }
}

// One part places a bucket by the lowest bits of its keys into out: by the
// top 8 of them first, into alt at the same places, while the bucket is
// larger than the cache.
template <class Item, class Out>
void FinishAlone(Item* src, Item* alt, std::size_t size, int bits, Item* scratch, Item* copy, Out out)
{
    if (size < 2 || bits == 0) {
        for (std::size_t k = 0; k < size; ++k)
            out.Put(k, src[k]);
        return;
    }
    if (size <= kInCache) {
        FinishInCache(src, size, bits, scratch, copy, out);
        return;
    }
    const int width = std::min(kDigit, bits);
    const int shift = bits - width;
    const uint32_t mask = (uint32_t(1) << width) - 1;
    uint32_t begins[(1 << kDigit) + 1] = {};
    for (std::size_t k = 0; k < size; ++k)
        ++begins[(uint32_t(src[k].key >> shift) & mask) + 1];
    for (std::size_t d = 1; d <= mask + 1; ++d)
        begins[d] += begins[d - 1];
    uint32_t at[1 << kDigit];
    std::copy(begins, begins + mask + 1, at);
    for (std::size_t k = 0; k < size; ++k)
        alt[at[uint32_t(src[k].key >> shift) & mask]++] = src[k];
    for (std::size_t d = 0; d <= mask; ++d)
        FinishAlone(alt + begins[d], src + begins[d], begins[d + 1] - begins[d], shift, scratch, copy,
                    out.At(begins[d]));
}

// All parts place the items by the lowest bits of their keys into out:
// every item once by the top digit, into alt, then each bucket by one part;
// a bucket that holds much of the list (keys crowded into a stretch, a few
// far off) by all parts together again. counted, when given, holds each
// part's counts of the top digit already.
template <class K, class Out>
void FinishTogether(KeyedBy<K>* src, KeyedBy<K>* alt, std::size_t size, int bits, int width, int parts, Out out,
                    std::type_identity_t<DigitCounts<K>>* counted)
{
    using Item = KeyedBy<K>;
    const int shift = bits - width;
    std::optional<DigitCounts<K>> own;
    if (!counted) {
        own.emplace(parts, shift, width);
        // The keys' extremes too: keys crowded into a stretch often share
        // many digits, which the next pass then passes over at once.
        std::vector<K> least(std::size_t(parts), ~K(0)), most(std::size_t(parts), 0);
        InParts(size, parts, [&](int part, std::size_t from, std::size_t to) {
            std::tie(least[std::size_t(part)], most[std::size_t(part)]) = own->Count(part, src, from, to);
        });
        if (own->Shared(size, parts)) {
            // Only the bits below the highest where the keys differ are left.
            const K differ = *std::min_element(least.begin(), least.end()) ^ *std::max_element(most.begin(), most.end());
            const int left = int(std::bit_width(differ));
            if (left == 0) { // all keys alike: the items stand in order
                InParts(size, parts, [&](int, std::size_t from, std::size_t to) {
                    for (std::size_t k = from; k < to; ++k)
                        out.Put(k, src[k]);
                });
                return;
            }
            FinishTogether(src, alt, size, left, std::min(kDigit, left), parts, out, nullptr);
            return;
        }
    }
    DigitCounts<K>& digit = counted ? *counted : *own;
    if (shift == 0) {
        if constexpr (Out::kMayAlias) {
            // Through alt, as out may be src.
            ScatterByDigit(src, size, parts, digit, [&](uint32_t at, const Item& it) { alt[at] = it; });
            InParts(size, parts, [&](int, std::size_t from, std::size_t to) {
                for (std::size_t k = from; k < to; ++k)
                    out.Put(k, alt[k]);
            });
        } else {
            ScatterByDigit(src, size, parts, digit, [&](uint32_t at, const Item& it) { out.Put(at, it); });
        }
        return;
    }
    std::vector<uint32_t> begins{0, uint32_t(size)};
    if (digit.Shared(size, parts)) {
        std::swap(src, alt); // nothing moves: the items are where the pass would put them
    } else {
        begins = ScatterByDigit(src, size, parts, digit, [&](uint32_t at, const Item& it) { alt[at] = it; });
    }
    // The items are in alt now; src is free to be the next copy.
    const std::size_t crowded = std::max<std::size_t>(size / std::size_t(parts) / 2, std::size_t(1) << 16);
    InParts(size, parts, [&](int, std::size_t from, std::size_t to) {
        // No bucket here is larger; a second for the copy a last pass reads.
        std::vector<Item> scratch(std::min(kInCache, size) * (Out::kMayAlias ? 2 : 1));
        Item* const copy = Out::kMayAlias ? scratch.data() + std::min(kInCache, size) : nullptr;
        auto b = std::lower_bound(begins.begin(), begins.end() - 1, uint32_t(from));
        for (; b + 1 < begins.end() && *b < to; ++b) {
            const std::size_t first = *b, last = *(b + 1);
            if (last - first < crowded)
                FinishAlone(alt + first, src + first, last - first, shift, scratch.data(), copy, out.At(first));
        }
    });
    for (std::size_t b = 0; b + 1 < begins.size(); ++b) {
        const std::size_t first = begins[b], last = begins[b + 1];
        if (last - first >= crowded)
            FinishTogether(alt + first, src + first, last - first, shift, std::min(kDigit, shift), parts,
                           out.At(first), nullptr);
    }
}

} // namespace

std::vector<uint32_t> PlaceByKeys(const std::vector<uint32_t>& current, const RowKeys& rowKeys, int parts)
{
    const std::size_t n = current.size();
    parts = int(std::clamp<std::size_t>(std::size_t(std::max(parts, 1)), 1, std::max<std::size_t>(n, 1)));
    const uint32_t least = rowKeys.least;
    const uint32_t missing = rowKeys.largest + 1; // where a Row without a key goes
    int bits = 1;
    while (bits < 32 && (uint64_t(1) << bits) <= missing)
        ++bits;
    // A radix sort that touches all of memory as few times as it can: the
    // keys' top digit places every item once across the whole list, which
    // cuts it into buckets small enough for a core's cache, where each is
    // placed by the rest of its key. The gather counts the top digit.
    const int width = std::min(kDigit, bits);
    DigitCounts<uint32_t> top(parts, bits - width, width);

    // Left unset: each thread writes the items of its own stretch of the
    // list once, so the pages are first touched on all cores at once.
    LargeArray<Keyed> items(n);
    // at(r) is where Row r's key is kept, keyOf what is kept there its key.
    auto gatherBy = [&](auto at, auto keyOf, int part, std::size_t from, std::size_t to) {
        uint32_t* count = top.Of(part);
        std::fill(count, count + top.Buckets(), 0u);
        for (std::size_t k = from; k < to; ++k) {
            if (k + kAhead < to)
                __builtin_prefetch(at(current[k + kAhead]));
            const uint32_t row = current[k];
            const uint32_t key = keyOf(*at(row));
            items[k] = {key == RowKeys::kMissing ? missing : key - least, row};
            ++count[top.Digit(items[k].key)];
        }
    };
    auto gather = [&](int part, std::size_t from, std::size_t to) {
        auto inBlocks = [blocks = rowKeys.blocks](uint32_t r) {
            return &blocks[r / RowKeys::kBlockKeys][r % RowKeys::kBlockKeys];
        };
        if (const uint32_t* keys = rowKeys.keys)
            gatherBy([keys](uint32_t r) { return &keys[r]; }, [](uint32_t k) { return k; }, part, from, to);
        else if (const uint32_t* through = rowKeys.through)
            gatherBy(inBlocks, [through](uint32_t v) { return through[v]; }, part, from, to);
        else
            gatherBy(inBlocks, [flip = rowKeys.flip](uint32_t v) { return v ^ flip; }, part, from, to);
    };
    // The order is made (zeroed, which is mostly first touches of its pages)
    // by a task of its own beside the gather's parts, which mostly wait for
    // memory.
    std::vector<uint32_t> order;
    std::optional<LargeArray<Keyed>> spare;
    InParts(std::size_t(parts) + 1, parts + 1, [&](int part, std::size_t, std::size_t) {
        if (part == parts) {
            order.resize(n);
            if (bits > width)
                spare.emplace(n);
        } else {
            gather(part, n * std::size_t(part) / std::size_t(parts), n * std::size_t(part + 1) / std::size_t(parts));
        }
    });
    FinishTogether(items.data(), spare ? spare->data() : nullptr, n, bits, width, parts, RowsOut{order.data()}, &top);
    return order;
}

Keyed64* SortByKeys(Keyed64* items, Keyed64* spare, std::size_t n, int keyBits, int parts)
{
    if (n == 0)
        return items;
    parts = int(std::clamp<std::size_t>(std::size_t(std::max(parts, 1)), 1, n));
    const int bits = std::clamp(keyBits, 1, 64);
    using Item = KeyedBy<uint64_t>;
    Item* const src = reinterpret_cast<Item*>(items);
    Item* const alt = reinterpret_cast<Item*>(spare);
    // Into the spare copy: the first pass moves every item there, and the
    // last writes each bucket back where its copy was read from.
    FinishTogether(src, alt, n, bits, std::min(kDigit, bits), parts, ItemsOut<Item>{alt}, nullptr);
    return spare;
}

std::size_t MissingAtEnd(const std::vector<uint32_t>& order, const RowKeys& keys)
{
    std::size_t k = order.size();
    while (k > 0 && keys[order[k - 1]] == RowKeys::kMissing)
        --k;
    return order.size() - k;
}

} // namespace listops
