#include "scan/Rows.h"

#include "scan/Errors.h"

#include <algorithm>
#include <cstring>

namespace scan {

RowBatch::RowBatch() : arena_(new char[kArenaBytes]), arenaSize_(kArenaBytes) {}

char* RowBatch::Reserve(std::size_t textBytes)
{
    if (!HasRoomFor(textBytes)) {
        // Only a row larger than a whole arena gets here; give it its own.
        if (arenaUsed_ != 0 || textBytes > kMaxRowBytes)
            return nullptr;
        arena_.reset(new char[textBytes]);
        arenaSize_ = textBytes;
    }
    return arena_.get() + arenaUsed_;
}

std::string_view RowStore::Caption(std::size_t i) const
{
    const Row& r = rows_.at(i);
    return {r.text, r.captionLen};
}

std::string_view RowStore::Cell(std::size_t i, int c) const
{
    const Row& r = rows_.at(i);
    if (c < 1 || c > 4 || r.cells < c)
        throw ListIndexError(c - 1);
    if (c == 1) {
        const std::string& f = folders_[r.folder];
        return std::string_view(f).substr(0, kFolderCellLimit);
    }
    std::size_t offset = r.captionLen;
    for (int k = 0; k < c - 2; ++k)
        offset += r.dateLen[k];
    return {r.text + offset, r.dateLen[c - 2]};
}

std::string_view RowStore::FolderText(std::size_t i) const
{
    const Row& r = rows_.at(i);
    if (r.cells < 1)
        throw ListIndexError(0);
    return folders_[r.folder];
}

std::string_view RowStore::FolderCellByIndex(uint32_t f) const
{
    return std::string_view(folders_.at(f)).substr(0, kFolderCellLimit);
}

std::size_t RowStore::Append(RowBatch&& batch)
{
    const std::size_t first = rows_.size();
    // Folder indices continue across batches; a batch made for another store
    // (or after a Clear) is re-based onto this one.
    const uint32_t base = static_cast<uint32_t>(folders_.size());
    const bool rebase = batch.firstFolder != base;
    for (std::string& f : batch.folders)
        folders_.push_back(std::move(f));
    // A batch sent off early leaves most of its arena unused; keep only what
    // it holds.
    const char* from = batch.arena_.get();
    const char* to = from;
    if (batch.arenaUsed_ != 0) {
        if (batch.arenaUsed_ < batch.arenaSize_ / 2) {
            std::unique_ptr<char[]> fit(new char[batch.arenaUsed_]);
            std::memcpy(fit.get(), from, batch.arenaUsed_);
            to = fit.get();
            arenas_.push_back(std::move(fit));
        } else {
            arenas_.push_back(std::move(batch.arena_));
            batch.arena_.reset(new char[RowBatch::kArenaBytes]);
            batch.arenaSize_ = RowBatch::kArenaBytes;
        }
    }
    for (Row r : batch.rows) {
        if (rebase && r.cells >= 1)
            r.folder = r.folder - batch.firstFolder + base;
        if (r.text)
            r.text = to + (r.text - from);
        rows_.push_back(r);
    }
    batch.rows.clear();
    batch.folders.clear();
    batch.arenaUsed_ = 0;
    return first;
}

std::size_t RowStore::AppendRow(std::string_view caption, const std::vector<std::string>& cells,
                                int32_t image)
{
    auto text = std::make_unique<std::string>(caption);
    Row r;
    r.captionLen = static_cast<uint16_t>(caption.size());
    r.image = image;
    r.cells = static_cast<uint8_t>(std::min<std::size_t>(cells.size(), 4));
    if (!cells.empty()) {
        r.folder = static_cast<uint32_t>(folders_.size());
        folders_.push_back(cells[0]);
    }
    for (std::size_t k = 1; k < cells.size() && k < 4; ++k) {
        r.dateLen[k - 1] = static_cast<uint8_t>(std::min<std::size_t>(cells[k].size(), 255));
        text->append(cells[k].substr(0, 255));
    }
    r.text = text->data();
    looseTexts_.push_back(std::move(text));
    rows_.push_back(r);
    return rows_.size() - 1;
}

void RowStore::Clear()
{
    std::vector<Row>().swap(rows_);
    std::vector<std::string>().swap(folders_);
    arenas_.clear();
    looseTexts_.clear();
}

} // namespace scan
