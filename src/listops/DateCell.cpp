#include "listops/DateCell.h"

#include "scan/Errors.h"

#include <string>

namespace listops {

namespace {

struct Reader {
    std::string_view s;
    std::size_t p = 0;

    bool Digits(int count, int& value)
    {
        if (p + count > s.size())
            return false;
        value = 0;
        for (int k = 0; k < count; ++k) {
            const char c = s[p + k];
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        p += count;
        return true;
    }

    bool Char(char c)
    {
        if (p >= s.size() || s[p] != c)
            return false;
        ++p;
        return true;
    }

    bool Separator(const std::optional<char>& sep) { return !sep || Char(*sep); }
};

} // namespace

std::optional<scan::TDateTime> TryReadDateCell(std::string_view text, const scan::DateSeparators& seps)
{
    Reader r{text};
    int day, month, year, hour, minute;
    if (!r.Digits(2, day) || !r.Separator(seps.date) || !r.Digits(2, month)
        || !r.Separator(seps.date) || !r.Digits(4, year) || !r.Char(' ') || !r.Digits(2, hour)
        || !r.Separator(seps.time) || !r.Digits(2, minute) || r.p != text.size())
        return std::nullopt;
    if (!scan::IsValidDate(year, month, day) || hour > 23 || minute > 59)
        return std::nullopt;
    const int64_t n = scan::DayNumber(year, month, day);
    const double t = hour / 24.0 + minute / 1440.0;
    return n >= 0 ? static_cast<double>(n) + t : static_cast<double>(n) - t;
}

scan::TDateTime ReadDateCell(std::string_view text, const scan::DateSeparators& seps)
{
    if (auto v = TryReadDateCell(text, seps))
        return *v;
    throw scan::EConvertError("'" + std::string(text) + "' is not a valid date and time");
}

} // namespace listops
