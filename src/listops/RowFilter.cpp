/*
 * Builds a RowFilter from typed text and a date limit, and tests stored Rows against it, one at a
 * time or as a bitmap of the whole store. Items and cells are both folded to lower case, so
 * matching is a plain byte search. RowTester keeps a mask of the items the last Folder cell held,
 * so the next Rows of that folder search their captions only for the rest. FilterRows gives each
 * part its own RowTester, as that memory changes with every new folder.
 */
#include "listops/RowFilter.h"

#include "listops/KeyPlacement.h"
#include "scan/AsciiCase.h"
#include "scan/FileDates.h"
#include "scan/IgnoreList.h"
#include "scan/Stopped.h"

#include <algorithm>

namespace listops {

namespace {

// Rows are tested this many at a time: the dates read at once, and a look
// whether to stop between.
constexpr std::size_t kRun = 4096;

void FoldInto(std::string_view text, std::string& out)
{
    out.resize(text.size());
    // As scan::FoldToLower, without a branch, so that it runs many bytes at a time.
    const auto* from = reinterpret_cast<const unsigned char*>(text.data());
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    // Bytes below 'A' wrap to large unsigned numbers, so one comparison checks both ends: 'Z'
    // gives 25 and is folded, '[' gives 26 and stays. Bytes beyond ASCII stay as they are.
    for (std::size_t k = 0; k < text.size(); ++k)
        to[k] = static_cast<unsigned char>(from[k] + (unsigned(from[k] - 'A') < 26u ? 32 : 0));
}

// Whether the folded caption, with the Folder cell's items in mask (and the
// cell itself, folded, for items past the 64th), holds every item.
bool HoldsEvery(const std::vector<std::string>& items, uint64_t mask, std::string_view caption,
                std::string_view folder)
{
    for (std::size_t k = 0; k < items.size(); ++k) {
        // The mask has 64 bits and a shift by 64 or more is undefined, so later items search the
        // folded cell itself.
        if (k < 64 ? (mask >> k) & 1u : folder.find(items[k]) != std::string_view::npos)
            continue;
        if (caption.find(items[k]) == std::string_view::npos)
            return false;
    }
    return true;
}

} // namespace

RowFilter RowFilter::Of(std::string_view text, int dateColumn, int64_t since, const scan::DateSeparators& seps)
{
    RowFilter f;
    for (std::string& item : scan::SplitIgnoreList(text)) {
        if (item.empty())
            continue;
        for (char& c : item)
            c = scan::FoldToLower(c);
        f.items.push_back(std::move(item));
    }
    f.dateColumn = dateColumn >= 2 && dateColumn <= 4 ? dateColumn : 0;
    // Cleared with the column, since equality compares since even where no date applies.
    f.since = f.dateColumn ? since : 0;
    f.seps = seps;
    return f;
}

bool RowFilter::Narrows(const RowFilter& wider) const
{
    if (wider.dateColumn != 0
        && (dateColumn != wider.dateColumn || since < wider.since || !(seps == wider.seps)))
        return false;
    // An item "report" narrows "rep": a text holding the longer one holds the shorter. With no
    // items in wider this is true.
    return std::all_of(wider.items.begin(), wider.items.end(), [&](const std::string& w) {
        return std::any_of(items.begin(), items.end(),
                           [&](const std::string& n) { return n.find(w) != std::string::npos; });
    });
}

int ChangedDateColumn(int sortColumn)
{
    return sortColumn >= 2 && sortColumn <= 4 ? sortColumn : 3;
}

int64_t SinceMinutes(int64_t now, int64_t seconds)
{
    const scan::TDateTime at = scan::LocalDateTime(scan::FileTime{true, now - seconds, 0});
    const std::optional<uint64_t> minute = scan::ShownMinute::Of(at);
    return minute ? scan::ShownMinute::SortMinutes(*minute) : 0;
}

bool LetsThrough(const scan::RowStore& rows, std::size_t i, const RowFilter& filter)
{
    return RowTester(rows, filter)(i);
}

bool RowTester::operator()(std::size_t i)
{
    if (rows_.Gone(i))
        return false;
    if (filter_.dateColumn) {
        const std::optional<int64_t> m = rows_.DateMinutes(i, filter_.dateColumn, filter_.seps);
        if (!m || *m < filter_.since)
            return false;
    }
    if (filter_.items.empty())
        return true;
    // A Row without the cell matches the starting state, an empty folder_ and no mask bits, so it
    // needs no work. The mask belongs to filter_'s items, which must not change while the tester
    // is in use.
    const uint32_t f = rows_.HasCell(i, 1) ? rows_.FolderIndex(i) : scan::RowStore::kNoFolder;
    if (f != lastFolder_) {
        folder_.clear();
        if (f != scan::RowStore::kNoFolder)
            FoldInto(rows_.FolderCellByIndex(f), folder_);
        lastMask_ = 0;
        for (std::size_t k = 0; k < filter_.items.size() && k < 64; ++k)
            if (folder_.find(filter_.items[k]) != std::string::npos)
                lastMask_ |= uint64_t(1) << k;
        lastFolder_ = f;
    }
    FoldInto(rows_.Caption(i), caption_);
    return HoldsEvery(filter_.items, lastMask_, caption_, folder_);
}

void FilterRows(const scan::RowStore& rows, const RowFilter& filter, uint64_t* words, const uint64_t* within,
                const std::stop_token& stop)
{
    const std::size_t n = rows.size();
    const std::size_t wordCount = (n + 63) / 64;
    // Each part reads its Rows in the store's order, where a folder's Rows
    // come together: a Folder cell is folded once for them all.
    InParts(wordCount, PartsFor(n), [&](int, std::size_t fromWord, std::size_t toWord) {
        RowTester lets(rows, filter);
        // The last word may be partly used: 130 Rows take three words, and the bits past Row 129
        // keep what they held.
        const std::size_t end = std::min(n, toWord * 64);
        for (std::size_t run = fromWord * 64; run < end; run += kRun) {
            scan::ThrowIfStopped(stop);
            for (std::size_t i = run; i < std::min(end, run + kRun); ++i) {
                uint64_t& word = words[i / 64];
                const uint64_t bit = uint64_t(1) << (i % 64);
                // The within bit is read before the same bit of words is written, so both may be
                // the same array.
                if ((!within || (within[i / 64] & bit)) && lets(i))
                    word |= bit;
                else
                    word &= ~bit;
            }
        }
    });
}

} // namespace listops
