// The clock's local time is localtime_r's, in zones of every kind, at every
// instant and on both sides of every change of offset; and the minute a
// file time shows through it is the minute its Date value shows.

#include "support/TempTree.h"
#include "support/ZoneScope.h"

#include "scan/Errors.h"
#include "scan/FileDates.h"
#include "scan/LocalClock.h"
#include "scan/Rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <set>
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

namespace {

int32_t OffsetOf(int64_t t)
{
    const time_t sec = time_t(t);
    struct tm local {};
    localtime_r(&sec, &local);
    return int32_t(local.tm_gmtoff);
}

// Every instant within two days either side that shows local (seconds
// since 1970 as if UTC), found second by second around each offset the
// zone had nearby: independent of how the clock finds its changes.
std::vector<int64_t> InstantsShowing(int64_t local)
{
    std::set<int32_t> offsets;
    for (int64_t t = local - 2 * 86400; t <= local + 2 * 86400; t += 1800)
        offsets.insert(OffsetOf(t));
    std::vector<int64_t> instants;
    for (int32_t o : offsets)
        if (OffsetOf(local - o) == o)
            instants.push_back(local - o);
    std::sort(instants.begin(), instants.end());
    return instants;
}

// The instants a test looks at: every five minutes of the hours either side of
// every change of offset in the years asked for, and a spread of others.
std::vector<int64_t> InstantsToTry(int64_t from, int64_t to)
{
    std::vector<int64_t> out;
    int32_t before = OffsetOf(from);
    for (int64_t t = from; t < to; t += 3600) {
        const int32_t now = OffsetOf(t);
        if (now != before)
            for (int64_t u = t - 3 * 3600; u <= t + 2 * 3600; u += 300)
                out.push_back(u);
        before = now;
    }
    std::mt19937_64 rng(7);
    for (int i = 0; i < 300; ++i)
        out.push_back(from + int64_t(rng() % uint64_t(to - from)));
    return out;
}

} // namespace

// For zones whose clocks go back and forward by an hour, by half an hour,
// by a day, and that never change, and for local mean time with its seconds:
// the offset of each instant is localtime_r's, an instant is the later of
// two exactly when an earlier one shows its local time, and the offset
// asked for a local time is that of the earlier or the later instant that
// shows it, none where none does.
TEST(LocalClock, TellsTheLaterOfTwoInstantsAndTheOffsetShowingALocalTime)
{
    struct Case {
        const char* zone;
        int fromYear, toYear;
    } cases[] = {
        {"Europe/Berlin", 2019, 2025},
        {"America/New_York", 2006, 2009},
        {"Australia/Lord_Howe", 2020, 2022}, // half an hour
        {"Pacific/Apia", 2011, 2013},        // a day skipped
        {"Asia/Kolkata", 2020, 2022},        // none
        {"Europe/Amsterdam", 1890, 1925},    // local mean time, +00:19:32
        {"EST5EDT,M3.2.0,M11.1.0", 2021, 2023},
        {"UTC", 2020, 2021},
    };
    for (const Case& c : cases) {
        const ZoneScope zone(c.zone);
        const LocalClock local;
        const int64_t from = (int64_t(c.fromYear) - 1970) * 31556952, to = (int64_t(c.toYear) - 1970) * 31556952;
        int folds = 0, gaps = 0;
        for (int64_t t : InstantsToTry(from, to)) {
            ASSERT_EQ(local.OffsetAt(t), OffsetOf(t)) << c.zone << " " << t;
            const int64_t shown = t + OffsetOf(t);
            const std::vector<int64_t> all = InstantsShowing(shown);
            ASSERT_FALSE(all.empty());
            const bool later = all.front() < t;
            folds += later;
            ASSERT_EQ(local.LaterOfTwo(t), later) << c.zone << " " << t;
            ASSERT_EQ(local.OffsetShowing(shown, later), OffsetOf(t)) << c.zone << " " << t;
            ASSERT_EQ(local.OffsetShowing(shown, false), OffsetOf(all.front())) << c.zone << " " << t;
            // The minute just after a change forward: skipped, or shown.
            const int64_t skipped = shown + 3600;
            const std::vector<int64_t> after = InstantsShowing(skipped);
            gaps += after.empty();
            if (after.empty())
                ASSERT_FALSE(local.OffsetShowing(skipped, false)) << c.zone << " " << skipped;
            else
                ASSERT_EQ(local.OffsetShowing(skipped, true), OffsetOf(after.back())) << c.zone << " " << skipped;
        }
        const bool changes = std::string(c.zone) != "Asia/Kolkata" && std::string(c.zone) != "UTC";
        EXPECT_EQ(folds > 0, changes) << c.zone;
        EXPECT_EQ(gaps > 0, changes) << c.zone;
    }
}
