#pragma once
// Placing a long list of Rows by small whole-number keys on several cores:
// a heading click over ten million Rows is mostly memory traffic, which one
// core cannot keep up with.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace listops {

// How many parts a list of n is worked on in: one for a short list, which a
// thread's start would cost more than it saves, else one a core, at most 8.
int PartsFor(std::size_t n);

// Runs work(part, from, to) over [0, n) cut into parts consecutive ranges,
// the same ranges for the same n and parts: part 0 on this thread, each
// other on a thread of its own, or here when no thread can be had. What any
// part raised is raised here once all have ended.
void InParts(std::size_t n, int parts, const std::function<void(int part, std::size_t from, std::size_t to)>& work);

// Room for bytes, for a long list in huge pages where the system lends
// them: the sort's passes read and write all over arrays the length of the
// list, and with small pages nearly every step would miss the processor's
// table of pages. Freed with FreeLarge, given the same bytes.
void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* p, std::size_t bytes);

// An array of n elements, left unset, for a long list's keys or items.
template <class T>
class LargeArray {
public:
    explicit LargeArray(std::size_t n) : n_(n), p_(static_cast<T*>(AllocateLarge(n * sizeof(T))), Free{n}) {}
    T& operator[](std::size_t i) { return p_[i]; }
    const T& operator[](std::size_t i) const { return p_[i]; }
    T* data() { return p_.get(); }
    const T* data() const { return p_.get(); }
    std::size_t size() const { return n_; }

private:
    struct Free {
        std::size_t n = 0;
        void operator()(T* p) const { FreeLarge(p, n * sizeof(T)); }
    };
    std::size_t n_;
    std::unique_ptr<T[], Free> p_;
};

// The keys a list is placed by: Row r by keys[r] - least, which is at most
// largest; a Row whose key is kMissing after all others. Keys kept in
// blocks (a store's column) are read from blocks[r / kBlockKeys] instead:
// the stored value ^ flip (all ones for an order from the largest), or
// through[value] where a table from values to keys is given.
struct RowKeys {
    static constexpr uint32_t kMissing = 0xffffffffu;
    static constexpr std::size_t kBlockKeys = std::size_t(1) << 16;
    const uint32_t* keys = nullptr;
    uint32_t least = 0;
    uint32_t largest = 0; // below kMissing
    const uint32_t* const* blocks = nullptr;
    uint32_t flip = 0;
    const uint32_t* through = nullptr;

    uint32_t operator[](uint32_t r) const
    {
        if (keys)
            return keys[r];
        const uint32_t stored = blocks[r / kBlockKeys][r % kBlockKeys];
        return through ? through[stored] : stored ^ flip;
    }
};

// The Rows of current placed by their keys, those with equal keys (and
// those missing one) in the order they have in current.
std::vector<uint32_t> PlaceByKeys(const std::vector<uint32_t>& current, const RowKeys& keys, int parts);

// How many Rows at the end of order miss their key.
std::size_t MissingAtEnd(const std::vector<uint32_t>& order, const RowKeys& keys);

// A Row and a key of up to 64 bits it is placed by (the first bytes of a
// name, a minute from before 1900). Packed: a million of them, and their
// second copy, are most of what ranking the names holds at its height.
struct __attribute__((packed)) Keyed64 {
    uint64_t key;
    uint32_t row;
};

// The same radix sort as PlaceByKeys for items of their own: the n items
// by the low keyBits bits of their keys, ties keeping their order, on parts
// cores, with spare room for as many. Gives where they are sorted: spare.
Keyed64* SortByKeys(Keyed64* items, Keyed64* spare, std::size_t n, int keyBits, int parts);

} // namespace listops
