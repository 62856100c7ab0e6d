/*
 * Keeps a long order of Rows in blocks, so that inserting, erasing and looking up touch one block
 * and a tree of counts instead of the whole order. A block is a stretch of the order handed over,
 * a plain run of consecutive Rows, or memory of its own once it is changed in a way the first two
 * cannot hold. A position is found through the counts; a Row is found through places_, which names
 * its block by an id, and slotOf_, which says where that block now stands. A filter adds a bit per
 * Row and a second tree that counts the shown ones. Changes must keep the blocks, both trees and
 * the ids in step, and drop the remembered shown position.
 */
#include "list/RowOrder.h"

#include "listops/KeyPlacement.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace list {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

} // namespace

// Builds a Fenwick tree in one pass. Node i sums as many slots, ending at slot i - 1, as its
// lowest set bit says, and passes its finished sum up to the next node that covers it. Counts of
// 3, 1, 2 give nodes 3, 4, 2 and a total of 6.
void SlotCounts::Assign(const std::vector<uint32_t>& counts)
{
    size_ = counts.size();
    tree_.assign(size_ + 1, 0);
    total_ = 0;
    for (std::size_t i = 1; i <= size_; ++i) {
        tree_[i] += counts[i - 1];
        total_ += counts[i - 1];
        if (const std::size_t up = i + (i & (~i + 1)); up <= size_)
            tree_[up] += tree_[i];
    }
    // The largest power of two within the size, where the descent in SlotOf starts; 2 for three
    // slots.
    top_ = size_ ? std::bit_floor(size_) : 0;
}

// Walks up through the nodes that cover the slot. The sums are unsigned, so the change goes
// through int64_t to allow a negative by.
void SlotCounts::Add(std::size_t slot, int64_t by)
{
    for (std::size_t i = slot + 1; i <= size_; i += i & (~i + 1))
        tree_[i] = std::size_t(int64_t(tree_[i]) + by);
    total_ = std::size_t(int64_t(total_) + by);
}

// Sums the slots below slot, not slot itself, by clearing the lowest set bit each time. With
// counts 3, 1, 2, Before(3) adds nodes 3 and 2: 2 + 4 = 6.
std::size_t SlotCounts::Before(std::size_t slot) const
{
    std::size_t sum = 0;
    for (std::size_t i = slot; i > 0; i -= i & (~i + 1))
        sum += tree_[i];
    return sum;
}

std::size_t SlotCounts::SlotOf(std::size_t k, std::size_t& before) const
{
    std::size_t at = 0, rest = k;
    // Steps over each stretch whose sum still fits in rest. With counts 3, 1, 2 and k = 4, the
    // step of 2 takes off 4, the step of 1 fails, and slot 2 comes back with before = 4. The test
    // is <=, so empty slots are passed over too. k must be below the total, or the result is past
    // the last slot.
    for (std::size_t step = top_; step > 0; step >>= 1)
        if (at + step <= size_ && tree_[at + step] <= rest) {
            at += step;
            rest -= tree_[at];
        }
    before = k - rest;
    return at;
}

void ShownRows::Set(uint32_t s, bool shown)
{
    // Row 70 is bit 6 of word 1; at() throws for a Row past the last word.
    const uint64_t bit = uint64_t(1) << (s % 64);
    uint64_t& w = words_.at(s / 64);
    w = shown ? (w | bit) : (w & ~bit);
}

void RowOrder::Assign(std::vector<uint32_t> order, std::vector<uint32_t> shownPerBlock)
{
    // The blocks will point into base_, so it must not be reallocated while they do. whole_ says
    // that base_ alone is still the full order.
    base_ = std::move(order);
    whole_ = true;
    blocks_.clear();
    blocks_.resize((base_.size() + kBlock - 1) / kBlock);
    slotOf_.resize(blocks_.size());
    for (std::size_t j = 0; j < blocks_.size(); ++j) {
        Block& b = blocks_[j];
        b.data = base_.data() + j * kBlock;
        b.count = uint32_t(std::min<std::size_t>(kBlock, base_.size() - j * kBlock));
        // No room past the count, because what follows in base_ belongs to the next block.
        b.capacity = b.count;
        b.id = uint32_t(j);
    }
    std::iota(slotOf_.begin(), slotOf_.end(), 0u);
    // The ids start again from 0, so the old places would name the wrong blocks; they have to be
    // made and kept anew.
    std::vector<uint32_t>().swap(places_);
    if (filtered_) {
        // Counts of the wrong length, or none at all, are worked out here; counts that fit are
        // taken as given.
        if (shownPerBlock.size() != blocks_.size())
            shownPerBlock = ShownPerBlock(*this, shown_);
        for (std::size_t j = 0; j < blocks_.size(); ++j)
            blocks_[j].shown = shownPerBlock[j];
    }
    Renumber();
}

void RowOrder::Clear()
{
    const bool filtered = filtered_;
    Assign({});
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<uint32_t>().swap(base_);
    std::vector<Block>().swap(blocks_);
    std::vector<uint32_t>().swap(slotOf_);
    // The filter stays, for the Rows to come; those it marked are gone.
    shown_ = ShownRows();
    filtered_ = filtered;
    Renumber();
}

// Adds consecutive Rows at the end without storing them: a run needs only its first Row and a
// count. With places kept, GrowPlaces must have made room for these Rows first, or at() throws.
void RowOrder::AppendRun(uint32_t first, std::size_t count)
{
    while (count > 0) {
        Block* last = blocks_.empty() ? nullptr : &blocks_.back();
        // The last block is extended only if it is a run that ends just before first and is not
        // full; otherwise a new one starts.
        if (!last || last->data || last->first + last->count != first || last->count >= kBlock) {
            Block b;
            b.first = first;
            // Ids are handed out in order and not used again until the next Assign, so places_ can
            // hold them while slots shift.
            b.id = uint32_t(slotOf_.size());
            slotOf_.push_back(uint32_t(blocks_.size()));
            blocks_.push_back(std::move(b));
            last = &blocks_.back();
        }
        const uint32_t n = uint32_t(std::min<std::size_t>(count, kBlock - last->count));
        for (uint32_t k = 0; k < n; ++k) {
            if (!places_.empty())
                places_.at(first + k) = last->id;
            if (filtered_ && shown_.Has(first + k))
                ++last->shown;
        }
        last->count += n;
        last->capacity = last->count;
        first += n;
        count -= n;
    }
    whole_ = false;
    // The counts afresh: a walk shows its Rows a few times a second, each
    // time many, so this is no cost per Row.
    Renumber();
}

uint32_t RowOrder::At(std::size_t position) const
{
    std::size_t in = 0;
    const std::size_t slot = Find(position, in);
    return EntryOf(blocks_[slot], in);
}

std::size_t RowOrder::Find(std::size_t position, std::size_t& in) const
{
    if (position >= size())
        throw std::out_of_range("RowOrder: no such position");
    std::size_t before = 0;
    const std::size_t slot = all_.SlotOf(position, before);
    in = position - before;
    work_ += std::size_t(std::bit_width(blocks_.size()));
    return slot;
}

std::vector<uint32_t> RowOrder::Copy() const
{
    // As long as no change has been made since Assign, one vector copy does.
    if (whole_)
        return base_;
    std::vector<uint32_t> order;
    order.reserve(size());
    ForRuns([&](const uint32_t* run, std::size_t n) { order.insert(order.end(), run, run + n); });
    return order;
}

RowOrder::Places RowOrder::MakePlaces(std::size_t storeRows, const std::stop_token& stop) const
{
    Places made;
    // The version is taken before the work, so that KeepPlaces can tell whether the blocks have
    // changed since.
    made.blocksAt = version_;
    std::vector<uint32_t> blockOf(storeRows, kNone);
    // Every stored Row stands in one block: the parts write apart.
    bool stopped = false;
    std::mutex once;
    listops::InParts(blocks_.size(), listops::PartsFor(size()), [&](int, std::size_t from, std::size_t to) {
        for (std::size_t j = from; j < to; ++j) {
            // Looked at once in 64 blocks, which keeps the check cheap and still stops soon.
            if ((j - from) % 64 == 0 && stop.stop_requested()) {
                std::lock_guard lock(once);
                stopped = true;
                return;
            }
            const Block& b = blocks_[j];
            for (uint32_t k = 0; k < b.count; ++k) {
                const uint32_t s = EntryOf(b, k);
                if (s >= storeRows)
                    throw std::out_of_range("RowOrder: a Row past the store");
                blockOf[s] = b.id;
            }
        }
    });
    // Half-made places are dropped; the empty result is refused by KeepPlaces unless the order is
    // empty too.
    if (stopped)
        return {};
    made.blockOf = std::move(blockOf);
    return made;
}

bool RowOrder::KeepPlaces(Places places)
{
    if (places.blocksAt != version_ || (places.blockOf.empty() && !empty()))
        return false;
    // An empty places_ stands for "not placed" throughout, hence the single kNone put in below for
    // an empty order.
    places_ = std::move(places.blockOf);
    // An empty order has no Rows to place, but is kept as placed.
    if (places_.empty())
        places_.push_back(kNone);
    return true;
}

void RowOrder::GrowPlaces(std::size_t storeRows)
{
    // New Rows get kNone until they are inserted or appended. Without places there is nothing to
    // grow, and growing would make them seem kept.
    if (!places_.empty() && places_.size() < storeRows)
        places_.resize(storeRows, kNone);
    if (filtered_ && shown_.Rows() < storeRows) {
        ShownRows grown(storeRows);
        std::copy(shown_.Words(), shown_.Words() + shown_.WordCount(), grown.Words());
        shown_ = std::move(grown);
    }
}

std::size_t RowOrder::SlotOfRow(uint32_t s, std::size_t& in) const
{
    // Erase leaves a Row's old id in places_, so the id alone proves nothing; the checks below
    // find out whether the Row is still in the block.
    if (s >= places_.size() || places_[s] == kNone || slotOf_.at(places_[s]) == kNone)
        throw std::logic_error("RowOrder: the Row has no place");
    const std::size_t slot = slotOf_[places_[s]];
    const Block& b = blocks_[slot];
    if (!b.data) {
        if (s < b.first || s - b.first >= b.count)
            throw std::logic_error("RowOrder: the Row is not where it was placed");
        in = s - b.first;
        return slot;
    }
    // The entries of a block are in list order, not Row order, so they are searched one by one.
    const uint32_t* at = std::find(b.data, b.data + b.count, s);
    if (at == b.data + b.count)
        throw std::logic_error("RowOrder: the Row is not where it was placed");
    in = std::size_t(at - b.data);
    work_ += in + std::size_t(std::bit_width(blocks_.size()));
    return slot;
}

std::size_t RowOrder::PositionOf(uint32_t s) const
{
    std::size_t in = 0;
    const std::size_t slot = SlotOfRow(s, in);
    return all_.Before(slot) + in;
}

void RowOrder::Insert(std::size_t position, uint32_t s)
{
    if (position > size())
        throw std::out_of_range("RowOrder: no such position");
    if (!places_.empty() && s >= places_.size())
        throw std::out_of_range("RowOrder: a Row past the places");
    // An empty order has no slot to count in, so one empty block is set up first.
    if (blocks_.empty()) {
        Block b;
        b.id = uint32_t(slotOf_.size());
        slotOf_.push_back(0);
        blocks_.push_back(std::move(b));
        Renumber();
    }
    // The end of the order has no entry for Find to find, so inserting there means the end of the
    // last block.
    std::size_t slot = blocks_.size() - 1, in = blocks_.back().count;
    if (position < size())
        slot = Find(position, in);
    // May split the block and move slot and in, and may reallocate blocks_, so the reference is
    // taken only afterwards.
    MakeRoom(slot, in);
    Block& b = blocks_[slot];
    std::memmove(b.data + in + 1, b.data + in, (b.count - in) * sizeof(uint32_t));
    b.data[in] = s;
    ++b.count;
    all_.Add(slot, 1);
    if (!places_.empty())
        places_[s] = b.id;
    // Reads the Row's bit, so with a filter on, MarkShown has to come before Insert for the count
    // to be right.
    if (filtered_ && shown_.Has(s)) {
        ++b.shown;
        shownCounts_.Add(slot, 1);
    }
    work_ += b.count - in;
    whole_ = false;
    // Makes any Places still being worked out out of date.
    ++version_;
    lastShown_ = SIZE_MAX;
}

void RowOrder::OwnBlock(Block& b)
{
    // A stretch of the order handed over, which has no room past it, or a
    // run of the store's order, which has no memory at all.
    auto own = std::make_unique<uint32_t[]>(kMaxBlock);
    // Entries are read through the old data or run, so b.data may change only after the loop.
    for (uint32_t k = 0; k < b.count; ++k)
        own[k] = EntryOf(b, k);
    b.own = std::move(own);
    b.data = b.own.get();
    b.capacity = kMaxBlock;
    work_ += b.count;
}

// Makes sure the block can take one more entry. A block without its own memory is copied into
// some; a full one of its own is cut in two, and slot and in are moved to match.
void RowOrder::MakeRoom(std::size_t& slot, std::size_t& in)
{
    Block& b = blocks_[slot];
    if (b.data && b.count < b.capacity)
        return;
    if (!b.own) {
        OwnBlock(b);
        return;
    }
    Block next;
    next.own = std::make_unique<uint32_t[]>(kMaxBlock);
    next.data = next.own.get();
    next.capacity = kMaxBlock;
    const uint32_t half = b.count / 2;
    next.count = b.count - half;
    std::copy(b.data + half, b.data + b.count, next.data);
    b.count = half;
    // The 0 is a placeholder that Renumber replaces once the new block has its slot.
    next.id = uint32_t(slotOf_.size());
    slotOf_.push_back(0);
    for (uint32_t k = 0; k < next.count; ++k) {
        if (!places_.empty())
            places_[next.data[k]] = next.id;
        if (filtered_ && shown_.Has(next.data[k]))
            ++next.shown;
    }
    // Must come before the insert below, which may move the blocks and leave b dangling.
    b.shown -= next.shown;
    work_ += next.count;
    blocks_.insert(blocks_.begin() + std::ptrdiff_t(slot) + 1, std::move(next));
    Renumber();
    // With 5 entries, half is 2: an in of 4 becomes 2 in the upper block, while an in of 2 stays
    // as the end of the lower one.
    if (in > half) {
        ++slot;
        in -= half;
    }
}

uint32_t RowOrder::Erase(std::size_t position)
{
    std::size_t in = 0;
    const std::size_t slot = Find(position, in);
    Block& b = blocks_[slot];
    const uint32_t s = EntryOf(b, in);
    // A run can lose either end and stay a run. For Rows 10 to 14, erasing 10 moves first to 11
    // and erasing 14 just lowers the count; erasing 12 leaves a gap, so the run gets memory first.
    if (!b.data && in == 0) {
        ++b.first;
    } else if (!b.data && in + 1 < b.count) {
        OwnBlock(b);
    }
    if (b.data)
        std::memmove(b.data + in, b.data + in + 1, (b.count - in - 1) * sizeof(uint32_t));
    --b.count;
    all_.Add(slot, -1);
    if (filtered_ && shown_.Has(s)) {
        --b.shown;
        shownCounts_.Add(slot, -1);
    }
    work_ += b.count - in;
    whole_ = false;
    ++version_;
    lastShown_ = SIZE_MAX;
    // One empty block may stay behind when it is the only one; Insert then gives it memory through
    // MakeRoom.
    if (b.count == 0 && blocks_.size() > 1)
        RemoveBlock(slot);
    return s;
}

void RowOrder::RemoveBlock(std::size_t slot)
{
    // Rows whose places still name this block are now caught by SlotOfRow instead of being looked
    // for in another one.
    slotOf_[blocks_[slot].id] = kNone;
    blocks_.erase(blocks_.begin() + std::ptrdiff_t(slot));
    Renumber();
}

// Brings slotOf_ and the trees back in line after blocks have been added, removed or moved. It
// goes over the blocks and not the Rows, and it relies on each block's count and shown being right
// already.
void RowOrder::Renumber()
{
    std::vector<uint32_t> counts(blocks_.size()), shown(filtered_ ? blocks_.size() : 0);
    for (std::size_t j = 0; j < blocks_.size(); ++j) {
        slotOf_[blocks_[j].id] = uint32_t(j);
        counts[j] = blocks_[j].count;
        if (filtered_)
            shown[j] = blocks_[j].shown;
    }
    all_.Assign(counts);
    if (filtered_)
        shownCounts_.Assign(shown);
    work_ += blocks_.size();
    ++version_;
    lastShown_ = SIZE_MAX;
}

std::vector<uint32_t> RowOrder::ShownPerBlock(const RowOrder& order, const ShownRows& shown,
                                              const std::stop_token& stop)
{
    // Each part writes only its own elements, so no lock is needed. After a stop, blocks not
    // reached keep 0, so the counts are of use only if no stop was requested.
    std::vector<uint32_t> perBlock(order.blocks_.size());
    listops::InParts(perBlock.size(), listops::PartsFor(order.size()), [&](int, std::size_t from, std::size_t to) {
        for (std::size_t j = from; j < to; ++j) {
            if ((j - from) % 64 == 0 && stop.stop_requested())
                return;
            const Block& b = order.blocks_[j];
            uint32_t n = 0;
            for (uint32_t k = 0; k < b.count; ++k)
                n += shown.Has(EntryOf(b, k));
            perBlock[j] = n;
        }
    });
    return perBlock;
}

std::vector<uint32_t> RowOrder::ShownPerBlock(const std::vector<uint32_t>& order, const ShownRows& shown)
{
    // Cuts the order into stretches of kBlock just as Assign does, so the result can be handed
    // over along with it.
    std::vector<uint32_t> perBlock((order.size() + kBlock - 1) / kBlock);
    listops::InParts(perBlock.size(), listops::PartsFor(order.size()), [&](int, std::size_t from, std::size_t to) {
        for (std::size_t j = from; j < to; ++j) {
            uint32_t n = 0;
            for (std::size_t k = j * kBlock; k < std::min(order.size(), (j + 1) * kBlock); ++k)
                n += shown.Has(order[k]);
            perBlock[j] = n;
        }
    });
    return perBlock;
}

void RowOrder::Filter(ShownRows shown, const std::vector<uint32_t>& perBlock)
{
    // Checked before anything is changed, so a refused filter leaves the earlier one in place.
    if (perBlock.size() != blocks_.size())
        throw std::logic_error("RowOrder: a filter worked out for another order");
    shown_ = std::move(shown);
    filtered_ = true;
    for (std::size_t j = 0; j < blocks_.size(); ++j)
        blocks_[j].shown = perBlock[j];
    // Only the counts of shown Rows change; the blocks and version_ stay, so places remain good.
    shownCounts_.Assign(perBlock);
    lastShown_ = SIZE_MAX;
}

void RowOrder::Unfilter()
{
    filtered_ = false;
    shown_ = ShownRows();
    shownCounts_ = SlotCounts();
    for (Block& b : blocks_)
        b.shown = 0;
    lastShown_ = SIZE_MAX;
}

void RowOrder::MarkShown(uint32_t s, bool shown)
{
    if (!filtered_)
        return;
    // A Row new to the store may lie past the bits, which are grown to reach it.
    if (s >= shown_.Rows())
        GrowPlaces(std::size_t(s) + 1);
    // Changes the bit and no counts, so it is for a Row not yet in the order; one already there
    // needs SetShown.
    shown_.Set(s, shown);
    lastShown_ = SIZE_MAX;
}

std::size_t RowOrder::ShownBefore(std::size_t position) const
{
    if (!filtered_ || position == 0)
        return position;
    // The end is a position callers may ask about, but Find would throw for it.
    if (position >= size())
        return ShownSize();
    std::size_t in = 0;
    const std::size_t slot = Find(position, in);
    return shownCounts_.Before(slot) + ShownIn(blocks_[slot], in);
}

std::size_t RowOrder::PositionOfShown(std::size_t k) const
{
    if (!filtered_)
        return k;
    std::size_t in = 0;
    const std::size_t slot = FindShown(k, in);
    return all_.Before(slot) + in;
}

void RowOrder::SetShown(uint32_t s, bool shown)
{
    // A Row already marked this way is left alone, so the counts do not change twice for one Row.
    if (!filtered_ || shown_.Has(s) == shown)
        return;
    std::size_t in = 0;
    // Found before the bit is set, so that a Row with no place throws with nothing changed.
    const std::size_t slot = SlotOfRow(s, in);
    shown_.Set(s, shown);
    // Adding uint32_t(-1) wraps around and takes one off.
    blocks_[slot].shown += shown ? 1 : uint32_t(-1);
    shownCounts_.Add(slot, shown ? 1 : -1);
    lastShown_ = SIZE_MAX;
}

uint32_t RowOrder::ShownIn(const Block& b, std::size_t upTo) const
{
    uint32_t n = 0;
    for (std::size_t k = 0; k < upTo; ++k)
        n += shown_.Has(EntryOf(b, k));
    work_ += upTo;
    return n;
}

std::size_t RowOrder::FindShown(std::size_t k, std::size_t& in) const
{
    if (k >= ShownSize())
        throw std::out_of_range("RowOrder: no such shown position");
    std::size_t slot = 0, from = 0, rest = 0;
    // A paint asks for the rows on screen one after another: go on from the last.
    if (lastShown_ != SIZE_MAX && k >= lastShown_ && k - lastShown_ < 64) {
        slot = lastShownSlot_;
        from = lastShownIn_;
        rest = k - lastShown_;
    } else {
        std::size_t before = 0;
        // Otherwise the tree gives the block, and its entries are counted from the start.
        slot = shownCounts_.SlotOf(k, before);
        rest = k - before;
    }
    for (; slot < blocks_.size(); ++slot, from = 0) {
        const Block& b = blocks_[slot];
        for (std::size_t j = from; j < b.count; ++j) {
            if (!shown_.Has(EntryOf(b, j)))
                continue;
            if (rest-- == 0) {
                in = j;
                lastShown_ = k;
                lastShownSlot_ = slot;
                lastShownIn_ = j;
                return slot;
            }
        }
    }
    // Reached only if the tree counts more shown Rows than the bits do.
    throw std::logic_error("RowOrder: the shown counts do not hold");
}

uint32_t RowOrder::ShownAt(std::size_t k) const
{
    if (!filtered_)
        return At(k);
    std::size_t in = 0;
    const std::size_t slot = FindShown(k, in);
    return EntryOf(blocks_[slot], in);
}

std::size_t RowOrder::ShownPositionOf(uint32_t s) const
{
    if (!filtered_)
        return PositionOf(s);
    std::size_t in = 0;
    const std::size_t slot = SlotOfRow(s, in);
    // For a Row that is not shown, this is the number of shown Rows before it.
    return shownCounts_.Before(slot) + ShownIn(blocks_[slot], in);
}

} // namespace list
