#pragma once
// Ordering the list's Rows by a column: names and folders A to Z with a-z
// taken as A-Z, the three dates most recent first.

#include "scan/DateTime.h"
#include "scan/Rows.h"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <optional>
#include <string>
#include <vector>

namespace listops {

// The comparison of two date values: (d2 - d1) x 1000 rounded half to even,
// held within the 32-bit range so that it keeps the sign of d2 - d1.
int32_t CompareDates(scan::TDateTime d1, scan::TDateTime d2);

// The comparison of Row i1 with Row i2 by column: negative when i1 goes
// first. Column 0 compares captions, 1 Folder cells, any other the Date
// texts of that cell, Row i2's read first. Raises what reading a cell
// raises (EConvertError, EStringListError).
int32_t CompareRows(const scan::RowStore& rows, std::size_t i1, std::size_t i2, int column,
                    const scan::DateSeparators& seps);

struct SortResult {
    // order[k] is the Row (its index in the store) that goes to position k.
    std::vector<uint32_t> order;
    // The first cell that could not be read, in the previous order, if any.
    std::optional<std::string> firstError;
};

// The stable order of all Rows by column, the same order as sorting the
// list's current order with CompareRows, computed with each cell read once
// and in the store's own order, which keeps the reading fast. current[k] is
// the Row at position k now. Rows whose cell cannot be read stand after all
// others, in their current order; nothing is thrown.
SortResult SortOrder(const scan::RowStore& rows, const std::vector<uint32_t>& current, int column,
                     const scan::DateSeparators& seps);
// As above, for Rows that stand in the store's order.
SortResult SortOrder(const scan::RowStore& rows, int column, const scan::DateSeparators& seps);

// Compares stored Rows a and b as SortOrder places them by column: negative
// when a goes first, 0 when they tie (and so keep the order they stand in).
// A Row whose cell cannot be read goes after every other and ties with its
// kind. For placing one Row among Rows already in order without sorting
// them all again.
int CompareForOrder(const scan::RowStore& rows, uint32_t a, uint32_t b, int column, const scan::DateSeparators& seps);

// The captions' ranks that an ordering by name places the Rows by, made
// ahead of a click for the store to keep (RowStore::KeepDerived); nothing
// once stop is set before they are done. Reads only the store's captions.
std::unique_ptr<scan::RowStore::Derived> RankCaptions(const scan::RowStore& rows, std::stop_token stop);
// Whether the store keeps the ranks of its current Rows.
bool CaptionRanksKept(const scan::RowStore& rows);

} // namespace listops
