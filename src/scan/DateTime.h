#pragma once
// Date-time values: days since midnight at the start of 30 December 1899, the
// fraction giving the time of day, in local time. Before that day the whole
// part counts the days back and the fraction, without its sign, is still the
// time of day (06:00 on 29 December 1899 is -1.25). 0 stands for "not read".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scan {

using TDateTime = double;

struct CalendarFields {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Date and time separator, one byte each or none at all.
struct DateSeparators {
    std::optional<char> date = '/';
    std::optional<char> time = ':';
    friend bool operator==(const DateSeparators&, const DateSeparators&) = default;
};

bool IsLeapYear(int64_t year);
int DaysInMonth(int64_t year, int month);
bool IsValidDate(int64_t year, int month, int day);

// Days since 30 December 1899 of a proleptic Gregorian date (no range check).
int64_t DayNumber(int64_t year, int month, int day);
// The inverse of DayNumber.
void CivilFromDayNumber(int64_t dayNumber, int64_t& year, int& month, int& day);

// Nearest integer, a half going to the even neighbour; independent of the
// floating-point environment.
int64_t RoundHalfEven(double x);

// Throws EConvertError "Invalid argument to date encode" unless the year is
// 1..9999 and the date and time fields are valid.
TDateTime EncodeDateTime(const CalendarFields& fields);

// Day, month, year, hour and minute that a value shows (seconds are dropped,
// never carried into the minute).
struct ShownDateTime {
    int64_t year;
    int month, day, hour, minute;
};
ShownDateTime ShownFields(TDateTime value);

// The Date text: dd<sep>mm<sep>yyyy hh<sep>nn, day first always.
// Writes at most 32 bytes to out and returns how many it wrote.
std::size_t FormatDateText(TDateTime value, const DateSeparators& seps, char* out);
std::size_t FormatShownText(const ShownDateTime& shown, const DateSeparators& seps, char* out);
std::string DateText(TDateTime value, const DateSeparators& seps);

} // namespace scan
