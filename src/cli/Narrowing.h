#pragma once
// Which Rows a narrowed list keeps: those whose Name or Folder cell holds
// every item of a text, and whose date is no earlier than a moment. The
// items are split as the ignore list splits its text (scan::
// SplitIgnoreList: blanks and "|", double quotes keep a blank), and found
// with the ASCII letters folded, as the ignore gate finds its own. The date
// is that of the column the list is sorted by, or Date Modified while it is
// sorted by name or folder; a date compares as the instant it was read
// from, to the second, and a date not read keeps no Row. The command's own
// until the window's filter bar (issue 38) brings its test into the core.

#include "listops/ListFormats.h"
#include "scan/LocalZone.h"
#include "scan/Rows.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The Date cell (2 to 4) a narrowing by date reads while the list is sorted by column.
int ChangedDateColumn(int sortColumn);

class RowNarrowing {
public:
    // Keeps every Row.
    RowNarrowing() = default;
    // The Rows that hold every item of text, and whose Date cell
    // dateColumn (2 to 4) is no earlier than since (seconds since 1970 UTC)
    // where there is one.
    RowNarrowing(std::string_view text, std::optional<int64_t> since, int dateColumn);

    // True when it keeps every Row.
    bool KeepsAll() const { return items_.empty() && !since_; }
    bool Keeps(const listops::ListedRow& row);
    // Row i of the store.
    bool Keeps(const scan::RowStore& rows, std::size_t i);

private:
    bool HoldsItems(std::string_view name, std::string_view folder);
    bool RecentEnough(const std::optional<scan::ExactDate>& date);

    std::vector<std::string> items_; // folded, none empty
    std::optional<int64_t> since_;
    int dateColumn_ = 3;
    scan::LocalZone zone_;
    std::string name_, folder_; // folded, reused
};

} // namespace cli
