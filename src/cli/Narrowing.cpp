/*
 * Decides which Rows the command's filter options keep. FilterFor builds the filter once;
 * LetsThrough then tests a single Row as it is about to be written, and RowsLetThrough tests a
 * whole store through a bitmap. Both tests must agree, or a sorted and an unsorted run would list
 * different files.
 */
#include "cli/Narrowing.h"

#include "listops/DateCell.h"
#include "scan/AsciiCase.h"

#include <numeric>
#include <string>

namespace cli {

namespace {

std::string Folded(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = scan::FoldToLower(c);
    return out;
}

} // namespace

listops::RowFilter FilterFor(std::string_view text, std::optional<int64_t> within, int sortColumn, int64_t now,
                             const scan::DateSeparators& seps)
{
    if (!within)
        return listops::RowFilter::Of(text, 0, 0, seps);
    return listops::RowFilter::Of(text, listops::ChangedDateColumn(sortColumn), listops::SinceMinutes(now, *within),
                                  seps);
}

bool LetsThrough(const listops::RowFilter& filter, const listops::ListedRow& row)
{
    // Column 0 stands for no date test. Otherwise column 3 reads dates[1] and needs a Row of at
    // least 3 cells; a missing or unreadable date is refused.
    if (filter.dateColumn) {
        const std::optional<int64_t> minutes =
            row.cells >= filter.dateColumn
                ? listops::TryReadDateCellMinutes(row.dates[filter.dateColumn - 2].view(), filter.seps)
                : std::nullopt;
        if (!minutes || *minutes < filter.since)
            return false;
    }
    if (filter.items.empty())
        return true;
    // Each item may be found in either text, but not across the two. Only the Row is folded here;
    // the items are compared as they stand.
    const std::string name = Folded(row.name), folder = Folded(row.folder);
    for (const std::string& item : filter.items)
        if (name.find(item) == std::string::npos && folder.find(item) == std::string::npos)
            return false;
    return true;
}

std::vector<uint32_t> RowsLetThrough(const scan::RowStore& rows, const listops::RowFilter& filter)
{
    std::vector<uint32_t> kept;
    if (filter.Open()) {
        kept.resize(rows.size());
        std::iota(kept.begin(), kept.end(), 0u);
        return kept;
    }
    // One bit a Row, rounded up to whole words: 130 Rows take 3 words.
    std::vector<uint64_t> words((rows.size() + 63) / 64);
    listops::FilterRows(rows, filter, words.data(), nullptr, {});
    // Each turn takes the lowest set bit and clears it, so positions come out ascending: bits 1
    // and 3 of word 2 give Rows 129 and 131. The loop ends at zero, for which __builtin_ctzll is
    // undefined.
    for (std::size_t w = 0; w < words.size(); ++w)
        for (uint64_t bits = words[w]; bits; bits &= bits - 1)
            kept.push_back(uint32_t(w * 64 + std::size_t(__builtin_ctzll(bits))));
    return kept;
}

} // namespace cli
