/*
 * Reads a fixed-layout date text back into numbers. One strict parse, which must use up the whole
 * text, yields a day number and a minute of the day, or nothing. Each reader converts that pair:
 * to days with a fraction, to whole minutes, or to the fractional value with an exception on
 * failure.
 */
#include "listops/DateCell.h"

#include "scan/Errors.h"

#include <string>

namespace listops {

namespace {

struct Reader {
    std::string_view s;
    std::size_t p = 0;

    // Takes exactly count digits; p moves only on success.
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

    // An unset separator matches without taking a character, so with both unset the text reads
    // like 01022024 1530.
    bool Separator(const std::optional<char>& sep) { return !sep || Char(*sep); }
};

} // namespace

namespace {

struct Fields {
    int64_t day;
    int minuteOfDay;
};

std::optional<Fields> Parse(std::string_view text, const scan::DateSeparators& seps)
{
    Reader r{text};
    int day, month, year, hour, minute;
    if (!r.Digits(2, day) || !r.Separator(seps.date) || !r.Digits(2, month)
        || !r.Separator(seps.date) || !r.Digits(4, year) || !r.Char(' ') || !r.Digits(2, hour)
        || !r.Separator(seps.time) || !r.Digits(2, minute) || r.p != text.size())
        return std::nullopt;
    // Digits takes no sign, so the time needs only upper bounds.
    if (!scan::IsValidDate(year, month, day) || hour > 23 || minute > 59)
        return std::nullopt;
    return Fields{scan::DayNumber(year, month, day), hour * 60 + minute};
}

} // namespace

std::optional<scan::TDateTime> TryReadDateCell(std::string_view text, const scan::DateSeparators& seps)
{
    const auto f = Parse(text, seps);
    if (!f)
        return std::nullopt;
    const int hour = f->minuteOfDay / 60, minute = f->minuteOfDay % 60;
    const double t = hour / 24.0 + minute / 1440.0;
    // Before day 0 the time counts away from zero: day -1 at 06:00 is -1.25.
    return f->day >= 0 ? static_cast<double>(f->day) + t : static_cast<double>(f->day) - t;
}

std::optional<int64_t> TryReadDateCellMinutes(std::string_view text, const scan::DateSeparators& seps)
{
    const auto f = Parse(text, seps);
    if (!f)
        return std::nullopt;
    // The same sign rule in minutes: day -1 at 06:00 gives -1440 - 360 = -1800.
    return f->day * 1440 + (f->day >= 0 ? f->minuteOfDay : -f->minuteOfDay);
}

scan::TDateTime ReadDateCell(std::string_view text, const scan::DateSeparators& seps)
{
    if (auto v = TryReadDateCell(text, seps))
        return *v;
    throw scan::EConvertError("'" + std::string(text) + "' is not a valid date and time");
}

} // namespace listops
