// The filter bar's test of a Row: the typed text's items in the Name or the
// Folder cell, and a "Changed" choice against a Date cell, on one Row and on
// a whole store at once.

#include "support/TempTree.h"

#include "listops/RowFilter.h"
#include "scan/FileDates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

using listops::RowFilter;

namespace {

struct Named {
    std::string cell, caption;
};

// One Row per entry, in its Folder cell (starting with "/"), dates zero.
scan::RowStore StoreOf(const std::vector<Named>& rows)
{
    scan::RowStore store;
    for (const Named& n : rows)
        for (scan::RowBatch& b : testing_support::RowsNamed({n.caption}, "/", n.cell))
            store.Append(std::move(b));
    return store;
}

// The captions filter lets through, in store order, tested one by one and
// all at once (each must give the same).
std::vector<std::string> Through(const scan::RowStore& store, const RowFilter& filter)
{
    std::vector<std::string> one, all;
    std::vector<uint64_t> words((store.size() + 63) / 64, ~uint64_t(0));
    listops::FilterRows(store, filter, words.data(), nullptr, {});
    for (std::size_t i = 0; i < store.size(); ++i) {
        if (listops::LetsThrough(store, i, filter))
            one.emplace_back(store.Caption(i));
        if ((words[i / 64] >> (i % 64)) & 1u)
            all.emplace_back(store.Caption(i));
    }
    EXPECT_EQ(one, all);
    return one;
}

} // namespace

// Each item must be found, in the Name or in the Folder cell, ASCII letters
// in either case alike; items split as the ignore list splits them.
TEST(RowFilter, EveryItemIsFoundInTheNameOrTheFolder)
{
    const scan::RowStore store = StoreOf({{"/Reports/", "q1 summary.txt"},
                                          {"/Reports/2024/", "Q2-Summary.ODT"},
                                          {"/music/", "report.odt"},
                                          {"/", "q1-summary.txt"},
                                          {"/", "\xc3\x84pfel.txt"},
                                          {"/odt/", "notes.txt"},
                                          {"/", "a|b.txt"}});
    struct Case {
        const char* text;
        std::vector<std::string> through;
    };
    const std::vector<Case> cases = {
        {"", {"q1 summary.txt", "Q2-Summary.ODT", "report.odt", "q1-summary.txt", "\xc3\x84pfel.txt", "notes.txt",
              "a|b.txt"}},
        {"   ", {"q1 summary.txt", "Q2-Summary.ODT", "report.odt", "q1-summary.txt", "\xc3\x84pfel.txt",
                 "notes.txt", "a|b.txt"}},
        {"report", {"q1 summary.txt", "Q2-Summary.ODT", "report.odt"}}, // the folder or the name
        {"REPORT", {"q1 summary.txt", "Q2-Summary.ODT", "report.odt"}},
        {"summary odt", {"Q2-Summary.ODT"}},
        {"summary|odt", {"Q2-Summary.ODT"}},   // "|" separates as a blank does
        {"odt notes", {"notes.txt"}},          // one item in the folder, one in the name
        {"\"q1 summary\"", {"q1 summary.txt"}}, // quoted: the blank belongs to the item
        {"q1 summary", {"q1 summary.txt", "q1-summary.txt"}},
        {"\"a|b\"", {"a|b.txt"}},
        {"\xc3\xa4pfel", {}}, // only ASCII letters fold
        {"\xc3\x84pfel", {"\xc3\x84pfel.txt"}},
        {"2024 q2", {"Q2-Summary.ODT"}},
        {"nothing-like-it", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Through(store, RowFilter::Of(c.text)), c.through) << c.text;
}

// "Changed" lets a Row through when the instant its Date cell shows lies
// within the choice's time before now, to the minute the cell shows: a Row
// of the minute the choice's start falls in is in, one a minute earlier is
// not; the other Date cells do not count.
TEST(RowFilter, EachChangedChoiceEndsAtTheMinuteItsStartFallsIn)
{
    // A zone with a change of offset within the last 365 days of the moment taken.
    const char* zone = std::getenv("TZ");
    const std::string kept = zone ? zone : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const int64_t now = 1767225600 + 12345; // 1 January 2026, early afternoon
    const scan::DateSeparators seps{'/', ':'};
    for (const int64_t choice : {int64_t(3600), int64_t(86400), int64_t(7 * 86400), int64_t(30 * 86400),
                                 int64_t(365 * 86400)}) {
        SCOPED_TRACE(choice);
        const int64_t since = listops::SinceMinutes(now, choice);
        // now is 45 s into its minute, as is its start (each choice is whole minutes).
        std::vector<std::string> captions = {"at-start", "its-minute-begins", "a-second-before", "now", "long-ago"};
        std::vector<scan::RowBatch> batches = testing_support::RowsNamed(captions);
        ASSERT_EQ(batches.size(), 1u);
        ASSERT_EQ(now % 60, 45);
        const int64_t offsets[] = {choice, choice + 45, choice + 46, 0, 40000000};
        for (std::size_t k = 0; k < captions.size(); ++k) {
            scan::Row& r = batches[0].rows[k];
            const uint64_t m = *scan::ShownMinute::Of(scan::LocalDateTime(scan::FileTime{true, now - offsets[k], 0}));
            // Date Modified is the cell asked about; Date Accessed is always new.
            r.dates[1] = uint32_t(m);
            r.minuteHigh = uint8_t((m >> 32) << 1);
            const uint64_t a = *scan::ShownMinute::Of(scan::LocalDateTime(scan::FileTime{true, now, 0}));
            r.dates[2] = uint32_t(a);
        }
        batches[0].separators = seps;
        scan::RowStore store;
        store.Append(std::move(batches[0]));
        EXPECT_EQ(Through(store, RowFilter::Of("", 3, since, seps)),
                  (std::vector<std::string>{"at-start", "its-minute-begins", "now"}));
        EXPECT_EQ(Through(store, RowFilter::Of("", 4, since, seps)).size(), captions.size());
        EXPECT_EQ(Through(store, RowFilter::Of("now", 3, since, seps)), (std::vector<std::string>{"now"}));
    }
    if (zone)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// A filter that narrows another lets through only Rows that one does, so
// only those need testing; a filter that does not narrow is tested afresh.
TEST(RowFilter, AFilterNarrowsAnotherWhenEachOfItsItemsHoldsOneOfTheOthers)
{
    const RowFilter rep = RowFilter::Of("rep"), report = RowFilter::Of("report odt"), other = RowFilter::Of("odx");
    EXPECT_TRUE(report.Narrows(rep));
    EXPECT_FALSE(rep.Narrows(report));
    EXPECT_FALSE(other.Narrows(rep));
    EXPECT_TRUE(rep.Narrows(RowFilter::Of("")));
    EXPECT_TRUE(RowFilter::Of("", 3, 500).Narrows(RowFilter::Of("", 3, 400)));
    EXPECT_FALSE(RowFilter::Of("", 3, 300).Narrows(RowFilter::Of("", 3, 400)));
    EXPECT_FALSE(RowFilter::Of("", 2, 500).Narrows(RowFilter::Of("", 3, 400)));
    EXPECT_TRUE(RowFilter::Of("x", 2, 500).Narrows(RowFilter::Of("x")));

    // Narrowed from the Rows the wider one let through, the same Rows as afresh.
    std::vector<Named> rows;
    std::mt19937 rng(1);
    for (int i = 0; i < 3000; ++i)
        rows.push_back({"/f" + std::to_string(rng() % 40) + "/", "n" + std::to_string(rng() % 5000) + ".txt"});
    const scan::RowStore store = StoreOf(rows);
    std::vector<uint64_t> wide((store.size() + 63) / 64), narrow(wide.size()), fresh(wide.size());
    const RowFilter w = RowFilter::Of("1"), n = RowFilter::Of("12 f3");
    listops::FilterRows(store, w, wide.data(), nullptr, {});
    listops::FilterRows(store, n, narrow.data(), wide.data(), {});
    listops::FilterRows(store, n, fresh.data(), nullptr, {});
    EXPECT_EQ(narrow, fresh);
}
