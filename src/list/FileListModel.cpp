#include "list/FileListModel.h"

#include "scan/AsciiCase.h"
#include "scan/Errors.h"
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
    // A signal without arguments: what the ranking leaves goes through rankMutex_.
    connect(this, &FileListModel::ranked, this, &FileListModel::RankingEnded, Qt::QueuedConnection);
}

FileListModel::~FileListModel()
{
    StopRanking();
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
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t row = (std::size_t(start.row()) + k) % n;
        const std::string_view caption = rows_.Caption(At(row));
        std::optional<bool> begins = AsciiStartsWith(caption, text);
        if (!begins)
            begins = DisplayText(caption).startsWith(text, Qt::CaseInsensitive);
        if (*begins)
            return {index(int(row), 0)};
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

void FileListModel::ShowStored()
{
    if (placed_ == rows_.size())
        return;
    StopRanking();
    beginInsertRows({}, int(Shown()), int(Shown() + (rows_.size() - placed_)) - 1);
    if (!storeOrder_)
        for (std::size_t i = placed_; i < rows_.size(); ++i)
            order_.push_back(uint32_t(i));
    placed_ = rows_.size();
    ++generation_;
    endInsertRows();
}

void FileListModel::Clear()
{
    StopRanking();
    ++generation_;
    beginResetModel();
    rows_.Clear();
    std::vector<uint32_t>().swap(order_);
    storeOrder_ = true;
    placed_ = 0;
    images_.Clear();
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
    if (storeOrder_)
        return listops::SortOrder(rows_, Order(), column, seps, std::move(ranks));
    return listops::SortOrder(rows_, order_, column, seps, std::move(ranks));
}

uint32_t FileListModel::StoreIndex(int row) const
{
    if (row < 0 || std::size_t(row) >= Shown())
        throw std::out_of_range("FileListModel::StoreIndex");
    return At(std::size_t(row));
}

std::vector<uint32_t> FileListModel::Order() const
{
    if (!storeOrder_)
        return order_;
    std::vector<uint32_t> order(placed_);
    std::iota(order.begin(), order.end(), 0u);
    return order;
}

void FileListModel::OwnOrder()
{
    if (!storeOrder_)
        return;
    order_ = Order();
    storeOrder_ = false;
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

bool FileListModel::ApplyOrder(std::vector<uint32_t> order, uint64_t generation, listops::NameRanks ranks)
{
    if (generation != generation_ || order.size() != Shown())
        return false;
    if (ranks && ranks->rank.size() == rows_.size() && KeptNameRanks() != ranks)
        rows_.KeepDerived(std::move(ranks));
    if (order.empty())
        return true;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    if (!before.isEmpty()) {
        // The kept indexes (the selection, the current Row) are mostly of a
        // Row or two: each such Row is looked for in the new order, rather
        // than the whole order turned round, which costs 4 bytes a Row.
        std::vector<uint32_t> stored;
        for (const QModelIndex& i : before)
            if (const uint32_t s = StoreIndex(i.row()); std::find(stored.begin(), stored.end(), s) == stored.end())
                stored.push_back(s);
        std::vector<uint32_t> position(stored.size());
        constexpr std::size_t kLookedFor = 8;
        if (stored.size() <= kLookedFor) {
            for (std::size_t k = 0; k < stored.size(); ++k)
                position[k] = uint32_t(std::find(order.begin(), order.end(), stored[k]) - order.begin());
        } else {
            std::vector<uint32_t> newPosition(rows_.size());
            for (std::size_t k = 0; k < order.size(); ++k)
                newPosition.at(order[k]) = uint32_t(k);
            for (std::size_t k = 0; k < stored.size(); ++k)
                position[k] = newPosition.at(stored[k]);
        }
        after.reserve(before.size());
        for (const QModelIndex& i : before) {
            const uint32_t s = StoreIndex(i.row());
            const std::size_t k = std::size_t(std::find(stored.begin(), stored.end(), s) - stored.begin());
            after.push_back(index(int(position[k]), i.column()));
        }
    }
    order_.swap(order);
    storeOrder_ = false;
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return true;
}

std::vector<uint32_t> FileListModel::ApplyEdit(Edit&& edit, const std::function<QIcon(int32_t)>& iconFor, int column,
                                               const scan::DateSeparators& seps)
{
    if (edit.Empty() || StoredUnshown() != 0)
        return {};
    StopRanking();
    OwnOrder();

    // New dates and icons in place; a Row moves only where its dates order it.
    std::vector<uint32_t> movers, redrawn;
    for (auto& [i, now] : edit.changed) {
        const scan::Row was = rows_.at(i);
        int32_t image = -1;
        if (now.image >= 0) {
            const QIcon icon = iconFor(now.image);
            if (!icon.isNull())
                image = icon.cacheKey() == images_.At(was.image).cacheKey() ? was.image : images_.Add(icon);
        }
        // A time changed within its minute keeps what is shown but not its second.
        const bool datesDiffer = !scan::SameDates(was, now);
        if (!datesDiffer && image == was.image)
            continue;
        scan::Row updated = now;
        updated.image = image;
        rows_.SetDates(i, updated);
        redrawn.push_back(i);
        if (datesDiffer && column >= 2)
            movers.push_back(i);
    }
    std::vector<uint32_t> added;
    for (scan::RowBatch& batch : edit.added) {
        if (batch.Empty())
            continue;
        const std::size_t first = rows_.Append(std::move(batch));
        MakeImages(first, iconFor);
        for (std::size_t i = first; i < rows_.size(); ++i)
            added.push_back(uint32_t(i));
    }
    placed_ = rows_.size();
    for (uint32_t i : edit.gone)
        rows_.MarkGone(i);
    if (added.empty() && edit.gone.empty() && redrawn.empty())
        return added;
    ++generation_;

    // The Rows that stay put keep their order; the others are placed among
    // them by the sort's comparison, a tie going by the place each had (a
    // new Row's being after all).
    enum : uint8_t { kStays, kMoves, kGoes };
    std::vector<uint8_t> fate(rows_.size(), kStays);
    for (uint32_t i : movers)
        fate[i] = kMoves;
    for (uint32_t i : edit.gone)
        fate[i] = kGoes;
    const std::size_t shown = order_.size();
    std::vector<uint32_t> place(rows_.size(), 0); // each Row's place before, new ones after all
    std::vector<uint32_t> staying;
    std::vector<uint32_t> leaving;
    staying.reserve(shown);
    for (std::size_t p = 0; p < shown; ++p) {
        const uint32_t i = order_[p];
        place[i] = uint32_t(p);
        if (fate[i] == kStays)
            staying.push_back(i);
        else if (fate[i] == kGoes)
            leaving.push_back(i);
    }
    for (std::size_t k = 0; k < added.size(); ++k)
        place[added[k]] = uint32_t(shown + k);
    std::vector<uint32_t> placing = movers;
    placing.insert(placing.end(), added.begin(), added.end());
    auto before = [&](uint32_t a, uint32_t b) {
        const int c = listops::CompareForOrder(rows_, a, b, column, seps);
        return c != 0 ? c < 0 : place[a] < place[b];
    };
    std::stable_sort(placing.begin(), placing.end(), before);
    std::vector<uint32_t> order;
    order.reserve(staying.size() + placing.size() + leaving.size());
    std::size_t from = 0;
    for (uint32_t m : placing) {
        const auto at = std::upper_bound(staying.begin() + std::ptrdiff_t(from), staying.end(), m,
                                         [&](uint32_t mover, uint32_t stay) { return before(mover, stay); });
        const std::size_t to = std::size_t(at - staying.begin());
        order.insert(order.end(), staying.begin() + std::ptrdiff_t(from), at);
        order.push_back(m);
        from = to;
    }
    order.insert(order.end(), staying.begin() + std::ptrdiff_t(from), staying.end());
    order.insert(order.end(), leaving.begin(), leaving.end());

    // New Rows come in at the end, every Row then moves to its place, and
    // the Rows that went leave from the end: three steps a view and its
    // selection follow.
    if (!added.empty()) {
        beginInsertRows({}, int(shown), int(shown + added.size()) - 1);
        order_.insert(order_.end(), added.begin(), added.end());
        endInsertRows();
    }
    std::vector<uint32_t> position(rows_.size(), 0);
    for (std::size_t k = 0; k < order.size(); ++k)
        position[order[k]] = uint32_t(k);
    if (order != order_) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList was = persistentIndexList();
        QModelIndexList now;
        now.reserve(was.size());
        for (const QModelIndex& i : was)
            now.push_back(index(int(position[order_.at(std::size_t(i.row()))]), i.column()));
        order_.swap(order);
        changePersistentIndexList(was, now);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    if (!leaving.empty()) {
        beginRemoveRows({}, int(order_.size() - leaving.size()), int(order_.size()) - 1);
        order_.resize(order_.size() - leaving.size());
        endRemoveRows();
    }
    // Changed Rows show their new cells; many at once repaint the list.
    if (redrawn.size() > 64) {
        if (!order_.empty())
            emit dataChanged(index(0, 0), index(int(order_.size()) - 1, 4));
    } else {
        for (uint32_t i : redrawn)
            if (fate[i] != kGoes)
                emit dataChanged(index(int(position[i]), 0), index(int(position[i]), 4));
    }
    return added;
}

} // namespace list
