#pragma once
// The command's --filter and --changed-within: the window's filter bar's
// own test (listops::RowFilter), for the stored Rows of a sorted list and
// for Rows written as the walk hands them over.

#include "listops/ListFormats.h"
#include "listops/RowFilter.h"
#include "scan/Rows.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace cli {

// The filter bar's filter of the items of text and, with within (seconds),
// of the files whose date (listops::ChangedDateColumn) shows the minute of
// now - within or a later one.
listops::RowFilter FilterFor(std::string_view text, std::optional<int64_t> within, int sortColumn, int64_t now,
                             const scan::DateSeparators& seps);

// Whether filter lets row through, a Row as its line shows it, its Date
// texts made with filter.seps: as listops::LetsThrough tests a stored Row.
bool LetsThrough(const listops::RowFilter& filter, const listops::ListedRow& row);

// The stored Rows filter lets through, in the store's order, on every core.
std::vector<uint32_t> RowsLetThrough(const scan::RowStore& rows, const listops::RowFilter& filter);

} // namespace cli
