#include "cli/Narrowing.h"

#include "scan/AsciiCase.h"
#include "scan/IgnoreList.h"

#include <cstring>

namespace cli {

namespace {

// No local time lies further than this from UTC.
constexpr int64_t kFarthestOffset = 26 * 3600;

void FoldInto(std::string& out, std::string_view text)
{
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = scan::FoldToLower(text[i]);
}

bool Holds(const std::string& folded, const std::string& item)
{
    return memmem(folded.data(), folded.size(), item.data(), item.size()) != nullptr;
}

} // namespace

int ChangedDateColumn(int sortColumn)
{
    return sortColumn >= 2 && sortColumn <= 4 ? sortColumn : 3;
}

RowNarrowing::RowNarrowing(std::string_view text, std::optional<int64_t> since, int dateColumn)
    : since_(since), dateColumn_(dateColumn)
{
    for (std::string& item : scan::SplitIgnoreList(text)) {
        if (item.empty())
            continue;
        for (char& c : item)
            c = scan::FoldToLower(c);
        items_.push_back(std::move(item));
    }
}

bool RowNarrowing::HoldsItems(std::string_view name, std::string_view folder)
{
    if (items_.empty())
        return true;
    FoldInto(name_, name);
    FoldInto(folder_, folder);
    for (const std::string& item : items_)
        if (!Holds(name_, item) && !Holds(folder_, item))
            return false;
    return true;
}

bool RowNarrowing::RecentEnough(const std::optional<scan::ExactDate>& date)
{
    if (!since_)
        return true;
    if (!date)
        return false;
    const int64_t local = date->LocalSeconds();
    // Most dates lie further from the moment than any offset: their local
    // time alone tells.
    if (local - kFarthestOffset >= *since_)
        return true;
    if (local + kFarthestOffset < *since_)
        return false;
    const std::optional<int32_t> offset = zone_.OffsetShowing(local, date->later);
    return offset && local - *offset >= *since_;
}

bool RowNarrowing::Keeps(const listops::ListedRow& row)
{
    const int k = dateColumn_ - 2;
    return HoldsItems(row.name, row.folder) && RecentEnough(row.cells >= dateColumn_ ? row.exact[k] : std::nullopt);
}

bool RowNarrowing::Keeps(const scan::RowStore& rows, std::size_t i)
{
    if (KeepsAll())
        return true;
    const scan::CellText folder = rows.HasCell(i, 1) ? rows.Cell(i, 1) : scan::CellText();
    return HoldsItems(rows.Caption(i), folder) && RecentEnough(since_ ? rows.Exact(i, dateColumn_) : std::nullopt);
}

} // namespace cli
