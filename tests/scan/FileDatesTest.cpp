#include "support/TempTree.h"
#include "support/ZoneScope.h"

#include "scan/Errors.h"
#include "scan/FileDates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using namespace scan;
using testing_support::TempDir;
using testing_support::ZoneScope;

namespace {

std::string Shown(int64_t sec, uint32_t nsec = 0)
{
    return DateText(LocalDateTime(FileTime{true, sec, nsec}), DateSeparators{});
}

constexpr int64_t k1601 = -11644473600;    // 1601-01-01T00:00:00Z
constexpr int64_t kYear10000 = 253402300800; // 10000-01-01T00:00:00Z

FileDates RunAsNobodyDates(const std::string& path)
{
    // Reading as an unprivileged user shows that no read permission is needed.
    const std::string r = testing_support::RunAsNobody([&] {
        const FileDates d = ReadFileDates(path);
        char buf[128];
        std::snprintf(buf, sizeof buf, "%.17g %.17g %.17g", d.Created, d.Modified, d.Accessed);
        return std::string(buf);
    });
    FileDates d;
    if (std::sscanf(r.c_str(), "%lf %lf %lf", &d.Created, &d.Modified, &d.Accessed) != 3)
        ADD_FAILURE() << r;
    return d;
}

} // namespace

TEST(LocalDateTime, UsesTheOffsetInForceAtTheFilesOwnInstant)
{
    ZoneScope zone("Europe/Berlin");
    // Winter (UTC+1) and summer (UTC+2) times show as the clock showed then,
    // whatever the offset is while the listing runs.
    EXPECT_EQ(Shown(1705320000), "15/01/2024 13:00"); // 2024-01-15T12:00Z
    EXPECT_EQ(Shown(1721044800), "15/07/2024 14:00"); // 2024-07-15T12:00Z
    // Across the spring change: 00:59:59Z is 01:59 CET, 01:00:00Z is 03:00 CEST.
    EXPECT_EQ(Shown(1711846799), "31/03/2024 01:59");
    EXPECT_EQ(Shown(1711846800), "31/03/2024 03:00");
}

TEST(LocalDateTime, DropsSecondsWithoutCarrying)
{
    ZoneScope zone("UTC");
    EXPECT_EQ(Shown(1709769599, 999999999), "06/03/2024 23:59"); // 23:59:59.999...
}

TEST(LocalDateTime, EdgesOfTheCalendar)
{
    {
        ZoneScope zone("XXX-1"); // UTC+1
        EXPECT_EQ(Shown(k1601), "01/01/1601 01:00");
        EXPECT_THROW(Shown(kYear10000), EConvertError);
    }
    {
        ZoneScope zone("XXX+5"); // UTC-5: 1601 falls back into 1600 and reads as not read
        EXPECT_EQ(LocalDateTime(FileTime{true, k1601, 0}), 0.0);
        EXPECT_EQ(Shown(kYear10000), "31/12/9999 19:00");
        EXPECT_THROW(Shown(kYear10000 + 5 * 3600), EConvertError);
    }
}

// Where a file time ends: 2^63 hundred-nanosecond intervals after 1601 UTC.
constexpr int64_t kRangeEndSec = 910692730085;      // 30828-09-14T02:48:05Z
constexpr uint32_t kRangeEndNsec = 477580800;       // with this, exactly 2^63

TEST(LocalDateTime, OnlyTimesThatSplitIntoCalendarFieldsAreRead)
{
    struct Case {
        const char* zone;
        int64_t sec;
        uint32_t nsec;
        const char* want; // the Date text, "0" for not read, "error" for the date encode error
    };
    const Case cases[] = {
        // Before 1601 in UTC no file time holds it, whatever the local clock says.
        {"UTC", k1601 - 1, 999999999, "0"},
        {"XXX-1", k1601 - 1, 0, "0"},
        {"XXX-1", k1601, 0, "01/01/1601 01:00"},
        // The year 10000 up to the end of the range is the encode error.
        {"UTC", kYear10000, 0, "error"},
        {"UTC", kRangeEndSec, kRangeEndNsec - 100, "error"},
        // From the end of the range on nothing splits: not read, no error.
        {"UTC", kRangeEndSec, kRangeEndNsec, "0"},
        {"UTC", 3093527980800, 0, "0"}, // 100000-01-01
        {"XXX+5", kRangeEndSec, kRangeEndNsec - 100, "error"},
        {"XXX-1", kRangeEndSec - 1800, 0, "0"}, // local time past the end
        {"UTC", std::numeric_limits<int64_t>::max(), 999999999, "0"},
        {"UTC", std::numeric_limits<int64_t>::min(), 0, "0"},
    };
    for (const Case& c : cases) {
        ZoneScope zone(c.zone);
        std::string got;
        try {
            const TDateTime v = LocalDateTime(FileTime{true, c.sec, c.nsec});
            got = v == 0.0 ? "0" : DateText(v, DateSeparators{});
        } catch (const EConvertError& e) {
            got = std::string(e.what()) == "Invalid argument to date encode" ? "error" : e.what();
        }
        EXPECT_EQ(got, c.want) << c.zone << " " << c.sec << "." << c.nsec;
    }
}

TEST(LocalDateTime, AnAbsentTimeIsZero)
{
    EXPECT_EQ(LocalDateTime(FileTime{}), 0.0);
}

TEST(ReadFileDates, ReadsTheThreeTimesWithoutOpeningTheFile)
{
    ZoneScope zone("UTC");
    TempDir t;
    t.File("a.txt");
    t.Times("a.txt", 1709726400, 1709683200); // accessed 2024-03-06 12:00, written 2024-03-06 00:00
    t.Mode("a.txt", 0); // no read permission needed for times
    const FileDates d = RunAsNobodyDates(t / "a.txt");
    EXPECT_EQ(DateText(d.Modified, {}), "06/03/2024 00:00");
    EXPECT_EQ(DateText(d.Accessed, {}), "06/03/2024 12:00");
    struct statx sx {};
    ASSERT_EQ(statx(AT_FDCWD, (t / "a.txt").c_str(), 0, STATX_BTIME, &sx), 0);
    if (sx.stx_mask & STATX_BTIME)
        EXPECT_EQ(d.Created, LocalDateTime(FileTime{true, sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec}));
    else
        EXPECT_EQ(d.Created, 0.0);
}

TEST(ReadFileDates, UnreadableTimesGiveZerosAndNoError)
{
    TempDir t;
    t.Link("nowhere", "dangling");
    EXPECT_EQ(ReadFileDates(t / "dangling"), FileDates{});
    EXPECT_EQ(ReadFileDates(t / "missing"), FileDates{});
}

// ext4 stops at 1901 and 2446; tmpfs keeps any 64-bit time.
TEST(ReadFileDates, ExtremeTimesOnTmpfs)
{
    const std::string base = testing_support::WritableTmpfs();
    if (base.empty())
        GTEST_SKIP() << "no writable tmpfs";
    ZoneScope zone("UTC");
    TempDir t(base);
    t.File("epoch");
    t.Times("epoch", 0, 0);
    t.File("old");
    t.Times("old", k1601 - 1, k1601 - 1);
    t.File("first");
    t.Times("first", k1601, k1601);
    t.File("y1850");
    t.Times("y1850", -3771619200, -3771619200); // 1850-06-26
    t.File("late");
    t.Times("late", kYear10000 - 60, kYear10000 - 60);
    t.File("far");
    t.Times("far", kYear10000, kYear10000);
    t.File("y100000");
    t.Times("y100000", 3093527980800, 3093527980800);

    EXPECT_EQ(DateText(ReadFileDates(t / "epoch").Modified, {}), "01/01/1970 00:00");
    EXPECT_EQ(ReadFileDates(t / "old").Modified, 0.0);
    EXPECT_EQ(DateText(ReadFileDates(t / "first").Modified, {}), "01/01/1601 00:00");
    EXPECT_EQ(DateText(ReadFileDates(t / "y1850").Accessed, {}), "26/06/1850 00:00");
    EXPECT_EQ(DateText(ReadFileDates(t / "late").Modified, {}), "31/12/9999 23:59");
    EXPECT_THROW(ReadFileDates(t / "far"), EConvertError);
    EXPECT_EQ(ReadFileDates(t / "y100000").Modified, 0.0);
}
