#pragma once
// The list's order (position -> stored Row) in blocks of positions with
// their counts, so that a Row comes in or leaves at any position without
// moving the rest of the list, and a position is found in the log of the
// number of blocks. A sort hands a whole new order, which becomes the
// blocks without a copy: each block is at first a stretch of it.
//
// Where the Rows are (each stored Row's block, "places", 4 bytes a Row)
// is kept only once asked for: it is what finds a stored Row's position,
// which only edits need, and making it reads the whole order, so it is made
// beside the window (MakePlaces) and then kept up to date by every change.
//
// Until a sort hands an order, the list is the store's own: runs of stored
// Rows in order, which take no memory a Row (a walk never grows the order).
//
// A filter shows some of the Rows: which, by stored Row, is a bit each
// (1 bit a Row), and every block counts its shown Rows, so that a shown
// position is found as quickly as a position. Plain C++: no Qt.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

namespace list {

// Counts by slot, their sums before a slot, and the slot a running count
// falls in, each in the log of the number of slots.
class SlotCounts {
public:
    void Assign(const std::vector<uint32_t>& counts);
    std::size_t size() const { return size_; }
    void Add(std::size_t slot, int64_t by);
    // The sum of the counts of the slots before slot.
    std::size_t Before(std::size_t slot) const;
    std::size_t Total() const { return total_; }
    // The slot whose counts take in the k-th (from 0; k < Total()), and
    // how many of them lie in the slots before it.
    std::size_t SlotOf(std::size_t k, std::size_t& before) const;

private:
    std::vector<std::size_t> tree_; // a binary indexed tree, from 1
    std::size_t size_ = 0;
    std::size_t total_ = 0;
    std::size_t top_ = 0; // the highest power of two within size_
};

// Which stored Rows a filter shows: a bit each.
class ShownRows {
public:
    ShownRows() = default;
    explicit ShownRows(std::size_t rows) : words_((rows + 63) / 64) {}
    bool Has(uint32_t s) const { return s / 64 < words_.size() && (words_[s / 64] >> (s % 64)) & 1u; }
    void Set(uint32_t s, bool shown);
    std::size_t Rows() const { return words_.size() * 64; }
    // For filling from several threads: each fills whole words of its own.
    uint64_t* Words() { return words_.data(); }
    const uint64_t* Words() const { return words_.data(); }
    std::size_t WordCount() const { return words_.size(); }

private:
    std::vector<uint64_t> words_;
};

class RowOrder {
public:
    // At first a block is a stretch of this many positions of the order
    // handed over; a block of its own that grows to kMaxBlock is halved.
    static constexpr uint32_t kBlock = 1024;
    static constexpr uint32_t kMaxBlock = 2 * kBlock;

    // The order handed over becomes the list; places go. The filter stays,
    // its counts per block those given (ShownPerBlock of this order) or,
    // without, worked out here.
    void Assign(std::vector<uint32_t> order, std::vector<uint32_t> shownPerBlock = {});
    // Empties the list; the filter stays (for the Rows to come).
    void Clear();
    // Appends stored Rows first to first + count - 1, in the store's order;
    // each is shown as the filter has it (MarkShown first).
    void AppendRun(uint32_t first, std::size_t count);

    std::size_t size() const { return all_.Total(); }
    bool empty() const { return size() == 0; }
    uint32_t At(std::size_t position) const;
    // The whole order: the one handed over, where nothing has changed
    // since; else null (Copy makes one).
    const std::vector<uint32_t>* Whole() const { return whole_ ? &base_ : nullptr; }
    std::vector<uint32_t> Copy() const;
    // Calls f(run, count) for the stretches of the order that lie together, in order.
    template <class F>
    void ForRuns(F f) const
    {
        uint32_t own[kMaxBlock];
        for (const Block& b : blocks_) {
            if (!b.count)
                continue;
            if (!b.data)
                for (uint32_t k = 0; k < b.count; ++k)
                    own[k] = b.first + k;
            f(static_cast<const uint32_t*>(b.data ? b.data : own), std::size_t(b.count));
        }
    }

    // Where the Rows are: made from the order as it stands for a store of
    // storeRows Rows (on any thread, while nothing changes the order; an
    // empty value once stop is asked for), kept on the order's own thread.
    struct Places {
        std::vector<uint32_t> blockOf; // stored Row -> the id of its block
        std::size_t blocksAt = 0;      // the order's version it was made for
    };
    Places MakePlaces(std::size_t storeRows, const std::stop_token& stop = {}) const;
    // False, with nothing kept, where the order changed since they were made.
    bool KeepPlaces(Places places);
    bool HasPlaces() const { return !places_.empty(); }
    // The store grew to storeRows Rows: places for the new ones (in no block yet).
    void GrowPlaces(std::size_t storeRows);
    // The position of stored Row s, which must be in the order; needs places.
    std::size_t PositionOf(uint32_t s) const;

    // Puts stored Row s at position (0 to size()); it is shown where the
    // filter shows it. Both keep places, where they are kept.
    void Insert(std::size_t position, uint32_t s);
    // Takes the Row at position out of the order; returns it.
    uint32_t Erase(std::size_t position);

    // The filter: the Rows shown, and per block (in order) how many of its
    // Rows are shown, as ShownPerBlock worked out for this order.
    static std::vector<uint32_t> ShownPerBlock(const RowOrder& order, const ShownRows& shown,
                                               const std::stop_token& stop = {});
    // The same for an order about to be handed over (Assign), on every core.
    static std::vector<uint32_t> ShownPerBlock(const std::vector<uint32_t>& order, const ShownRows& shown);
    void Filter(ShownRows shown, const std::vector<uint32_t>& perBlock);
    void Unfilter();
    bool Filtered() const { return filtered_; }
    const ShownRows& Shown() const { return shown_; }
    // Shows or hides stored Row s, which is in the order; needs places.
    void SetShown(uint32_t s, bool shown);
    // Whether stored Row s, not in the order yet, is to be shown once it is.
    void MarkShown(uint32_t s, bool shown);
    // How many shown Rows stand before position (0 to size()).
    std::size_t ShownBefore(std::size_t position) const;
    // The position of the Row at shown position k.
    std::size_t PositionOfShown(std::size_t k) const;
    bool IsShown(uint32_t s) const { return !filtered_ || shown_.Has(s); }
    // The shown Rows, as positions of their own (all Rows without a filter).
    std::size_t ShownSize() const { return filtered_ ? shownCounts_.Total() : size(); }
    uint32_t ShownAt(std::size_t k) const;
    // The shown position of stored Row s, which is shown; needs places.
    std::size_t ShownPositionOf(uint32_t s) const;
    // Calls f(s) for each shown Row in order until it returns false,
    // from shown position from on. Changes nothing: any thread may, while
    // nothing changes the order.
    template <class F>
    void ForEachShown(std::size_t from, F f) const;

    // A seam for tests: the positions, places and counts an edit's changes
    // have read or written since the last call.
    std::size_t TakeWork() const { return std::exchange(work_, 0); }

    // A version that changes with every change of the blocks.
    uint64_t Version() const { return version_; }

private:
    struct Block {
        uint32_t* data = nullptr; // within base_, or own; none for a run of the store's order
        uint32_t first = 0;       // of such a run: its first stored Row
        uint32_t count = 0;
        uint32_t capacity = 0;
        uint32_t id = 0;
        uint32_t shown = 0; // with a filter: how many of its Rows it shows
        std::unique_ptr<uint32_t[]> own;
    };
    // The block of a position, and the position's place in it.
    std::size_t Find(std::size_t position, std::size_t& in) const;
    std::size_t FindShown(std::size_t k, std::size_t& in) const;
    std::size_t SlotOfRow(uint32_t s, std::size_t& in) const;
    // Makes room for one more Row in the block at slot; the Row at in
    // (which may be count) may then lie in the block after it.
    void MakeRoom(std::size_t& slot, std::size_t& in);
    void RemoveBlock(std::size_t slot);
    // After blocks came or went: their slots and counts afresh.
    void Renumber();
    uint32_t ShownIn(const Block& b, std::size_t upTo) const;
    static uint32_t EntryOf(const Block& b, std::size_t k) { return b.data ? b.data[k] : b.first + uint32_t(k); }
    // Gives a block of no memory of its own (a stretch of base_ or a run)
    // one that can take another Row.
    void OwnBlock(Block& b);

    std::vector<uint32_t> base_;
    bool whole_ = false; // base_ is the order
    std::vector<Block> blocks_;
    std::vector<uint32_t> slotOf_; // block id -> its slot; kNone for a block gone
    SlotCounts all_;
    std::vector<uint32_t> places_;
    bool filtered_ = false;
    ShownRows shown_;
    SlotCounts shownCounts_;
    uint64_t version_ = 0;
    // The last shown position found, for a paint asking the rows after it.
    mutable std::size_t lastShown_ = SIZE_MAX, lastShownSlot_ = 0, lastShownIn_ = 0;
    mutable std::size_t work_ = 0;
};

template <class F>
void RowOrder::ForEachShown(std::size_t from, F f) const
{
    if (from >= ShownSize())
        return;
    // Found without what a paint's lookups keep, so that a thread beside the
    // window may read the order too.
    std::size_t before = 0;
    std::size_t slot = filtered_ ? shownCounts_.SlotOf(from, before) : all_.SlotOf(from, before);
    std::size_t in = 0;
    if (!filtered_) {
        in = from - before;
    } else {
        for (std::size_t rest = from - before;; ++in)
            if (shown_.Has(EntryOf(blocks_[slot], in)) && rest-- == 0)
                break;
    }
    for (; slot < blocks_.size(); ++slot, in = 0) {
        const Block& b = blocks_[slot];
        for (; in < b.count; ++in)
            if (const uint32_t s = EntryOf(b, in); !filtered_ || shown_.Has(s))
                if (!f(s))
                    return;
    }
}

} // namespace list
