#include "scan/RowBuilder.h"

#include "scan/Errors.h"
#include "scan/ShellService.h"

#include <algorithm>
#include <cstring>

namespace scan {

std::string_view FolderCellOf(std::string_view folder, std::size_t rootLength)
{
    const std::size_t from = rootLength == 0 ? 0 : rootLength - 1;
    return from <= folder.size() ? folder.substr(from) : std::string_view{};
}

RowBuilder::RowBuilder(std::string rootFolder, char separator, ShellService& shell,
                       DateSeparators seps, RowSink& sink)
    : RowBuilder(std::move(rootFolder), separator, shell, seps, sink, Limits{})
{
}

RowBuilder::RowBuilder(std::string rootFolder, char separator, ShellService& shell,
                       DateSeparators seps, RowSink& sink, Limits limits)
    : root_(std::move(rootFolder)), shell_(shell),
      maker_(separator, shell, seps, limits.clock ? limits.clock : std::make_shared<const LocalClock>()), sink_(sink),
      limits_(std::move(limits))
{
    batch_.firstFolder = 0;
    batch_.separators = seps;
}

void RowBuilder::OnFile(FolderListing& listing, const FolderEntry& entry, const std::string& folder,
                        const std::string& fullPath)
{
    FileTimes times;
    const bool read = listing.ReadTimes(entry, fullPath, times);
    AddFileRow(folder, entry.name, FileFacts{entry.isLink, entry.name, read && times.executable}, times, read, fullPath);
}

void RowBuilder::AddFileRow(const std::string& folder, std::string_view name, const FileFacts& facts,
                            const FileTimes& times, bool timesRead, const std::string& fullPath)
{
    RowMaker::Made made;
    maker_.Make(name, facts, times, timesRead, fullPath, made);
    const std::size_t bytes = made.caption.size();
    if (!batch_.HasRoomFor(bytes) && !batch_.Empty())
        Flush();
    char* p = batch_.Reserve(bytes);
    if (!p)
        throw std::bad_alloc();
    if (batch_.Empty())
        batchStart_ = Clock::now();
    batch_.Commit(bytes);
    std::memcpy(p, made.caption.data(), bytes);
    Row r = made.row;
    r.text = p;
    r.cells = 0;
    batch_.rows.push_back(r);

    // The Row is in the list from here on, with its caption and icon. Only
    // memory running out can stop it now (the Folder cell of a new folder
    // takes memory of its own); the Row then stays with the cells written
    // before, and the error ends the walk.
    Row& row = batch_.rows.back();
    BeforeCell(1);
    row.folder = FolderIndexFor(folder);
    row.cells = 1;
    for (int d = 0; d < 3; ++d) {
        BeforeCell(2 + d);
        row.cells = static_cast<uint8_t>(2 + d);
    }
    FlushIfFull();
}

void RowBuilder::FlushIfFull()
{
    if (batch_.rows.size() >= limits_.maxRows
        || ((batch_.rows.size() & 15) == 0 && Clock::now() - batchStart_ >= limits_.maxAge))
        Flush();
}

std::unique_ptr<RowMaker> RowBuilder::MakerForThread()
{
    std::shared_ptr<ShellService> twin = shell_.Twin();
    if (!twin)
        return nullptr;
    return std::make_unique<RowMaker>(maker_.Separator(), std::move(twin), maker_.Separators(), maker_.Clock());
}

void RowBuilder::TakeRows(const std::string& folder, const Row* rows, std::size_t count)
{
    if (count == 0)
        return;
    const uint32_t index = FolderIndexFor(folder);
    for (std::size_t i = 0; i < count; ++i) {
        // The caption goes into the batch's own arena, as a Row built here
        // does: the store keeps a few large arenas, not one for every
        // folder's names (the many small ones left the heap full of holes).
        const Row& from = rows[i];
        if (!batch_.HasRoomFor(from.captionLen) && !batch_.Empty())
            Flush();
        char* p = batch_.Reserve(from.captionLen);
        if (!p)
            throw std::bad_alloc();
        if (batch_.Empty())
            batchStart_ = Clock::now();
        std::memcpy(p, from.text, from.captionLen);
        batch_.Commit(from.captionLen);
        Row r = from;
        r.text = p;
        r.folder = index;
        r.cells = 4;
        batch_.rows.push_back(r);
        if (batch_.rows.size() >= limits_.maxRows)
            Flush();
    }
}

RowsAhead::Clock::time_point RowBuilder::DueAt() const
{
    return batch_.Empty() ? Clock::time_point::max() : batchStart_ + limits_.maxAge;
}

uint32_t RowBuilder::FolderIndexFor(const std::string& folder)
{
    // A folder's files come in runs around its subfolders, which the walk
    // enters where it meets them: each run after the first finds the folder
    // still on the descent, and its Rows share the one Folder text.
    while (!descent_.empty() && !std::string_view(folder).starts_with(descent_.back().folder))
        descent_.pop_back();
    if (!descent_.empty() && descent_.back().folder == folder)
        return descent_.back().index;
    // What takes memory first: when it runs out nothing here has changed.
    Descent entered{folder, nextFolder_};
    descent_.reserve(descent_.size() + 1);
    batch_.folders.emplace_back(FolderCellOf(folder, root_.size()));
    descent_.push_back(std::move(entered));
    return nextFolder_++;
}

void RowBuilder::BeforeCell(int cell)
{
    if (limits_.beforeCell)
        limits_.beforeCell(cell);
}

void RowBuilder::Flush()
{
    if (batch_.Empty() && batch_.folders.empty())
        return;
    RowBatch out = std::move(batch_);
    batch_ = RowBatch();
    batch_.firstFolder = nextFolder_;
    batch_.separators = maker_.Separators();
    sink_.Deliver(std::move(out));
}

} // namespace scan
