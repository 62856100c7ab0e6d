/*
 * Serves stored rows to a Qt view through order_, which holds for each visible row the position of
 * its row in rows_. Appending stores rows and adds their positions at the end of order_; sorting
 * replaces order_ alone, so stored rows and their image numbers stay where they are. The two must
 * keep equal length, one entry per stored row, because rowCount answers from order_ while Append
 * announces its range from rows_.
 */
#include "platform/FileListModel.h"

#include "listops/RowSort.h"
#include "platform/BesideWindow.h"
#include "scan/Errors.h"

namespace platform {

QString DisplayText(std::string_view bytes)
{
    QString s = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        // A newline, 0x0A, becomes U+240A, and DEL, 0x7F, becomes U+2421, outside the run the
        // addition covers.
        if (u < 0x20)
            c = QChar(char16_t(0x2400 + u));
        else if (u == 0x7f)
            c = QChar(char16_t(0x2421));
    }
    return s;
}

FileListModel::FileListModel(ImageList& images, QObject* parent)
    : QAbstractTableModel(parent), images_(images)
{
}

void FileListModel::SetCaptions(const QStringList& captions)
{
    captions_ = captions;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(order_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 5;
}

QModelIndex FileListModel::index(int row, int column, const QModelIndex& parent) const
{
    // Called for every Row at each layout of the view: no checks beyond bounds.
    if (parent.isValid() || row < 0 || column < 0 || row >= int(order_.size()) || column >= 5)
        return {};
    return createIndex(row, column);
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // The view's row number is only a place in order_; everything below reads the store by the
    // translated number.
    const std::size_t row = order_[std::size_t(index.row())];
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
            const QIcon icon = images_.At(rows_.at(row).image);
            if (!icon.isNull())
                return icon;
        }
        return {};
    default:
        return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // There may be fewer captions than columns; a section without one gets an empty answer.
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        && section >= 0 && section < captions_.size())
        return captions_.at(section);
    return {};
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void FileListModel::Append(scan::RowBatch&& batch, const std::function<QIcon(int32_t)>& iconFor)
{
    if (batch.Empty())
        return;
    // With 100 rows stored, a batch of 20 announces rows 100 to 119. Qt needs the exact range
    // before the rows go in, and the empty batch had to leave earlier because it would give last
    // below first.
    const int first = int(rows_.size());
    const int last = first + int(batch.rows.size()) - 1;
    beginInsertRows({}, first, last);
    const std::size_t stored = rows_.Append(std::move(batch));
    for (std::size_t i = stored; i < rows_.size(); ++i) {
        scan::Row& r = rows_.at(i);
        // The image arrives as an icon reference and is overwritten with a position in images_,
        // which is what data() expects; a negative reference becomes -1, no image.
        r.image = r.image >= 0 ? images_.Add(iconFor(r.image)) : -1;
        // New rows go to the end of the view, even when the earlier ones have been sorted.
        order_.push_back(uint32_t(i));
    }
    endInsertRows();
}

void FileListModel::Clear()
{
    beginResetModel();
    rows_.Clear();
    // Swapping with a temporary gives the memory back, which clear() would not do.
    std::vector<uint32_t>().swap(order_);
    images_.Clear();
    endResetModel();
}

void FileListModel::AppendRow(std::string_view caption, const std::vector<std::string>& cells)
{
    const int row = int(order_.size());
    beginInsertRows({}, row, row);
    order_.push_back(uint32_t(rows_.AppendRow(caption, cells)));
    endInsertRows();
}

std::optional<std::string> FileListModel::Sort(int column, const scan::DateSeparators& seps)
{
    if (order_.empty())
        return std::nullopt;
    // Declared out here because the lambda fills it by reference; that works only because
    // RunBesideWindow does not return before the lambda has run.
    listops::SortResult result;
    // Only reading the Rows, which nothing changes while input waits.
    if (rows_.size() >= 50000)
        RunBesideWindow([&] { result = listops::SortOrder(rows_, order_, column, seps); });
    else
        result = listops::SortOrder(rows_, order_, column, seps);
    // Reached only when sorting did not throw, so an error leaves the old order in place.
    ApplyOrder(std::move(result.order));
    return result.firstError;
}

void FileListModel::ApplyOrder(std::vector<uint32_t>&& order)
{
    // Has to come before the persistent indexes are read: selection models may make theirs in
    // answer to this signal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    if (!before.isEmpty()) {
        // The inverse of order: for a stored row, its new place in the view. With order_ {0, 1, 2}
        // and order {2, 0, 1} it holds {1, 2, 0}, so an index on view row 0, showing stored row 0,
        // moves to view row 1.
        std::vector<uint32_t> newPosition(rows_.size());
        for (std::size_t k = 0; k < order.size(); ++k)
            newPosition[order[k]] = uint32_t(k);
        after.reserve(before.size());
        for (const QModelIndex& i : before)
            after.push_back(index(int(newPosition[order_[std::size_t(i.row())]]), i.column()));
    }
    // Only now, since the loop above needs the old order_ to learn which stored row each index was
    // showing.
    order_.swap(order);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace platform
