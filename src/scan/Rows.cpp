/*
 * Keeps Rows at 32 bytes each in blocks of 2 MiB and gives back their captions, folders and dates.
 * Rows arrive in a RowBatch whose arena holds their texts; RowStore::Append takes over texts and
 * folders, re-bases indices and pointers and packs the Rows into RowBlocks, while Place puts Rows
 * where released ones stood. A date is stored as a count of minutes from 1 January of the year 1
 * and turned into text when its cell is read. Running counts of the stored cells tell whether a
 * whole column can be compared as plain 32-bit numbers, so whoever changes a stored Row takes its
 * old values out of the counts and then adds the new ones.
 */
#include "scan/Rows.h"

#include "scan/Errors.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <type_traits>

#include <sys/mman.h>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25 // Linux's since 6.1; the C library's headers may not have it yet
#endif

namespace scan {

namespace {

// Day numbers count from 30 December 1899 as 0, so this one is negative; subtracting it makes a
// minute count start at 0 and never go below for the years 1 to 9999.
const int64_t kFirstDay = DayNumber(1, 1, 1);

// The first minute of 30 December 1899, from which on a minute's sort
// order is its count's.
const uint64_t kPlainFrom = uint64_t(-kFirstDay) * 1440;

// The years up to 9999 need 33 bits: 2^32 minutes are only about 8166 years. Bit k of minuteHigh
// is the 33rd bit of Date cell k, so a minuteHigh of 5 sets it for cells 0 and 2.
uint64_t MinuteOf(uint32_t low, uint8_t minuteHigh, int k)
{
    return low | (uint64_t((minuteHigh >> k) & 1u) << 32);
}

// Whether the low 32 bits alone put Date cell k in its sort order. The cell must be there (the
// Folder cell counts as the first, hence k + 2), hold a minute and not a text length, have no 33rd
// bit, and lie in the range where sort order and count agree.
bool IsPlain(const Row& r, int k)
{
    return r.cells >= k + 2 && !r.dateTexts && !((r.minuteHigh >> k) & 1u) && r.dates[k] >= kPlainFrom;
}

// The bytes of a Row's texts: its caption, then for a Row of texts its Date texts.
std::size_t TextBytesOf(const Row& r)
{
    // In a Row of texts, dates[k] holds the length of a text and not a minute. A caption of 5
    // bytes with 3 cells and date lengths 16 and 10 gives 31.
    std::size_t bytes = r.captionLen;
    if (r.dateTexts)
        for (int k = 0; k + 2 <= r.cells && k < 3; ++k)
            bytes += r.dates[k];
    return bytes;
}

} // namespace

// Counts the minutes from the fields as they are shown, so that two values with the same shown
// text give the same minute. A year outside 1 to 9999 has no minute.
std::optional<uint64_t> ShownMinute::Of(TDateTime value)
{
    const ShownDateTime s = ShownFields(value);
    if (s.year < 1 || s.year > 9999)
        return std::nullopt;
    const int64_t day = DayNumber(s.year, s.month, s.day) - kFirstDay;
    return uint64_t(day) * 1440 + uint64_t(s.hour * 60 + s.minute);
}

uint64_t ShownMinute::OfLocalSeconds(int64_t local)
{
    static const int64_t kDay1970 = DayNumber(1970, 1, 1) - kFirstDay;
    // Rounds down before 1970 too, where plain division would round towards zero. For local = -1
    // this gives (1 + 86399) / 86400 = 1, so day -1, and the rest of 86399 seconds is minute 1439:
    // 23:59 of 31 December 1969.
    const int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    return uint64_t(days + kDay1970) * 1440 + uint64_t((local - days * 86400) / 60);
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

// Before 30 December 1899 the time of day counts backwards, as it does in a negative date value
// whose fraction is the time. On day -1, 06:00 gives -1440 - 360 = -1800 and 18:00 gives -2520, so
// the later time sorts first.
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

// Column c runs from 2 to 4 for dates[0] to dates[2]. Neither c nor the Row's cell count is
// checked here; the caller does that.
CellText DateCellOf(const Row& r, int c, const DateSeparators& seps)
{
    const int k = c - 2;
    if (r.dateTexts) {
        // The date texts lie behind the caption without gaps, so the lengths before this one add
        // up to its start: caption 5 and first date 16 put the second date at byte 21.
        std::size_t offset = r.captionLen;
        for (int j = 0; j < k; ++j)
            offset += r.dates[j];
        return CellText(std::string_view(r.text + offset, r.dates[k]));
    }
    return CellText::OfShown(ShownMinute::Fields(MinuteOf(r.dates[k], r.minuteHigh, k)), seps);
}

// Value 0 with no second and no second pass stays unmarked, because UnpackSeconds rebuilds the
// mark from the same test. The two must change together, or a Row would come back from the store
// with another mark than it went in with.
uint8_t DateSecond::OfCell(uint64_t minute, int second, bool later)
{
    return minute == kPlainFrom && second == 0 && !later ? 0 : Of(second, later);
}

// The reverse of OfLocalSeconds with the second put back: 2 January 1970 01:01:01 gives 86400 +
// 3600 + 60 + 1 = 90061.
int64_t ExactDate::LocalSeconds() const
{
    const int64_t days = DayNumber(shown.year, shown.month, shown.day) - DayNumber(1970, 1, 1);
    return days * 86400 + int64_t(shown.hour) * 3600 + int64_t(shown.minute) * 60 + second;
}

// Gives nothing for a column that is no date, a cell not written, a Row of texts, or a cell whose
// second is not marked known.
std::optional<ExactDate> ExactDateOf(const Row& r, int c)
{
    const int k = c - 2;
    if (k < 0 || k > 2 || r.cells < c || r.dateTexts || !(r.seconds[k] & DateSecond::kKnown))
        return std::nullopt;
    ExactDate d;
    d.shown = ShownMinute::Fields(MinuteOf(r.dates[k], r.minuteHigh, k));
    d.second = r.seconds[k] & DateSecond::kSecond;
    d.later = (r.seconds[k] & DateSecond::kLater) != 0;
    return d;
}

// Compares the stored minutes, seconds and cell counts; caption, folder, icon and separators play
// no part.
bool SameDates(const Row& a, const Row& b)
{
    return a.minuteHigh == b.minuteHigh && a.cells == b.cells && a.dateTexts == b.dateTexts
        && std::equal(std::begin(a.dates), std::end(a.dates), std::begin(b.dates))
        && std::equal(std::begin(a.seconds), std::end(a.seconds), std::begin(b.seconds), [](uint8_t x, uint8_t y) {
               // The mark follows from the minute, as the store keeps it.
               return (x & ~DateSecond::kKnown) == (y & ~DateSecond::kKnown);
           });
}

RowBatch::RowBatch() : arena_(new char[kArenaBytes]), arenaSize_(kArenaBytes) {}

// Returns where the next text goes but does not take the space: until Commit, a second call
// returns the same place. The caller copies textBytes there and commits as many.
char* RowBatch::Reserve(std::size_t textBytes)
{
    if (!HasRoomFor(textBytes)) {
        // Only a row larger than a whole arena gets here; give it its own.
        if (arenaUsed_ != 0 || textBytes > kMaxRowBytes)
            return nullptr;
        // Reached only while the arena is unused, so no Row points into the memory that is dropped
        // here.
        arena_.reset(new char[textBytes]);
        arenaSize_ = textBytes;
    }
    return arena_.get() + arenaUsed_;
}

// Copies a Row of another batch with its texts and Folder cell. When it returns false for want of
// room, this batch is unchanged, so the caller can send it off and try again with an empty one.
bool RowBatch::CopyRow(const RowBatch& from, const Row& r)
{
    const std::size_t bytes = TextBytesOf(r);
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
        // Only the last folder is compared, which is enough for Rows that come in runs of one
        // folder; a folder that returns later is added again. With firstFolder 10 and three
        // folders here, the Row gets index 12.
        if (folders.empty() || folders.back() != cell)
            folders.emplace_back(cell);
        copy.folder = firstFolder + uint32_t(folders.size() - 1);
    }
    rows.push_back(copy);
    return true;
}

// The view points at the Row's stored text. It ends with Clear, or when Place overwrites a Row
// that Place itself had put there.
std::string_view RowStore::Caption(std::size_t i) const
{
    const RowBlocks::Head& h = rows_.HeadAt(Checked(i));
    return {h.Text(), h.captionLen};
}

CellText RowStore::Cell(std::size_t i, int c) const
{
    const RowBlocks::Head& h = rows_.HeadAt(Checked(i));
    // Columns count from 1 here, but the error carries the index from 0.
    if (c < 1 || c > 4 || h.cells < c)
        throw ListIndexError(c - 1);
    if (c == 1) {
        const std::string& f = folders_[rows_.FolderAt(i)];
        return CellText(std::string_view(f).substr(0, kFolderCellLimit));
    }
    return ShownDate(rows_.Get(i), c);
}

// The Row must come from this store, since its separators field is an index into this store's
// table.
CellText RowStore::ShownDate(const Row& r, int c) const
{
    if (c < 2 || c > 4 || r.cells < c)
        throw ListIndexError(c - 1);
    // A Row of texts was stored with no separators of its own.
    return DateCellOf(r, c, r.dateTexts ? DateSeparators{} : separators_[r.separators]);
}

namespace {

// Date cell c of the Row whose head is h as the minute it shows, where it
// shows it with the separators asked for (sameSeparators tells whether its
// own are those); low(k) reads its Date cell k's stored minute.
template <class SameSeparators, class Low>
std::optional<int64_t> ShownSortMinutes(const RowBlocks::Head& h, int c, SameSeparators sameSeparators, Low low)
{
    if (c < 2 || c > 4 || h.cells < c || h.dateTexts || !sameSeparators(h.separators))
        return std::nullopt;
    return ShownMinute::SortMinutes(MinuteOf(low(c - 2), h.minuteHigh, c - 2));
}

} // namespace

// A block is freed without its Rows being destroyed one by one.
static_assert(std::is_trivially_destructible_v<RowBlocks::Block>);
static_assert(sizeof(RowBlocks::Head) + 4 * sizeof(uint32_t) == 32, "the store keeps a Row in 32 bytes");

// Map has already given back what lay around the block, so exactly one block is unmapped.
void RowBlocks::Free::operator()(Block* p) const
{
    munmap(p, sizeof(Block));
}

namespace {

// A Date cell's second and pass (DateSecond without its mark) in 7 bits,
// the three of a Row in 21: 16 in the top of the caption's address word, 5
// beside the caption's length. A cell whose time was not read shows the
// value 0, 30 December 1899 at 00:00:00, and is marked known only when it
// shows something else: kept that way, the mark costs nothing.
uint32_t PackSeconds(const Row& r)
{
    // Cell 0 takes bits 0 to 6, cell 1 bits 7 to 13 and cell 2 bits 14 to 20. The cut at 16 bits
    // in HeadOf therefore runs through cell 2.
    uint32_t packed = 0;
    for (int k = 0; k < 3; ++k)
        packed |= uint32_t(r.seconds[k] & (DateSecond::kLater | DateSecond::kSecond)) << (7 * k);
    return packed;
}

// Reads the Row's dates, minuteHigh, cells and dateTexts to decide on the mark, so those must be
// filled in before the call.
void UnpackSeconds(uint32_t packed, Row& r)
{
    for (int k = 0; k < 3; ++k) {
        const uint8_t bits = uint8_t((packed >> (7 * k)) & 0x7f);
        const bool zeroValue = !((r.minuteHigh >> k) & 1u) && r.dates[k] == kPlainFrom && bits == 0;
        r.seconds[k] = r.dateTexts || r.cells < k + 2 || zeroValue ? 0 : uint8_t(bits | DateSecond::kKnown);
    }
}

// What a Row and a block's head of it both hold as they are, from one to
// the other.
template <class To, class From>
void CopyHead(To& to, const From& from)
{
    to.image = from.image;
    to.captionLen = from.captionLen;
    to.cells = from.cells;
    to.minuteHigh = from.minuteHigh;
    to.dateTexts = from.dateTexts;
    to.gone = from.gone;
    to.separators = from.separators;
}

RowBlocks::Head HeadOf(const Row& r)
{
    const auto address = reinterpret_cast<uintptr_t>(r.text);
    // Linux gives no process an address past 2^47 unless asked for one.
    if (address > RowBlocks::Head::kAddress)
        throw std::bad_alloc();
    // The low 16 bits go above the address and the other 5 into moreSeconds: 0x1ABCDE is split
    // into 0xBCDE and 0x1A. Get joins them the same way.
    const uint32_t seconds = PackSeconds(r);
    RowBlocks::Head h;
    h.textAndSeconds = uint64_t(address) | (uint64_t(seconds & 0xffff) << 48);
    h.moreSeconds = uint16_t(seconds >> 16);
    CopyHead(h, r);
    return h;
}

} // namespace

Row RowBlocks::Get(std::size_t i) const
{
    const Block& b = BlockOf(i);
    const std::size_t in = i % kBlockRows;
    const Head& h = b.heads[in];
    Row r;
    r.text = h.Text();
    CopyHead(r, h);
    r.folder = b.folder[in];
    for (int k = 0; k < 3; ++k)
        r.dates[k] = b.dates[k][in];
    // Comes last because it needs the head's fields and the dates already in r.
    UnpackSeconds(uint32_t(h.textAndSeconds >> 48) | (uint32_t(h.moreSeconds) << 16), r);
    return r;
}

void RowBlocks::Set(std::size_t i, const Row& r)
{
    Block& b = BlockOf(i);
    const std::size_t in = i % kBlockRows;
    // HeadOf can throw, and does so before anything is written, so a failure leaves the old Row
    // whole.
    b.heads[in] = HeadOf(r);
    b.folder[in] = r.folder;
    for (int k = 0; k < 3; ++k)
        b.dates[k][in] = r.dates[k];
}

// At 32 bytes a Row, 2 MiB hold at most 65536 Rows.
static_assert(sizeof(RowBlocks::Block) == std::size_t(2) << 20, "a block is one huge page");

RowBlocks::Block* RowBlocks::Map()
{
    constexpr std::size_t kSize = sizeof(Block);
    // Twice the size, so that a stretch aligned to a huge page lies within;
    // the rest goes back at once.
    const std::size_t mapped = 2 * kSize;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    char* const start = static_cast<char*>(p);
    // The outer remainder turns a full kSize into 0 when start is already aligned. With start 1
    // MiB past a boundary, the block begins 1 MiB further on, and 1 MiB is unmapped on each side
    // of it.
    char* const aligned = start + (kSize - reinterpret_cast<uintptr_t>(start) % kSize) % kSize;
    if (aligned != start)
        munmap(start, std::size_t(aligned - start));
    if (aligned + kSize != start + mapped)
        munmap(aligned + kSize, std::size_t(start + mapped - (aligned + kSize)));
    return reinterpret_cast<Block*>(aligned);
}

void RowBlocks::SettleInHugePages(const std::stop_token& stop) const
{
    // The division leaves out the last block while it is still being filled. A stop request takes
    // effect between two blocks.
    for (std::size_t b = 0; b < size_ / kBlockRows && !stop.stop_requested(); ++b)
        madvise(blocks_[b].get(), sizeof(Block), MADV_COLLAPSE); // a hint: small pages serve as well, if slower
}

void RowBlocks::push_back(const Row& r)
{
    if (size_ == blocks_.size() * kBlockRows) {
        // Owned before the vector grows, so that the mapping is freed if push_back runs out of
        // memory.
        std::unique_ptr<Block, Free> owned(Map());
        blocks_.push_back(std::move(owned));
    }
    Set(size_, r);
    // Counted only once the Row is written. If Set throws, the size is as before and the next call
    // uses the same place, in a block that is already there. Blocks stay where they are as the
    // store grows.
    ++size_;
}

// One pointer for each block: Row i is at column[i / kBlockRows][i % kBlockRows]. The pointers end
// with clear(), blocks added later are missing from the result, and in the last block only the
// places below size_ mean something.
template <class Pick>
std::vector<const uint32_t*> RowBlocks::Column(Pick pick) const
{
    std::vector<const uint32_t*> column;
    column.reserve(blocks_.size());
    for (const auto& b : blocks_)
        column.push_back(pick(*b));
    return column;
}

std::vector<const uint32_t*> RowBlocks::FolderColumn() const
{
    return Column([](const Block& b) { return b.folder; });
}

std::vector<const uint32_t*> RowBlocks::DateColumn(int k) const
{
    return Column([k](const Block& b) { return b.dates[k]; });
}

void RowBlocks::clear()
{
    // The swap frees the vector's own memory along with the blocks; clear() would keep its
    // capacity.
    std::vector<std::unique_ptr<Block, Free>>().swap(blocks_);
    size_ = 0;
}

// Returns the index so that the check can stand inside another call.
std::size_t RowBlocks::Checked(std::size_t i) const
{
    if (i >= size_)
        throw std::out_of_range("RowBlocks::at");
    return i;
}

std::optional<int64_t> RowStore::DateMinutes(std::size_t i, int c, const DateSeparators& seps) const
{
    return ShownSortMinutes(
        rows_.HeadAt(Checked(i)), c, [&](uint8_t k) { return separators_[k] == seps; },
        [&](int k) { return rows_.DateAt(i, k); });
}

// Writes to - from values to out, in Row order, with kNoMinutes where a cell is missing, is a text
// or is shown with other separators.
void RowStore::DateMinutesOf(std::size_t from, std::size_t to, int c, const DateSeparators& seps, int64_t* out) const
{
    // Which of the store's separators are these, looked up once.
    bool same[256] = {};
    // The table stays within the 256 entries of same, as SeparatorsIndex refuses to add more.
    for (std::size_t k = 0; k < separators_.size(); ++k)
        same[k] = separators_[k] == seps;
    rows_.ForRuns(from, to, [&](const RowBlocks::Block& block, std::size_t first, std::size_t count) {
        for (std::size_t in = first; in < first + count; ++in)
            *out++ = ShownSortMinutes(
                         block.heads[in], c, [&](uint8_t s) { return same[s]; },
                         [&](int k) { return block.dates[k][in]; })
                         .value_or(kNoMinutes);
    });
}

// A Row without a Folder cell gives kNoFolder, since its stored index means nothing.
void RowStore::FolderIndicesOf(std::size_t from, std::size_t to, uint32_t* out) const
{
    rows_.ForRuns(from, to, [&](const RowBlocks::Block& block, std::size_t first, std::size_t count) {
        for (std::size_t in = first; in < first + count; ++in)
            *out++ = block.heads[in].cells >= 1 ? block.folder[in] : kNoFolder;
    });
}

// Gives the column for comparing without a look at the heads, which works only if all the Rows
// counted have a plain date in it and the store knows no separators but these. Gone Rows count as
// well until Place overwrites them.
std::optional<PlainMinutes> RowStore::PlainMinutesOf(int c, const DateSeparators& seps) const
{
    const int k = c - 2;
    if (k < 0 || k > 2 || counts_.notPlain[k] != 0 || separators_.size() > 1
        || (!separators_.empty() && separators_[0] != seps))
        return std::nullopt;
    // These are bounds and not exact ends: CountCells widens them for a new Row but does not
    // narrow them when one is taken out.
    PlainMinutes plain{rows_.DateColumn(k), counts_.plainLeast[k], counts_.plainMost[k]};
    if (plain.least > plain.most)
        plain.least = plain.most; // no Rows
    return plain;
}

std::optional<std::vector<const uint32_t*>> RowStore::FolderColumn() const
{
    // One Row without a Folder cell is enough to refuse, as its index could not be told from a
    // real one.
    if (counts_.withoutFolder != 0)
        return std::nullopt;
    return rows_.FolderColumn();
}

// Called with by = 1 for a Row put in and -1 for one taken out, the latter with the very values it
// was counted with. Converted to size_t, -1 wraps to the largest value, and adding that subtracts
// one.
void RowStore::CountCells(const Row& r, int by)
{
    if (r.cells < 1)
        counts_.withoutFolder += std::size_t(by);
    for (int k = 0; k < 3; ++k) {
        if (!IsPlain(r, k)) {
            counts_.notPlain[k] += std::size_t(by);
        } else if (by > 0) {
            counts_.plainLeast[k] = std::min(counts_.plainLeast[k], r.dates[k]);
            counts_.plainMost[k] = std::max(counts_.plainMost[k], r.dates[k]);
        }
    }
}

uint8_t RowStore::SeparatorsIndex(const DateSeparators& seps)
{
    for (std::size_t k = 0; k < separators_.size(); ++k)
        if (separators_[k] == seps)
            return uint8_t(k);
    // A Row keeps the index in one byte, so 256 entries are the most.
    if (separators_.size() > 255)
        throw std::length_error("too many date separators");
    separators_.push_back(seps);
    return uint8_t(separators_.size() - 1);
}

// The whole text, where Cell and FolderCellByIndex cut it at kFolderCellLimit.
std::string_view RowStore::FolderText(std::size_t i) const
{
    if (rows_.HeadAt(Checked(i)).cells < 1)
        throw ListIndexError(0);
    return folders_[rows_.FolderAt(i)];
}

std::string_view RowStore::FolderCellByIndex(uint32_t f) const
{
    return std::string_view(folders_.at(f)).substr(0, kFolderCellLimit);
}

// Returns the index of the first Row added; the others follow in the batch's order. The batch is
// left empty and can be filled again.
std::size_t RowStore::Append(RowBatch&& batch)
{
    const std::size_t first = rows_.size();
    derived_.reset();
    // Folder indices continue across batches; a batch made for another store
    // (or after a Clear) is re-based onto this one.
    const uint32_t base = static_cast<uint32_t>(folders_.size());
    const bool rebase = batch.firstFolder != base;
    // Looked up before the folders are moved, so that a full table raises its error while the
    // store's folders and Rows are still untouched.
    const uint8_t seps = SeparatorsIndex(batch.separators);
    for (std::string& f : batch.folders) {
        folders_.push_back(std::move(f));
        if (folderTexts_)
            folderTexts_->Add(uint32_t(folders_.size() - 1), folders_);
    }
    // A batch sent off early leaves most of its arena unused; keep only what
    // it holds.
    const char* from = batch.arena_.get();
    const char* to = from;
    if (batch.arenaUsed_ != 0) {
        // Below half, the used bytes are copied into an array of their size and the batch keeps
        // its arena. Otherwise the arena itself moves into the store, its bytes staying where they
        // are, and the batch gets a new one.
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
        // With firstFolder 10 in the batch and 40 folders in the store before it, index 12 becomes
        // 12 - 10 + 40 = 42.
        if (rebase && r.cells >= 1)
            r.folder = r.folder - batch.firstFolder + base;
        // The distance from the arena's start is the same in the copy; where the arena was moved
        // or not used, to equals from and nothing changes.
        if (r.text)
            r.text = to + (r.text - from);
        r.separators = seps;
        rows_.push_back(r);
        CountCells(r, 1);
    }
    batch.rows.clear();
    batch.folders.clear();
    batch.arenaUsed_ = 0;
    return first;
}

// Takes over dates, seconds, cell count and icon from now; caption, folder and separators stay
// those of the stored Row.
void RowStore::SetDates(std::size_t i, const Row& now)
{
    Row r = rows_.at(i);
    // Must run before r changes, as the counts hold the old values.
    CountCells(r, -1);
    for (int k = 0; k < 3; ++k) {
        r.dates[k] = now.dates[k];
        r.seconds[k] = now.seconds[k];
    }
    r.minuteHigh = now.minuteHigh;
    r.cells = now.cells;
    r.image = now.image;
    rows_.Set(i, r);
    CountCells(r, 1);
}

std::size_t RowStore::AppendRow(std::string_view caption, const std::vector<std::string>& cells,
                                int32_t image)
{
    derived_.reset();
    caption = caption.substr(0, kCaptionLimit);
    // Held by pointer because a short string keeps its characters inside the string object: a
    // vector of strings would move them as it grows, and the Row's text would point nowhere.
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
        // The length goes where other Rows hold a minute, and dateTexts tells the two apart.
        // cells[1] to cells[3] belong to dates[0] to dates[2], each cut to 255 bytes; further
        // cells are dropped.
        r.dates[k - 1] = static_cast<uint32_t>(std::min<std::size_t>(cells[k].size(), 255));
        text->append(cells[k].substr(0, 255));
    }
    // Taken after the last append, which may have moved the characters.
    r.text = text->data();
    looseTexts_.push_back(std::move(text));
    rows_.push_back(r);
    CountCells(r, 1);
    return rows_.size() - 1;
}

// Offers the place of a gone Row to Place, which takes the one released last first. Text and
// counts of the Row stay until then.
void RowStore::Release(std::size_t i)
{
    if (!Gone(i))
        throw std::logic_error("RowStore::Release: a Row that is not gone");
    free_.push_back(uint32_t(i));
}

namespace {

std::size_t HashOfText(std::string_view text)
{
    return std::hash<std::string_view>()(text);
}

constexpr uint32_t kNoSlot = UINT32_MAX;

} // namespace

// Probes from the text's hash to the first free slot, which means the text is not there. The
// search ends because Add keeps at least half of the slots free. The mask needs a power of two as
// size, which Grow keeps; in 16 slots, the one after 15 is 0.
std::optional<uint32_t> RowStore::FolderTexts::Find(std::string_view text, const std::vector<std::string>& folders) const
{
    if (slots_.empty())
        return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = HashOfText(text) & mask;; at = (at + 1) & mask) {
        if (slots_[at] == kNoSlot)
            return std::nullopt;
        if (folders[slots_[at]] == text)
            return slots_[at];
    }
}

void RowStore::FolderTexts::Add(uint32_t index, const std::vector<std::string>& folders)
{
    // Raised for a repeated text too: it tells how far the folders have been looked at, not how
    // many texts are held.
    madeFor_ = std::max<std::size_t>(madeFor_, std::size_t(index) + 1);
    // A folder's files after one of its subfolders give its text again: the first stands for it.
    if (Find(folders[index], folders))
        return;
    // The first text makes 16 slots out of none; the ninth different one gives 2 * 9 > 16 and
    // doubles them to 32.
    if (2 * (count_ + 1) > slots_.size())
        Grow(folders);
    // Only now, as Grow changes the size.
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = HashOfText(folders[index]) & mask;
    while (slots_[at] != kNoSlot)
        at = (at + 1) & mask;
    slots_[at] = index;
    ++count_;
}

void RowStore::FolderTexts::Grow(const std::vector<std::string>& folders)
{
    std::vector<uint32_t> old(std::max<std::size_t>(16, 2 * slots_.size()), kNoSlot);
    // After the swap, old holds the former slots and slots_ the new empty ones. The texts in it
    // are all different, so each goes into the first free slot without a comparison.
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (uint32_t index : old) {
        if (index == kNoSlot)
            continue;
        std::size_t at = HashOfText(folders[index]) & mask;
        while (slots_[at] != kNoSlot)
            at = (at + 1) & mask;
        slots_[at] = index;
    }
}

// Builds the table apart from the store, which it only reads, so it can be given up halfway: a
// stop request is looked for at every 4096th folder. KeepFolderTexts then puts the result to use.
std::optional<RowStore::FolderTexts> RowStore::MakeFolderTexts(const std::stop_token& stop) const
{
    FolderTexts texts;
    for (std::size_t f = 0; f < folders_.size(); ++f) {
        if (f % 4096 == 0 && stop.stop_requested())
            return std::nullopt;
        texts.Add(uint32_t(f), folders_);
    }
    return texts;
}

void RowStore::KeepFolderTexts(FolderTexts texts)
{
    if (texts.madeFor_ > folders_.size())
        throw std::logic_error("RowStore: Folder texts made for another store");
    // Catches up with folders added since the table was made: made for 100 and now 120, it adds
    // 100 to 119.
    for (std::size_t f = texts.madeFor_; f < folders_.size(); ++f)
        texts.Add(uint32_t(f), folders_);
    folderTexts_ = std::move(texts);
}

// Without the table, a text gets a new entry even if the store already has it.
uint32_t RowStore::FolderIndexFor(std::string_view text)
{
    if (folderTexts_)
        if (const std::optional<uint32_t> f = folderTexts_->Find(text, folders_))
            return *f;
    folders_.emplace_back(text);
    const uint32_t f = uint32_t(folders_.size() - 1);
    if (folderTexts_)
        folderTexts_->Add(f, folders_);
    return f;
}

// Puts each Row into a released place or, when none is left, at the end, and returns the indices
// in the batch's order. Unlike Append, it gives each Row a text allocation of its own, so that the
// text can be freed when its place is used again.
std::vector<uint32_t> RowStore::Place(RowBatch&& batch)
{
    derived_.reset();
    const uint8_t seps = SeparatorsIndex(batch.separators);
    std::vector<uint32_t> placed;
    placed.reserve(batch.rows.size());
    for (const Row& from : batch.rows) {
        Row r = from;
        const std::size_t bytes = TextBytesOf(r);
        std::unique_ptr<char[]> text(new char[std::max<std::size_t>(bytes, 1)]);
        if (bytes)
            std::memcpy(text.get(), from.text, bytes);
        r.text = text.get();
        if (r.cells >= 1)
            r.folder = FolderIndexFor(batch.FolderCellOf(from));
        r.separators = seps;
        r.gone = 0;
        uint32_t i = 0;
        if (!free_.empty()) {
            i = free_.back();
            // Read before Set overwrites it: its values must leave the counts, and its lengths the
            // byte total.
            const Row was = rows_.Get(i);
            CountCells(was, -1);
            // Only texts made here are in the total. The text of a Row from Append lies in an
            // arena shared with others and stays there.
            if (placedTexts_.count(i))
                placedTextBytes_ -= TextBytesOf(was);
            rows_.Set(i, r);
            free_.pop_back();
        } else {
            i = uint32_t(rows_.size());
            rows_.push_back(r);
        }
        CountCells(r, 1);
        // Frees the text of the Row placed here before, if there was one; the stored Row already
        // points to the new text.
        placedTexts_[i] = std::move(text);
        placedTextBytes_ += bytes;
        placed.push_back(i);
    }
    batch.rows.clear();
    batch.folders.clear();
    batch.arenaUsed_ = 0;
    return placed;
}

void RowStore::Clear()
{
    derived_.reset();
    std::vector<uint32_t>().swap(free_);
    placedTexts_.clear();
    placedTextBytes_ = 0;
    folderTexts_.reset();
    rows_.clear();
    // Swapped with an empty vector to give its memory back. Folder indices begin at 0 again, so
    // Append re-bases a batch numbered from before.
    std::vector<std::string>().swap(folders_);
    separators_.clear();
    arenas_.clear();
    counts_ = {};
    looseTexts_.clear();
}

} // namespace scan
