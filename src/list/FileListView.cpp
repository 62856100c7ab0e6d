#include "list/FileListView.h"

#include "list/ColumnSharing.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

namespace list {

namespace {

class FirstCellSelection : public QStyledItemDelegate {
public:
    explicit FirstCellSelection(QAbstractItemView* view) : QStyledItemDelegate(view), view_(view) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() != 0 || !view_->hasFocus())
            option->state &= ~QStyle::State_Selected;
        // A folder's end tells most; its beginning is mostly the same for every Row.
        if (index.column() == kFolderColumn)
            option->textElideMode = Qt::ElideMiddle;
    }

    static constexpr int kFolderColumn = 1;

private:
    QAbstractItemView* view_;
};

} // namespace

FileListView::FileListView(QWidget* parent) : QTreeView(parent)
{
    setItemDelegate(new FirstCellSelection(this));
    // A report list's headings can be clicked; they sort but show no direction.
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    // A column's index is its place, so the headings stay where they are
    // (the designed form has no setting for this).
    header()->setSectionsMovable(false);
    connect(header(), &QHeaderView::sectionResized, this, &FileListView::HoldDraggedWidth);
}

QString FileListView::ColumnMaxWidthsText() const
{
    QStringList parts;
    for (int w : maxWidths_)
        parts << QString::number(w);
    return parts.join(u',');
}

void FileListView::SetColumnMaxWidthsText(const QString& text)
{
    maxWidths_.clear();
    for (const QString& p : text.split(u',', Qt::SkipEmptyParts))
        maxWidths_.push_back(p.trimmed().toInt());
    ShareColumns();
}

void FileListView::setModel(QAbstractItemModel* model)
{
    for (const QMetaObject::Connection& c : modelWatch_)
        disconnect(c);
    modelWatch_.clear();
    restructured_ = true;
    QTreeView::setModel(model);
    if (model) {
        auto restructured = [this] { restructured_ = true; };
        modelWatch_ = {
            connect(model, &QAbstractItemModel::layoutChanged, this,
                    [this](const QList<QPersistentModelIndex>& parents, QAbstractItemModel::LayoutChangeHint hint) {
                        const bool flat = std::all_of(parents.begin(), parents.end(),
                                                      [](const QPersistentModelIndex& p) { return !p.isValid(); });
                        if (flat && hint == QAbstractItemModel::VerticalSortHint)
                            reordered_ = true;
                        else
                            restructured_ = true;
                    }),
            connect(model, &QAbstractItemModel::rowsInserted, this, restructured),
            connect(model, &QAbstractItemModel::rowsRemoved, this, restructured),
            connect(model, &QAbstractItemModel::rowsMoved, this, restructured),
            connect(model, &QAbstractItemModel::columnsInserted, this, restructured),
            connect(model, &QAbstractItemModel::columnsRemoved, this, restructured),
            connect(model, &QAbstractItemModel::columnsMoved, this, restructured),
            connect(model, &QAbstractItemModel::modelReset, this, restructured),
        };
    }
    // The view's own sorting stays off; its switch would also lock the headings.
    header()->setSectionsClickable(true);
    ShareColumns();
}

void FileListView::doItemsLayout()
{
    // A flat list's index of a position is the same whatever Row stands
    // there, so after a reorder alone the view's items of every position
    // stay right: laying out a million of them again is what made a heading
    // click slow.
    if (reordered_ && !restructured_ && model() && model()->rowCount() == laidOutRows_) {
        reordered_ = false;
        QAbstractItemView::doItemsLayout();
        PlaceKeptRow();
        return;
    }
    QTreeView::doItemsLayout();
    reordered_ = false;
    restructured_ = false;
    laidOutRows_ = model() ? model()->rowCount() : -1;
    PlaceKeptRow();
}

void FileListView::KeepRowsInView(const std::function<void()>& change)
{
    QScrollBar* bar = verticalScrollBar();
    std::vector<std::pair<QPersistentModelIndex, int>> shown;
    if (model() && bar->value() > bar->minimum()) {
        for (QModelIndex i = indexAt(QPoint(0, 0)); i.isValid() && shown.size() < 128; i = indexBelow(i)) {
            const int top = visualRect(i).top();
            if (top >= viewport()->height())
                break;
            shown.emplace_back(QPersistentModelIndex(i), top);
        }
    }
    std::vector<int> before;
    for (const auto& [row, top] : shown)
        before.push_back(row.row());
    change();
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const auto& [row, top] = shown[k];
        if (!row.isValid())
            continue;
        // Where Rows came or went above, the layout the change asked for
        // puts this one back at its height.
        if (row.row() != before[k])
            keep_ = {row, top};
        return;
    }
}

void FileListView::PlaceKeptRow()
{
    const auto [row, top] = keep_;
    keep_ = {};
    if (!row.isValid())
        return;
    const int height = std::max(1, rowHeight(row));
    QScrollBar* bar = verticalScrollBar();
    if (verticalScrollMode() == QAbstractItemView::ScrollPerItem)
        bar->setValue(row.row() - top / height);
    else
        bar->setValue(row.row() * height - top);
}

void FileListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.parent() == parent && current.row() >= start && current.row() <= end)
        selectionModel()->clear();
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
}

int FileListView::InnerWidth() const
{
    return viewport()->width();
}

void FileListView::ShareColumns()
{
    if (!model() || maxWidths_.empty())
        return;
    const std::vector<int> widths = ShareColumnWidths(InnerWidth(), maxWidths_);
    sharing_ = true;
    for (std::size_t i = 0; i < widths.size() && int(i) < header()->count(); ++i)
        header()->resizeSection(int(i), widths[i]);
    sharing_ = false;
}

void FileListView::HoldDraggedWidth(int logical, int, int newSize)
{
    if (sharing_ || logical < 0 || std::size_t(logical) >= maxWidths_.size())
        return;
    const int held = ClampColumnWidth(newSize, header()->minimumSectionSize(), maxWidths_[std::size_t(logical)]);
    if (held != newSize) {
        sharing_ = true;
        header()->resizeSection(logical, held);
        sharing_ = false;
    }
}

bool FileListView::viewportEvent(QEvent* event)
{
    const bool handled = QTreeView::viewportEvent(event);
    if (event->type() == QEvent::Resize)
        ShareColumns();
    return handled;
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit listDoubleClicked();
}

bool FileListView::HasSelectedRow() const
{
    return selectionModel() && selectionModel()->hasSelection();
}

QPoint FileListView::MenuPlaceForKeys() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    QRect r = rows.isEmpty() ? QRect() : visualRect(rows.front());
    r = r.intersected(viewport()->rect());
    const QPoint at = r.isEmpty() ? QPoint(0, 0) : QPoint(r.left() + r.height(), r.bottom());
    return viewport()->mapToGlobal(at);
}

void FileListView::contextMenuEvent(QContextMenuEvent* event)
{
    // The press has selected the Row under the pointer, if there is one.
    if (event->reason() == QContextMenuEvent::Mouse) {
        emit rowMenuRequested(event->globalPos());
        return;
    }
    emit rowMenuRequested(MenuPlaceForKeys());
}

void FileListView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        // The view's own copy would take the name alone.
        if (HasSelectedRow())
            emit copyRequested();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        emit rowMenuRequested(MenuPlaceForKeys());
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void FileListView::focusInEvent(QFocusEvent* event)
{
    QTreeView::focusInEvent(event);
    viewport()->update();
}

void FileListView::focusOutEvent(QFocusEvent* event)
{
    QTreeView::focusOutEvent(event);
    viewport()->update();
}

} // namespace list
