// The clock's local time is localtime_r's, in zones of every kind, at every
// instant and on both sides of every change of offset; and the minute a
// file time shows through it is the minute its Date value shows.

#include "support/TempTree.h"

#include "scan/Errors.h"
#include "scan/FileDates.h"
#include "scan/LocalClock.h"
#include "scan/Rows.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace scan;
using testing_support::ZoneScope;

namespace {

// Zones with offsets of quarter and half hours, daylight saving of half an
// hour, a day skipped, changes four days apart, daylight saving abolished,
// rules from a POSIX string alone, and none.
const char* const kZones[] = {
    "Europe/Berlin",   "America/New_York",  "Australia/Lord_Howe", "Asia/Kathmandu", "Pacific/Chatham",
    "Pacific/Apia",    "America/Sao_Paulo", "Africa/Casablanca",   "Africa/Freetown", "America/St_Johns",
    "Asia/Gaza",       "Europe/Dublin",     "UTC",                 "EST5EDT,M3.2.0,M11.1.0", "<+0330>-3:30",
};

bool ZoneInstalled(const std::string& tz)
{
    return tz.find_first_of(",<") != std::string::npos || tz == "UTC"
           || access(("/usr/share/zoneinfo/" + tz).c_str(), R_OK) == 0;
}

// What localtime_r says of sec: its offset, or false when it cannot split it.
bool Offset(int64_t sec, long& offset)
{
    const time_t t = static_cast<time_t>(sec);
    struct tm local {};
    if (!localtime_r(&t, &local))
        return false;
    offset = local.tm_gmtoff;
    return true;
}

void ExpectSameAt(const LocalClock& clock, int64_t sec, const std::string& zone)
{
    long offset = 0;
    int64_t local = 0;
    ASSERT_TRUE(Offset(sec, offset)) << zone << " " << sec;
    // The clock may leave an instant to localtime_r, never answer otherwise.
    if (clock.LocalSeconds(sec, local)) {
        ASSERT_EQ(local - sec, offset) << zone << " at " << sec;
    }
}

// Both sides of every change of offset from 1890 to 2045, found to the
// second, instants a month apart between, and instants at random from 1601
// to the year 9999.
std::vector<int64_t> InstantsOf(const std::string& zone)
{
    std::vector<int64_t> at;
    long before = 0;
    const int64_t from = -2524521600, to = 2366841600;
    Offset(from, before);
    for (int64_t t = from; t < to; t += 86400) {
        if ((t - from) % (30 * 86400) == 0)
            at.push_back(t);
        long after = 0;
        Offset(t + 86400, after);
        if (after == before)
            continue;
        int64_t lo = t, hi = t + 86400;
        while (hi - lo > 1) {
            const int64_t mid = lo + (hi - lo) / 2;
            long o = 0;
            Offset(mid, o);
            (o == after ? hi : lo) = mid;
        }
        for (int64_t d = -2; d <= 2; ++d)
            at.push_back(hi + d);
        before = after;
    }
    std::mt19937_64 rng(std::hash<std::string>{}(zone));
    std::uniform_int_distribution<int64_t> any(-11644473600, 253402300799);
    for (int i = 0; i < 5000; ++i)
        at.push_back(any(rng));
    return at;
}

} // namespace

TEST(LocalClock, GivesLocaltimesOwnOffsetInZonesOfEveryKind)
{
    for (const char* zone : kZones) {
        if (!ZoneInstalled(zone)) {
            ADD_FAILURE() << "tzdata lacks " << zone;
            continue;
        }
        ZoneScope tz(zone);
        const LocalClock clock;
        std::size_t answered = 0;
        const std::vector<int64_t> instants = InstantsOf(zone);
        for (const int64_t sec : instants) {
            ExpectSameAt(clock, sec, zone);
            int64_t local = 0;
            answered += clock.LocalSeconds(sec, local);
        }
        // It answers nearly everything itself: that is what it is for.
        EXPECT_GT(answered, instants.size() * 9 / 10) << zone;
    }
}

TEST(LocalClock, LeavesAZoneWithLeapSecondsToLocaltime)
{
    if (access("/usr/share/zoneinfo/right/Europe/London", R_OK) != 0)
        GTEST_SKIP() << "no zone with leap seconds installed";
    ZoneScope tz("right/Europe/London");
    const LocalClock clock;
    int64_t local = 0;
    EXPECT_FALSE(clock.LocalSeconds(1600000000, local));
}

TEST(LocalClock, ManyThreadsAskingAtOnceGetTheSameAnswers)
{
    ZoneScope tz("Europe/Berlin");
    std::vector<int64_t> at = InstantsOf("Europe/Berlin");
    std::vector<long> want(at.size());
    for (std::size_t i = 0; i < at.size(); ++i)
        Offset(at[i], want[i]);
    const LocalClock clock;
    std::vector<std::jthread> threads;
    std::vector<std::size_t> wrong(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each from another end, so that they learn the same stretches at once.
            for (std::size_t k = 0; k < at.size(); ++k) {
                const std::size_t i = (k * 7919 + std::size_t(t) * at.size() / 4) % at.size();
                int64_t local = 0;
                if (clock.LocalSeconds(at[i], local) && local - at[i] != want[i])
                    ++wrong[std::size_t(t)];
            }
        });
    }
    threads.clear();
    for (std::size_t w : wrong)
        EXPECT_EQ(w, 0u);
}

TEST(LocalClock, AFileTimeShowsTheMinuteOfItsDateValue)
{
    for (const char* zone : {"Europe/Berlin", "Pacific/Chatham", "America/St_Johns", "UTC"}) {
        ZoneScope tz(zone);
        const LocalClock clock;
        std::mt19937_64 rng(7);
        std::vector<FileTime> times = {
            {}, {true, 0, 0}, {true, -11644473600, 0}, {true, -11644473601, 999999999},
            {true, 253402300799 - 14 * 3600, 999999999}, {true, 253402300800 + 14 * 3600, 0},
            {true, -2209161600, 500000000}, {true, -2209161601, 999999999}, {true, 910692730085, 477580799},
        };
        std::uniform_int_distribution<int64_t> any(-11644473600 - 86400, 253402300800 + 86400);
        for (int i = 0; i < 20000; ++i)
            times.push_back({true, any(rng), uint32_t(rng() % 1000000000)});
        for (const FileTime& t : times) {
            std::string viaValue, viaClock;
            try {
                viaValue = std::to_string(ShownMinute::Of(LocalDateTime(t)).value_or(~uint64_t(0)));
            } catch (const EConvertError& e) {
                viaValue = e.what();
            }
            try {
                int64_t local = 0;
                viaClock = LocalSecondsOf(t, &clock, local) ? std::to_string(ShownMinute::OfLocalSeconds(local))
                                                            : std::to_string(*ShownMinute::Of(0));
            } catch (const EConvertError& e) {
                viaClock = e.what();
            }
            ASSERT_EQ(viaClock, viaValue) << zone << " " << t.sec << "." << t.nsec;
        }
    }
}
