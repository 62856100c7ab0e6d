/*
 * Presents the file list to assistive technology as a table whose children are its headings and
 * cells. Once Install has run, Qt calls Factory for a FileListView and gets an AccessibleFileList,
 * which makes children only when they are asked for. Children share one numbering: first the
 * headings, then the cells row by row, and kept_ maps such a number to the id under which Qt holds
 * the child. A child stores a position rather than content and reads the model at each question,
 * so a change of the model only has to drop the children whose positions now mean something else.
 */
#include "list/AccessibleFileList.h"

#include "list/FileListView.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace list {

namespace {

// The helpers here accept a null view, which is what the children hold once the view is destroyed.
QAbstractItemModel* ModelOf(const FileListView* view)
{
    return view ? view->model() : nullptr;
}

// Counted below the view's root index, as Index() looks cells up there too. Without a view or
// model the count is 0, so the range checks built on it fail.
int Columns(const FileListView* view)
{
    QAbstractItemModel* model = ModelOf(view);
    return model ? model->columnCount(view->rootIndex()) : 0;
}

int Rows(const FileListView* view)
{
    QAbstractItemModel* model = ModelOf(view);
    return model ? model->rowCount(view->rootIndex()) : 0;
}

// One heading of the list.
class Heading : public QAccessibleInterface {
public:
    Heading(FileListView* view, int column) : view_(view), column_(column) {}

    // The column is checked against the present count at each call, since a client may still hold
    // a heading whose column or view has gone.
    bool isValid() const override { return view_ && ModelOf(view_) && column_ >= 0 && column_ < Columns(view_); }
    // A heading has no QObject of its own, so Qt cannot find it by object; it is reached through
    // the number and id in kept_.
    QObject* object() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (view_) {
            QHeaderView* h = view_->header();
            s.invisible = !h->testAttribute(Qt::WA_WState_Visible);
            s.disabled = !h->isEnabled();
        }
        return s;
    }
    QRect rect() const override
    {
        if (!view_)
            return {};
        QHeaderView* h = view_->header();
        const QPoint zero = h->mapToGlobal(QPoint(0, 0));
        return QRect(zero.x() + h->sectionPosition(column_), zero.y(), h->sectionSize(column_), h->height());
    }
    QString text(QAccessible::Text t) const override
    {
        QAbstractItemModel* model = ModelOf(view_);
        if (!model)
            return {};
        if (t == QAccessible::Name) {
            // The model's text for accessibility wins; the heading as displayed is used only when
            // that is empty.
            const QString name = model->headerData(column_, Qt::Horizontal, Qt::AccessibleTextRole).toString();
            return name.isEmpty() ? model->headerData(column_, Qt::Horizontal, Qt::DisplayRole).toString() : name;
        }
        if (t == QAccessible::Description)
            return model->headerData(column_, Qt::Horizontal, Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    // This leads back to the view's own interface. indexOfChild relies on it to tell whether a
    // child belongs to its list.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }

    int Column() const { return column_; }

private:
    // Becomes null by itself when the view is destroyed, which is why the methods test it before
    // use.
    QPointer<FileListView> view_;
    int column_;
};

// The cell at a position of the list: what it says is read when asked.
class Cell : public QAccessibleInterface, public QAccessibleTableCellInterface, public QAccessibleActionInterface {
public:
    Cell(FileListView* view, int row, int column) : view_(view), row_(row), column_(column) {}

    // The cast to the exact base matters: with several base classes each has its own address
    // within the object, and a void pointer taken from this directly would be read as the wrong
    // interface.
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // A cell can outlast its row, so its position is compared with the model as it is now.
    // Whatever calls Index() has to ask this first.
    bool isValid() const override
    {
        return view_ && ModelOf(view_) && row_ >= 0 && row_ < Rows(view_) && column_ >= 0 && column_ < Columns(view_);
    }
    QObject* object() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override
    {
        QAccessible::State st;
        // A cell whose position no longer exists reports a default state and does not touch the
        // model.
        if (!isValid())
            return st;
        const QModelIndex index = Index();
        QRect globalRect = view_->rect();
        globalRect.translate(view_->mapToGlobal(QPoint(0, 0)));
        // Both rectangles are in screen coordinates here. The null rectangle of a cell the view
        // does not lay out intersects nothing, so such a cell counts as invisible too.
        if (!globalRect.intersects(rect()))
            st.invisible = true;
        if (QItemSelectionModel* selection = view_->selectionModel()) {
            st.selected = selection->isSelected(index);
            st.focused = selection->currentIndex() == index;
        }
        const QVariant checkState = index.data(Qt::CheckStateRole);
        // A model that gives no check state yields an invalid variant, which converts to 0, the
        // value of Qt::Unchecked.
        if (checkState.toInt() == Qt::Checked)
            st.checked = true;
        const Qt::ItemFlags flags = index.flags();
        // The flag alone is not enough: without a check state from the model there is no box to
        // report.
        if ((flags & Qt::ItemIsUserCheckable) && checkState.isValid())
            st.checkable = true;
        if (flags & Qt::ItemIsSelectable) {
            st.selectable = true;
            st.focusable = true;
            // These two describe the mode of the whole view, not of this cell, and are set only on
            // cells that can be selected.
            st.multiSelectable = view_->selectionMode() == QAbstractItemView::MultiSelection;
            st.extSelectable = view_->selectionMode() == QAbstractItemView::ExtendedSelection;
        }
        if (ModelOf(view_)->hasChildren(index))
            st.expandable = true;
        return st;
    }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        QRect r = view_->visualRect(Index());
        if (!r.isNull()) {
            // visualRect answers in the viewport's coordinates. The first shift takes it to the
            // view's, which differ by what lies around the viewport, such as the header, and the
            // second to the screen's.
            r.translate(view_->viewport()->mapTo(view_, QPoint(0, 0)));
            r.translate(view_->mapToGlobal(QPoint(0, 0)));
        }
        return r;
    }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        const QModelIndex index = Index();
        if (t == QAccessible::Name) {
            const QString name = index.data(Qt::AccessibleTextRole).toString();
            // As with the headings, the displayed text stands in when the model has no separate
            // text for accessibility.
            return name.isEmpty() ? index.data(Qt::DisplayRole).toString() : name;
        }
        if (t == QAccessible::Description)
            return index.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {} // the list cannot be edited
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }

    // QAccessibleTableCellInterface
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QList<QAccessibleInterface*> columnHeaderCells() const override
    {
        QAccessibleInterface* table = this->table();
        // Headings come first in the numbering of children, so the column's number is also the
        // number of its heading.
        QAccessibleInterface* heading = table ? table->child(column_) : nullptr;
        return heading ? QList<QAccessibleInterface*>{heading} : QList<QAccessibleInterface*>{};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    bool isSelected() const override
    {
        return isValid() && view_->selectionModel() && view_->selectionModel()->isSelected(Index());
    }
    QAccessibleInterface* table() const override { return QAccessible::queryAccessibleInterface(view_); }

    // QAccessibleActionInterface: selecting a cell selects its row.
    QStringList actionNames() const override { return {toggleAction()}; }
    // Toggles the row through the table interface instead of the selection model, so that the
    // rules of selectRow and unselectRow for each selection mode hold here as well. An unknown
    // action, a stale cell or a view without selection is ignored.
    void doAction(const QString& actionName) override
    {
        if (actionName != toggleAction() || !isValid())
            return;
        QAccessibleInterface* table = this->table();
        QAccessibleTableInterface* rows = table ? table->tableInterface() : nullptr;
        if (!rows || view_->selectionMode() == QAbstractItemView::NoSelection)
            return;
        if (isSelected())
            rows->unselectRow(row_);
        else
            rows->selectRow(row_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    int Row() const { return row_; }
    int Column() const { return column_; }

private:
    // Uses the model without a check, so isValid() has to hold before the call.
    QModelIndex Index() const { return ModelOf(view_)->index(row_, column_, view_->rootIndex()); }

    QPointer<FileListView> view_;
    int row_;
    int column_;
};

// Returns null for other classes and objects, which lets Qt go on to its other factories or the
// next class up. The interface returned is owned by Qt.
QAccessibleInterface* Factory(const QString& key, QObject* object)
{
    // Qt asks once per class up the hierarchy: the view's own class is enough.
    if (key == QLatin1String(FileListView::staticMetaObject.className()))
        if (auto* view = qobject_cast<FileListView*>(object))
            return new AccessibleFileList(view);
    return nullptr;
}

} // namespace

void AccessibleFileList::Install()
{
    // The initializer of a static runs on the first call alone, so later calls do not install the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}

AccessibleFileList::AccessibleFileList(FileListView* view) : QAccessibleObject(view) {}

AccessibleFileList::~AccessibleFileList()
{
    // The children are registered with Qt under their ids and would stay there after the list;
    // deleting by id removes both the entry and the object.
    for (QAccessible::Id id : std::as_const(kept_))
        QAccessible::deleteAccessibleInterface(id);
}

FileListView* AccessibleFileList::View() const
{
    // The constructor takes nothing but a FileListView, so the cast needs no check of type.
    // object() is null once the view is destroyed, and callers have to expect that.
    return static_cast<FileListView*>(object());
}

bool AccessibleFileList::isValid() const
{
    return QAccessibleObject::isValid() && View();
}

void* AccessibleFileList::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return nullptr;
}

QAccessible::Role AccessibleFileList::role() const
{
    return QAccessible::Tree;
}

QAccessible::State AccessibleFileList::state() const
{
    QAccessible::State s;
    const FileListView* w = View();
    if (!w)
        return s;
    s.invisible = !w->testAttribute(Qt::WA_WState_Visible);
    s.focusable = w->focusPolicy() != Qt::NoFocus;
    s.focused = w->hasFocus();
    s.disabled = !w->isEnabled();
    return s;
}

QString AccessibleFileList::text(QAccessible::Text t) const
{
    const FileListView* w = View();
    if (!w)
        return {};
    return t == QAccessible::Description ? w->accessibleDescription() : w->accessibleName();
}

QRect AccessibleFileList::rect() const
{
    const FileListView* w = View();
    if (!w || !w->isVisible())
        return {};
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return QRect(at, w->size());
}

QWindow* AccessibleFileList::window() const
{
    const FileListView* w = View();
    return w ? w->window()->windowHandle() : nullptr;
}

QAccessibleInterface* AccessibleFileList::parent() const
{
    const FileListView* w = View();
    return w && w->parent() ? QAccessible::queryAccessibleInterface(w->parent()) : nullptr;
}

int AccessibleFileList::childCount() const
{
    if (!ModelOf(View()))
        return 0;
    // The extra row stands for the headings: 10 rows of 3 columns make 33 children, and an empty
    // list still has its 3 headings.
    return (rowCount() + 1) * columnCount();
}

// Finds or makes the child with this number. A number below the column count is a heading; beyond
// that, division gives the row, less one for the headings, and the remainder the column. With 4
// columns, number 9 is 9 / 4 - 1 = row 1 and 9 % 4 = column 1.
QAccessibleInterface* AccessibleFileList::child(int index) const
{
    FileListView* w = View();
    const int columns = Columns(w);
    if (index < 0 || columns == 0 || index >= childCount())
        return nullptr;
    // The same number gives the same object for as long as it is kept, so a client can compare
    // children and the registry does not grow with repeated questions.
    if (auto kept = kept_.constFind(index); kept != kept_.constEnd())
        return QAccessible::accessibleInterface(kept.value());
    // Room is made before the new child is added, so the trimming cannot remove the child about to
    // be returned.
    Trim();
    QAccessibleInterface* made = nullptr;
    if (index < columns)
        made = new Heading(w, index);
    else
        made = new Cell(w, index / columns - 1, index % columns);
    // Registering hands the object to Qt, and kept_ holds just the id needed to find or delete it.
    kept_.insert(index, QAccessible::registerAccessibleInterface(made));
    return made;
}

// Once enough children are kept, deletes the cells of rows that are not on show. It divides by the
// column count, so child() calls it only after ruling out 0. Should the kept cells all be on show,
// nothing goes and kept_ grows past the threshold.
void AccessibleFileList::Trim() const
{
    if (kept_.size() < kMostCellsKept)
        return;
    const FileListView* w = View();
    const int columns = Columns(w);
    const int first = w->FirstShownRow();
    // The last row is included: with first at 20 and 10 rows that fit, rows 20 to 30 stay.
    const int last = first + w->RowsThatFit();
    std::vector<int> off;
    for (auto it = kept_.constBegin(); it != kept_.constEnd(); ++it) {
        const int row = it.key() / columns - 1;
        // A heading's number divides to 0 and so gives row -1, which keeps the headings from being
        // trimmed.
        if (row >= 0 && (row < first || row > last))
            off.push_back(it.key());
    }
    // Deleted in a second pass, because take() changes the hash that the loop above iterates over.
    for (int index : off)
        QAccessible::deleteAccessibleInterface(kept_.take(index));
}

int AccessibleFileList::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child || !ModelOf(View()))
        return -1;
    QAccessibleInterface* parent = child->parent();
    // Only children of this list may reach the casts below, which trust the role: a child of this
    // view is a Heading when it is a column header and a Cell when it is a tree item.
    if (!parent || parent->object() != View())
        return -1;
    if (child->role() == QAccessible::ColumnHeader)
        return static_cast<const Heading*>(child)->Column();
    if (child->role() == QAccessible::TreeItem) {
        const Cell* cell = static_cast<const Cell*>(child);
        // The number has to be the one child() would decode to the same row and column, or clients
        // walking the tree would land on another cell.
        return FileListView::AccessibleChild(cell->Row(), cell->Column(), columnCount());
    }
    return -1;
}

QAccessibleInterface* AccessibleFileList::childAt(int x, int y) const
{
    FileListView* w = View();
    if (!ModelOf(w))
        return nullptr;
    // The point comes in screen coordinates, while indexAt expects the viewport's. A point on no
    // item gives null.
    const QModelIndex index = w->indexAt(w->viewport()->mapFromGlobal(QPoint(x, y)));
    if (!index.isValid())
        return nullptr;
    return child(FileListView::AccessibleChild(index.row(), index.column(), columnCount()));
}

QAccessibleInterface* AccessibleFileList::caption() const
{
    return nullptr;
}

QAccessibleInterface* AccessibleFileList::summary() const
{
    return nullptr;
}

QAccessibleInterface* AccessibleFileList::cellAt(int row, int column) const
{
    // The column needs its own check, as child() sees only the combined number: with 4 columns,
    // column 4 of row 0 would become 8, which is row 1, column 0.
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return nullptr;
    return child(FileListView::AccessibleChild(row, column, columnCount()));
}

int AccessibleFileList::selectedCellCount() const
{
    const FileListView* w = View();
    return w && w->selectionModel() ? int(w->selectionModel()->selectedIndexes().size()) : 0;
}

QList<QAccessibleInterface*> AccessibleFileList::selectedCells() const
{
    QList<QAccessibleInterface*> cells;
    const FileListView* w = View();
    if (!w || !w->selectionModel())
        return cells;
    for (const QModelIndex& index : w->selectionModel()->selectedIndexes())
        if (QAccessibleInterface* cell = cellAt(index.row(), index.column()))
            cells.append(cell);
    return cells;
}

QString AccessibleFileList::columnDescription(int column) const
{
    QAbstractItemModel* model = ModelOf(View());
    return model ? model->headerData(column, Qt::Horizontal).toString() : QString();
}

QString AccessibleFileList::rowDescription(int row) const
{
    QAbstractItemModel* model = ModelOf(View());
    return model ? model->headerData(row, Qt::Vertical).toString() : QString();
}

int AccessibleFileList::columnCount() const
{
    return Columns(View());
}

int AccessibleFileList::rowCount() const
{
    return Rows(View());
}

int AccessibleFileList::selectedColumnCount() const
{
    return int(selectedColumns().size());
}

int AccessibleFileList::selectedRowCount() const
{
    return int(selectedRows().size());
}

// Qt reports a column as selected only when all its rows are, so selecting single rows normally
// adds nothing here.
QList<int> AccessibleFileList::selectedColumns() const
{
    QList<int> columns;
    const FileListView* w = View();
    if (!w || !w->selectionModel())
        return columns;
    for (const QModelIndex& index : w->selectionModel()->selectedColumns())
        columns.append(index.column());
    return columns;
}

QList<int> AccessibleFileList::selectedRows() const
{
    QList<int> rows;
    const FileListView* w = View();
    if (!w || !w->selectionModel())
        return rows;
    for (const QModelIndex& index : w->selectionModel()->selectedRows())
        rows.append(index.row());
    return rows;
}

bool AccessibleFileList::isColumnSelected(int column) const
{
    const FileListView* w = View();
    return w && w->selectionModel() && w->selectionModel()->isColumnSelected(column, w->rootIndex());
}

bool AccessibleFileList::isRowSelected(int row) const
{
    const FileListView* w = View();
    return w && w->selectionModel() && w->selectionModel()->isRowSelected(row, w->rootIndex());
}

// Adds the row to the selection, or replaces the selection in single mode. Returns false and
// leaves the selection alone when there is no model, no such row or no selection allowed.
bool AccessibleFileList::selectRow(int row)
{
    FileListView* w = View();
    QAbstractItemModel* model = ModelOf(w);
    if (!model || !w->selectionModel())
        return false;
    const QModelIndex index = model->index(row, 0, w->rootIndex());
    if (!index.isValid() || w->selectionMode() == QAbstractItemView::NoSelection)
        return false;
    // Select only adds, so the earlier row has to be cleared first; this comes after the checks so
    // that a bad row number does not cost the person their selection.
    if (w->selectionMode() == QAbstractItemView::SingleSelection)
        w->clearSelection();
    // The Rows flag widens the index in column 0 to the whole row.
    w->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return true;
}

bool AccessibleFileList::selectColumn(int)
{
    return false; // Rows are selected whole
}

// Returns true also for a row that was not selected, since deselecting it changes nothing. In
// single mode the refusal below applies whichever row is named.
bool AccessibleFileList::unselectRow(int row)
{
    FileListView* w = View();
    QAbstractItemModel* model = ModelOf(w);
    if (!model || !w->selectionModel())
        return false;
    const QModelIndex index = model->index(row, 0, w->rootIndex());
    if (!index.isValid())
        return false;
    // One Row stays selected once one is, as a person cannot unselect it either.
    if (w->selectionMode() == QAbstractItemView::SingleSelection && selectedRowCount() == 1)
        return false;
    w->selectionModel()->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    return true;
}

bool AccessibleFileList::unselectColumn(int)
{
    return false;
}

// Deletes the kept cells from this row to the end; the headings stay, as the lowest number dropped
// is one full row of columns or more. With 4 columns and row 2, numbers from (2 + 1) * 4 = 12 on
// go. Without columns the numbers can no longer be decoded, so everything goes.
void AccessibleFileList::DropCellsFrom(int row)
{
    const int columns = columnCount();
    std::vector<int> gone;
    for (auto it = kept_.constBegin(); it != kept_.constEnd(); ++it)
        if (columns == 0 || it.key() >= (row + 1) * columns)
            gone.push_back(it.key());
    for (int index : gone)
        QAccessible::deleteAccessibleInterface(kept_.take(index));
}

// Keeps the children in step with the model: a kept child whose position may now show something
// else is deleted, and child() makes a new one on demand.
void AccessibleFileList::modelChange(QAccessibleTableModelChangeEvent* event)
{
    if (kept_.isEmpty())
        return;
    switch (event->modelChangeType()) {
    case QAccessibleTableModelChangeEvent::DataChanged:
        break; // a cell reads its texts when asked
    // Rows at and after the first one touched have shifted, those above have not. With 4 columns
    // and a change at row 5, numbers below 24 are kept.
    case QAccessibleTableModelChangeEvent::RowsInserted:
    case QAccessibleTableModelChangeEvent::RowsRemoved:
        // Rows coming at the end leave every position showing what it showed.
        DropCellsFrom(event->firstRow());
        break;
    case QAccessibleTableModelChangeEvent::ModelReset:
        // A reorder or an emptied list: every position may show another Row.
        DropCellsFrom(0);
        break;
    default:
        // Columns came or went: the headings too.
        for (QAccessible::Id id : std::as_const(kept_))
            QAccessible::deleteAccessibleInterface(id);
        kept_.clear();
        break;
    }
}

} // namespace list
