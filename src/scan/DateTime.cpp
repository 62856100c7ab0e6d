/*
 * Converts between calendar fields and a TDateTime, which counts days from 30 December 1899 with
 * the time of day as its fraction, and writes such a value as text. Encoding checks the fields and
 * goes through DaysFromCivil; showing goes back through SplitValue, in whole milliseconds, and
 * CivilFromDays. Before day 0 the fraction counts away from zero, and EncodeDateTime and
 * SplitValue must agree on that.
 */
#include "scan/DateTime.h"

#include "scan/Errors.h"

#include <cmath>
#include <limits>

namespace scan {

namespace {

// 30 December 1899 counted from 1 January 1970.
constexpr int64_t kEpochShift = 25569;
constexpr int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date, valid for any year.
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    // Years run from March here, so the leap day falls at a year's end: January 1970 belongs to
    // 1969.
    y -= m <= 2;
    // Division rounds toward zero, so negative years are shifted to round down: year -1 gives era
    // -1 and year 399 of it.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days since 1 March; 1 January gives (153 * 10 + 2) / 5 = 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing. The last day of an era, 146096, gives (146096 - 100
    // + 4 - 1) / 365 = 399, not 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp 0 is March and mp 10 January, which belongs to the next calendar year.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2);
}

char* TwoDigits(char* p, int v)
{
    // v must lie in 0 to 99.
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
}

} // namespace

bool IsLeapYear(int64_t y)
{
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

int DaysInMonth(int64_t year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool IsValidDate(int64_t year, int month, int day)
{
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1
        && day <= DaysInMonth(year, month);
}

int64_t DayNumber(int64_t year, int month, int day)
{
    return DaysFromCivil(year, month, day) + kEpochShift;
}

void CivilFromDayNumber(int64_t dayNumber, int64_t& year, int& month, int& day)
{
    CivilFromDays(dayNumber - kEpochShift, year, month, day);
}

int64_t RoundHalfEven(double x)
{
    const double floor = std::floor(x);
    const double diff = x - floor;
    double r = floor;
    // A half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    if (diff > 0.5 || (diff == 0.5 && std::fmod(floor, 2.0) != 0.0))
        r = floor + 1.0;
    // Out-of-range values saturate rather than invoking undefined behaviour.
    if (!(r > -9.2e18))
        return std::numeric_limits<int64_t>::min();
    if (!(r < 9.2e18))
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(r);
}

TDateTime EncodeDateTime(const CalendarFields& f)
{
    if (!IsValidDate(f.year, f.month, f.day) || f.hour < 0 || f.hour > 23 || f.minute < 0
        || f.minute > 59 || f.second < 0 || f.second > 59 || f.millisecond < 0
        || f.millisecond > 999)
        throw EConvertError("Invalid argument to date encode");
    const int64_t n = DayNumber(f.year, f.month, f.day);
    const double fraction =
        static_cast<double>(int64_t(f.hour) * 3600000 + f.minute * 60000 + f.second * 1000
                            + f.millisecond)
        / static_cast<double>(kMsPerDay);
    // 29 December 1899 at 06:00 is day -1 and becomes -1.25, not -0.75.
    return n >= 0 ? static_cast<double>(n) + fraction : static_cast<double>(n) - fraction;
}

namespace {

// The day a value falls on and the milliseconds into it, through the value's
// total of milliseconds.
void SplitValue(TDateTime value, int64_t& dayOffset, int64_t& msOfDay)
{
    // Rounding the total, not the fraction, lets a carry reach the day: 1.9999999999 becomes day 2
    // at 00:00. NaN and infinity count as 0.
    int64_t total = std::isfinite(value) ? RoundHalfEven(value * static_cast<double>(kMsPerDay)) : 0;
    // Far beyond any calendar the program writes; keeps the arithmetic defined.
    if (total > (int64_t(1) << 52) || total < -(int64_t(1) << 52))
        total = 0;
    if (total >= 0) {
        dayOffset = total / kMsPerDay;
        msOfDay = total % kMsPerDay;
    } else {
        // Mirrors EncodeDateTime: -1.25 is -108000000 ms, so day -1 and 21600000 ms, which is
        // 06:00.
        dayOffset = -((-total) / kMsPerDay);
        msOfDay = (-total) % kMsPerDay;
    }
}

} // namespace

ShownDateTime ShownFields(TDateTime value)
{
    int64_t dayOffset, msOfDay;
    SplitValue(value, dayOffset, msOfDay);
    ShownDateTime s{};
    CivilFromDayNumber(dayOffset, s.year, s.month, s.day);
    s.hour = static_cast<int>(msOfDay / 3600000);
    // Seconds are cut off, not rounded: 23:59:59 shows as 23:59.
    s.minute = static_cast<int>((msOfDay / 60000) % 60);
    return s;
}

std::size_t FormatDateText(TDateTime value, const DateSeparators& seps, char* out)
{
    return FormatShownText(ShownFields(value), seps, out);
}

std::size_t FormatShownText(const ShownDateTime& s, const DateSeparators& seps, char* out)
{
    // Writes no terminating zero; the caller provides the room and uses the returned length. A
    // separator that is not set is left out, so 5 March 2024 starts 05032024.
    char* p = out;
    p = TwoDigits(p, s.day);
    if (seps.date)
        *p++ = *seps.date;
    p = TwoDigits(p, s.month);
    if (seps.date)
        *p++ = *seps.date;
    int64_t y = s.year;
    if (y < 0) {
        *p++ = '-';
        y = -y;
    }
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + y % 10);
        y /= 10;
    } while (y > 0);
    // The digits are collected last first, so these zeros end up in front: year 33 is written
    // 0033.
    while (n < 4)
        digits[n++] = '0';
    while (n > 0)
        *p++ = digits[--n];
    *p++ = ' ';
    p = TwoDigits(p, s.hour);
    if (seps.time)
        *p++ = *seps.time;
    p = TwoDigits(p, s.minute);
    return static_cast<std::size_t>(p - out);
}

std::string DateText(TDateTime value, const DateSeparators& seps)
{
    // The longest text, with a 19-digit negative year and both separators, takes 32 characters.
    char buf[40];
    return std::string(buf, FormatDateText(value, seps, buf));
}

} // namespace scan
