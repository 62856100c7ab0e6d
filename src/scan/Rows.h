#pragma once
// The file list's Rows: a caption and four cells (Folder, Date Created, Date
// Modified, Date Accessed) per file, kept compactly so that a million Rows
// stay small.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scan {

// A Folder cell is shown and sorted by at most this many bytes.
constexpr std::size_t kFolderCellLimit = 999;

// A Row the builder finishes has all four cells. One with fewer is the Row of
// a file whose building ran out of memory once the Row was in the list: it
// keeps its caption, its icon and the cells written before. Reading a cell it
// lacks raises EStringListError, which sorting and opening report.
struct Row {
    const char* text = nullptr; // caption, then the Date texts, back to back
    uint32_t folder = 0;        // index of the Folder cell in the store's table
    int32_t image = -1;         // image index in the image list; -1 for none
    uint16_t captionLen = 0;
    uint8_t dateLen[3] = {};
    uint8_t cells = 0;          // cells present; a complete Row has all 4
};

// Rows on their way from the walk to the list: built on the walk's thread,
// handed over whole. Their texts live in the batch's own arena, whose
// capacity is fixed so that the pointers stay valid when the batch moves.
class RowBatch {
public:
    static constexpr std::size_t kArenaBytes = 128 * 1024;
    static constexpr std::size_t kMaxRowBytes = 65535 + 3 * 40;

    RowBatch();

    bool Empty() const { return rows.empty(); }
    bool HasRoomFor(std::size_t textBytes) const { return arenaUsed_ + textBytes <= arenaSize_; }
    // Space for a row's texts; the caller writes them and then calls Commit.
    char* Reserve(std::size_t textBytes);
    void Commit(std::size_t textBytes) { arenaUsed_ += textBytes; }

    std::vector<Row> rows;
    // Folder cells first used in this batch, in order; their indices in the
    // store continue from firstFolder.
    std::vector<std::string> folders;
    uint32_t firstFolder = 0;

private:
    friend class RowStore;
    std::unique_ptr<char[]> arena_;
    std::size_t arenaSize_ = 0;
    std::size_t arenaUsed_ = 0;
};

class RowStore {
public:
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const Row& at(std::size_t i) const { return rows_.at(i); }
    Row& at(std::size_t i) { return rows_.at(i); }

    std::string_view Caption(std::size_t i) const;
    // Cell c (1 to 4) of Row i. A Row that lacks it raises EStringListError
    // "List index out of bounds (c-1)".
    std::string_view Cell(std::size_t i, int c) const;
    bool HasCell(std::size_t i, int c) const { return rows_.at(i).cells >= c; }
    // The folder below the root in full, also where the cell is cut short.
    std::string_view FolderText(std::size_t i) const;
    // The Folder table, for sorting by it once per folder.
    std::size_t FolderCount() const { return folders_.size(); }
    std::string_view FolderCellByIndex(uint32_t f) const;

    // Takes the batch's Rows and texts over without copying; returns the
    // index of its first Row.
    std::size_t Append(RowBatch&& batch);
    // A single Row made from its texts, for tests that sort texts no file
    // gives (fewer than 4 cells make an incomplete Row).
    std::size_t AppendRow(std::string_view caption, const std::vector<std::string>& cells, int32_t image = -1);
    void Clear();


private:
    std::vector<Row> rows_;
    std::vector<std::string> folders_;
    std::vector<std::unique_ptr<char[]>> arenas_;
    std::vector<std::unique_ptr<std::string>> looseTexts_;
};

} // namespace scan
