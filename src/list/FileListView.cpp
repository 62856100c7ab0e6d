/*
 * Draws and steers a flat list whose rows are all equally high, keeping no geometry per row: a
 * row's place follows from the vertical scroll bar's value, which is the number of the first row
 * shown, and from one cached height, rowHeight_. Across, the header's sections give the places,
 * and its offset follows the horizontal scroll bar. Whatever may change the height sets rowHeight_
 * to -1 and then has updateGeometries place the header and set the scroll bars' ranges. Painting,
 * hit testing, scrolling and selection all compute from those few numbers, so their cost does not
 * grow with the length of the list.
 */
#include "list/FileListView.h"

#include "list/ColumnSharing.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <climits>
#include <utility>

namespace list {

namespace {

// Cuts a selected row's highlight down to its first cell, and drops it altogether while the list
// is without focus. The selection itself still covers the whole row, so code that asks the
// selection model sees no difference.
class FirstCellSelection : public QStyledItemDelegate {
public:
    // The view is both parent, which deletes the delegate, and the one asked for focus, so view_
    // lives as long as the delegate is used.
    explicit FirstCellSelection(QAbstractItemView* view) : QStyledItemDelegate(view), view_(view) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base fills the option from the index first; what follows takes away from that
        // result, so the order matters.
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() != 0 || !view_->hasFocus())
            option->state &= ~QStyle::State_Selected;
        // A folder's end tells most; its beginning is mostly the same for every Row.
        if (index.column() == kFolderColumn)
            option->textElideMode = Qt::ElideMiddle;
    }

    // Has to agree with the model's column numbers, as index.column() is compared with it
    // directly.
    static constexpr int kFolderColumn = 1;

private:
    QAbstractItemView* view_;
};

// Rows a column's width is fitted to at most, on screen and around it.
constexpr int kRowsForColumnWidth = 1000;

} // namespace

// Cells are numbered row by row, with the headings taking the first run of numbers. With five
// columns the headings are 0 to 4, and row 0, column 2 is (0 + 1) * 5 + 2 = 7.
int FileListView::AccessibleChild(int row, int column, int columns)
{
    return (row + 1) * columns + column;
}

// A plain QAbstractItemView has no header of its own, so this one is made as a child and tied in
// by hand: its signals bring the geometry up to date, and scrollContentsBy moves it along with the
// cells.
FileListView::FileListView(QWidget* parent) : QAbstractItemView(parent)
{
    header_ = new QHeaderView(Qt::Horizontal, this);
    header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A report list's headings can be clicked; they sort but show no direction.
    header_->setSectionsClickable(true);
    header_->setSortIndicatorShown(false);
    // A column's index is its place, so the headings stay where they are
    // (the designed form has no setting for this).
    header_->setSectionsMovable(false);
    header_->setStretchLastSection(false);
    // HoldDraggedWidth may resize the section again and so come back in here; sharing_ keeps that
    // second round from correcting once more. The geometry follows because the columns' total
    // length sets the horizontal range.
    connect(header_, &QHeaderView::sectionResized, this, [this](int logical, int oldSize, int newSize) {
        HoldDraggedWidth(logical, oldSize, newSize);
        updateGeometries();
        viewport()->update();
    });
    connect(header_, &QHeaderView::sectionMoved, this, [this] { viewport()->update(); });
    connect(header_, &QHeaderView::sectionCountChanged, this, [this] { updateGeometries(); });
    connect(header_, &QHeaderView::geometriesChanged, this, [this] { updateGeometries(); });
    connect(header_, &QHeaderView::sectionHandleDoubleClicked, this, &FileListView::ResizeColumnToContents);
    // The height is measured with an icon in the cell, so a new icon size makes the cached one
    // worthless.
    connect(this, &QAbstractItemView::iconSizeChanged, this, [this] {
        rowHeight_ = -1;
        updateGeometries();
    });
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    // The two modes give the bars different units: across, a value is pixels and can go to the
    // header as its offset; down, it is a row number, which FirstShownRow and scrollContentsBy
    // count on.
    setHorizontalScrollMode(ScrollPerPixel);
    setVerticalScrollMode(ScrollPerItem);
    setItemDelegate(new FirstCellSelection(this));
}

QString FileListView::ColumnMaxWidthsText() const
{
    QStringList parts;
    for (int w : maxWidths_)
        parts << QString::number(w);
    return parts.join(u',');
}

// Reads what ColumnMaxWidthsText writes, such as "300,120". Blanks around a number are allowed,
// and a piece that is no number counts as 0. An empty text leaves no widths, and then ShareColumns
// and HoldDraggedWidth leave the columns alone.
void FileListView::SetColumnMaxWidthsText(const QString& text)
{
    maxWidths_.clear();
    for (const QString& p : text.split(u',', Qt::SkipEmptyParts))
        maxWidths_.push_back(p.trimmed().toInt());
    ShareColumns();
}

bool FileListView::HeaderStretchLastSection() const
{
    return header_->stretchLastSection();
}

void FileListView::setHeaderStretchLastSection(bool on)
{
    header_->setStretchLastSection(on);
}

bool FileListView::HeaderShowSortIndicator() const
{
    return header_->isSortIndicatorShown();
}

void FileListView::setHeaderShowSortIndicator(bool on)
{
    header_->setSortIndicatorShown(on);
}

bool FileListView::HeaderHighlightSections() const
{
    return header_->highlightSections();
}

void FileListView::setHeaderHighlightSections(bool on)
{
    header_->setHighlightSections(on);
}

// Swaps the model for view and header together. Null is allowed: the old model is let go, nothing
// new is watched, and RowCount gives 0 from then on.
void FileListView::setModel(QAbstractItemModel* model)
{
    // The old model may live on after the swap; without this its changes would still reset the
    // height and repaint this view.
    for (const QMetaObject::Connection& c : modelWatch_)
        disconnect(c);
    modelWatch_.clear();
    QAbstractItemView::setModel(model);
    header_->setModel(model);
    // Comes after both have the new model, since a selection model handed to the header must
    // belong to the model the header shows.
    header_->setSelectionModel(selectionModel());
    rowHeight_ = -1;
    hoverRow_ = -1;
    if (model) {
        // Rows removed or reordered change what the rows on screen show, and
        // the first row's height counts for every row.
        auto changed = [this] {
            rowHeight_ = -1;
            updateGeometries();
            viewport()->update();
        };
        modelWatch_ = {
            connect(model, &QAbstractItemModel::rowsRemoved, this, changed),
            connect(model, &QAbstractItemModel::rowsMoved, this, changed),
            connect(model, &QAbstractItemModel::layoutChanged, this, changed),
        };
    }
    // The view's own sorting stays off; its switch would also lock the headings.
    header_->setSectionsClickable(true);
    updateGeometries();
    // The header has sections to resize only once it has the model, so the widths set beforehand
    // take effect here.
    ShareColumns();
}

void FileListView::setSelectionModel(QItemSelectionModel* selectionModel)
{
    // QAbstractItemView::setModel calls this with a selection model for the new model while the
    // header still shows the old one, which is the case the test below holds back.
    QAbstractItemView::setSelectionModel(selectionModel);
    // The headings follow once they show the same model (setModel sees to it).
    if (selectionModel && header_->model() == selectionModel->model())
        header_->setSelectionModel(selectionModel);
}

int FileListView::RowCount() const
{
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int FileListView::ColumnCount() const
{
    return header_->count();
}

// Gives the height that counts for all rows, measured on first need and kept until something sets
// rowHeight_ to -1. Only row 0 is asked for its size hints, whatever the length of the list, so a
// taller row further down does not count.
int FileListView::RowHeight() const
{
    if (rowHeight_ > 0)
        return rowHeight_;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect.setWidth(-1);
    // A cell with an icon and a line of text, so that a first Row without
    // an icon does not make every row lower.
    QStyleOptionViewItem cell = option;
    cell.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    cell.text = QStringLiteral("Xy");
    // The style's size for that sample cell is the lower bound; the cells of the first row can
    // only raise it.
    int height = style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), this).height();
    if (model() && RowCount() > 0) {
        for (int c = 0; c < model()->columnCount(rootIndex()); ++c) {
            const QModelIndex index = model()->index(0, c, rootIndex());
            if (QAbstractItemDelegate* delegate = itemDelegateForIndex(index))
                height = std::max(height, delegate->sizeHint(option, index).height());
        }
    }
    // Never less than 1, because RowsThatFit, RowAt and the painting divide by it.
    rowHeight_ = std::max(height, 1);
    return rowHeight_;
}

int FileListView::FirstShownRow() const
{
    return verticalScrollBar()->value();
}

// Counts whole rows only: a viewport 105 pixels high with rows of 20 gives 5, though a sixth shows
// in part. Callers that mean everything on screen take one row more.
int FileListView::RowsThatFit() const
{
    return std::max(viewport()->height() / RowHeight(), 0);
}

// Turns a height in the viewport into a row, or -1 above the viewport's top and below the last
// row. With row 10 shown first and rows of 20 pixels, y = 45 gives 10 + 2 = 12.
int FileListView::RowAt(int y) const
{
    if (y < 0)
        return -1;
    // Added up in 64 bits, so that the comparison with the row count is made on a sum that cannot
    // overflow.
    const long long row = (long long)FirstShownRow() + y / RowHeight();
    return row < RowCount() ? int(row) : -1;
}

// The rectangle is relative to the viewport: a row above the first shown has a negative top, and
// nothing here checks that the row is on screen or exists. The product is taken in 64 bits, as a
// row far away can be many pixels off.
QRect FileListView::RowRect(int row) const
{
    const int h = RowHeight();
    return QRect(0, int((long long)(row - FirstShownRow()) * h), viewport()->width(), h);
}

// An index that is invalid, of another model, under another parent or past the last row, or one in
// a hidden column, has no place and gives an empty rectangle.
QRect FileListView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() || index.row() >= RowCount()
        || header_->isSectionHidden(index.column()))
        return {};
    const QRect row = RowRect(index.row());
    return QRect(header_->sectionViewportPosition(index.column()), row.top(), header_->sectionSize(index.column()),
                 row.height());
}

// Beside the last column as well as below the last row there is no index, which contextMenuEvent
// uses to tell a click off the Rows.
QModelIndex FileListView::indexAt(const QPoint& point) const
{
    const int row = RowAt(point.y());
    const int column = header_->logicalIndexAt(point.x());
    if (row < 0 || column < 0 || !model())
        return {};
    return model()->index(row, column, rootIndex());
}

void FileListView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model() || index.row() >= RowCount())
        return;
    // Down the rows, a row at a time.
    const int row = index.row();
    const int top = FirstShownRow();
    const int fit = RowsThatFit();
    // Taken as at least one row, so that in a viewport lower than a row the top row still counts
    // as in sight and is not scrolled to again and again.
    if (hint == EnsureVisible && row >= top && row < top + std::max(fit, 1)) {
        // already in sight
    } else if (hint == PositionAtTop || (hint == EnsureVisible && row < top)) {
        verticalScrollBar()->setValue(row);
    } else {
        // The row at the bottom, or in the middle leaning to the top.
        const int h = RowHeight();
        // Rows of 20 in a viewport of 100: at the bottom, 100 / 20 = 5 puts row 30 last with 26 on
        // top. In the middle, 50 + 19 = 69 gives 3, so 28 is on top and 30 is the third of five.
        // Where there is room for no more than one row, the row itself goes on top.
        const int space = hint == PositionAtCenter ? viewport()->height() / 2 + h - 1 : viewport()->height();
        verticalScrollBar()->setValue(space > h ? row - space / h + 1 : row);
    }
    // Across, a pixel at a time, so that the cell shows whole if it can.
    const int width = viewport()->width();
    const int offset = header_->offset();
    const int position = header_->sectionPosition(index.column());
    const int cellWidth = header_->sectionSize(index.column());
    if (hint == PositionAtCenter) {
        horizontalScrollBar()->setValue(position - (width - cellWidth) / 2);
    } else if (position - offset < 0 || cellWidth > width) {
        horizontalScrollBar()->setValue(position);
    } else if (position - offset + cellWidth > width) {
        horizontalScrollBar()->setValue(position - width + cellWidth);
    }
}

int FileListView::horizontalOffset() const
{
    return header_->offset();
}

int FileListView::verticalOffset() const
{
    return FirstShownRow() * RowHeight();
}

// Columns are all that can be hidden in this view; it has no notion of a hidden row.
bool FileListView::isIndexHidden(const QModelIndex& index) const
{
    return header_->isSectionHidden(index.column());
}

// Gives the index a key leads to and leaves it to the base class to make it current. The column is
// kept while moving between rows, and the list's ends are stops: there is no wrapping round.
QModelIndex FileListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int rows = RowCount();
    if (!model() || rows == 0)
        return {};
    const QModelIndex current = currentIndex();
    // Without a current cell any key leads to the first row, in the first column that shows.
    // Columns are tried in the order they stand, and if all are hidden there is nowhere to go.
    if (!current.isValid()) {
        int c = 0;
        while (c < header_->count() && header_->isSectionHidden(header_->logicalIndex(c)))
            ++c;
        return c < header_->count() ? model()->index(0, header_->logicalIndex(c), rootIndex()) : QModelIndex();
    }
    const int row = current.row();
    const int h = RowHeight();
    const int page = viewport()->height();
    // The row at a height of the viewport, counted from the first row shown;
    // none above the first row or below the last.
    auto rowAtHeight = [&](long long y) -> int {
        const long long r = FirstShownRow() + y / h;
        return r < 0 || r >= rows ? -1 : int(r);
    };
    // Clamping needs at least one row, which the early return above has made sure of.
    auto at = [&](int r) { return model()->index(std::clamp(r, 0, rows - 1), current.column(), rootIndex()); };
    switch (cursorAction) {
    case MoveNext:
    case MoveDown:
        return at(row + 1);
    case MovePrevious:
    case MoveUp:
        return at(row - 1);
    // A page is the viewport's height, measured from the current row even when that is scrolled
    // out of sight. With rows of 20 and a viewport of 100, the fourth row shown is at 60, and 60 -
    // 100 = -40 leads two rows above the first shown. The -1 for beyond the list means the first
    // row here and the last one for a page down.
    case MovePageUp: {
        const int r = rowAtHeight((long long)(row - FirstShownRow()) * h - page);
        return at(r < 0 ? 0 : r);
    }
    case MovePageDown: {
        const int r = rowAtHeight((long long)(row - FirstShownRow()) * h + page);
        return at(r < 0 ? rows - 1 : r);
    }
    case MoveHome:
        return at(0);
    case MoveEnd:
        return at(rows - 1);
    case MoveLeft:
    case MoveRight: {
        // Rows are selected whole: left and right scroll the columns.
        const bool left = (cursorAction == MoveLeft) != isRightToLeft();
        QScrollBar* bar = horizontalScrollBar();
        bar->setValue(bar->value() + (left ? -bar->singleStep() : bar->singleStep()));
        viewport()->update();
        break;
    }
    }
    // Reached for left and right, which move the columns but leave the current cell where it is.
    return current;
}

// Widens the rectangle to whole rows, from the first column to the last, so that selectedRows()
// and the painting find a row selected in all its cells.
void FileListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    if (!selectionModel() || !model() || rect.isNull())
        return;
    const int rows = RowCount();
    const QRect r = rect.normalized();
    int top = RowAt(r.top());
    int bottom = RowAt(r.bottom());
    // Wholly off the rows, as with a click below the last one: a command that clears empties the
    // selection and the current cell, any other changes nothing. An empty list ends here as well,
    // so rows - 1 below is never negative.
    if (top < 0 && bottom < 0) {
        if (command & QItemSelectionModel::Clear)
            selectionModel()->clear();
        return;
    }
    // With one end on a row, -1 at the top means the rectangle begins above the viewport, and at
    // the bottom that it ends below the last row.
    if (top < 0)
        top = 0;
    if (bottom < 0)
        bottom = rows - 1;
    const int lastColumn = model()->columnCount(rootIndex()) - 1;
    if (lastColumn < 0)
        return;
    const QItemSelection selection(model()->index(top, 0, rootIndex()), model()->index(bottom, lastColumn, rootIndex()));
    selectionModel()->select(selection, command);
}

// Each range is first cut to the rows on screen, so a selection of the whole list costs no more
// than one of a screenful.
QRegion FileListView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    const int first = FirstShownRow();
    const int last = first + RowsThatFit(); // the partly shown row below
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.parent() != rootIndex())
            continue;
        const int top = std::max(range.top(), first);
        const int bottom = std::min(range.bottom(), last);
        if (top > bottom)
            continue;
        // Starting values turned inside out: if all columns of the range are hidden, left stays
        // greater than right and the range is skipped.
        int left = INT_MAX, right = INT_MIN;
        for (int c = range.left(); c <= range.right(); ++c) {
            if (header_->isSectionHidden(c))
                continue;
            left = std::min(left, header_->sectionViewportPosition(c));
            right = std::max(right, header_->sectionViewportPosition(c) + header_->sectionSize(c));
        }
        if (left >= right)
            continue;
        const QRect a = RowRect(top), b = RowRect(bottom);
        // A QRect made from two corners includes both, hence the 1 taken off right; bottom() is
        // already the last pixel within.
        region += QRect(QPoint(left, a.top()), QPoint(right - 1, b.bottom()));
    }
    return region;
}

// Reads the viewport's size, so it has to run after the margins are set, as updateGeometries does
// it.
void FileListView::UpdateScrollBars()
{
    const int rows = RowCount();
    const int fit = RowsThatFit();
    QScrollBar* v = verticalScrollBar();
    // The highest value puts the last row whole at the bottom: of 100 rows with 10 fitting it is
    // 90. When all fit, the range is empty and the list cannot scroll.
    v->setRange(0, std::max(rows - fit, 0));
    v->setPageStep(std::max(fit, 1));
    v->setSingleStep(1);

    const int columns = header_->count();
    int width = viewport()->width();
    int inView = 0;
    // Counts the columns that fit side by side, beginning from the last; the count is used for the
    // step across alone.
    for (int used = 0, c = columns - 1; c >= 0; --c) {
        used += header_->sectionSize(header_->logicalIndex(c));
        if (used > width)
            break;
        ++inView;
    }
    if (columns > 0)
        inView = std::max(inView, 1);
    const int length = header_->length();
    // If everything would fit with no scroll bars at all, reckon with that width. Otherwise a bar
    // still showing would narrow the viewport, and the narrowing would be the reason to keep a
    // bar.
    if (maximumViewportSize().width() >= length && v->maximum() <= 0)
        width = maximumViewportSize().width();
    QScrollBar* h = horizontalScrollBar();
    h->setPageStep(width);
    h->setRange(0, std::max(length - width, 0));
    // One step is about a column's share: 600 pixels with three columns in view give 600 / 4 =
    // 150.
    h->setSingleStep(std::max(width / (inView + 1), 2));
}

// Places the header in a margin above the viewport, then sets the bars. The steps below can call
// it again, as new margins resize the viewport and the header reports its own changes;
// geometryBusy_ lets such inner calls return at once.
void FileListView::updateGeometries()
{
    if (geometryBusy_)
        return;
    geometryBusy_ = true;
    int height = 0;
    // A hidden header takes no margin, and the rows begin at the top.
    if (!header_->isHidden()) {
        height = std::max(header_->minimumHeight(), header_->sizeHint().height());
        height = std::min(height, header_->maximumHeight());
    }
    setViewportMargins(0, height, 0, 0);
    const QRect vg = viewport()->geometry();
    // Read after the margins were set, the viewport's rectangle already leaves the room that the
    // header is put into.
    header_->setGeometry(vg.left(), vg.top() - height, vg.width(), height);
    // The header's slot is protected, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(header_, "updateGeometries");
    UpdateScrollBars();
    geometryBusy_ = false;
    QAbstractItemView::updateGeometries();
}

void FileListView::doItemsLayout()
{
    // Nothing is laid out per row: the geometry is all there is.
    rowHeight_ = -1;
    // The base goes on to updateGeometries and a repaint, so the height must have been dropped
    // before this call.
    QAbstractItemView::doItemsLayout();
}

// The model may hold entirely different rows now, so the row under the pointer is forgotten along
// with the height.
void FileListView::reset()
{
    hoverRow_ = -1;
    rowHeight_ = -1;
    QAbstractItemView::reset();
    updateGeometries();
    viewport()->update();
}

// Runs a change of the model and then scrolls so that the reader keeps seeing the same Rows at the
// same heights. The change must happen within the call, as the watch on the model lasts no longer.
void FileListView::KeepRowsInView(const std::function<void()>& change)
{
    // The rows on screen, followed through the change by the model, which
    // keeps their indexes: the first of them that is still there and did not
    // change (and so may have moved away) keeps its place on screen.
    std::vector<QPersistentModelIndex> shown;
    const int first = FirstShownRow();
    // At the very top there is nothing to hold: the list stays at its beginning, and Rows that
    // come in there are seen. The row after those that fit is the one shown in part.
    if (model() && first > 0) {
        const int last = std::min(RowCount(), first + RowsThatFit() + 1);
        for (int row = first; row < last; ++row)
            shown.emplace_back(model()->index(row, 0, rootIndex()));
    }
    if (shown.empty()) {
        change();
        return;
    }
    std::vector<std::pair<int, int>> changed; // rows, first to last, after the change
    const QMetaObject::Connection watch = connect(
        model(), &QAbstractItemModel::dataChanged, this,
        [&](const QModelIndex& from, const QModelIndex& to) { changed.emplace_back(from.row(), to.row()); });
    // The watch refers to a local vector, so it has to go before this method is left, by an
    // exception too.
    try {
        change();
    } catch (...) {
        disconnect(watch);
        throw;
    }
    disconnect(watch);
    // A change told of rows by the screenful tells nothing of one row: then
    // a Row still in order with the next one shown is taken as one that
    // stayed put.
    const int screenful = int(shown.size());
    bool vague = false;
    // With 21 indexes held, a change told as rows 0 to 499 is vague, while one of rows 7 to 7
    // names its Row.
    for (const auto& [from, to] : changed)
        vague = vague || to - from >= screenful;
    auto told = [&](int row) {
        return std::any_of(changed.begin(), changed.end(), [&](const std::pair<int, int>& c) {
            return c.second - c.first < screenful && row >= c.first && row <= c.second;
        });
    };
    // Compares with the next held Row that still exists; gone ones are passed over, and the last
    // one left has nothing to contradict it.
    auto inOrder = [&](std::size_t k) {
        for (std::size_t j = k + 1; j < shown.size(); ++j)
            if (shown[j].isValid())
                return shown[j].row() > shown[k].row();
        return true;
    };
    int fallback = -1;
    for (std::size_t k = 0; k < shown.size(); ++k) {
        if (!shown[k].isValid())
            continue;
        const int row = shown[k].row();
        // The first Row still there, changed or not, serves if none passes the test below. If none
        // is left at all, the scroll bar stays as the change left it.
        if (fallback < 0)
            fallback = row - int(k);
        if (!told(row) && (!vague || inOrder(k))) {
            // The Row was k places below the top and is put there again: one held as the third (k
            // = 2) and now at row 104 makes 102 the first shown. Near the beginning the difference
            // could be negative, so 0 is the least.
            SetFirstShownInPlace(std::max(row - int(k), 0));
            return;
        }
    }
    if (fallback >= 0)
        SetFirstShownInPlace(std::max(fallback, 0));
}

// Changes the number of the first row without scrolling pixels: movingInPlace_ tells
// scrollContentsBy, which the bar calls, to leave them. The former value of the flag is put back,
// so that nested calls do not end it early.
void FileListView::SetFirstShownInPlace(int first)
{
    QScrollBar* bar = verticalScrollBar();
    if (first == bar->value())
        return;
    // The rows on screen are the same rows: no pixels move, the few that
    // changed are painted anew.
    const bool moving = std::exchange(movingInPlace_, true);
    bar->setValue(first);
    movingInPlace_ = moving;
    viewport()->update();
}

// The base class would make a neighbour current, and so selected, when the current row goes.
// Clearing first leaves nothing for it to replace, and the list ends up with no selection.
void FileListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.parent() == parent && current.row() >= start && current.row() <= end)
        selectionModel()->clear();
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

void FileListView::scrollContentsBy(int dx, int dy)
{
    // The header's offset needs no change on this path, as only the vertical bar moves in place.
    if (movingInPlace_) {
        viewport()->update();
        return;
    }
    QScrollBar* across = horizontalScrollBar();
    // From right to left the bar's value counts from the other end, so both the offset and the
    // direction of the shift are mirrored.
    header_->setOffset(isRightToLeft() ? across->maximum() - across->value() : across->value());
    dx = isRightToLeft() ? -dx : dx;
    // dy comes in rows, the bar's unit, so three rows of 20 make 60 pixels. If the shift is as
    // large as the viewport, none of the old pixels can be used again and everything is painted.
    const long long pixels = (long long)dy * RowHeight();
    if (std::abs(dx) < viewport()->width() && std::abs(pixels) < viewport()->height())
        viewport()->scroll(dx, int(pixels));
    else
        viewport()->update();
}

void FileListView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent != rootIndex())
        return;
    // A new first row is the one to be measured for all of them.
    if (start == 0)
        rowHeight_ = -1;
    // Only the scroll bars change, and the rows on screen if the new ones are among them.
    updateGeometries();
    UpdateRows(start, end);
}

// Repaints the part of the range that is on screen, including the row shown in part at the bottom;
// a range wholly outside costs nothing.
void FileListView::UpdateRows(int first, int last)
{
    const int shownFirst = FirstShownRow();
    const int shownLast = shownFirst + RowsThatFit();
    first = std::max(first, shownFirst);
    last = std::min(last, shownLast);
    if (first > last)
        return;
    viewport()->update(QRect(RowRect(first).topLeft(), RowRect(last).bottomRight()));
}

// Does nothing unless an assistive client is listening. The cell is named by the number
// AccessibleChild gives it, worked out from the model's column count.
void FileListView::TellAccessible(int event, const QModelIndex& index)
{
    if (!QAccessible::isActive() || !index.isValid() || !model())
        return;
    QAccessibleEvent e(this, QAccessible::Event(event));
    e.setChild(AccessibleChild(index.row(), index.column(), model()->columnCount(rootIndex())));
    QAccessible::updateAccessibility(&e);
}

void FileListView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QAbstractItemView::currentChanged(current, previous);
    // A screen reader hears which cell has the focus.
    if (current.isValid() && hasFocus())
        TellAccessible(QAccessible::Focus, current);
}

void FileListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QAbstractItemView::selectionChanged(selected, deselected);
    if (!QAccessible::isActive())
        return;
    // In single selection the first range is the row concerned, and its top left cell speaks for
    // it, so a selected row is not announced once per column.
    if (!selected.isEmpty() && selected.first().isValid())
        TellAccessible(QAccessible::SelectionAdd, selected.first().topLeft());
    if (!deselected.isEmpty() && deselected.first().isValid())
        TellAccessible(QAccessible::SelectionRemove, deselected.first().topLeft());
}

// Type-ahead: moves the current cell to the next Row whose name begins with what was typed. An
// empty text ends the search under way.
void FileListView::keyboardSearch(const QString& search)
{
    const int rows = RowCount();
    if (!model() || rows == 0 || model()->columnCount(rootIndex()) == 0)
        return;
    const QModelIndex current = currentIndex();
    if (search.isEmpty()) {
        typed_.clear();
        typedTimer_.invalidate();
        return;
    }
    // What is typed within the keyboard's interval adds up to one search;
    // a new search starts after the current Row.
    const bool within = typedTimer_.isValid() && typedTimer_.elapsed() <= QApplication::keyboardInputInterval();
    // Started anew at every key, so the interval is measured between two keys and not from the
    // first.
    typedTimer_.start();
    bool skipRow = false;
    // Typing "a" goes to a Row after the current one. Then "b" in time makes "ab", and that search
    // includes the current Row, so it stays put if it already fits.
    if (!within) {
        typed_ = search;
        skipRow = current.isValid();
    } else {
        typed_ += search;
    }
    // One key again and again steps through the names it begins.
    const bool sameKey = typed_.size() > 1 && typed_.count(typed_.back()) == typed_.size();
    if (sameKey)
        skipRow = true;
    int from = current.isValid() ? current.row() : 0;
    if (skipRow)
        from = from + 1 < rows ? from + 1 : 0;
    const QString text = sameKey ? QString(typed_.front()) : typed_;
    // Column 0 is searched whichever column is current, and the first hit is enough. MatchWrap
    // goes on from the list's beginning, so the current Row itself can be found again last.
    const QModelIndexList found = model()->match(model()->index(from, 0, rootIndex()), Qt::DisplayRole, text, 1,
                                                 Qt::MatchStartsWith | Qt::MatchWrap);
    if (found.isEmpty() || !found.front().isValid())
        return;
    const int column = current.isValid() ? current.column() : 0;
    setCurrentIndex(model()->index(found.front().row(), column, rootIndex()));
}

// The width the widest measured cell asks for, or -1 when there is nothing to measure. It is taken
// from a bounded run of rows, so a longer name far away may still be cut.
int FileListView::sizeHintForColumn(int column) const
{
    const int rows = RowCount();
    if (!model() || rows == 0 || column < 0 || column >= model()->columnCount(rootIndex()))
        return -1;
    ensurePolished();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The rows on screen first, then those around them.
    const int first = FirstShownRow();
    const int last = std::min(first + RowsThatFit(), rows - 1);
    // With rows 5000 to 5040 on screen, (1000 - 41) / 2 = 479 rows go before them, so 4521 to 5520
    // are measured. If the list ends at 5040, the start is moved back to 4041, and the number
    // measured stays 1000.
    int from = std::max(0, first - std::max(0, kRowsForColumnWidth - (last - first + 1)) / 2);
    int to = std::min(rows - 1, from + kRowsForColumnWidth - 1);
    from = std::max(0, to - kRowsForColumnWidth + 1);
    int width = 0;
    for (int r = from; r <= to; ++r) {
        const QModelIndex index = model()->index(r, column, rootIndex());
        if (QAbstractItemDelegate* delegate = itemDelegateForIndex(index))
            width = std::max(width, delegate->sizeHint(option, index).width());
    }
    return width;
}

// The wider of contents and heading counts, so the -1 of an empty list gives way to the heading.
// The resize passes through HoldDraggedWidth like a drag, which holds it within the column's
// limits.
void FileListView::ResizeColumnToContents(int column)
{
    const int contents = sizeHintForColumn(column);
    const int heading = header_->isHidden() ? 0 : header_->sectionSizeHint(column);
    header_->resizeSection(column, std::max(contents, heading));
}

// Paints the cells that the event's area touches and no others: the first row is computed, and the
// loop ends at the first row below the area.
void FileListView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const int rows = RowCount();
    const int columns = header_->count();
    if (!model() || rows == 0 || columns == 0)
        return;
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    const QStyle::State state = base.state;
    // Rows are selected whole: the first cell's selection reaches across it.
    base.showDecorationSelected = true;
    const bool enabled = (state & QStyle::State_Enabled) != 0;
    const bool focused = hasFocus();
    const QModelIndex current = currentIndex();
    const QRect area = event->rect();
    const int h = RowHeight();

    // The columns the area reaches, in the order they are shown.
    int firstVisual = header_->visualIndexAt(isRightToLeft() ? area.right() : area.left());
    int lastVisual = header_->visualIndexAt(isRightToLeft() ? area.left() : area.right());
    // No section lies under an edge beyond the columns; the range then reaches to the first or
    // last column, which paints too much at worst.
    if (firstVisual < 0)
        firstVisual = 0;
    if (lastVisual < 0)
        lastVisual = columns - 1;
    // The lower number has to come first, or the loop over the columns would not run at all.
    if (firstVisual > lastVisual)
        std::swap(firstVisual, lastVisual);
    // The outermost columns that show are found separately from the painted range, because a
    // cell's place in its row must not depend on which part happens to be repainted.
    int firstShownVisual = 0, lastShownVisual = columns - 1;
    while (firstShownVisual < columns && header_->isSectionHidden(header_->logicalIndex(firstShownVisual)))
        ++firstShownVisual;
    while (lastShownVisual >= 0 && header_->isSectionHidden(header_->logicalIndex(lastShownVisual)))
        --lastShownVisual;

    const int top = FirstShownRow();
    // An area beginning at 45 with rows of 20 starts with the row two below the top one, which it
    // cuts through.
    const int firstRow = top + std::max(area.top(), 0) / h;
    for (int row = firstRow; row < rows; ++row) {
        const int y = int((long long)(row - top) * h);
        if (y > area.bottom())
            break;
        const QStyle::State rowState = state | (row + 1 < rows ? QStyle::State_Sibling : QStyle::State_None);
        for (int v = firstVisual; v <= lastVisual; ++v) {
            const int column = header_->logicalIndex(v);
            if (header_->isSectionHidden(column))
                continue;
            const QModelIndex index = model()->index(row, column, rootIndex());
            if (!index.isValid())
                continue;
            // Copied afresh for each cell, so that the states and colours set for one do not carry
            // over to the next.
            QStyleOptionViewItem option = base;
            option.rect = QRect(header_->sectionViewportPosition(column), y, header_->sectionSize(column), h);
            option.state = rowState;
            if (firstShownVisual == lastShownVisual)
                option.viewItemPosition = QStyleOptionViewItem::OnlyOne;
            else if (v == firstShownVisual)
                option.viewItemPosition = QStyleOptionViewItem::Beginning;
            else if (v == lastShownVisual)
                option.viewItemPosition = QStyleOptionViewItem::End;
            else
                option.viewItemPosition = QStyleOptionViewItem::Middle;
            if (selectionModel() && selectionModel()->isSelected(index))
                option.state |= QStyle::State_Selected;
            if (focused && current == index)
                option.state |= QStyle::State_HasFocus;
            option.state.setFlag(QStyle::State_MouseOver, row == hoverRow_);
            if (enabled) {
                QPalette::ColorGroup group;
                if (!(model()->flags(index) & Qt::ItemIsEnabled)) {
                    option.state &= ~QStyle::State_Enabled;
                    group = QPalette::Disabled;
                } else {
                    group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
                }
                option.palette.setCurrentColorGroup(group);
            }
            // Goes by the row's number in the list, not on screen, so a row keeps its colour while
            // it is scrolled.
            option.features.setFlag(QStyleOptionViewItem::Alternate, alternatingRowColors() && (row & 1));
            // The row's own background (alternate colours), the selection left to the cell.
            const QStyle::State cellState = option.state;
            // The selected state is off just for the row's panel. Left on, the style could draw
            // the selection behind all the cells, including those where the delegate takes it
            // away.
            option.state &= ~QStyle::State_Selected;
            style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
            option.state = cellState;
            itemDelegateForIndex(index)->paint(&painter, option, index);
        }
    }
}

bool FileListView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove: {
        // Only where the style asks for hovering (it sets the viewport's hover attribute).
        const int row = RowAt(static_cast<QHoverEvent*>(event)->position().toPoint().y());
        if (row != hoverRow_) {
            // The new row is stored before either is repainted, so the old one loses its highlight
            // and the new one gets it in the same pass.
            const int old = std::exchange(hoverRow_, row);
            if (old >= 0)
                UpdateRows(old, old);
            if (row >= 0)
                UpdateRows(row, row);
        }
        break;
    }
    case QEvent::HoverLeave:
    case QEvent::Leave:
        // Both leave events may come for one departure; the second finds -1 and has nothing to do.
        if (hoverRow_ >= 0) {
            const int old = std::exchange(hoverRow_, -1);
            UpdateRows(old, old);
        }
        break;
    default:
        break;
    }
    // The base handles the event before the widths are shared out, while the hover cases above
    // just take note and let it go on.
    const bool handled = QAbstractItemView::viewportEvent(event);
    if (event->type() == QEvent::Resize) {
        updateGeometries();
        // A scroll bar across coming or going changes the height alone: the
        // widths stay as a drag of a border left them.
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() != resize->oldSize().width())
            ShareColumns();
    }
    return handled;
}

void FileListView::changeEvent(QEvent* event)
{
    // Both feed into the measured height, so it is dropped before the geometry is worked out from
    // it.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        rowHeight_ = -1;
        updateGeometries();
    }
    QAbstractItemView::changeEvent(event);
}

int FileListView::InnerWidth() const
{
    return viewport()->width();
}

// Divides the viewport's width among the columns by their greatest widths. Without a model or such
// widths the columns stay as they are.
void FileListView::ShareColumns()
{
    if (!model() || maxWidths_.empty())
        return;
    const std::vector<int> widths = ShareColumnWidths(InnerWidth(), maxWidths_);
    // These resizes raise sectionResized too; the flag keeps HoldDraggedWidth from taking them for
    // a user's drag and changing them.
    sharing_ = true;
    // The number of widths set and the number of columns need not agree; the shorter of the two
    // decides.
    for (std::size_t i = 0; i < widths.size() && int(i) < header_->count(); ++i)
        header_->resizeSection(int(i), widths[i]);
    sharing_ = false;
}

// Called for a resize already made, it puts the column back to the nearest allowed width if the
// new one is outside. Columns without a greatest width are free.
void FileListView::HoldDraggedWidth(int logical, int, int newSize)
{
    if (sharing_ || logical < 0 || std::size_t(logical) >= maxWidths_.size())
        return;
    const int held = ClampColumnWidth(newSize, header_->minimumSectionSize(), maxWidths_[std::size_t(logical)]);
    if (held != newSize) {
        // The correcting resize raises the same signal again, and the flag ends it after one
        // round.
        sharing_ = true;
        header_->resizeSection(logical, held);
        sharing_ = false;
    }
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QAbstractItemView::mouseDoubleClickEvent(event);
    // Sent for a double click anywhere in the viewport, on a Row or beside one; the signal does
    // not say which.
    if (event->button() == Qt::LeftButton)
        emit listDoubleClicked();
}

bool FileListView::HasSelectedRow() const
{
    return selectionModel() && selectionModel()->hasSelection();
}

// Where a menu opened by a key appears, in screen coordinates: at the bottom of the selected Row's
// first cell, one row height in from its left. For a cell at left 0, top 40 and 20 high that is
// the point (20, 59).
QPoint FileListView::MenuPlaceForKeys() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    QRect r = rows.isEmpty() ? QRect() : visualRect(rows.front());
    // A Row scrolled out of sight leaves nothing here, and the menu opens at the viewport's top
    // left corner instead of off the list.
    r = r.intersected(viewport()->rect());
    const QPoint at = r.isEmpty() ? QPoint(0, 0) : QPoint(r.left() + r.height(), r.bottom());
    return viewport()->mapToGlobal(at);
}

void FileListView::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() == QContextMenuEvent::Mouse) {
        // The press has selected the Row under the pointer; off the Rows the
        // menu is the list's alone.
        const QPoint at = viewport()->mapFromGlobal(event->globalPos());
        // The flag says whether the menu is for a Row. A Row selected elsewhere does not count
        // when the pointer is off the Rows, while for a menu opened by key the selection alone
        // decides.
        emit listMenuRequested(event->globalPos(), indexAt(at).isValid() && HasSelectedRow());
        return;
    }
    emit listMenuRequested(MenuPlaceForKeys(), HasSelectedRow());
}

void FileListView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        // The view's own copy would take the name alone.
        if (HasSelectedRow())
            emit copyRequested();
        // Accepted with nothing selected as well, so the key does not go on to the base class or
        // the parent.
        event->accept();
        return;
    }
    // The modifiers must be Shift and nothing else; other combinations with F10 go on to the base
    // class.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        emit listMenuRequested(MenuPlaceForKeys(), HasSelectedRow());
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void FileListView::focusInEvent(QFocusEvent* event)
{
    QAbstractItemView::focusInEvent(event);
    // FirstCellSelection and the focus frame depend on the focus, so the cells must be painted
    // anew when it comes, and likewise when it goes.
    viewport()->update();
}

void FileListView::focusOutEvent(QFocusEvent* event)
{
    QAbstractItemView::focusOutEvent(event);
    viewport()->update();
}

} // namespace list
