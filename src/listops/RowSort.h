#pragma once
// Ordering the list's Rows by a column: names and folders A to Z with a-z
// taken as A-Z, the three dates most recent first.

#include "listops/KeyPlacement.h"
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

// Each Row's place among the distinct captions, which an ordering by name
// places the Rows by. Made once for a set of Rows and then only read: any
// thread may be handed it, and the store's owner keeps it with the store
// (RowStore::KeepDerived) until the Rows change.
struct CaptionRanks : scan::RowStore::Derived {
    explicit CaptionRanks(std::size_t rows) : rank(rows) {}
    LargeArray<uint32_t> rank;
    int bits = 1;
};
using NameRanks = std::shared_ptr<const CaptionRanks>;

struct SortResult {
    // order[k] is the Row (its index in the store) that goes to position k.
    std::vector<uint32_t> order;
    // The first cell that could not be read, in the previous order, if any.
    std::optional<std::string> firstError;
    // By name: the ranks the Rows were placed by, those given or, when none
    // were, made for these Rows; for the store's owner to keep.
    NameRanks ranks;
};

// The stable order of all Rows by column, the same order as sorting the
// list's current order with CompareRows, computed with each cell read once
// and in the store's own order, which keeps the reading fast. current[k] is
// the Row at position k now. Rows whose cell cannot be read stand after all
// others, in their current order; nothing is thrown. By name the Rows are
// placed by ranks (of these Rows; others are passed over), made here when
// there are none. Reads nothing but the Rows, so it may run on any thread
// while they stay as they are.
SortResult SortOrder(const scan::RowStore& rows, const std::vector<uint32_t>& current, int column,
                     const scan::DateSeparators& seps, NameRanks ranks);
// As above with the ranks the store keeps, on the thread that owns it.
SortResult SortOrder(const scan::RowStore& rows, const std::vector<uint32_t>& current, int column,
                     const scan::DateSeparators& seps);
// As above, for Rows that stand in the store's order.
SortResult SortOrder(const scan::RowStore& rows, int column, const scan::DateSeparators& seps);

// Compares stored Rows a and b as SortOrder places them by column: negative
// when a goes first, 0 when they tie (and so keep the order they stand in).
// A Row whose cell cannot be read goes after every other and ties with its
// kind. For placing one Row among Rows already in order without sorting
// them all again; needs no ranks.
int CompareForOrder(const scan::RowStore& rows, uint32_t a, uint32_t b, int column, const scan::DateSeparators& seps);

// The captions' ranks, made ahead of a click; nothing once stop is set
// before they are done. Reads only the store's captions.
NameRanks RankCaptions(const scan::RowStore& rows, std::stop_token stop);
// The ranks the store keeps for its current Rows, if it keeps any; on the
// thread that owns it.
NameRanks KeptRanks(const scan::RowStore& rows);
bool CaptionRanksKept(const scan::RowStore& rows);

} // namespace listops
