/*
 * Turns date cell texts into numbers and back, and fails if a text does not survive the trip. The
 * first test runs a table through TryReadDateCell: from a readable text's number DateText must
 * print the same text, and EncodeDateTime must reach that number from the expected fields.
 * ReadDateCell is then given a text the table lists as unreadable, where it must throw. The second
 * test reads back what DateText wrote, with the same separators both ways.
 */
#include "listops/DateCell.h"
#include "scan/DateTime.h"
#include "scan/Errors.h"

#include <gtest/gtest.h>

#include <optional>

using namespace listops;
using scan::DateSeparators;

struct DateCellCase {
    const char* text;
    DateSeparators seps;
    std::optional<scan::CalendarFields> fields; // nothing: does not read back
};

TEST(ReadDateCell, ReadsTheDateTextLayoutDayFirst)
{
    const DateSeparators slash{'/', ':'};
    const DateSeparators dot{'.', ':'};
    // Without separators the digits run together, as in 05032024 1407; the blank between date and
    // time stays.
    const DateSeparators none{std::nullopt, std::nullopt};
    const DateCellCase cases[] = {
        {"05/03/2024 14:07", slash, scan::CalendarFields{2024, 3, 5, 14, 7}},
        {"30/12/1899 00:00", slash, scan::CalendarFields{1899, 12, 30, 0, 0}},
        {"29/12/1899 06:00", slash, scan::CalendarFields{1899, 12, 29, 6, 0}},
        {"01/01/0001 00:00", slash, scan::CalendarFields{1, 1, 1, 0, 0}},
        {"31/12/9999 23:59", slash, scan::CalendarFields{9999, 12, 31, 23, 59}},
        {"29/02/2000 12:00", slash, scan::CalendarFields{2000, 2, 29, 12, 0}},
        {"05.03.2024 14:07", dot, scan::CalendarFields{2024, 3, 5, 14, 7}},
        {"05032024 1407", none, scan::CalendarFields{2024, 3, 5, 14, 7}},
        {"05/03/2024 14:07", dot, std::nullopt},   // the separators changed since
        {"05.03.2024 14:07", slash, std::nullopt},
        {"29/02/1900 12:00", slash, std::nullopt}, // no such day
        {"31/04/2024 12:00", slash, std::nullopt},
        {"00/01/2024 12:00", slash, std::nullopt},
        {"01/13/2024 12:00", slash, std::nullopt},
        {"01/01/0000 12:00", slash, std::nullopt},
        {"01/01/2024 24:00", slash, std::nullopt},
        {"01/01/2024 12:60", slash, std::nullopt},
        {"1/01/2024 12:00", slash, std::nullopt},
        {"01/01/2024 12:00 ", slash, std::nullopt},
        {"01/01/2024  12:00", slash, std::nullopt},
        {"", slash, std::nullopt},
        {"ab/cd/efgh ij:kl", slash, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = TryReadDateCell(c.text, c.seps);
        if (!c.fields) {
            EXPECT_FALSE(got) << c.text;
            continue;
        }
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(scan::DateText(*got, c.seps), c.text);
        EXPECT_NEAR(*got, scan::EncodeDateTime(*c.fields), 1e-9) << c.text;
    }
    try {
        ReadDateCell("05/03/2024 14:07", dot);
        FAIL();
    } catch (const scan::EConvertError& e) {
        EXPECT_STREQ(e.what(), "'05/03/2024 14:07' is not a valid date and time");
    }
}

TEST(ReadDateCell, ReadsBackEveryTextTheRowBuilderWrites)
{
    for (const DateSeparators seps : {DateSeparators{'/', ':'}, DateSeparators{'.', '.'},
                                      DateSeparators{std::nullopt, ':'}, DateSeparators{'-', std::nullopt}}) {
        // Steps of 1013 days give about 3,600 dates between the years 1 and 9999 for each pair of
        // separators.
        for (int64_t n = scan::DayNumber(1, 1, 1); n <= scan::DayNumber(9999, 12, 31); n += 1013) {
            int64_t y;
            int m, d;
            scan::CivilFromDayNumber(n, y, m, d);
            // Minutes of the day: 1439 becomes hour 1439 / 60 = 23 and minute 1439 % 60 = 59.
            for (int minute : {0, 1, 59, 720, 1439}) {
                // The text stops at the minute, so these 59 seconds and 999 milliseconds do not
                // come back. That is why the texts are compared below, not v and *back.
                const double v = scan::EncodeDateTime({int(y), m, d, minute / 60, minute % 60, 59, 999});
                const std::string text = scan::DateText(v, seps);
                const auto back = TryReadDateCell(text, seps);
                ASSERT_TRUE(back) << text;
                ASSERT_EQ(scan::DateText(*back, seps), text);
            }
        }
    }
}
