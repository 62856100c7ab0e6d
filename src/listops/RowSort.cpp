#include "listops/RowSort.h"

#include "listops/CellCompare.h"
#include "listops/DateCell.h"
#include "scan/AsciiCase.h"
#include "scan/Errors.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>
#include <limits>
#include <numeric>
#include <thread>

namespace listops {

namespace {

// Items ordered by a 64-bit key, ties keeping their order.
// Packed: a million of them, and the radix sort's second copy, are most of
// what a name ranking holds at its height.
struct __attribute__((packed)) Keyed {
    uint64_t key;
    uint32_t row;
};
static_assert(sizeof(Keyed) == 12);
// Half the size, for keys that fit 32 bits.
struct Keyed32 {
    uint32_t key;
    uint32_t row;
};

// Raised where a ranking made ahead of time is called off.
struct Stopped {};

// Checks stop every so many steps, so that calling a ranking off waits
// for little more than a millisecond of it.
class StopCheck {
public:
    explicit StopCheck(std::stop_token stop = {}) : stop_(std::move(stop)) {}
    void Now() const
    {
        if (stop_.stop_requested())
            throw Stopped{};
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

// A stable least-significant-digit radix sort on the low keyBits of the
// keys, 12 bits at a time (a list's dates span about 23 bits of minutes:
// two passes), passing over digits that all keys share.
template <class Item>
void RadixSort(std::vector<Item>& items, int keyBits, const StopCheck& stop = StopCheck())
{
    constexpr int kDigit = 12;
    constexpr std::size_t kBuckets = std::size_t(1) << kDigit;
    const int passes = (keyBits + kDigit - 1) / kDigit;
    std::vector<uint32_t> counts(std::size_t(passes) * kBuckets, 0);
    for (const Item& it : items)
        for (int p = 0; p < passes; ++p)
            ++counts[std::size_t(p) * kBuckets + ((uint64_t(it.key) >> (p * kDigit)) & (kBuckets - 1))];
    std::vector<Item> spare(items.size());
    for (int p = 0; p < passes; ++p) {
        stop.Now();
        uint32_t* count = &counts[std::size_t(p) * kBuckets];
        if (std::any_of(count, count + kBuckets, [&](uint32_t c) { return c == items.size(); }))
            continue;
        uint32_t offset = 0;
        for (std::size_t b = 0; b < kBuckets; ++b)
            offset += std::exchange(count[b], offset);
        for (const Item& it : items)
            spare[count[(uint64_t(it.key) >> (p * kDigit)) & (kBuckets - 1)]++] = it;
        items.swap(spare);
    }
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

// Sorts the positions of current in two halves on two threads when the list
// is long, then merges them; merge keeps the first half first on a tie, so
// the whole stays stable. sortRange(from, to) returns the sorted items of
// current[from, to); less orders two items; out is given each item in the
// final order.
template <class Item, class SortRange, class Less, class Out>
void SortInHalves(std::size_t n, SortRange sortRange, Less less, Out out)
{
    if (n < 200000) {
        for (const Item& it : sortRange(std::size_t(0), n))
            out(it);
        return;
    }
    std::vector<Item> left, right;
    // An error on the worker (memory running out) is raised here, once
    // both halves are done, rather than ending the program.
    std::exception_ptr leftError;
    {
        // Joined at the end of this block, also when the right half throws.
        std::jthread worker([&] {
            try {
                left = sortRange(std::size_t(0), n / 2);
            } catch (...) {
                leftError = std::current_exception();
            }
        });
        right = sortRange(n / 2, n);
    }
    if (leftError)
        std::rethrow_exception(leftError);
    // Merged straight into the output, so that no third list of items is made.
    std::size_t a = 0, b = 0;
    while (a < left.size() && b < right.size())
        out(less(right[b], left[a]) ? right[b++] : left[a++]);
    while (a < left.size())
        out(left[a++]);
    while (b < right.size())
        out(right[b++]);
}

template <class Item, class SortRange, class Less>
std::vector<uint32_t> SortInHalves(std::size_t n, SortRange sortRange, Less less)
{
    std::vector<uint32_t> order;
    order.reserve(n);
    SortInHalves<Item>(n, sortRange, less, [&](const Item& it) { order.push_back(it.row); });
    return order;
}

// Gives each Row, in the captions' order, whether its caption equals the
// one before it (as CompareCellText has it). Raises Stopped once stop is set.
template <class Out>
void SortAllByCaption(const scan::RowStore& rows, const std::stop_token& stop, Out out)
{
    // Both halves of each caption's first sixteen bytes, read in the store's
    // order; the second half settles most ties the first leaves. Each
    // thread reads the captions of its own half.
    const std::size_t n = rows.size();
    std::vector<uint64_t> second(n);
    // Equal folded first sixteen bytes are equal captions when neither is
    // longer and their lengths agree; only the rest needs the texts.
    auto fitsKeys = [](std::string_view x, std::string_view y) {
        return x.size() <= 16 && y.size() <= 16 && x.size() == y.size();
    };
    auto tail = [&](const Keyed& a, const Keyed& b) {
        const uint64_t x2 = second[a.row], y2 = second[b.row];
        if (x2 != y2)
            return x2 < y2;
        const std::string_view x = rows.Caption(a.row), y = rows.Caption(b.row);
        if (fitsKeys(x, y))
            return false;
        return CompareCellText(x, y) < 0;
    };
    auto sortRange = [&](std::size_t from, std::size_t to) {
        StopCheck check(stop);
        std::vector<Keyed> keys(to - from);
        for (std::size_t i = from; i < to; ++i) {
            check.Step();
            const std::string_view c = rows.Caption(i);
            keys[i - from] = {Pack(c, 0), uint32_t(i)};
            second[i] = Pack(c, 8);
        }
        // The first eight bytes by radix; the runs they leave tied are short
        // and go by the rest, keeping their order on a tie.
        RadixSort(keys, 64, check);
        for (std::size_t i = 0; i < keys.size();) {
            check.Step();
            std::size_t j = i + 1;
            while (j < keys.size() && keys[j].key == keys[i].key)
                ++j;
            if (j - i > 1)
                std::stable_sort(keys.begin() + std::ptrdiff_t(i), keys.begin() + std::ptrdiff_t(j), tail);
            i = j;
        }
        return keys;
    };
    bool any = false;
    Keyed previous{};
    StopCheck check(stop);
    SortInHalves<Keyed>(
        n, sortRange, [&](const Keyed& a, const Keyed& b) { return a.key != b.key ? a.key < b.key : tail(a, b); },
        [&](const Keyed& it) {
            check.Step();
            bool same = false;
            if (any && previous.key == it.key && second[previous.row] == second[it.row]) {
                const std::string_view x = rows.Caption(previous.row), y = rows.Caption(it.row);
                same = fitsKeys(x, y) || CompareCellText(x, y) == 0;
            }
            out(it.row, same);
            previous = it;
            any = true;
        });
}

bool RanksFit(const NameRanks& ranks, const scan::RowStore& rows)
{
    return ranks && ranks->rank.size() == rows.size();
}

NameRanks MakeRanks(const scan::RowStore& rows, const std::stop_token& stop)
{
    auto ranks = std::make_shared<CaptionRanks>();
    ranks->rank.resize(rows.size());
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

// Rows placed by a key of at most 32 bits (keyOf[row]), keeping their
// current order within a key.
std::vector<uint32_t> PlaceByKey(const std::vector<uint32_t>& current, const std::vector<uint32_t>& keyOf, int bits)
{
    auto sortRange = [&](std::size_t from, std::size_t to) {
        std::vector<Keyed32> keys(to - from);
        for (std::size_t k = from; k < to; ++k)
            keys[k - from] = {keyOf[current[k]], current[k]};
        RadixSort(keys, bits);
        return keys;
    };
    return SortInHalves<Keyed32>(current.size(), sortRange,
                                 [](const Keyed32& a, const Keyed32& b) { return a.key < b.key; });
}

int BitsFor(uint64_t largest)
{
    int bits = 1;
    while (bits < 64 && (uint64_t(1) << bits) <= largest)
        ++bits;
    return bits;
}

std::vector<uint32_t> SortByCaption(const scan::RowStore& rows, const std::vector<uint32_t>& current,
                                    NameRanks& ranks)
{
    if (!RanksFit(ranks, rows))
        ranks = MakeRanks(rows, std::stop_token());
    return PlaceByKey(current, ranks->rank, ranks->bits);
}

// Rows share their folder's cell, so the folders are ranked once and the
// Rows then placed by rank, keeping their order within a rank. A Row
// without the cell has no rank and goes to bad.
std::vector<uint32_t> SortByFolder(const scan::RowStore& rows, const std::vector<uint32_t>& current,
                                   const std::function<void(uint32_t)>& bad)
{
    const std::size_t nf = rows.FolderCount();
    std::vector<uint32_t> folders(nf);
    std::iota(folders.begin(), folders.end(), 0u);
    std::stable_sort(folders.begin(), folders.end(), [&](uint32_t a, uint32_t b) {
        return CompareCellText(rows.FolderCellByIndex(a), rows.FolderCellByIndex(b)) < 0;
    });
    std::vector<uint32_t> rank(nf, 0);
    uint32_t r = 0;
    for (std::size_t k = 0; k < nf; ++k) {
        if (k > 0
            && CompareCellText(rows.FolderCellByIndex(folders[k - 1]), rows.FolderCellByIndex(folders[k])) != 0)
            ++r;
        rank[folders[k]] = r;
    }
    // Each Row's rank read once, in the store's order.
    constexpr uint32_t kNone = ~uint32_t(0);
    std::vector<uint32_t> rowRank(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const scan::Row& row = rows.at(i);
        rowRank[i] = row.cells >= 1 ? rank[row.folder] : kNone;
    }
    std::vector<uint32_t> good;
    good.reserve(current.size());
    for (uint32_t i : current) {
        if (rowRank[i] != kNone)
            good.push_back(i);
        else
            bad(i);
    }
    return PlaceByKey(good, rowRank, BitsFor(r));
}

// Minute counts lie between these for every date from year 1 to 9999.
constexpr int64_t kLatestMinute = int64_t(2958466) * 1440;
constexpr int kMinuteKeyBits = 33;

} // namespace

NameRanks RankCaptions(const scan::RowStore& rows, std::stop_token stop)
{
    try {
        return MakeRanks(rows, stop);
    } catch (const Stopped&) {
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
    const std::size_t n = rows.size();
    if (column == 0) {
        result.order = SortByCaption(rows, current, ranks);
        result.ranks = std::move(ranks);
        return result;
    }

    // Rows whose cell cannot be read go last, in their current order.
    std::vector<uint32_t> bad;
    auto noteBad = [&](uint32_t i, std::string message) {
        bad.push_back(i);
        if (!result.firstError)
            result.firstError = std::move(message);
    };

    if (column == 1) {
        result.order = SortByFolder(rows, current, [&](uint32_t i) { noteBad(i, scan::ListIndexError(0).what()); });
    } else {
        // Each cell read once, in the store's order; then placed by the
        // current order so that ties keep it.
        constexpr uint64_t kUnread = ~uint64_t(0);
        std::vector<uint64_t> minuteKey(n, kUnread);
        if (column >= 2 && column <= 4) {
            for (std::size_t i = 0; i < n; ++i) {
                if (!rows.HasCell(i, column))
                    continue;
                // Most recent first: the later the minute, the smaller the key.
                // A Row shown with these separators reads back its own minute.
                auto m = rows.DateMinutes(i, column, seps);
                if (!m)
                    m = TryReadDateCellMinutes(rows.Cell(i, column), seps);
                if (m)
                    minuteKey[i] = uint64_t(kLatestMinute - *m);
            }
        }
        uint64_t least = kUnread, most = 0;
        for (uint64_t k : minuteKey)
            if (k != kUnread) {
                least = std::min(least, k);
                most = std::max(most, k);
            }
        std::vector<uint32_t> good;
        good.reserve(current.size());
        for (uint32_t i : current) {
            if (minuteKey[i] != kUnread) {
                good.push_back(i);
                continue;
            }
            if (column < 1 || column > 4 || !rows.HasCell(i, column))
                noteBad(i, scan::ListIndexError(column - 1).what());
            else
                noteBad(i, "'" + std::string(rows.Cell(i, column)) + "' is not a valid date and time");
        }
        // Values read from Date texts lie on whole minutes, where the rounded
        // difference is negative exactly when the first is the later.
        if (!good.empty() && most - least <= std::numeric_limits<uint32_t>::max()) {
            // The dates of a list span far less than the 8,000 years 32 bits of minutes hold.
            std::vector<uint32_t> key32(n);
            for (std::size_t i = 0; i < n; ++i)
                key32[i] = minuteKey[i] == kUnread ? 0 : uint32_t(minuteKey[i] - least);
            std::vector<uint64_t>().swap(minuteKey);
            result.order = PlaceByKey(good, key32, BitsFor(most - least));
        } else {
            std::vector<Keyed> keys;
            keys.reserve(good.size());
            for (uint32_t i : good)
                keys.push_back({minuteKey[i], i});
            RadixSort(keys, kMinuteKeyBits);
            result.order.reserve(current.size());
            for (const Keyed& k : keys)
                result.order.push_back(k.row);
        }
    }
    result.order.insert(result.order.end(), bad.begin(), bad.end());
    return result;
}

} // namespace listops
