#include "support/ZoneScope.h"

#include "scan/LocalZone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <set>
#include <vector>

using scan::LocalZone;
using testing_support::ZoneScope;

namespace {

int32_t Offset(int64_t t)
{
    const time_t sec = time_t(t);
    struct tm local {};
    localtime_r(&sec, &local);
    return int32_t(local.tm_gmtoff);
}

// Every instant within two days either side that shows local (seconds
// since 1970 as if UTC), found second by second around each offset the
// zone had nearby: independent of how LocalZone finds its changes.
std::vector<int64_t> InstantsShowing(int64_t local)
{
    std::set<int32_t> offsets;
    for (int64_t t = local - 2 * 86400; t <= local + 2 * 86400; t += 1800)
        offsets.insert(Offset(t));
    std::vector<int64_t> instants;
    for (int32_t o : offsets)
        if (Offset(local - o) == o)
            instants.push_back(local - o);
    std::sort(instants.begin(), instants.end());
    return instants;
}

// The instants a test looks at: every five minutes of the hours either side of
// every change of offset in the years asked for, and a spread of others.
std::vector<int64_t> InstantsToTry(int64_t from, int64_t to)
{
    std::vector<int64_t> out;
    int32_t before = Offset(from);
    for (int64_t t = from; t < to; t += 3600) {
        const int32_t now = Offset(t);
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
TEST(LocalZone, AgreesWithTheSystemsLocalTimeAroundEveryChange)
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
        LocalZone local;
        const int64_t from = (int64_t(c.fromYear) - 1970) * 31556952, to = (int64_t(c.toYear) - 1970) * 31556952;
        int folds = 0, gaps = 0;
        for (int64_t t : InstantsToTry(from, to)) {
            ASSERT_EQ(local.OffsetAt(t), Offset(t)) << c.zone << " " << t;
            const int64_t shown = t + Offset(t);
            const std::vector<int64_t> all = InstantsShowing(shown);
            ASSERT_FALSE(all.empty());
            const bool later = all.front() < t;
            folds += later;
            ASSERT_EQ(local.LaterOfTwo(t), later) << c.zone << " " << t;
            ASSERT_EQ(local.OffsetShowing(shown, later), Offset(t)) << c.zone << " " << t;
            ASSERT_EQ(local.OffsetShowing(shown, false), Offset(all.front())) << c.zone << " " << t;
            // The minute just after a change forward: skipped, or shown.
            const int64_t skipped = shown + 3600;
            const std::vector<int64_t> after = InstantsShowing(skipped);
            gaps += after.empty();
            if (after.empty())
                ASSERT_FALSE(local.OffsetShowing(skipped, false)) << c.zone << " " << skipped;
            else
                ASSERT_EQ(local.OffsetShowing(skipped, true), Offset(after.back())) << c.zone << " " << skipped;
        }
        const bool changes = std::string(c.zone) != "Asia/Kolkata" && std::string(c.zone) != "UTC";
        EXPECT_EQ(folds > 0, changes) << c.zone;
        EXPECT_EQ(gaps > 0, changes) << c.zone;
    }
}
