#include "scan/Rows.h"

#include "scan/Errors.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <type_traits>

#include <sys/mman.h>

namespace scan {

namespace {

const int64_t kFirstDay = DayNumber(1, 1, 1);

uint64_t MinuteOfRow(const Row& r, int k)
{
    return r.dates[k] | (uint64_t((r.minuteHigh >> k) & 1u) << 32);
}

} // namespace

std::optional<uint64_t> ShownMinute::Of(TDateTime value)
{
    const ShownDateTime s = ShownFields(value);
    if (s.year < 1 || s.year > 9999)
        return std::nullopt;
    const int64_t day = DayNumber(s.year, s.month, s.day) - kFirstDay;
    return uint64_t(day) * 1440 + uint64_t(s.hour * 60 + s.minute);
}

ShownDateTime ShownMinute::Fields(uint64_t minute)
{
    ShownDateTime s{};
    CivilFromDayNumber(int64_t(minute / 1440) + kFirstDay, s.year, s.month, s.day);
    const int ofDay = int(minute % 1440);
    s.hour = ofDay / 60;
    s.minute = ofDay % 60;
    return s;
}

int64_t ShownMinute::SortMinutes(uint64_t minute)
{
    const int64_t day = int64_t(minute / 1440) + kFirstDay;
    const int64_t ofDay = int64_t(minute % 1440);
    return day * 1440 + (day >= 0 ? ofDay : -ofDay);
}

CellText CellText::OfShown(const ShownDateTime& shown, const DateSeparators& seps)
{
    CellText c;
    c.len_ = FormatShownText(shown, seps, c.buf_);
    return c;
}

std::ostream& operator<<(std::ostream& os, const CellText& c)
{
    return os << c.view();
}

RowBatch::RowBatch() : arena_(new char[kArenaBytes]), arenaSize_(kArenaBytes) {}

char* RowBatch::Reserve(std::size_t textBytes)
{
    if (!HasRoomFor(textBytes)) {
        // Only a row larger than a whole arena gets here; give it its own.
        if (arenaUsed_ != 0 || textBytes > kMaxRowBytes)
            return nullptr;
        arena_.reset(new char[textBytes]);
        arenaSize_ = textBytes;
    }
    return arena_.get() + arenaUsed_;
}

bool RowBatch::CopyRow(const RowBatch& from, const Row& r)
{
    std::size_t bytes = r.captionLen;
    if (r.dateTexts)
        for (int k = 0; k + 2 <= r.cells && k < 3; ++k)
            bytes += r.dates[k];
    if (!HasRoomFor(bytes) && !Empty())
        return false;
    char* p = Reserve(bytes);
    if (!p)
        return false;
    if (bytes)
        std::memcpy(p, r.text, bytes);
    Commit(bytes);
    Row copy = r;
    copy.text = p;
    if (r.cells >= 1) {
        const std::string_view cell = from.FolderCellOf(r);
        if (folders.empty() || folders.back() != cell)
            folders.emplace_back(cell);
        copy.folder = firstFolder + uint32_t(folders.size() - 1);
    }
    rows.push_back(copy);
    return true;
}

std::string_view RowStore::Caption(std::size_t i) const
{
    const Row& r = rows_.at(i);
    return {r.text, r.captionLen};
}

CellText RowStore::Cell(std::size_t i, int c) const
{
    const Row& r = rows_.at(i);
    if (c < 1 || c > 4 || r.cells < c)
        throw ListIndexError(c - 1);
    if (c == 1) {
        const std::string& f = folders_[r.folder];
        return CellText(std::string_view(f).substr(0, kFolderCellLimit));
    }
    if (r.dateTexts) {
        std::size_t offset = r.captionLen;
        for (int k = 0; k < c - 2; ++k)
            offset += r.dates[k];
        return CellText(std::string_view(r.text + offset, r.dates[c - 2]));
    }
    return CellText::OfShown(ShownMinute::Fields(MinuteOfRow(r, c - 2)), separators_[r.separators]);
}

namespace {

// Date cell c of r as the minute it shows, where r shows it with the
// separators asked for (sameSeparators tells whether its own are those).
template <class SameSeparators>
std::optional<int64_t> ShownSortMinutes(const Row& r, int c, SameSeparators sameSeparators)
{
    if (c < 2 || c > 4 || r.cells < c || r.dateTexts || !sameSeparators(r.separators))
        return std::nullopt;
    return ShownMinute::SortMinutes(MinuteOfRow(r, c - 2));
}

constexpr std::size_t kBlockBytes = RowBlocks::kBlockRows * sizeof(Row);

} // namespace

// A block is freed without its Rows being destroyed one by one.
static_assert(std::is_trivially_destructible_v<Row>);

void RowBlocks::Free::operator()(Row* p) const
{
    munmap(p, kBlockBytes);
}

void RowBlocks::push_back(const Row& r)
{
    if (size_ == blocks_.size() * kBlockRows) {
        void* block = mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            throw std::bad_alloc();
        std::unique_ptr<Row[], Free> owned(static_cast<Row*>(block));
        blocks_.push_back(std::move(owned));
    }
    std::construct_at(&(*this)[size_], r);
    ++size_;
}

void RowBlocks::clear()
{
    std::vector<std::unique_ptr<Row[], Free>>().swap(blocks_);
    size_ = 0;
}

std::size_t RowBlocks::Checked(std::size_t i) const
{
    if (i >= size_)
        throw std::out_of_range("RowBlocks::at");
    return i;
}

std::optional<int64_t> RowStore::DateMinutes(std::size_t i, int c, const DateSeparators& seps) const
{
    return ShownSortMinutes(rows_[i], c, [&](uint8_t k) { return separators_[k] == seps; });
}

void RowStore::DateMinutesOf(std::size_t from, std::size_t to, int c, const DateSeparators& seps, int64_t* out) const
{
    // Which of the store's separators are these, looked up once.
    bool same[256] = {};
    for (std::size_t k = 0; k < separators_.size(); ++k)
        same[k] = separators_[k] == seps;
    rows_.ForRuns(from, to, [&](const Row* rows, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k)
            *out++ = ShownSortMinutes(rows[k], c, [&](uint8_t s) { return same[s]; }).value_or(kNoMinutes);
    });
}

void RowStore::FolderIndicesOf(std::size_t from, std::size_t to, uint32_t* out) const
{
    rows_.ForRuns(from, to, [&](const Row* rows, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k)
            *out++ = rows[k].cells >= 1 ? rows[k].folder : kNoFolder;
    });
}

uint8_t RowStore::SeparatorsIndex(const DateSeparators& seps)
{
    for (std::size_t k = 0; k < separators_.size(); ++k)
        if (separators_[k] == seps)
            return uint8_t(k);
    if (separators_.size() > 255)
        throw std::length_error("too many date separators");
    separators_.push_back(seps);
    return uint8_t(separators_.size() - 1);
}

std::string_view RowStore::FolderText(std::size_t i) const
{
    const Row& r = rows_.at(i);
    if (r.cells < 1)
        throw ListIndexError(0);
    return folders_[r.folder];
}

std::string_view RowStore::FolderCellByIndex(uint32_t f) const
{
    return std::string_view(folders_.at(f)).substr(0, kFolderCellLimit);
}

std::size_t RowStore::Append(RowBatch&& batch)
{
    const std::size_t first = rows_.size();
    derived_.reset();
    // Folder indices continue across batches; a batch made for another store
    // (or after a Clear) is re-based onto this one.
    const uint32_t base = static_cast<uint32_t>(folders_.size());
    const bool rebase = batch.firstFolder != base;
    const uint8_t seps = SeparatorsIndex(batch.separators);
    for (std::string& f : batch.folders)
        folders_.push_back(std::move(f));
    // A batch sent off early leaves most of its arena unused; keep only what
    // it holds.
    const char* from = batch.arena_.get();
    const char* to = from;
    if (batch.arenaUsed_ != 0) {
        if (batch.arenaUsed_ < batch.arenaSize_ / 2) {
            std::unique_ptr<char[]> fit(new char[batch.arenaUsed_]);
            std::memcpy(fit.get(), from, batch.arenaUsed_);
            to = fit.get();
            arenas_.push_back(std::move(fit));
        } else {
            arenas_.push_back(std::move(batch.arena_));
            batch.arena_.reset(new char[RowBatch::kArenaBytes]);
            batch.arenaSize_ = RowBatch::kArenaBytes;
        }
    }
    for (Row r : batch.rows) {
        if (rebase && r.cells >= 1)
            r.folder = r.folder - batch.firstFolder + base;
        if (r.text)
            r.text = to + (r.text - from);
        r.separators = seps;
        rows_.push_back(r);
    }
    batch.rows.clear();
    batch.folders.clear();
    batch.arenaUsed_ = 0;
    return first;
}

void RowStore::SetDates(std::size_t i, const Row& now)
{
    Row& r = rows_.at(i);
    for (int k = 0; k < 3; ++k)
        r.dates[k] = now.dates[k];
    r.minuteHigh = now.minuteHigh;
    r.cells = now.cells;
    r.image = now.image;
}

std::size_t RowStore::AppendRow(std::string_view caption, const std::vector<std::string>& cells,
                                int32_t image)
{
    derived_.reset();
    auto text = std::make_unique<std::string>(caption);
    Row r;
    r.captionLen = static_cast<uint16_t>(caption.size());
    r.image = image;
    r.cells = static_cast<uint8_t>(std::min<std::size_t>(cells.size(), 4));
    r.dateTexts = 1;
    if (!cells.empty()) {
        r.folder = static_cast<uint32_t>(folders_.size());
        folders_.push_back(cells[0]);
    }
    for (std::size_t k = 1; k < cells.size() && k < 4; ++k) {
        r.dates[k - 1] = static_cast<uint32_t>(std::min<std::size_t>(cells[k].size(), 255));
        text->append(cells[k].substr(0, 255));
    }
    r.text = text->data();
    looseTexts_.push_back(std::move(text));
    rows_.push_back(r);
    return rows_.size() - 1;
}

void RowStore::Clear()
{
    derived_.reset();
    rows_.clear();
    std::vector<std::string>().swap(folders_);
    separators_.clear();
    arenas_.clear();
    looseTexts_.clear();
}

} // namespace scan
