#pragma once
// The file list's Rows: a caption and four cells (Folder, Date Created, Date
// Modified, Date Accessed) per file, kept compactly so that a million Rows
// stay small.

#include "scan/DateTime.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace scan {

// A Folder cell is shown and sorted by at most this many bytes.
constexpr std::size_t kFolderCellLimit = 999;

// A Date cell kept as the minute it shows, counted from 1 January of the year
// 1 (33 bits cover the years 1 to 9999); its text is made when it is read.
struct ShownMinute {
    static std::optional<uint64_t> Of(TDateTime value);
    // The minute of a moment given as seconds since 1970 on the local
    // calendar (LocalSecondsOf), for the years 1 to 9999: what Of gives for
    // the Date value of those seconds.
    static uint64_t OfLocalSeconds(int64_t local);
    static ShownDateTime Fields(uint64_t minute);
    // The minute as TryReadDateCellMinutes counts it: days since 30 December
    // 1899 times 1440, the time of day added (subtracted before that day).
    static int64_t SortMinutes(uint64_t minute);
};

// What a Date cell keeps beyond the minute it shows, for its time to the
// second with the offset then in force: its second, and where the clocks
// were put back over it, whether the file's time is the later of the two
// instants that show it. 0 where no time was read, and in a Row of texts.
struct DateSecond {
    static constexpr uint8_t kKnown = 0x80, kLater = 0x40, kSecond = 0x3f;
    static constexpr uint8_t Of(int second, bool later)
    {
        return uint8_t(kKnown | (later ? kLater : 0) | (second & kSecond));
    }
    // The same for a cell that shows minute (ShownMinute::Of); 0 where it
    // shows the value 0 to the second, a time not read.
    static uint8_t OfCell(uint64_t minute, int second, bool later);
};

// A Date cell to the second: the local time it shows, its second, and which
// of two instants showing that local time it is.
struct ExactDate {
    ShownDateTime shown;
    int second = 0;
    bool later = false;
    // The local time in seconds since 1970, counted as if it were UTC.
    int64_t LocalSeconds() const;
};

// A caption is kept and shown by at most this many bytes, more than any
// file system gives a name.
constexpr std::size_t kCaptionLimit = 2047;

// A Row the builder finishes has all four cells. One with fewer is the Row of
// a file whose building ran out of memory once the Row was in the list: it
// keeps its caption, its icon and the cells written before. Reading a cell it
// lacks raises EStringListError, which sorting and opening report.
struct Row {
    const char* text = nullptr; // the caption (then the Date texts, for a Row of texts)
    uint32_t folder = 0;        // index of the Folder cell in the store's table
    int32_t image = -1;         // image index in the image list; -1 for none
    // Each Date cell's shown minute (low 32 bits; the 33rd in minuteHigh), or
    // for a Row of texts the length of its text.
    uint32_t dates[3] = {};
    uint16_t captionLen = 0;
    uint8_t cells : 3 = 0;       // cells present; a complete Row has all 4
    uint8_t minuteHigh : 3 = 0;
    uint8_t dateTexts : 1 = 0;   // the Date cells are texts after the caption
    uint8_t gone : 1 = 0;        // its file went while changes were followed; in no list
    uint8_t separators = 0;      // which separators its Date texts are made with
    uint8_t seconds[3] = {};     // each Date cell's DateSecond
};
// Rows travel whole only in batches; the store keeps them by column.
static_assert(sizeof(Row) <= 40);

// A cell's bytes: a view of the store, or a Date text made when it was read.
class CellText {
public:
    CellText() = default;
    explicit CellText(std::string_view v) : ext_(v.data()), len_(v.size()) {}
    static CellText OfShown(const ShownDateTime& shown, const DateSeparators& seps);

    std::string_view view() const { return {ext_ ? ext_ : buf_, len_}; }
    operator std::string_view() const { return view(); }
    std::size_t size() const { return len_; }
    friend bool operator==(const CellText& a, std::string_view b) { return a.view() == b; }

private:
    const char* ext_ = nullptr;
    std::size_t len_ = 0;
    char buf_[40] = {};
};
std::ostream& operator<<(std::ostream& os, const CellText& c);

// Date cell c (2 to 4) of r, which has it, as shown with seps.
CellText DateCellOf(const Row& r, int c, const DateSeparators& seps);
// Date cell c (2 to 4) of r to the second; nothing where r does not keep
// it (no time read, a Row of texts, no such cell).
std::optional<ExactDate> ExactDateOf(const Row& r, int c);
// a and b show the same Date cells and keep the same seconds of them.
bool SameDates(const Row& a, const Row& b);

// Rows on their way from the walk to the list: built on the walk's thread,
// handed over whole. Their texts live in the batch's own arena, whose
// capacity is fixed so that the pointers stay valid when the batch moves.
class RowBatch {
public:
    static constexpr std::size_t kArenaBytes = 128 * 1024;
    static constexpr std::size_t kMaxRowBytes = kCaptionLimit + 3 * 40;

    RowBatch();

    bool Empty() const { return rows.empty(); }
    bool HasRoomFor(std::size_t textBytes) const { return arenaUsed_ + textBytes <= arenaSize_; }
    // Space for a row's texts; the caller writes them and then calls Commit.
    char* Reserve(std::size_t textBytes);
    void Commit(std::size_t textBytes) { arenaUsed_ += textBytes; }
    // The Folder cell of one of its Rows; the batch must hold it (a batch
    // whose first Rows go on with the folder of the batch before does not).
    std::string_view FolderCellOf(const Row& r) const { return folders.at(r.folder - firstFolder); }
    // Copies Row r of from, with its texts and Folder cell, to the end of
    // this batch; false, with nothing copied, when there is no room left.
    bool CopyRow(const RowBatch& from, const Row& r);

    std::vector<Row> rows;
    // The separators its Date cells are shown with.
    DateSeparators separators;
    // Folder cells first used in this batch, in order; their indices in the
    // store continue from firstFolder.
    std::vector<std::string> folders;
    uint32_t firstFolder = 0;

private:
    friend class RowStore;
    std::unique_ptr<char[]> arena_;
    std::size_t arenaSize_ = 0;
    std::size_t arenaUsed_ = 0;
};

// The store's Rows in blocks of 65,536 (2 MiB): growing never moves or
// copies the Rows there are, a pass over all of them reads long runs of
// memory, and emptying a long list frees few blocks. Within a block the
// Folder index and each Date cell are kept by column beside the rest of the
// Row, so that a sort by one reads 4 bytes a Row and not the whole Row.
class RowBlocks {
public:
    static constexpr std::size_t kBlockRows = std::size_t(1) << 16;

    // What a Row keeps beside its columns. The caption's address takes the
    // low 48 bits of its word, as every address Linux gives a process fits
    // in them; its top 16 bits and those of the caption's length left over
    // keep the Date cells' seconds (PackSeconds), so that they cost a Row no
    // byte: a million Rows would take 3 MB more.
    struct Head {
        uint64_t textAndSeconds = 0;
        int32_t image = -1;
        uint16_t captionLen : 11 = 0;
        uint16_t moreSeconds : 5 = 0;
        uint8_t cells : 3 = 0;
        uint8_t minuteHigh : 3 = 0;
        uint8_t dateTexts : 1 = 0;
        uint8_t gone : 1 = 0;
        uint8_t separators = 0;
        const char* Text() const { return reinterpret_cast<const char*>(textAndSeconds & kAddress); }
        static constexpr uint64_t kAddress = (uint64_t(1) << 48) - 1;
    };
    struct Block {
        Head heads[kBlockRows];
        uint32_t folder[kBlockRows];
        uint32_t dates[3][kBlockRows];
    };

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t BlockCount() const { return blocks_.size(); }
    const Head& HeadAt(std::size_t i) const { return BlockOf(i).heads[i % kBlockRows]; }
    Head& HeadAt(std::size_t i) { return BlockOf(i).heads[i % kBlockRows]; }
    uint32_t FolderAt(std::size_t i) const { return BlockOf(i).folder[i % kBlockRows]; }
    // The stored minute (low 32 bits) of Date cell k (0 to 2) of Row i.
    uint32_t DateAt(std::size_t i, int k) const { return BlockOf(i).dates[k][i % kBlockRows]; }
    // Row i whole; at() also checks that there is one.
    Row Get(std::size_t i) const;
    Row at(std::size_t i) const { return Get(Checked(i)); }
    void Set(std::size_t i, const Row& r);
    void push_back(const Row& r);
    // Calls f(block, first, count) for the runs of Rows [from, to) that lie
    // together, in order: Rows first to first + count of block.
    template <class F>
    void ForRuns(std::size_t from, std::size_t to, F f) const
    {
        while (from < to) {
            const std::size_t in = from % kBlockRows;
            const std::size_t count = std::min(to - from, kBlockRows - in);
            f(*blocks_[from / kBlockRows], in, count);
            from += count;
        }
    }
    // See RowStore::SettleInHugePages.
    void SettleInHugePages(const std::stop_token& stop) const;
    // Each block's column of the Folder index, or of Date cell k (0 to 2),
    // in order.
    std::vector<const uint32_t*> FolderColumn() const;
    std::vector<const uint32_t*> DateColumn(int k) const;
    void clear();
    // i, where there is a Row i; else raises std::out_of_range.
    std::size_t Checked(std::size_t i) const;

private:
    Block& BlockOf(std::size_t i) { return *blocks_[i / kBlockRows]; }
    const Block& BlockOf(std::size_t i) const { return *blocks_[i / kBlockRows]; }
    template <class Pick>
    std::vector<const uint32_t*> Column(Pick pick) const;
    // A block is a mapping of its own, whose pages are first touched as its
    // Rows come and which goes back whole when freed: through the heap,
    // blocks of a refresh just emptied would be mixed with small pieces the
    // next one takes, and the heap would grow refresh by refresh. It lies
    // on a huge page's bounds, so that it can be settled in one.
    static Block* Map();
    struct Free {
        void operator()(Block* p) const;
    };
    std::vector<std::unique_ptr<Block, Free>> blocks_;
    std::size_t size_ = 0;
};

// Date cell c's minutes where every Row of the store keeps that cell as a
// minute from 30 December 1899 on, shown with the same separators: such a
// cell orders by its stored value alone.
struct PlainMinutes {
    std::vector<const uint32_t*> blocks; // RowBlocks::DateColumn
    uint32_t least = 0;                  // no Row's is below
    uint32_t most = 0;                   // nor above
};

class RowStore {
public:
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    // The blocks of Rows it holds (RowBlocks), mapped apart from the heap.
    std::size_t BlockCount() const { return rows_.BlockCount(); }
    // Row i whole, as a copy: the store keeps its parts apart.
    Row at(std::size_t i) const { return rows_.at(i); }
    int32_t Image(std::size_t i) const { return rows_.HeadAt(Checked(i)).image; }
    void SetImage(std::size_t i, int32_t image) { rows_.HeadAt(Checked(i)).image = image; }

    std::string_view Caption(std::size_t i) const;
    // Cell c (1 to 4) of Row i. A Row that lacks it raises EStringListError
    // "List index out of bounds (c-1)".
    CellText Cell(std::size_t i, int c) const;
    // Date cell c (2 to 4) of Row i to the second, where the Row keeps it.
    std::optional<ExactDate> Exact(std::size_t i, int c) const { return ExactDateOf(rows_.at(i), c); }
    // Date cell c (2 to 4) of r, a Row of this store read whole (at), as
    // Cell reads it: for reading all of a Row's cells at once.
    CellText ShownDate(const Row& r, int c) const;
    // Date cell c (2 to 4) of Row i as TryReadDateCellMinutes would read its
    // text with seps, without making the text; nothing where that takes
    // reading the text (other separators, a Row of texts, no such cell).
    std::optional<int64_t> DateMinutes(std::size_t i, int c, const DateSeparators& seps) const;
    // DateMinutes of Rows [from, to) at once, into out[i - from]: kNoMinutes
    // where it gives nothing. One call for many Rows, as a sort reads them all.
    static constexpr int64_t kNoMinutes = std::numeric_limits<int64_t>::min();
    void DateMinutesOf(std::size_t from, std::size_t to, int c, const DateSeparators& seps, int64_t* out) const;
    // Each Row's index in the Folder table for Rows [from, to), into
    // out[i - from]: kNoFolder for a Row without the cell.
    static constexpr uint32_t kNoFolder = std::numeric_limits<uint32_t>::max();
    void FolderIndicesOf(std::size_t from, std::size_t to, uint32_t* out) const;
    // Date cell c (2 to 4) of every Row by its stored minute, where that
    // orders them as DateMinutes would read them with seps; nothing where
    // some Row takes the slower way.
    std::optional<PlainMinutes> PlainMinutesOf(int c, const DateSeparators& seps) const;
    bool HasCell(std::size_t i, int c) const { return rows_.HeadAt(Checked(i)).cells >= c; }
    // Row i's index in the Folder table; the Row must have the cell.
    uint32_t FolderIndex(std::size_t i) const { return rows_.FolderAt(Checked(i)); }
    // Every Row's index in the Folder table, by block (RowBlocks::
    // FolderColumn); nothing where some Row lacks the cell.
    std::optional<std::vector<const uint32_t*>> FolderColumn() const;
    // The folder below the root in full, also where the cell is cut short.
    std::string_view FolderText(std::size_t i) const;
    // The Folder table, for sorting by it once per folder.
    std::size_t FolderCount() const { return folders_.size(); }
    std::string_view FolderCellByIndex(uint32_t f) const;

    // Asks the system to hold each full block of Rows in one huge page: a
    // sort reads a column at random, and with small pages nearly every read
    // misses the processor's table of pages. Not as the Rows come: on the
    // window's thread, a huge page's first touch can wait tens of
    // milliseconds for the system to make one. It copies the Rows' memory,
    // so it is for a thread beside the idle window, while nothing changes
    // the store; the Rows read the same throughout. Ends early when asked.
    void SettleInHugePages(const std::stop_token& stop) const { rows_.SettleInHugePages(stop); }
    // Takes the batch's Rows and texts over without copying; returns the
    // index of its first Row.
    std::size_t Append(RowBatch&& batch);
    // A Row whose file went stays stored, marked gone, so that the indices
    // of the others stay as they are, until its slot is released and a Row
    // placed later takes it.
    void MarkGone(std::size_t i) { rows_.HeadAt(Checked(i)).gone = 1; }
    bool Gone(std::size_t i) const { return rows_.HeadAt(Checked(i)).gone; }
    // Row i, gone, lends its slot to the next Row placed: from then on i is
    // that Row. Until then it reads as it did.
    void Release(std::size_t i);
    std::size_t Released() const { return free_.size(); }

    // The Folder texts by text, so that a Row placed among the others names
    // the text the store has rather than a copy of its own. Made on any
    // thread while nothing changes the store; kept, and from then on kept
    // up to date, on its owner's.
    class FolderTexts {
    public:
        std::optional<uint32_t> Find(std::string_view text, const std::vector<std::string>& folders) const;
        void Add(uint32_t index, const std::vector<std::string>& folders);
        std::size_t Count() const { return count_; }

    private:
        friend class RowStore;
        void Grow(const std::vector<std::string>& folders);
        std::vector<uint32_t> slots_; // open addressing, a Folder index per slot, at most half full
        std::size_t count_ = 0;
        std::size_t madeFor_ = 0; // the Folder texts there were
    };
    // Nothing once stop is asked for.
    std::optional<FolderTexts> MakeFolderTexts(const std::stop_token& stop = {}) const;
    void KeepFolderTexts(FolderTexts texts);
    bool FolderTextsKept() const { return folderTexts_.has_value(); }
    // Puts the batch's Rows in released slots first, then after the others;
    // returns the index of each. Their texts are kept apart, each given back
    // when its slot is taken again; a Folder text the store has is named,
    // not copied, where the Folder texts are kept.
    std::vector<uint32_t> Place(RowBatch&& batch);
    // The bytes kept for the texts of placed Rows.
    std::size_t PlacedTextBytes() const { return placedTextBytes_; }
    // Gives Row i the Date cells and image of now, a Row of the same file
    // made later; both hold their dates as minutes. The captions stay, and
    // so does what is kept about them.
    void SetDates(std::size_t i, const Row& now);
    // A single Row made from its texts, for tests that sort texts no file
    // gives (fewer than 4 cells make an incomplete Row).
    std::size_t AppendRow(std::string_view caption, const std::vector<std::string>& cells, int32_t image = -1);
    void Clear();

    // What those who order the Rows keep about their captions between
    // orderings; it is dropped whenever Rows come or the store is cleared. A
    // Row marked gone or given new dates leaves every caption as it was, so
    // what is kept of them still holds. A value: once made it is only read,
    // so a sort on another thread may be handed it, but only the store's
    // owner keeps or drops it.
    struct Derived {
        virtual ~Derived() = default;
    };
    const std::shared_ptr<const Derived>& DerivedData() const { return derived_; }
    void KeepDerived(std::shared_ptr<const Derived> d) { derived_ = std::move(d); }

private:
    uint8_t SeparatorsIndex(const DateSeparators& seps);
    std::size_t Checked(std::size_t i) const { return rows_.Checked(i); }
    // Counts r's cells into what PlainMinutesOf and FolderColumn tell (by
    // one, or by minus one for a Row's cells that are leaving).
    void CountCells(const Row& r, int by);

    RowBlocks rows_;
    // Per Date cell: how many Rows keep it otherwise than as a plain minute,
    // and bounds of the plain ones (widened only: bounds, not extremes);
    // how many Rows lack the Folder cell.
    struct CellCounts {
        std::size_t notPlain[3] = {};
        uint32_t plainLeast[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
        uint32_t plainMost[3] = {};
        std::size_t withoutFolder = 0;
    };
    CellCounts counts_;
    std::vector<DateSeparators> separators_;
    std::vector<std::string> folders_;
    std::vector<std::unique_ptr<char[]>> arenas_;
    std::vector<std::unique_ptr<std::string>> looseTexts_;
    std::shared_ptr<const Derived> derived_;
    // Slots released, the texts of placed Rows by slot, and the Folder texts by text.
    std::vector<uint32_t> free_;
    std::unordered_map<uint32_t, std::unique_ptr<char[]>> placedTexts_;
    std::size_t placedTextBytes_ = 0;
    std::optional<FolderTexts> folderTexts_;
    uint32_t FolderIndexFor(std::string_view text);
};

} // namespace scan
