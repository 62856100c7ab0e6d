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

std::string_view CaptionOf(std::string_view name, char separator)
{
    const auto cut = name.rfind(separator);
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

RowBuilder::RowBuilder(std::string rootFolder, char separator, ShellService& shell,
                       DateSeparators seps, RowSink& sink)
    : RowBuilder(std::move(rootFolder), separator, shell, seps, sink, Limits{})
{
}

RowBuilder::RowBuilder(std::string rootFolder, char separator, ShellService& shell,
                       DateSeparators seps, RowSink& sink, Limits limits)
    : root_(std::move(rootFolder)), sep_(separator), shell_(shell), seps_(seps), sink_(sink),
      limits_(limits)
{
    batch_.firstFolder = 0;
    batch_.separators = seps_;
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
    // The dates come first: a year past 9999 raises EConvertError before any
    // part of the Row is written.
    const FileDates dates = timesRead ? DatesFromTimes(times) : FileDates{};

    // A file gone since it was listed has no type and no icon either; the
    // desktop would answer from its name alone, so it is not asked.
    int32_t icon = -1;
    if (timesRead) {
        FileFacts f = facts;
        if (f.name.empty())
            f.name = name;
        const FileLook look = shell_.Describe(fullPath, f);
        // Only this exact type name gets the overlay, whatever the file is.
        icon = look.typeName == kShortcutTypeName ? look.linkIcon : look.icon;
    }

    std::string_view caption = CaptionOf(name, sep_);
    if (caption.size() > kCaptionLimit)
        caption = caption.substr(0, kCaptionLimit);
    // The Date cells are kept as the minutes they show and their texts made
    // when read; a date beyond four-digit years keeps its text.
    const TDateTime values[3] = {dates.Created, dates.Modified, dates.Accessed};
    const FileTime* instants[3] = {&times.created, &times.modified, &times.accessed};
    std::optional<uint64_t> minutes[3];
    bool asTexts = false;
    for (int k = 0; k < 3; ++k)
        asTexts |= !(minutes[k] = ShownMinute::Of(values[k]));
    char dateText[3][40];
    std::size_t dateLen[3] = {};
    if (asTexts)
        for (int k = 0; k < 3; ++k)
            dateLen[k] = FormatDateText(values[k], seps_, dateText[k]);
    const std::size_t bytes = caption.size() + dateLen[0] + dateLen[1] + dateLen[2];

    if (!batch_.HasRoomFor(bytes) && !batch_.Empty())
        Flush();
    char* p = batch_.Reserve(bytes);
    if (!p)
        throw std::bad_alloc();
    if (batch_.Empty())
        batchStart_ = std::chrono::steady_clock::now();
    batch_.Commit(bytes);

    Row r;
    r.text = p;
    std::memcpy(p, caption.data(), caption.size());
    p += caption.size();
    r.captionLen = static_cast<uint16_t>(caption.size());
    r.dateTexts = asTexts;
    r.image = icon; // the window swaps the icon reference for the Row's image index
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
        if (asTexts) {
            std::memcpy(p, dateText[d], dateLen[d]);
            p += dateLen[d];
            row.dates[d] = static_cast<uint32_t>(dateLen[d]);
        } else {
            row.dates[d] = static_cast<uint32_t>(*minutes[d]);
            row.minuteHigh |= static_cast<uint8_t>((*minutes[d] >> 32) << d);
            // The value 0 is a time not read: no second to keep.
            if (values[d] != 0)
                row.seconds[d] = DateSecond::OfCell(*minutes[d], ShownSecond(values[d]), zone_.LaterOfTwo(instants[d]->sec));
        }
        row.cells = static_cast<uint8_t>(2 + d);
    }

    if (batch_.rows.size() >= limits_.maxRows
        || ((batch_.rows.size() & 15) == 0
            && std::chrono::steady_clock::now() - batchStart_ >= limits_.maxAge))
        Flush();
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
    batch_.separators = seps_;
    sink_.Deliver(std::move(out));
}

} // namespace scan
