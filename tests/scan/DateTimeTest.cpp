#include "scan/DateTime.h"
#include "scan/Errors.h"

#include <gtest/gtest.h>

using namespace scan;

namespace {

// Day number as the calendar rule states it, written independently of the
// implementation's civil-date arithmetic.
int64_t RuleDayNumber(int64_t y, int m, int d)
{
    static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    const int64_t dayOfYear = kBefore[m - 1] + d + (leap && m > 2 ? 1 : 0);
    return (y - 1) * 365 + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400 + dayOfYear - 693594;
}

} // namespace

TEST(DayNumber, MatchesTheCalendarRuleForEveryDayOfYears1To9999)
{
    int64_t expected = RuleDayNumber(1, 1, 1);
    for (int64_t y = 1; y <= 9999; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= DaysInMonth(y, m); ++d) {
                ASSERT_EQ(DayNumber(y, m, d), expected) << y << "-" << m << "-" << d;
                int64_t yy;
                int mm, dd;
                CivilFromDayNumber(expected, yy, mm, dd);
                ASSERT_EQ(yy, y);
                ASSERT_EQ(mm, m);
                ASSERT_EQ(dd, d);
                ++expected;
            }
    EXPECT_EQ(DayNumber(1899, 12, 30), 0);
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour)
{
    const std::pair<double, int64_t> cases[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
        {2.4999999, 2}, {2.5000001, 3}, {-2.5000001, -3}, {0.0, 0}, {1e15 + 0.5, 1000000000000000},
    };
    for (auto [x, want] : cases)
        EXPECT_EQ(RoundHalfEven(x), want) << x;
}

struct EncodeCase {
    CalendarFields fields;
    double value;
};

TEST(EncodeDateTime, ComposesDaysAndTheTimeOfDay)
{
    const EncodeCase cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
        {{1899, 12, 30, 18, 0, 0, 0}, 0.75},
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25},   // before the epoch the fraction keeps its size
        {{1899, 12, 28, 12, 0, 0, 0}, -2.5},
        {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
        {{2024, 3, 5, 12, 0, 0, 0}, 45356.5},
        {{1601, 1, 1, 0, 0, 0, 0}, -109205.0},
        {{1, 1, 1, 0, 0, 0, 0}, -693593.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(EncodeDateTime(c.fields), c.value) << c.fields.year << "-" << c.fields.month;
}

TEST(EncodeDateTime, RejectsWhatIsNoDate)
{
    const CalendarFields bad[] = {
        {10000, 1, 1, 0, 0, 0, 0}, {0, 12, 31, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0},
        {1900, 2, 29, 0, 0, 0, 0}, {2023, 4, 31, 0, 0, 0, 0}, {2024, 1, 1, 24, 0, 0, 0},
        {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 0, 1000},
    };
    for (const auto& f : bad) {
        try {
            EncodeDateTime(f);
            ADD_FAILURE() << "accepted " << f.year << "-" << f.month << "-" << f.day;
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), "Invalid argument to date encode");
        }
    }
    EXPECT_NO_THROW(EncodeDateTime({2000, 2, 29, 23, 59, 59, 999}));
}

struct TextCase {
    CalendarFields fields;
    DateSeparators seps;
    const char* text;
};

TEST(DateText, WritesDayFirstToTheMinute)
{
    const DateSeparators slash{'/', ':'};
    const TextCase cases[] = {
        {{2024, 3, 5, 14, 7, 31, 0}, slash, "05/03/2024 14:07"},
        {{2024, 3, 6, 23, 59, 59, 999}, slash, "06/03/2024 23:59"}, // never carried into the next day
        {{1899, 12, 30, 0, 0, 0, 0}, slash, "30/12/1899 00:00"},
        {{1899, 12, 29, 6, 0, 0, 0}, slash, "29/12/1899 06:00"},
        {{1850, 7, 14, 18, 30, 0, 0}, slash, "14/07/1850 18:30"},
        {{1601, 1, 1, 1, 0, 0, 0}, slash, "01/01/1601 01:00"},
        {{999, 1, 2, 3, 4, 0, 0}, slash, "02/01/0999 03:04"},
        {{9999, 12, 31, 23, 59, 59, 999}, slash, "31/12/9999 23:59"},
        {{2024, 3, 5, 14, 7, 0, 0}, DateSeparators{'.', ':'}, "05.03.2024 14:07"},
        {{2024, 3, 5, 14, 7, 0, 0}, DateSeparators{std::nullopt, ':'}, "05032024 14:07"},
        {{2024, 3, 5, 14, 7, 0, 0}, DateSeparators{'-', std::nullopt}, "05-03-2024 1407"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateText(EncodeDateTime(c.fields), c.seps), c.text);
    EXPECT_EQ(DateText(0, slash), "30/12/1899 00:00");
}

TEST(DateText, ShowsTheFieldsItWasComposedFrom)
{
    // Every day of a wide span, at times that probe rounding near midnight.
    const int times[][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {12, 0, 0, 0}, {23, 59, 59, 999}, {6, 30, 29, 500}};
    for (int64_t n = DayNumber(1, 1, 1); n <= DayNumber(9999, 12, 31); n += 97) {
        int64_t y;
        int m, d;
        CivilFromDayNumber(n, y, m, d);
        for (const auto& t : times) {
            const CalendarFields f{static_cast<int>(y), m, d, t[0], t[1], t[2], t[3]};
            const ShownDateTime s = ShownFields(EncodeDateTime(f));
            ASSERT_EQ(s.year, y);
            ASSERT_EQ(s.month, m);
            ASSERT_EQ(s.day, d);
            ASSERT_EQ(s.hour, t[0]);
            ASSERT_EQ(s.minute, t[1]);
        }
    }
}
