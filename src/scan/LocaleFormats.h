#pragma once
// The date and time separators, taken from strftime-style formats such as
// the LC_TIME locale's D_FMT ("%d.%m.%Y") and T_FMT ("%H:%M:%S"), and those
// of the user's LC_TIME locale.

#include "scan/DateTime.h"

#include <optional>
#include <string_view>

namespace scan {

// The text between a format's first two conversions: one byte is the
// separator, an empty text gives none, anything else (longer, or a format
// with fewer than two conversions) gives the fallback.
std::optional<char> SeparatorFromFormat(std::string_view format, char fallback);

DateSeparators SeparatorsFromFormats(std::string_view dateFormat, std::string_view timeFormat);

// Those of the environment's LC_TIME locale (LC_ALL, LC_TIME, LANG), read
// afresh; the process's own locale stays as it is.
DateSeparators ReadLocaleSeparators();

} // namespace scan
