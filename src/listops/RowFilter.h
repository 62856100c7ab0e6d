#pragma once
// What the filter bar lets through: a Row whose Name or Folder cell holds
// every item of the typed text, and, with a "Changed" choice, whose Date
// cell is of that time or later. Worked out for a whole store on all cores.

#include "scan/DateTime.h"
#include "scan/Rows.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace listops {

struct RowFilter {
    // The typed text's items, split as the ignore list splits (blanks and
    // "|"; double quotes keep a blank), folded to lower case, empty ones left out.
    std::vector<std::string> items;
    // The Date cell (2 to 4) a "Changed" choice applies to, 0 for any time;
    // and the first minute it lets through, as RowStore::DateMinutes counts.
    int dateColumn = 0;
    int64_t since = 0;
    scan::DateSeparators seps;

    static RowFilter Of(std::string_view text, int dateColumn = 0, int64_t since = 0,
                        const scan::DateSeparators& seps = {});
    // Lets every Row through.
    bool Open() const { return items.empty() && dateColumn == 0; }
    // Every Row this lets through, wider lets through too: each of wider's
    // items lies within one of these, and its date, if any, is the same
    // cell from an earlier minute on. Narrowing then tests only those shown.
    bool Narrows(const RowFilter& wider) const;
    friend bool operator==(const RowFilter&, const RowFilter&) = default;
};

// The Date cell (2 to 4) a "Changed" choice reads while the list is sorted
// by sortColumn: that column's, Date Modified for a sort by name or folder.
int ChangedDateColumn(int sortColumn);

// The first minute of the last seconds before now (seconds since 1970
// UTC), as the Date cells show it in local time: the minute in which that
// instant falls, so a Row shown with that minute is let through.
int64_t SinceMinutes(int64_t now, int64_t seconds);

// Whether filter lets stored Row i through; a Row gone never.
bool LetsThrough(const scan::RowStore& rows, std::size_t i, const RowFilter& filter);

// The same for Rows one at a time as they come (a walk's, followed ones):
// what the last Folder cell holds is kept, as Rows of a folder come together.
class RowTester {
public:
    RowTester(const scan::RowStore& rows, const RowFilter& filter) : rows_(rows), filter_(filter) {}
    bool operator()(std::size_t i);

private:
    const scan::RowStore& rows_;
    const RowFilter& filter_;
    uint32_t lastFolder_ = scan::RowStore::kNoFolder;
    uint64_t lastMask_ = 0;
    std::string caption_, folder_;
};

// Sets a bit for each stored Row that filter lets through, bit i % 64 of
// word i / 64 of words (rows.size() rounded up to whole words), on every
// core. With within (as many words), only Rows whose bit is set there are
// tested; the others are not let through. Raises scan::Stopped once stop is
// asked for.
void FilterRows(const scan::RowStore& rows, const RowFilter& filter, uint64_t* words, const uint64_t* within,
                const std::stop_token& stop);

} // namespace listops
