#include "list/FileListModel.h"

#include "scan/AsciiCase.h"
#include "scan/Errors.h"
#include "scan/Stopped.h"
#include "window/VisibleText.h"

#include <QMimeData>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <set>
#include <system_error>

namespace list {

QString DisplayText(std::string_view bytes)
{
    return window::VisibleText(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
}

FileListModel::FileListModel(ImageList& images, QObject* parent)
    : QAbstractTableModel(parent), images_(images)
{
    // Signals without arguments: what the threads leave goes through a mutex.
    connect(this, &FileListModel::ranked, this, &FileListModel::RankingEnded, Qt::QueuedConnection);
    connect(this, &FileListModel::prepared, this, &FileListModel::PreparingEnded, Qt::QueuedConnection);
}

FileListModel::~FileListModel()
{
    StopRanking();
    StopPreparing();
}

void FileListModel::SetCaptions(const QStringList& captions)
{
    captions_ = captions;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(Shown());
}

int FileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 5;
}

QModelIndex FileListModel::index(int row, int column, const QModelIndex& parent) const
{
    // Called for every Row at each layout of the view: no checks beyond bounds.
    if (parent.isValid() || row < 0 || column < 0 || row >= int(Shown()) || column >= 5)
        return {};
    return createIndex(row, column);
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const std::size_t row = At(std::size_t(index.row()));
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        if (column == 0)
            return DisplayText(rows_.Caption(row));
        if (!rows_.HasCell(row, column))
            return QString();
        return DisplayText(rows_.Cell(row, column));
    case Qt::DecorationRole:
        if (column == 0) {
            const QIcon icon = images_.At(rows_.Image(row));
            if (!icon.isNull())
                return icon;
        }
        return {};
    default:
        return {};
    }
}

namespace {

// Whether a caption's display text begins with text, ASCII letters in
// either case alike, as Qt's case-insensitive comparison has it; nothing
// when the caption's bytes there are not plain printable ASCII, which only
// decoding can tell.
std::optional<bool> AsciiStartsWith(std::string_view caption, const QString& text)
{
    // Decoding gives at most one character per byte.
    if (caption.size() < std::size_t(text.size()))
        return false;
    bool same = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(caption[std::size_t(i)]);
        if (c < 0x20 || c >= 0x7f)
            return std::nullopt;
        same = same && scan::FoldToLower(char(c)) == scan::FoldToLower(char(text[i].unicode()));
    }
    return same;
}

} // namespace

QModelIndexList FileListModel::match(const QModelIndex& start, int role, const QVariant& value, int hits,
                                     Qt::MatchFlags flags) const
{
    const QString text = value.toString();
    bool ascii = !text.isEmpty();
    for (QChar c : text)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (role != Qt::DisplayRole || hits != 1 || start.column() != 0 || start.parent().isValid() || !ascii
        || flags != Qt::MatchFlags(Qt::MatchStartsWith | Qt::MatchWrap) || value.typeId() != QMetaType::QString)
        return QAbstractTableModel::match(start, role, value, hits, flags);
    const std::size_t n = Shown();
    if (n == 0 || start.row() < 0 || std::size_t(start.row()) >= n)
        return {};
    // Most searches find a name near where they start; the rest read the
    // store in its own order, as a Row at random costs a miss of the cache.
    constexpr std::size_t kNear = 4096;
    const auto begins = [&](uint32_t stored) {
        const std::string_view caption = rows_.Caption(stored);
        const std::optional<bool> ascii = AsciiStartsWith(caption, text);
        return ascii ? *ascii : DisplayText(caption).startsWith(text, Qt::CaseInsensitive);
    };
    std::size_t row = std::size_t(start.row()), looked = 0;
    std::optional<std::size_t> found;
    order_.ForEachShown(row, [&](uint32_t stored) {
        if (begins(stored))
            found = row;
        ++row;
        return !found && ++looked < kNear;
    });
    if (found)
        return {index(int(*found), 0)};
    if (looked < kNear && n <= kNear) {
        // Round from the top, the list being short.
        row = 0;
        order_.ForEachShown(0, [&](uint32_t stored) {
            if (row >= std::size_t(start.row()))
                return false;
            if (begins(stored))
                found = row;
            ++row;
            return !found;
        });
        return found ? QModelIndexList{index(int(*found), 0)} : QModelIndexList{};
    }
    return MatchAll(std::size_t(start.row()), text);
}

QModelIndexList FileListModel::MatchAll(std::size_t from, const QString& text) const
{
    ShownRows matching(rows_.size());
    bool any = false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_.Gone(i) || !order_.IsShown(uint32_t(i)))
            continue;
        const std::string_view caption = rows_.Caption(i);
        const std::optional<bool> ascii = AsciiStartsWith(caption, text);
        if (ascii ? *ascii : DisplayText(caption).startsWith(text, Qt::CaseInsensitive)) {
            matching.Set(uint32_t(i), true);
            any = true;
        }
    }
    if (!any)
        return {};
    // The first of them from where the search starts, round from the top.
    for (const std::size_t begin : {from, std::size_t(0)}) {
        std::size_t row = begin;
        std::optional<std::size_t> found;
        order_.ForEachShown(begin, [&](uint32_t stored) {
            if (matching.Has(stored))
                found = row;
            ++row;
            return !found && (begin == from || row < from);
        });
        if (found)
            return {index(int(*found), 0)};
    }
    return {};
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        && section >= 0 && section < captions_.size())
        return captions_.at(section);
    return {};
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren | Qt::ItemIsDragEnabled;
}

QStringList FileListModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list"), QStringLiteral("text/plain")};
}

QMimeData* FileListModel::mimeData(const QModelIndexList& indexes) const
{
    if (!linkOf_)
        return nullptr;
    std::set<int> rows; // each cell of a Row comes along; the Row goes once, in list order
    for (const QModelIndex& i : indexes)
        if (i.isValid() && i.row() < rowCount())
            rows.insert(i.row());
    if (rows.empty())
        return nullptr;
    std::vector<desktop::RowLink> links;
    for (int r : rows) {
        std::optional<desktop::RowLink> link = linkOf_(r);
        if (!link)
            return nullptr;
        links.push_back(std::move(*link));
    }
    return desktop::LinkMimeData(links);
}

Qt::DropActions FileListModel::supportedDragActions() const
{
    return Qt::CopyAction;
}

void FileListModel::Append(scan::RowBatch&& batch, const std::function<QIcon(int32_t)>& iconFor)
{
    Store(std::move(batch), iconFor);
    ShowStored();
}

void FileListModel::Store(scan::RowBatch&& batch, const std::function<QIcon(int32_t)>& iconFor)
{
    if (batch.Empty())
        return;
    StopRanking();
    StopPreparing();
    const std::size_t stored = rows_.Append(std::move(batch));
    MakeImages(stored, iconFor);
    ++generation_;
}

void FileListModel::MakeImages(std::size_t first, const std::function<QIcon(int32_t)>& iconFor)
{
    // Most Rows share a few icons: each icon reference is made into a picture
    // once per batch, and its Rows get entries of their own for it.
    std::vector<std::pair<int32_t, int>> made;
    for (std::size_t i = first; i < rows_.size(); ++i) {
        const int32_t icon = rows_.Image(i);
        if (icon < 0) {
            rows_.SetImage(i, -1);
            continue;
        }
        auto it = std::find_if(made.begin(), made.end(), [&](const auto& m) { return m.first == icon; });
        if (it == made.end()) {
            const int entry = images_.Add(iconFor(icon));
            made.emplace_back(icon, entry);
            rows_.SetImage(i, entry);
        } else {
            rows_.SetImage(i, images_.AddSameAs(it->second));
        }
    }
}

void FileListModel::MakeImagesOf(const std::vector<uint32_t>& placed, const std::function<QIcon(int32_t)>& iconFor)
{
    std::vector<std::pair<int32_t, QIcon>> made;
    for (uint32_t i : placed) {
        const int32_t icon = rows_.Image(i);
        rows_.SetImage(i, -1);
        if (icon < 0)
            continue;
        auto it = std::find_if(made.begin(), made.end(), [&](const auto& m) { return m.first == icon; });
        if (it == made.end())
            it = made.insert(made.end(), {icon, iconFor(icon)});
        if (it->second.isNull())
            continue;
        const int entry = freeImages_.empty() ? -1 : freeImages_.back();
        rows_.SetImage(i, images_.Put(entry, it->second));
        if (entry >= 0)
            freeImages_.pop_back();
    }
}

void FileListModel::ShowStored()
{
    if (placed_ == rows_.size())
        return;
    StopRanking();
    StopPreparing();
    // A filter in force (through a refresh too) shows only what it lets through.
    const std::size_t first = placed_, count = rows_.size() - placed_;
    order_.GrowPlaces(rows_.size());
    std::size_t coming = count;
    if (!filter_.Open()) {
        listops::RowTester lets(rows_, filter_);
        coming = 0;
        for (std::size_t i = first; i < rows_.size(); ++i) {
            const bool shown = lets(i);
            order_.MarkShown(uint32_t(i), shown);
            coming += shown;
        }
    }
    if (coming)
        beginInsertRows({}, int(Shown()), int(Shown() + coming) - 1);
    order_.AppendRun(uint32_t(first), count);
    placed_ = rows_.size();
    ++generation_;
    if (coming)
        endInsertRows();
}

void FileListModel::Clear()
{
    StopRanking();
    StopPreparing();
    ++generation_;
    beginResetModel();
    rows_.Clear();
    order_.Clear();
    placed_ = 0;
    images_.Clear();
    std::vector<int>().swap(freeImages_);
    editing_ = false;
    endResetModel();
}

listops::SortResult FileListModel::SortedOrder(int column, const scan::DateSeparators& seps,
                                               listops::NameRanks ranks) const
{
    if (Shown() == 0)
        return {};
    if (column == 0 && !ranks) {
        // A ranking under way is of these Rows: nothing changes them
        // without calling it off first. Waiting for it beats ranking twice.
        std::unique_lock lock(rankMutex_);
        rankDone_.wait(lock, [this] { return !ranking_; });
        ranks = madeRanks_;
    }
    // The order as a sort handed it over is read as it is; the store's own
    // or an edited one is copied first (this thread may read it: nothing
    // changes it meanwhile).
    if (const std::vector<uint32_t>* whole = order_.Whole())
        return listops::SortOrder(rows_, *whole, column, seps, std::move(ranks));
    return listops::SortOrder(rows_, order_.Copy(), column, seps, std::move(ranks));
}

uint32_t FileListModel::StoreIndex(int row) const
{
    if (row < 0 || std::size_t(row) >= Shown())
        throw std::out_of_range("FileListModel::StoreIndex");
    return At(std::size_t(row));
}

std::vector<uint32_t> FileListModel::Order() const
{
    return order_.Copy();
}

std::vector<uint32_t> FileListModel::ShownOrder() const
{
    std::vector<uint32_t> shown;
    shown.reserve(Shown());
    order_.ForEachShown(0, [&](uint32_t s) {
        shown.push_back(s);
        return true;
    });
    return shown;
}

void FileListModel::RankNamesBeside()
{
    if (ranker_.joinable()) {
        {
            std::lock_guard lock(rankMutex_);
            if (ranking_)
                return;
        }
        ranker_.join();
    }
    if (rows_.empty() || generation_ == rankedGeneration_ || NameRanksKept())
        return;
    rankedGeneration_ = generation_;
    {
        std::lock_guard lock(rankMutex_);
        ranking_ = true;
        madeRanks_.reset();
    }
    // No thread to spare: a click by name ranks for itself, as without this.
    try {
        StartRanker();
    } catch (const std::system_error&) {
        std::lock_guard lock(rankMutex_);
        ranking_ = false;
    }
}

void FileListModel::StartRanker()
{
    ranker_ = std::jthread([this, hook = rankHook_](std::stop_token stop) {
        listops::NameRanks made;
        try {
            if (hook)
                hook();
            rows_.SettleInHugePages(stop);
            made = listops::RankCaptions(rows_, stop);
        } catch (...) {
            // Out of memory: a click by name ranks for itself and says so.
        }
        {
            std::lock_guard lock(rankMutex_);
            madeRanks_ = std::move(made);
            ranking_ = false;
        }
        rankDone_.notify_all();
        emit ranked();
    });
}

void FileListModel::StopRanking()
{
    if (ranker_.joinable()) {
        ranker_.request_stop();
        ranker_.join();
    }
    // The Rows are about to change: what was made for them is of no use.
    std::lock_guard lock(rankMutex_);
    madeRanks_.reset();
}

void FileListModel::RankingEnded()
{
    {
        std::lock_guard lock(rankMutex_);
        // A ranking called off and a new one started since: its own end comes.
        if (ranking_)
            return;
    }
    if (ranker_.joinable())
        ranker_.join();
    listops::NameRanks made;
    {
        // Copied, not taken: a sort by name that starts later is handed them too.
        std::lock_guard lock(rankMutex_);
        made = madeRanks_;
    }
    if (!made || rankedGeneration_ != generation_)
        return;
    // A sort that waited for the ranking may have kept these very ranks already.
    if (KeptNameRanks() != made)
        rows_.KeepDerived(std::move(made));
    emit namesRanked();
}

std::optional<std::string> FileListModel::Sort(int column, const scan::DateSeparators& seps)
{
    listops::SortResult result = SortedOrder(column, seps, KeptNameRanks());
    ApplyOrder(std::move(result.order), generation_, std::move(result.ranks));
    return result.firstError;
}

bool FileListModel::ApplyOrder(std::vector<uint32_t> order, uint64_t generation, listops::NameRanks ranks,
                               std::vector<uint32_t> shownPerBlock)
{
    if (generation != generation_ || order.size() != order_.size())
        return false;
    if (ranks && ranks->rank.size() == rows_.size() && KeptNameRanks() != ranks)
        rows_.KeepDerived(std::move(ranks));
    if (order.empty())
        return true;
    StopPreparing();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // The kept indexes (the selection, the current Row) are mostly of a
    // Row or two: each such Row is looked for in the new order, rather
    // than the whole order turned round, which costs 4 bytes a Row.
    std::vector<uint32_t> stored;
    std::vector<std::size_t> storedOf; // of each kept index
    storedOf.reserve(std::size_t(before.size()));
    for (const QModelIndex& i : before) {
        const uint32_t s = StoreIndex(i.row());
        auto at = std::find(stored.begin(), stored.end(), s);
        if (at == stored.end())
            at = stored.insert(stored.end(), s);
        storedOf.push_back(std::size_t(at - stored.begin()));
    }
    std::vector<uint32_t> position(stored.size());
    constexpr std::size_t kLookedFor = 8;
    if (stored.size() <= kLookedFor) {
        for (std::size_t k = 0; k < stored.size(); ++k)
            position[k] = uint32_t(std::find(order.begin(), order.end(), stored[k]) - order.begin());
    } else if (!stored.empty()) {
        std::vector<uint32_t> newPosition(rows_.size());
        for (std::size_t k = 0; k < order.size(); ++k)
            newPosition.at(order[k]) = uint32_t(k);
        for (std::size_t k = 0; k < stored.size(); ++k)
            position[k] = newPosition.at(stored[k]);
    }
    order_.Assign(std::move(order), std::move(shownPerBlock));
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype k = 0; k < before.size(); ++k)
        after.push_back(index(int(order_.ShownBefore(position[storedOf[std::size_t(k)]])), before[k].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    // Following goes on in the new order.
    if (editing_)
        PrepareForEdits();
    return true;
}

struct FileListModel::EditPlan {
    std::vector<uint32_t> gone, movers, redrawn, added;
    // Changed Rows a filter shows now and did not, or showed and does not.
    std::vector<uint32_t> appearing, hiding;
};

std::optional<std::vector<uint32_t>> FileListModel::ApplyEdit(Edit&& edit,
                                                              const std::function<QIcon(int32_t)>& iconFor,
                                                              int column, const scan::DateSeparators& seps)
{
    if (StoredUnshown() != 0)
        return std::nullopt;
    if (edit.Empty())
        return std::vector<uint32_t>{};
    if (!ReadyForEdits()) {
        PrepareForEdits();
        if (!ReadyForEdits())
            return std::nullopt;
    }
    StopRanking();
    EditPlan plan;
    plan.gone = std::move(edit.gone);
    TakeChanged(edit, iconFor, column, plan);
    listops::RowTester lets(rows_, filter_);
    for (scan::RowBatch& batch : edit.added) {
        if (batch.Empty())
            continue;
        const std::vector<uint32_t> placed = rows_.Place(std::move(batch));
        order_.GrowPlaces(rows_.size());
        MakeImagesOf(placed, iconFor);
        for (uint32_t i : placed)
            order_.MarkShown(i, lets(i));
        plan.added.insert(plan.added.end(), placed.begin(), placed.end());
    }
    placed_ = rows_.size();
    for (uint32_t i : plan.gone)
        rows_.MarkGone(i);
    if (plan.added.empty() && plan.gone.empty() && plan.redrawn.empty())
        return plan.added;
    ++generation_;
    ShowEdit(plan, column, seps);
    // The Rows that went lend their slots and image entries to those that
    // come at later edits; until then they read as they did.
    for (uint32_t i : plan.gone) {
        if (const int image = rows_.Image(i); image >= 0)
            freeImages_.push_back(image);
        rows_.Release(i);
    }
    return plan.added;
}

void FileListModel::TakeChanged(Edit& edit, const std::function<QIcon(int32_t)>& iconFor, int column, EditPlan& plan)
{
    listops::RowTester lets(rows_, filter_);
    // New dates and icons in place; a Row moves only where its dates order it.
    for (auto& [i, now] : edit.changed) {
        const scan::Row was = rows_.at(i);
        int32_t image = -1;
        bool newPicture = false;
        if (now.image >= 0) {
            const QIcon icon = iconFor(now.image);
            if (!icon.isNull() && icon.cacheKey() == images_.At(was.image).cacheKey()) {
                image = was.image;
            } else if (!icon.isNull()) {
                int entry = was.image;
                if (entry < 0 && !freeImages_.empty()) {
                    entry = freeImages_.back();
                    freeImages_.pop_back();
                }
                image = images_.Put(entry, icon);
                newPicture = true;
            }
        }
        if (image < 0 && was.image >= 0)
            freeImages_.push_back(was.image);
        // A time changed within its minute keeps what is shown but not its second.
        const bool datesDiffer = !scan::SameDates(was, now);
        if (!datesDiffer && !newPicture && image == was.image)
            continue;
        scan::Row updated = now;
        updated.image = image;
        rows_.SetDates(i, updated);
        plan.redrawn.push_back(i);
        // New dates may take a Row into a filter's choice of dates or out of it.
        const bool wasShown = order_.IsShown(i), shown = !datesDiffer || filter_.Open() ? wasShown : lets(i);
        if (shown != wasShown)
            (shown ? plan.appearing : plan.hiding).push_back(i);
        else if (datesDiffer && column >= 2)
            plan.movers.push_back(i);
    }
}

void FileListModel::ShowEdit(EditPlan& plan, int column, const scan::DateSeparators& seps)
{
    const auto shownOf = [&](const std::vector<uint32_t>& rows) {
        return std::size_t(std::count_if(rows.begin(), rows.end(), [&](uint32_t s) { return order_.IsShown(s); }));
    };
    // New Rows come in at the end (with those a filter shows now), every
    // Row then moves to its place, and the Rows that went (or that a filter
    // hides now) leave from the end: three steps a view and its selection
    // follow, whatever the list's length.
    if (const std::size_t shown = Shown(), coming = shownOf(plan.added) + plan.appearing.size(); coming) {
        beginInsertRows({}, int(shown), int(shown + coming) - 1);
        for (uint32_t s : plan.added)
            order_.Insert(order_.size(), s);
        for (uint32_t s : plan.appearing) {
            order_.Erase(order_.PositionOf(s));
            order_.MarkShown(s, true);
            order_.Insert(order_.size(), s);
        }
        endInsertRows();
    } else {
        for (uint32_t s : plan.added)
            order_.Insert(order_.size(), s);
    }
    if (!plan.movers.empty() || !plan.added.empty() || !plan.gone.empty() || !plan.appearing.empty()
        || !plan.hiding.empty()) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList was = persistentIndexList();
        std::vector<uint32_t> stored;
        stored.reserve(std::size_t(was.size()));
        for (const QModelIndex& i : was)
            stored.push_back(At(std::size_t(i.row())));
        PlaceRows(plan, column, seps);
        QModelIndexList now;
        now.reserve(was.size());
        for (qsizetype k = 0; k < was.size(); ++k)
            now.push_back(index(int(order_.ShownPositionOf(stored[std::size_t(k)])), was[k].column()));
        changePersistentIndexList(was, now);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    if (const std::size_t shown = Shown(), leaving = shownOf(plan.gone) + plan.hiding.size(); leaving) {
        beginRemoveRows({}, int(shown - leaving), int(shown) - 1);
        for (std::size_t k = 0; k < plan.gone.size(); ++k)
            order_.Erase(order_.size() - 1);
        for (uint32_t s : plan.hiding)
            order_.SetShown(s, false);
        endRemoveRows();
    } else {
        for (std::size_t k = 0; k < plan.gone.size(); ++k)
            order_.Erase(order_.size() - 1);
    }
    PlaceHidden(plan.hiding.size(), column, seps);
    // Changed Rows show their new cells; many at once repaint the list.
    if (plan.redrawn.size() > 64) {
        if (Shown() != 0)
            emit dataChanged(index(0, 0), index(int(Shown()) - 1, 4));
        return;
    }
    for (uint32_t i : plan.redrawn)
        if (!rows_.Gone(i) && order_.IsShown(i)) {
            const int row = int(order_.ShownPositionOf(i));
            emit dataChanged(index(row, 0), index(row, 4));
        }
}

void FileListModel::PlaceRows(const EditPlan& plan, int column, const scan::DateSeparators& seps)
{
    struct Leaving {
        std::size_t position;
        uint32_t stored;
        enum { kMoves, kHides, kGoes } fate;
    };
    std::vector<Leaving> leaving;
    leaving.reserve(plan.gone.size() + plan.movers.size() + plan.hiding.size());
    for (uint32_t s : plan.gone)
        leaving.push_back({order_.PositionOf(s), s, Leaving::kGoes});
    for (uint32_t s : plan.movers)
        leaving.push_back({order_.PositionOf(s), s, Leaving::kMoves});
    for (uint32_t s : plan.hiding)
        leaving.push_back({order_.PositionOf(s), s, Leaving::kHides});
    std::sort(leaving.begin(), leaving.end(), [](const Leaving& a, const Leaving& b) { return a.position < b.position; });
    // The new Rows (at the end, with those appearing) and those that move
    // or leave are taken out of the order; the others keep theirs.
    const std::size_t was = order_.size();
    const std::size_t atEnd = plan.added.size() + plan.appearing.size();
    for (std::size_t k = 0; k < atEnd; ++k)
        order_.Erase(order_.size() - 1);
    for (std::size_t k = leaving.size(); k-- > 0;)
        order_.Erase(leaving[k].position);

    // Each moving or new Row is placed among the staying ones by the sort's
    // comparison, a tie going by the place each had: a changed Row's before
    // (as many staying Rows stood before it, its stay rank), a new Row's
    // after all.
    struct Placing {
        uint32_t stored;
        std::size_t place, stayRank;
    };
    std::vector<Placing> placing;
    placing.reserve(plan.movers.size() + atEnd);
    for (std::size_t k = 0; k < leaving.size(); ++k)
        if (leaving[k].fate == Leaving::kMoves)
            placing.push_back({leaving[k].stored, leaving[k].position, leaving[k].position - k});
    for (std::size_t k = 0; k < atEnd; ++k)
        placing.push_back({k < plan.added.size() ? plan.added[k] : plan.appearing[k - plan.added.size()],
                           was - atEnd + k, SIZE_MAX});
    std::stable_sort(placing.begin(), placing.end(), [&](const Placing& a, const Placing& b) {
        const int c = listops::CompareForOrder(rows_, a.stored, b.stored, column, seps);
        return c != 0 ? c < 0 : a.place < b.place;
    });
    // In that order each goes after the one before: the staying Row at stay
    // rank i stands at i + k while k of them are in.
    const std::size_t staying = order_.size();
    std::size_t gap = 0;
    for (std::size_t k = 0; k < placing.size(); ++k) {
        const Placing& p = placing[k];
        std::size_t lo = gap, hi = staying;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            const int c = listops::CompareForOrder(rows_, p.stored, order_.At(mid + k), column, seps);
            if (c < 0 || (c == 0 && p.stayRank <= mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        gap = lo;
        order_.Insert(gap + k, p.stored);
    }
    // Those a filter hides now, then those that went, at the end.
    for (const auto fate : {Leaving::kHides, Leaving::kGoes})
        for (const Leaving& l : leaving)
            if (l.fate == fate)
                order_.Insert(order_.size(), l.stored);
}

void FileListModel::PlaceHidden(std::size_t count, int column, const scan::DateSeparators& seps)
{
    for (std::size_t k = 0; k < count; ++k) {
        const uint32_t s = order_.Erase(order_.size() - 1);
        std::size_t lo = 0, hi = order_.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (listops::CompareForOrder(rows_, s, order_.At(mid), column, seps) < 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        order_.Insert(lo, s);
    }
}

std::vector<uint32_t> FileListModel::ShownPerBlockFor(const std::vector<uint32_t>& order) const
{
    if (!order_.Filtered())
        return {};
    return RowOrder::ShownPerBlock(order, order_.Shown());
}

FileListModel::Filtering FileListModel::Filtered(listops::RowFilter filter, const std::stop_token& stop) const
{
    Filtering made;
    made.generation = generation_;
    made.version = order_.Version();
    if (!filter.Open()) {
        ShownRows shown(rows_.size());
        // Narrower than the filter in force: only what it shows can be shown.
        const bool narrows = !filter_.Open() && order_.Filtered() && filter.Narrows(filter_)
                          && order_.Shown().WordCount() >= shown.WordCount();
        listops::FilterRows(rows_, filter, shown.Words(), narrows ? order_.Shown().Words() : nullptr, stop);
        made.perBlock = RowOrder::ShownPerBlock(order_, shown, stop);
        scan::ThrowIfStopped(stop);
        made.shown = std::move(shown);
    }
    made.filter = std::move(filter);
    made.made = true;
    return made;
}

bool FileListModel::ApplyFilter(Filtering&& filtering)
{
    if (!filtering.made || filtering.generation != generation_ || filtering.version != order_.Version())
        return false;
    if (filtering.filter == filter_)
        return true;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The kept indexes by Row and by position in the whole order, which the
    // filter does not change.
    const QModelIndexList was = persistentIndexList();
    std::vector<std::pair<uint32_t, std::size_t>> kept;
    kept.reserve(std::size_t(was.size()));
    for (const QModelIndex& i : was)
        kept.emplace_back(At(std::size_t(i.row())), order_.PositionOfShown(std::size_t(i.row())));
    filter_ = std::move(filtering.filter);
    if (filtering.shown)
        order_.Filter(std::move(*filtering.shown), filtering.perBlock);
    else
        order_.Unfilter();
    QModelIndexList now;
    now.reserve(was.size());
    for (qsizetype k = 0; k < was.size(); ++k) {
        const auto& [stored, position] = kept[std::size_t(k)];
        now.push_back(order_.IsShown(stored) ? index(int(order_.ShownBefore(position)), was[k].column())
                                             : QModelIndex());
    }
    changePersistentIndexList(was, now);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return true;
}

bool FileListModel::ReadyForEdits() const
{
    return order_.HasPlaces() && rows_.FolderTextsKept();
}

FileListModel::Prepared FileListModel::Prepare(const RowOrder& order, const scan::RowStore& rows, bool folders,
                                               const std::stop_token& stop)
{
    Prepared made;
    made.places = order.MakePlaces(rows.size(), stop);
    if (folders)
        made.folders = rows.MakeFolderTexts(stop);
    return made;
}

bool FileListModel::KeepPrepared(Prepared made)
{
    if (!order_.KeepPlaces(std::move(made.places)))
        return false;
    if (made.folders)
        rows_.KeepFolderTexts(std::move(*made.folders));
    return ReadyForEdits();
}

void FileListModel::PrepareForEdits()
{
    editing_ = true;
    if (ReadyForEdits() || preparer_.joinable())
        return;
    const bool folders = !rows_.FolderTextsKept();
    if (order_.size() < prepareBesideFrom_ && rows_.FolderCount() < prepareBesideFrom_) {
        KeepPrepared(Prepare(order_, rows_, folders, {}));
        return;
    }
    {
        std::lock_guard lock(prepareMutex_);
        prepared_.reset();
        preparing_ = true;
    }
    try {
        preparer_ = std::jthread([this, folders](std::stop_token stop) {
            Prepared made;
            try {
                made = Prepare(order_, rows_, folders, stop);
            } catch (const std::bad_alloc&) {
                // Edits wait; the next one asks again.
            }
            {
                std::lock_guard lock(prepareMutex_);
                prepared_ = std::move(made);
                preparing_ = false;
            }
            emit prepared();
        });
    } catch (const std::system_error&) {
        // No thread to spare: made here, as for a short list.
        {
            std::lock_guard lock(prepareMutex_);
            preparing_ = false;
        }
        KeepPrepared(Prepare(order_, rows_, folders, {}));
    }
}

void FileListModel::StopPreparing()
{
    if (preparer_.joinable()) {
        preparer_.request_stop();
        preparer_.join();
    }
    std::lock_guard lock(prepareMutex_);
    prepared_.reset();
    preparing_ = false;
}

void FileListModel::PreparingEnded()
{
    std::optional<Prepared> made;
    {
        std::lock_guard lock(prepareMutex_);
        // Called off, and another started since: its own end comes.
        if (preparing_)
            return;
        made.swap(prepared_);
    }
    if (preparer_.joinable())
        preparer_.join();
    if (made && KeepPrepared(std::move(*made)))
        emit readyForEdits();
}

} // namespace list
