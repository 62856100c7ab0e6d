#pragma once
// The list's model: five columns over the Rows, bytes decoded for display
// only. Rows arrive a batch at a time and are sorted in place; a filter
// shows some of them, and every position of the model is one of those.

#include "listops/RowFilter.h"
#include "listops/RowSort.h"
#include "list/ImageList.h"
#include "list/RowOrder.h"
#include "desktop/RowLinks.h"
#include "scan/DateTime.h"
#include "scan/Rows.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace list {

// The text shown for a cell's bytes: UTF-8 where it is, U+FFFD where it is
// not, control characters and bidi controls made visible
// (window::VisibleText), so that a newline in a name cannot break the row
// and no name reads otherwise than it is written.
QString DisplayText(std::string_view bytes);

class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FileListModel(ImageList& images, QObject* parent = nullptr);
    // Calls off the name ranking: it reads the Rows.
    ~FileListModel() override;

    void SetCaptions(const QStringList& captions);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    // Type-ahead's search of the names (the display text beginning with the
    // typed text, case not counting, from start and round) reads the
    // captions' bytes and decodes only those that are not plain ASCII; any
    // other search is Qt's own.
    QModelIndexList match(const QModelIndex& start, int role, const QVariant& value, int hits = 1,
                          Qt::MatchFlags flags = Qt::MatchFlags(Qt::MatchStartsWith | Qt::MatchWrap)) const override;
    // A Row dragged out goes as its file's URL, with its path as text.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

    // Where the file of the Row at a list position is (the window knows the
    // root); nothing, and no drag, where it cannot be told.
    void SetLinkOf(std::function<std::optional<desktop::RowLink>(int row)> linkOf) { linkOf_ = std::move(linkOf); }

    // Adopts the batch's Rows and shows them; each gets its own image, made
    // from its icon reference by iconFor.
    void Append(scan::RowBatch&& batch, const std::function<QIcon(int32_t)>& iconFor);
    // Append in two steps, for a walk's Rows: stored as they come, so that
    // Rows waiting to be shown take no more room than shown ones, and shown
    // in one insertion, which costs the view a layout of every Row.
    void Store(scan::RowBatch&& batch, const std::function<QIcon(int32_t)>& iconFor);
    void ShowStored();
    std::size_t StoredUnshown() const { return rows_.size() - placed_; }
    // Removes every Row (and image) in one update.
    void Clear();
    // Orders the Rows by column; returns the first cell that could not be
    // read, if any. Rows and their images move together.
    std::optional<std::string> Sort(int column, const scan::DateSeparators& seps);
    // The order Sort would give, worked out without changing anything: may
    // run on another thread while nothing changes the Rows. By name it
    // places the Rows by ranks, given (KeptNameRanks, taken on the window's
    // thread) or else those of a ranking under way, which it waits for, or
    // else its own; the result carries them for ApplyOrder to keep.
    listops::SortResult SortedOrder(int column, const scan::DateSeparators& seps,
                                    listops::NameRanks ranks = nullptr) const;

    // Ranks the captions on a thread of its own, so that the first order by
    // name has only to place the Rows; its ranks come back to this thread,
    // and the store keeps them only if its Rows are still those ranked.
    // The same thread first settles the store's Rows in huge pages, which
    // the other orders read at random. Rows coming or going call it off
    // first. Nothing happens when ranks are kept or a ranking is under way.
    void RankNamesBeside();
    // A ranking has started and not yet ended on this thread.
    bool RankingNames() const { return ranker_.joinable(); }
    bool NameRanksKept() const { return listops::CaptionRanksKept(rows_); }
    // The ranks the store keeps, for a sort on another thread to be handed.
    listops::NameRanks KeptNameRanks() const { return listops::KeptRanks(rows_); }
    // A seam for tests: run on the ranking's thread before it ranks.
    void SetRankHook(std::function<void()> hook) { rankHook_ = std::move(hook); }
    // Puts the Rows in order (order[k] the stored Row for position k, every
    // Row of the list, shown or not), the selection and every other kept
    // index following their Rows, and keeps the name ranks the order came
    // with; with a filter, shownPerBlock (ShownPerBlockFor the order) saves
    // working its counts out here. Nothing changes, and false comes back,
    // when the Rows are no longer those of generation.
    bool ApplyOrder(std::vector<uint32_t> order, uint64_t generation, listops::NameRanks ranks = nullptr,
                    std::vector<uint32_t> shownPerBlock = {});
    // For a filtered list, what ApplyOrder would work out about order; on
    // any thread while nothing changes the Rows.
    std::vector<uint32_t> ShownPerBlockFor(const std::vector<uint32_t>& order) const;
    // Changes whenever Rows come or go.
    uint64_t Generation() const { return generation_; }

    // The filter bar's: the list shows the Rows the filter lets through, all
    // with an open one (the filter stays through Clear, for the next Rows).
    const listops::RowFilter& Filter() const { return filter_; }
    // Every Row of the list, shown or not.
    std::size_t ListedCount() const { return order_.size(); }
    // What a filter shows, worked out without changing anything: may run on
    // another thread while nothing changes the Rows. Narrower than the one
    // in force, only the Rows shown now are looked at. Raises scan::Stopped
    // once stop is asked for.
    struct Filtering {
        listops::RowFilter filter;
        std::optional<ShownRows> shown; // none: every Row
        std::vector<uint32_t> perBlock;
        uint64_t generation = 0, version = 0;
        bool made = false;
    };
    Filtering Filtered(listops::RowFilter filter, const std::stop_token& stop = {}) const;
    // Shows what was worked out, where the Rows are still those it was
    // worked out for (else false, nothing changed): the selection and every
    // kept index stay on their Row while it is shown, and end with it.
    bool ApplyFilter(Filtering&& filtering);
    void SetFilter(listops::RowFilter filter) { ApplyFilter(Filtered(std::move(filter))); }
    // The stored Rows shown, in the list's order.
    std::vector<uint32_t> ShownOrder() const;

    // What following found, for the list in one go.
    struct Edit {
        std::vector<uint32_t> gone; // stored Rows whose files went
        // Stored Rows and the same files' Rows made now, both with their
        // dates as minutes (the image an icon reference): new Date cells,
        // perhaps a new icon.
        std::vector<std::pair<uint32_t, scan::Row>> changed;
        std::vector<scan::RowBatch> added; // new Rows, images as icon references
        bool Empty() const { return gone.empty() && changed.empty() && added.empty(); }
    };
    // Puts an edit in the list, keeping it in column's order: a new or
    // changed Row goes where a stable sort of the list by column would put
    // it (after the Rows it ties with, or by its place before for a changed
    // one), every other Row keeps its order, and the Rows that went leave.
    // The selection and every kept index follow their Rows; those of a Row
    // gone end. It costs in proportion to the changes (and the log of the
    // list's length), never the list: the view is told in three steps
    // (the new Rows come in at the end, every Row moves to its place, the
    // Rows that went leave from the end). A new Row takes the slot and the
    // image entry of a Row that went at an earlier edit, and names the
    // store's Folder text. Returns the stored indices of the new Rows; or
    // nothing, with nothing of the edit applied, when the list cannot take
    // it now (Rows wait to be shown, or what edits need is being made
    // beside the window: readyForEdits then says when to try again).
    std::optional<std::vector<uint32_t>> ApplyEdit(Edit&& edit, const std::function<QIcon(int32_t)>& iconFor,
                                                   int column, const scan::DateSeparators& seps);
    // Edits need to know where each Row stands (4 bytes a Row) and the
    // store's Folder texts by text. Both are made from the whole list, so
    // beside the window for a long one, once edits come, and again after
    // each new order; then kept up to date by every edit.
    bool ReadyForEdits() const;
    void PrepareForEdits();
    // A seam for tests: the positions, places and counts the list's order
    // has read or written since the last call.
    std::size_t TakeOrderWork() const { return order_.TakeWork(); }
    // A seam for tests: make what edits need beside the window from this
    // many Rows on.
    void SetPrepareBesideFrom(std::size_t rows) { prepareBesideFrom_ = rows; }

signals:
    // The store has kept the name ranks made beside the window.
    void namesRanked();
    // From the ranking's thread, when it is over.
    void ranked();
    // What edits need has been made beside the window and is kept.
    void readyForEdits();
    // From the thread that made it, when it is over.
    void prepared();

public:
    // The Rows in the order they arrived; the list shows them in its own order.
    const scan::RowStore& Rows() const { return rows_; }
    // Which stored Row stands at a position of the list.
    uint32_t StoreIndex(int row) const;
    // Position in the list -> stored Row, for all of the list at once,
    // the Rows a filter hides too.
    std::vector<uint32_t> Order() const;

    // The Row at a position of the list, as its texts and image.
    std::string_view Caption(int row) const { return rows_.Caption(StoreIndex(row)); }
    scan::CellText Cell(int row, int c) const { return rows_.Cell(StoreIndex(row), c); }
    bool HasCell(int row, int c) const { return rows_.HasCell(StoreIndex(row), c); }
    int Image(int row) const { return rows_.Image(StoreIndex(row)); }

private:
    // Gives the stored Rows from first on an image each, from their icon references.
    void MakeImages(std::size_t first, const std::function<QIcon(int32_t)>& iconFor);
    // The same for Rows placed among the others, on image entries of Rows gone.
    void MakeImagesOf(const std::vector<uint32_t>& placed, const std::function<QIcon(int32_t)>& iconFor);
    // Type-ahead's search, where the first Rows from start do not match:
    // the store read in its own order for the captions that do, then the
    // first of them from start on.
    QModelIndexList MatchAll(std::size_t from, const QString& text) const;
    void StartRanker();
    void StopRanking();
    void RankingEnded();

    // The steps of ApplyEdit.
    struct EditPlan;
    void TakeChanged(Edit& edit, const std::function<QIcon(int32_t)>& iconFor, int column, EditPlan& plan);
    // Moves the changed Rows and places the new ones (at the end until now)
    // by column, and puts the Rows that went at the end.
    void PlaceRows(const EditPlan& plan, int column, const scan::DateSeparators& seps);
    void ShowEdit(EditPlan& plan, int column, const scan::DateSeparators& seps);
    // Rows hidden by an edit, at the end of the order, go where column orders them.
    void PlaceHidden(std::size_t count, int column, const scan::DateSeparators& seps);
    void StopPreparing();
    void PreparingEnded();

    ImageList& images_;
    scan::RowStore rows_;
    // Position in the list -> index in rows_. Sorting changes only this, so
    // that the Rows' texts stay in memory in the order they are read. Until
    // the first order is applied the list is the store's own order and this
    // is empty: a walk's ten million Rows never grow it (a doubling of 40 MB
    // on this thread, between two frames); the sort that ends the walk
    // makes it beside the window.
    RowOrder order_;
    listops::RowFilter filter_;
    std::size_t Shown() const { return order_.ShownSize(); }
    uint32_t At(std::size_t position) const { return order_.ShownAt(position); }
    // Stored Rows that are in order_ or gone; those after wait to be shown.
    std::size_t placed_ = 0;
    QStringList captions_;
    uint64_t generation_ = 0;
    std::function<std::optional<desktop::RowLink>(int)> linkOf_;
    // Image entries of Rows gone, for new Rows to take.
    std::vector<int> freeImages_;

    // What edits need, made beside the window: the thread reads the order
    // and the store's Folder texts, which stay as they are until
    // StopPreparing has joined it. Edits have come since the last Clear.
    bool editing_ = false;
    std::size_t prepareBesideFrom_ = 65536;
    std::jthread preparer_;
    struct Prepared {
        RowOrder::Places places;
        std::optional<scan::RowStore::FolderTexts> folders;
    };
    std::mutex prepareMutex_;
    bool preparing_ = false;           // under prepareMutex_
    std::optional<Prepared> prepared_; // under prepareMutex_
    static Prepared Prepare(const RowOrder& order, const scan::RowStore& rows, bool folders,
                            const std::stop_token& stop);
    // Keeps what was made where it is of the list as it stands; whether edits may come now.
    bool KeepPrepared(Prepared made);

    // The name ranking beside the window. The thread reads only the store's
    // captions, which stay as they are until StopRanking has joined it.
    std::jthread ranker_;
    std::function<void()> rankHook_;
    uint64_t rankedGeneration_ = 0;
    // What the ranking made, under rankMutex_: ranks of the current Rows or
    // none. A sort by name on its own thread may be handed a copy; only
    // this thread keeps them in the store.
    mutable std::mutex rankMutex_;
    mutable std::condition_variable rankDone_;
    bool ranking_ = false;
    listops::NameRanks madeRanks_;
};

} // namespace list
