#pragma once
// A Date text read back into the value it shows, as a sort by a date column
// does with the separators in force when it sorts.

#include "scan/DateTime.h"

#include <optional>
#include <string_view>

namespace listops {

// Reads a Date text back into its Date-time value, with the separators in
// force now: dd<sep>mm<sep>yyyy hh<sep>nn, day first always. Nothing when
// the text has another layout or its numbers are out of range.
std::optional<scan::TDateTime> TryReadDateCell(std::string_view text, const scan::DateSeparators& seps);

// The same value counted in whole minutes (the value times 1440, which the
// layout makes a whole number): orders exactly as the values do.
std::optional<int64_t> TryReadDateCellMinutes(std::string_view text, const scan::DateSeparators& seps);

// As above; a text that does not read back raises EConvertError
// "'<text>' is not a valid date and time".
scan::TDateTime ReadDateCell(std::string_view text, const scan::DateSeparators& seps);

} // namespace listops
