#include "listops/RowSort.h"

#include "listops/CellCompare.h"
#include "listops/DateCell.h"
#include "listops/KeyPlacement.h"
#include "scan/AsciiCase.h"
#include "scan/Errors.h"
#include "scan/Stopped.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>
#include <limits>
#include <numeric>
#include <thread>

namespace listops {

namespace {

// Checks stop every so many steps, so that calling a ranking off waits
// for little more than a millisecond of it.
class StopCheck {
public:
    explicit StopCheck(std::stop_token stop = {}) : stop_(std::move(stop)) {}
    void Now() const
    {
        scan::ThrowIfStopped(stop_);
    }
    void Step()
    {
        if ((++steps_ & 0xffff) == 0)
            Now();
    }

private:
    std::stop_token stop_;
    uint32_t steps_ = 0;
};

// Items sorted by the low keyBits of their keys, ties keeping their order,
// in place; by the list's one radix sort, on every core for a long list.
void SortByKeys(LargeArray<Keyed64>& items, int keyBits)
{
    LargeArray<Keyed64> spare(items.size());
    Keyed64* sorted = SortByKeys(items.data(), spare.data(), items.size(), keyBits, PartsFor(items.size()));
    if (sorted == spare.data())
        std::swap(items, spare);
}

// Eight bytes of a text from position from, a-z as A-Z, as one big-endian
// number: comparing two orders as CompareCellText does wherever they differ.
uint64_t Pack(std::string_view s, std::size_t from)
{
    uint64_t key = 0;
    for (std::size_t i = from; i < from + 8; ++i) {
        const unsigned c = i < s.size() ? static_cast<unsigned char>(scan::FoldToUpper(s[i])) : 0u;
        key = (key << 8) | c;
    }
    return key;
}

// Gives each Row, in the captions' order, whether its caption equals the
// one before it (as CompareCellText has it). Raises Stopped once stop is set.
template <class Out>
void SortAllByCaption(const scan::RowStore& rows, const std::stop_token& stop, Out out)
{
    // Both halves of each caption's first sixteen bytes, read in the store's
    // order on every core; the second half settles most ties the first
    // leaves.
    const std::size_t n = rows.size();
    const int parts = PartsFor(n);
    LargeArray<Keyed64> keys(n);
    LargeArray<uint64_t> second(n);
    InParts(n, parts, [&](int, std::size_t from, std::size_t to) {
        StopCheck check(stop);
        for (std::size_t i = from; i < to; ++i) {
            check.Step();
            const std::string_view c = rows.Caption(i);
            keys[i] = {Pack(c, 0), uint32_t(i)};
            second[i] = Pack(c, 8);
        }
    });
    StopCheck check(stop);
    check.Now();
    // The first eight bytes by radix; the runs they leave tied are short
    // and go by the rest, keeping their order on a tie.
    SortByKeys(keys, 64);
    check.Now();
    // Equal folded first sixteen bytes are equal captions when neither is
    // longer and their lengths agree; only the rest needs the texts.
    auto fitsKeys = [](std::string_view x, std::string_view y) {
        return x.size() <= 16 && y.size() <= 16 && x.size() == y.size();
    };
    auto tail = [&](const Keyed64& a, const Keyed64& b) {
        const uint64_t x2 = second[a.row], y2 = second[b.row];
        if (x2 != y2)
            return x2 < y2;
        const std::string_view x = rows.Caption(a.row), y = rows.Caption(b.row);
        if (fitsKeys(x, y))
            return false;
        return CompareCellText(x, y) < 0;
    };
    for (std::size_t i = 0; i < n;) {
        check.Step();
        std::size_t j = i + 1;
        while (j < n && keys[j].key == keys[i].key)
            ++j;
        if (j - i > 1)
            std::stable_sort(keys.data() + i, keys.data() + j, tail);
        i = j;
    }
    for (std::size_t k = 0; k < n; ++k) {
        check.Step();
        const Keyed64 it = keys[k];
        bool same = false;
        if (k > 0 && keys[k - 1].key == it.key && second[keys[k - 1].row] == second[it.row]) {
            const std::string_view x = rows.Caption(keys[k - 1].row), y = rows.Caption(it.row);
            same = fitsKeys(x, y) || CompareCellText(x, y) == 0;
        }
        out(it.row, same);
    }
}

bool RanksFit(const NameRanks& ranks, const scan::RowStore& rows)
{
    return ranks && ranks->rank.size() == rows.size();
}

NameRanks MakeRanks(const scan::RowStore& rows, const std::stop_token& stop)
{
    auto ranks = std::make_shared<CaptionRanks>(rows.size());
    uint32_t r = 0;
    bool any = false;
    SortAllByCaption(rows, stop, [&](uint32_t row, bool sameAsPrevious) {
        if (any && !sameAsPrevious)
            ++r;
        ranks->rank[row] = r;
        any = true;
    });
    while (ranks->bits < 32 && (uint64_t(1) << ranks->bits) <= r)
        ++ranks->bits;
    return ranks;
}

std::vector<uint32_t> SortByCaption(const scan::RowStore& rows, const std::vector<uint32_t>& current,
                                    NameRanks& ranks)
{
    if (!RanksFit(ranks, rows))
        ranks = MakeRanks(rows, std::stop_token());
    const uint64_t largest = std::min<uint64_t>((uint64_t(1) << ranks->bits) - 1, RowKeys::kMissing - 1);
    return PlaceByKeys(current, {ranks->rank.data(), 0, uint32_t(largest)}, PartsFor(current.size()));
}

// The store's columns are placed by, block by block.
static_assert(RowKeys::kBlockKeys == scan::RowBlocks::kBlockRows);

// Rows share their folder's cell, so the folders are ranked once and the
// Rows then placed by rank, keeping their order within a rank. A Row
// without the cell has no rank: it goes after all others (counted in
// lacking).
std::vector<uint32_t> SortByFolder(const scan::RowStore& rows, const std::vector<uint32_t>& current,
                                   std::size_t& lacking)
{
    const std::size_t nf = rows.FolderCount();
    // The cells mostly share a long beginning (the root's path), found
    // first; their texts lie all over the heap, so they are read on every
    // core.
    const int parts = PartsFor(rows.size());
    const std::string_view firstCell = nf > 0 ? rows.FolderCellByIndex(0) : std::string_view();
    std::vector<std::size_t> sharedIn(std::size_t(parts), firstCell.size());
    InParts(nf, parts, [&](int part, std::size_t from, std::size_t to) {
        std::size_t shared = firstCell.size();
        for (std::size_t f = std::max<std::size_t>(from, 1); f < to && shared > 0; ++f) {
            const std::string_view b = rows.FolderCellByIndex(uint32_t(f));
            if (b.size() >= shared && std::memcmp(firstCell.data(), b.data(), shared) == 0)
                continue; // the same bytes: folded alike too
            std::size_t i = 0;
            while (i < shared && i < b.size() && scan::FoldToUpper(firstCell[i]) == scan::FoldToUpper(b[i]))
                ++i;
            shared = i;
        }
        sharedIn[std::size_t(part)] = shared;
    });
    const std::size_t shared = *std::min_element(sharedIn.begin(), sharedIn.end());
    // By the eight bytes past those, then by the eight bytes there: sixteen
    // bytes tell most folders apart, the texts compare the rest.
    std::vector<uint64_t> next(nf);
    LargeArray<Keyed64> folders(nf);
    InParts(nf, parts, [&](int, std::size_t from, std::size_t to) {
        for (std::size_t f = from; f < to; ++f) {
            const std::string_view cell = rows.FolderCellByIndex(uint32_t(f));
            next[f] = Pack(cell, shared);
            folders[f] = {Pack(cell, shared + 8), uint32_t(f)};
        }
    });
    SortByKeys(folders, 64);
    for (std::size_t k = 0; k < nf; ++k) {
        const uint64_t first = next[folders[k].row];
        next[folders[k].row] = folders[k].key;
        folders[k].key = first;
    }
    SortByKeys(folders, 64);
    // next now holds each folder's second eight bytes.
    auto text = [&](const Keyed64& k) { return rows.FolderCellByIndex(k.row); };
    auto tied = [&](const Keyed64& x, const Keyed64& y) { return x.key == y.key && next[x.row] == next[y.row]; };
    for (std::size_t i = 0; i < nf;) {
        std::size_t j = i + 1;
        while (j < nf && tied(folders[i], folders[j]))
            ++j;
        if (j - i > 1)
            std::stable_sort(folders.data() + i, folders.data() + j, [&](const Keyed64& x, const Keyed64& y) {
                return CompareCellText(text(x), text(y)) < 0;
            });
        i = j;
    }
    std::vector<uint32_t> rank(nf, 0);
    uint32_t r = 0;
    for (std::size_t k = 0; k < nf; ++k) {
        if (k > 0
            && (!tied(folders[k - 1], folders[k]) || CompareCellText(text(folders[k - 1]), text(folders[k])) != 0))
            ++r;
        rank[folders[k].row] = r;
    }
    // Where every Row has the cell, its rank is looked up as the gather
    // reads its folder from the store's column.
    if (std::optional<std::vector<const uint32_t*>> column = rows.FolderColumn()) {
        RowKeys keys;
        keys.blocks = column->data();
        keys.through = rank.data();
        keys.largest = r;
        lacking = 0;
        return PlaceByKeys(current, keys, PartsFor(current.size()));
    }
    // Else each Row's rank read once, in the store's order.
    LargeArray<uint32_t> rowRank(rows.size());
    InParts(rows.size(), PartsFor(rows.size()), [&](int, std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; at += 1024) {
            const std::size_t end = std::min(to, at + 1024);
            rows.FolderIndicesOf(at, end, &rowRank[at]);
            for (std::size_t i = at; i < end; ++i)
                rowRank[i] = rowRank[i] == scan::RowStore::kNoFolder ? RowKeys::kMissing : rank[rowRank[i]];
        }
    });
    const RowKeys keys{rowRank.data(), 0, r};
    std::vector<uint32_t> order = PlaceByKeys(current, keys, PartsFor(current.size()));
    lacking = MissingAtEnd(order, keys);
    return order;
}

} // namespace

NameRanks RankCaptions(const scan::RowStore& rows, std::stop_token stop)
{
    try {
        return MakeRanks(rows, stop);
    } catch (const scan::Stopped&) {
        return nullptr;
    }
}

NameRanks KeptRanks(const scan::RowStore& rows)
{
    NameRanks kept = std::dynamic_pointer_cast<const CaptionRanks>(rows.DerivedData());
    return RanksFit(kept, rows) ? kept : nullptr;
}

bool CaptionRanksKept(const scan::RowStore& rows)
{
    return KeptRanks(rows) != nullptr;
}

namespace {

// The minute a date cell reads back as, as SortOrder reads it; nothing when it does not.
std::optional<int64_t> OrderMinutes(const scan::RowStore& rows, uint32_t i, int column, const scan::DateSeparators& seps)
{
    if (!rows.HasCell(i, column))
        return std::nullopt;
    if (auto m = rows.DateMinutes(i, column, seps))
        return m;
    return TryReadDateCellMinutes(rows.Cell(i, column), seps);
}

int Sign(int64_t v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// Minute counts lie below this for every date up to the year 9999.
constexpr int64_t kLatestMinute = int64_t(2958466) * 1440;

// The Rows of current most recent first by Date cell column, read once in
// the store's order; the Rows whose cell cannot be read (counted in
// lacking) go after all others. Values read from Date texts lie on whole
// minutes, where the rounded difference is negative exactly when the first
// is the later: the minutes order them.
std::vector<uint32_t> SortByDate(const scan::RowStore& rows, const std::vector<uint32_t>& current, int column,
                                 const scan::DateSeparators& seps, std::size_t& lacking)
{
    // Where every Row keeps the cell as a plain minute, the store's column
    // of them orders the list as it is: the later minute first.
    if (std::optional<scan::PlainMinutes> plain = rows.PlainMinutesOf(column, seps)) {
        RowKeys keys;
        keys.blocks = plain->blocks.data();
        keys.flip = ~uint32_t(0);
        keys.least = ~plain->most;
        keys.largest = plain->most - plain->least;
        lacking = 0; // a plain minute is never the missing key's ~0
        return PlaceByKeys(current, keys, PartsFor(current.size()));
    }
    const std::size_t n = rows.size();
    const int parts = PartsFor(n);
    const bool dates = column >= 2 && column <= 4;
    // The later the minute, the smaller the key. From 30 December 1899 on,
    // where all but broken dates lie (an unknown one reads as that day), a
    // key is 32 bits; earlier ones take the slower way below.
    std::optional<LargeArray<uint32_t>> keys(std::in_place, n);
    std::vector<uint32_t> leastIn(std::size_t(parts), RowKeys::kMissing), mostIn(std::size_t(parts), 0);
    std::vector<char> earlyIn(std::size_t(parts), 0);
    InParts(n, parts, [&](int part, std::size_t from, std::size_t to) {
        uint32_t least = RowKeys::kMissing, most = 0;
        bool early = false;
        int64_t minutes[1024];
        for (std::size_t at = from; at < to; at += std::size(minutes)) {
            const std::size_t end = std::min(to, at + std::size(minutes));
            rows.DateMinutesOf(at, end, column, seps, minutes);
            for (std::size_t i = at; i < end; ++i) {
                std::optional<int64_t> m;
                if (minutes[i - at] != scan::RowStore::kNoMinutes)
                    m = minutes[i - at];
                else if (dates)
                    m = OrderMinutes(rows, uint32_t(i), column, seps); // a Row of texts
                uint32_t key = RowKeys::kMissing;
                if (m && *m >= 0) {
                    key = uint32_t(kLatestMinute - *m);
                    least = std::min(least, key);
                    most = std::max(most, key);
                }
                early = early || (m && *m < 0);
                (*keys)[i] = key;
            }
        }
        leastIn[std::size_t(part)] = least;
        mostIn[std::size_t(part)] = most;
        earlyIn[std::size_t(part)] = early;
    });
    if (std::find(earlyIn.begin(), earlyIn.end(), 1) == earlyIn.end()) {
        const uint32_t least = *std::min_element(leastIn.begin(), leastIn.end());
        const uint32_t most = *std::max_element(mostIn.begin(), mostIn.end());
        const RowKeys rowKeys{keys->data(), least, least <= most ? most - least : 0};
        std::vector<uint32_t> order = PlaceByKeys(current, rowKeys, PartsFor(current.size()));
        lacking = MissingAtEnd(order, rowKeys);
        return order;
    }
    keys.reset();
    // Dates before 1900: 33 bits of minutes, and a key past them for none.
    constexpr uint64_t kNone = uint64_t(1) << 33;
    LargeArray<Keyed64> keyed(current.size());
    lacking = 0;
    for (std::size_t k = 0; k < current.size(); ++k) {
        const uint32_t i = current[k];
        const auto m = dates ? OrderMinutes(rows, i, column, seps) : std::nullopt;
        keyed[k] = {m ? uint64_t(kLatestMinute - *m) : kNone, i};
        lacking += !m;
    }
    SortByKeys(keyed, 34);
    std::vector<uint32_t> order(keyed.size());
    for (std::size_t k = 0; k < keyed.size(); ++k)
        order[k] = keyed[k].row;
    return order;
}

} // namespace

int CompareForOrder(const scan::RowStore& rows, uint32_t a, uint32_t b, int column, const scan::DateSeparators& seps)
{
    if (column == 0)
        return Sign(CompareCellText(rows.Caption(a), rows.Caption(b)));
    if (column == 1) {
        const bool ha = rows.HasCell(a, 1), hb = rows.HasCell(b, 1);
        if (!ha || !hb)
            return int(!ha) - int(!hb);
        return Sign(CompareCellText(rows.Cell(a, 1), rows.Cell(b, 1)));
    }
    std::optional<int64_t> ma, mb;
    if (column >= 2 && column <= 4) {
        ma = OrderMinutes(rows, a, column, seps);
        mb = OrderMinutes(rows, b, column, seps);
    }
    if (!ma || !mb)
        return int(!ma) - int(!mb);
    // Most recent first.
    return Sign(*mb - *ma);
}

int32_t CompareDates(scan::TDateTime d1, scan::TDateTime d2)
{
    const int64_t r = scan::RoundHalfEven((d2 - d1) * 1000.0);
    if (r > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (r < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

int32_t CompareRows(const scan::RowStore& rows, std::size_t i1, std::size_t i2, int column,
                    const scan::DateSeparators& seps)
{
    if (column == 0)
        return CompareCellText(rows.Caption(i1), rows.Caption(i2));
    if (column == 1)
        return CompareCellText(rows.Cell(i1, 1), rows.Cell(i2, 1));
    const scan::TDateTime d2 = ReadDateCell(rows.Cell(i2, column), seps);
    const scan::TDateTime d1 = ReadDateCell(rows.Cell(i1, column), seps);
    return CompareDates(d1, d2);
}

SortResult SortOrder(const scan::RowStore& rows, int column, const scan::DateSeparators& seps)
{
    std::vector<uint32_t> current(rows.size());
    std::iota(current.begin(), current.end(), 0u);
    return SortOrder(rows, current, column, seps);
}

SortResult SortOrder(const scan::RowStore& rows, const std::vector<uint32_t>& current, int column,
                     const scan::DateSeparators& seps)
{
    return SortOrder(rows, current, column, seps, KeptRanks(rows));
}

SortResult SortOrder(const scan::RowStore& rows, const std::vector<uint32_t>& current, int column,
                     const scan::DateSeparators& seps, NameRanks ranks)
{
    SortResult result;
    if (column == 0) {
        result.order = SortByCaption(rows, current, ranks);
        result.ranks = std::move(ranks);
        return result;
    }

    // Rows whose cell cannot be read go last, in their current order; the
    // first of them is the one reported.
    std::size_t lacking = 0;
    if (column == 1) {
        result.order = SortByFolder(rows, current, lacking);
        if (lacking)
            result.firstError = scan::ListIndexError(0).what();
        return result;
    }
    result.order = SortByDate(rows, current, column, seps, lacking);
    if (lacking) {
        const uint32_t i = result.order[result.order.size() - lacking];
        if (column < 1 || column > 4 || !rows.HasCell(i, column))
            result.firstError = scan::ListIndexError(column - 1).what();
        else
            result.firstError = "'" + std::string(rows.Cell(i, column)) + "' is not a valid date and time";
    }
    return result;
}

} // namespace listops
