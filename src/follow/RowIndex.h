#pragma once
// Finds the list's Rows by their files: by Folder cell and caption, and all
// Rows of a folder or below one. Made once when following begins (on the
// follower's thread, which only reads the store then) and kept up to date
// on the window's thread as Rows come and go.
//
// Memory: a slot in a table kept at most half full, a place in its folder's
// list and its place there (so that a Row leaves a folder of any length at
// once): 4 bytes each.

#include "scan/Rows.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace follow {

class RowIndex {
public:
    // Every Row of rows that is not gone; nullptr once stop is asked for.
    // rows must outlive the index and change only through Add and Remove
    // from then on.
    static std::unique_ptr<RowIndex> Build(const scan::RowStore& rows, const std::stop_token& stop = {});

    // The stored Row of the file with that Folder cell (in full) and caption.
    std::optional<uint32_t> Find(std::string_view cell, std::string_view caption) const;
    // The stored Rows in that folder, or in it and every folder below it.
    std::vector<uint32_t> RowsIn(std::string_view cell) const;
    std::vector<uint32_t> RowsBelow(std::string_view cell) const;
    // The distinct Folder cells of the Rows indexed.
    std::vector<std::string> FolderCells() const;
    std::size_t size() const { return count_; }

    // Row i has been stored (or has been marked gone).
    void Add(uint32_t i);
    void Remove(uint32_t i);

private:
    explicit RowIndex(const scan::RowStore& rows) : rows_(rows) {}
    uint32_t FolderOf(uint32_t i);
    std::optional<uint32_t> FolderOfCell(std::string_view cell) const;
    uint64_t HashOf(uint32_t folder, std::string_view caption) const;
    void Grow();
    void Insert(uint32_t i, uint64_t hash);

    static constexpr uint32_t kEmpty = ~uint32_t(0);

    const scan::RowStore& rows_;
    // One entry per distinct Folder cell; the store's folder table may hold
    // a cell more than once (a folder's files before and after a subfolder).
    struct Folder {
        std::string cell;
        std::vector<uint32_t> rows;
    };
    std::deque<Folder> folders_; // in blocks, so that the cells the map views stay where they are
    std::unordered_map<std::string_view, uint32_t> folderByCell_;
    std::vector<uint32_t> folderOfStoreFolder_;                   // the store's folder index -> ours
    std::vector<uint32_t> slots_;                                 // linear probing, stored Row per slot
    std::vector<uint32_t> slotInFolder_;                          // stored Row -> its place in its folder's rows
    std::size_t count_ = 0;
};

} // namespace follow
