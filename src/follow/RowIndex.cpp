/*
 * Keeps an open-addressed hash table of Row numbers, probed by folder number and caption, beside a
 * list of Rows for each folder. The table holds no text or hashes: both are taken from the store
 * again whenever a slot is compared or moved, so an indexed Row's cell and caption must stay
 * readable and unchanged until Remove is done with it. Add and Remove change the table and the
 * folder lists together, while the lookups only read them.
 */
#include "follow/RowIndex.h"

#include <algorithm>
#include <bit>

namespace follow {

std::unique_ptr<RowIndex> RowIndex::Build(const scan::RowStore& rows, const std::stop_token& stop)
{
    std::unique_ptr<RowIndex> index(new RowIndex(rows));
    std::size_t live = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        live += !rows.Gone(i);
    // Sized so that Add never has to grow the table here: 100 live Rows ask for 200 slots and get
    // 256. An empty store still gets 16, as the mask needs a power of two.
    index->slots_.assign(std::bit_ceil(std::max<std::size_t>(16, live * 2)), kEmpty);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if ((i & 0xffff) == 0 && stop.stop_requested())
            return nullptr;
        if (!rows.Gone(i))
            index->Add(uint32_t(i));
    }
    return index;
}

uint32_t RowIndex::FolderOf(uint32_t i)
{
    const uint32_t f = rows_.FolderIndex(i);
    // The store may have gained folders since the last call.
    if (f >= folderOfStoreFolder_.size())
        folderOfStoreFolder_.resize(rows_.FolderCount(), kEmpty);
    uint32_t& ours = folderOfStoreFolder_[f];
    if (ours == kEmpty) {
        const std::string_view cell = rows_.FolderText(i);
        // A cell that the store lists twice gets one number here, so its Rows share one list.
        if (auto found = FolderOfCell(cell)) {
            ours = *found;
        } else {
            ours = uint32_t(folders_.size());
            folders_.push_back({std::string(cell), {}});
            folderByCell_.emplace(folders_.back().cell, ours);
        }
    }
    return ours;
}

std::optional<uint32_t> RowIndex::FolderOfCell(std::string_view cell) const
{
    const auto it = folderByCell_.find(cell);
    if (it == folderByCell_.end())
        return std::nullopt;
    return it->second;
}

uint64_t RowIndex::HashOf(uint32_t folder, std::string_view caption) const
{
    const uint64_t h = std::hash<std::string_view>{}(caption);
    return h ^ (uint64_t(folder) * 0x9e3779b97f4a7c15ull);
}

// Each Row in the old table went through FolderOf in Add, so its folder number can be read
// directly.
void RowIndex::Grow()
{
    std::vector<uint32_t> old(slots_.size() * 2, kEmpty);
    old.swap(slots_);
    for (uint32_t i : old)
        if (i != kEmpty)
            Insert(i, HashOf(folderOfStoreFolder_[rows_.FolderIndex(i)], rows_.Caption(i)));
}

void RowIndex::Insert(uint32_t i, uint64_t hash)
{
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
        if (slots_[s] == kEmpty) {
            slots_[s] = i;
            return;
        }
    }
}

void RowIndex::Add(uint32_t i)
{
    if (!rows_.HasCell(i, 1))
        return; // a Row without its Folder cell names no file
    // Half the slots stay empty, which is what ends the probe loops: with 16 slots the ninth Row
    // doubles the table.
    if ((count_ + 1) * 2 > slots_.size())
        Grow();
    const uint32_t folder = FolderOf(i);
    Insert(i, HashOf(folder, rows_.Caption(i)));
    if (i >= slotInFolder_.size())
        slotInFolder_.resize(std::max<std::size_t>(rows_.size(), std::size_t(i) + 1), kEmpty);
    slotInFolder_[i] = uint32_t(folders_[folder].rows.size());
    folders_[folder].rows.push_back(i);
    ++count_;
}

void RowIndex::Remove(uint32_t i)
{
    if (!rows_.HasCell(i, 1))
        return;
    const uint32_t folder = FolderOf(i);
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = HashOf(folder, rows_.Caption(i)) & mask;
    // Compares Row numbers, not text, so of two Rows with the same cell and caption the right one
    // goes. A Row that isn't in the table changes nothing.
    for (; slots_[s] != i; s = (s + 1) & mask)
        if (slots_[s] == kEmpty)
            return;
    // Backward-shift deletion keeps every probe run unbroken.
    for (std::size_t next = (s + 1) & mask; slots_[next] != kEmpty; next = (next + 1) & mask) {
        const uint32_t r = slots_[next];
        const std::size_t home = HashOf(folderOfStoreFolder_[rows_.FolderIndex(r)], rows_.Caption(r)) & mask;
        // r may fill the hole when its home is not within (s, next].
        const bool between = s <= next ? (home > s && home <= next) : (home > s || home <= next);
        if (!between) {
            slots_[s] = r;
            s = next;
        }
    }
    slots_[s] = kEmpty;
    // Out of its folder's list in one step, whatever the folder's length:
    // the last one takes its slot.
    auto& list = folders_[folder].rows;
    const uint32_t slot = slotInFolder_[i];
    if (slot < list.size() && list[slot] == i) {
        list[slot] = list.back();
        slotInFolder_[list[slot]] = slot;
        list.pop_back();
    }
    // Must follow the swap, which writes a slot for i itself when i is last in the list.
    slotInFolder_[i] = kEmpty;
    --count_;
}

std::optional<uint32_t> RowIndex::Find(std::string_view cell, std::string_view caption) const
{
    const auto folder = FolderOfCell(cell);
    if (!folder)
        return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = HashOf(*folder, caption) & mask; slots_[s] != kEmpty; s = (s + 1) & mask) {
        const uint32_t r = slots_[s];
        if (folderOfStoreFolder_[rows_.FolderIndex(r)] == *folder && rows_.Caption(r) == caption)
            return r;
    }
    return std::nullopt;
}

// Returns a copy, so the caller can Remove Rows while going through it.
std::vector<uint32_t> RowIndex::RowsIn(std::string_view cell) const
{
    const auto folder = FolderOfCell(cell);
    return folder ? folders_[*folder].rows : std::vector<uint32_t>{};
}

std::vector<uint32_t> RowIndex::RowsBelow(std::string_view cell) const
{
    std::vector<uint32_t> out;
    // A bare prefix test over all folders: "/a/" takes "/a/b/" but not "/ab/", while "/a" would
    // take both.
    for (const Folder& f : folders_)
        if (f.cell.size() >= cell.size() && std::string_view(f.cell).substr(0, cell.size()) == cell)
            out.insert(out.end(), f.rows.begin(), f.rows.end());
    return out;
}

std::vector<std::string> RowIndex::FolderCells() const
{
    std::vector<std::string> out;
    // A folder keeps its entry and number after its last Row leaves, so empty ones are passed
    // over.
    for (const Folder& f : folders_)
        if (!f.rows.empty())
            out.push_back(f.cell);
    return out;
}

} // namespace follow
