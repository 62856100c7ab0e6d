#include "listops/RowSort.h"

#include "listops/CellCompare.h"
#include "listops/DateCell.h"
#include "scan/Errors.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace listops {

namespace {

// The first sixteen bytes, a-z as A-Z, as two big-endian numbers: comparing
// them orders as CompareCellText does wherever they differ, and most names
// are told apart by them without a look at the texts.
struct TextKey {
    uint64_t hi, lo;
    uint32_t row;
};

uint64_t Pack(std::string_view s, std::size_t from)
{
    uint64_t key = 0;
    for (std::size_t i = from; i < from + 8; ++i) {
        unsigned c = i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        key = (key << 8) | c;
    }
    return key;
}

std::vector<uint32_t> SortByCaption(const scan::RowStore& rows)
{
    std::vector<TextKey> keys(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string_view c = rows.Caption(i);
        keys[i] = {Pack(c, 0), Pack(c, 8), static_cast<uint32_t>(i)};
    }
    // Ties fall back to the texts and then to the previous position, which
    // keeps the sort stable without a merge sort's extra buffer.
    std::sort(keys.begin(), keys.end(), [&](const TextKey& a, const TextKey& b) {
        if (a.hi != b.hi)
            return a.hi < b.hi;
        if (a.lo != b.lo)
            return a.lo < b.lo;
        const std::string_view x = rows.Caption(a.row), y = rows.Caption(b.row);
        if (x.size() > 16 || y.size() > 16 || x.size() != y.size()) {
            if (const int c = CompareCellText(x, y))
                return c < 0;
        }
        return a.row < b.row;
    });
    std::vector<uint32_t> order(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k)
        order[k] = keys[k].row;
    return order;
}

// Rows share their folder's cell, so the folders are ranked once and the
// Rows then placed by rank, keeping their order within a rank.
std::vector<uint32_t> SortByFolder(const scan::RowStore& rows, const std::vector<uint32_t>& good)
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
    std::vector<uint32_t> count(static_cast<std::size_t>(r) + 2, 0);
    for (uint32_t i : good)
        ++count[rank[rows.at(i).folder] + 1];
    for (std::size_t k = 1; k < count.size(); ++k)
        count[k] += count[k - 1];
    std::vector<uint32_t> order(good.size());
    for (uint32_t i : good)
        order[count[rank[rows.at(i).folder]]++] = i;
    return order;
}

struct DateKey {
    double value;
    uint32_t row;
};

} // namespace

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
    SortResult result;
    const std::size_t n = rows.size();
    if (column == 0) {
        result.order = SortByCaption(rows);
        return result;
    }

    // Rows whose cell cannot be read go last, in their previous order.
    std::vector<uint32_t> bad;
    auto noteBad = [&](std::size_t i, std::string message) {
        bad.push_back(static_cast<uint32_t>(i));
        if (!result.firstError)
            result.firstError = std::move(message);
    };

    if (column == 1) {
        std::vector<uint32_t> good;
        good.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (rows.HasCell(i, 1))
                good.push_back(static_cast<uint32_t>(i));
            else
                noteBad(i, scan::ListIndexError(0).what());
        }
        result.order = SortByFolder(rows, good);
    } else {
        std::vector<DateKey> keys;
        keys.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (column < 1 || column > 4 || !rows.HasCell(i, column)) {
                noteBad(i, scan::ListIndexError(column - 1).what());
                continue;
            }
            const std::string_view text = rows.Cell(i, column);
            if (auto v = TryReadDateCell(text, seps))
                keys.push_back({*v, static_cast<uint32_t>(i)});
            else
                noteBad(i, "'" + std::string(text) + "' is not a valid date and time");
        }
        // Values read from Date texts lie on whole minutes, where the rounded
        // difference is negative exactly when the first is the later.
        std::sort(keys.begin(), keys.end(), [](const DateKey& a, const DateKey& b) {
            return a.value != b.value ? a.value > b.value : a.row < b.row;
        });
        result.order.reserve(n);
        for (const DateKey& k : keys)
            result.order.push_back(k.row);
    }
    result.order.insert(result.order.end(), bad.begin(), bad.end());
    return result;
}

} // namespace listops
