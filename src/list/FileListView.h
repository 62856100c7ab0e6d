#pragma once
// The report list: a view of its own over the model, holding nothing per
// row. Every row is one height, so a position's place on screen is
// arithmetic, and inserting, showing or reordering Rows costs the same
// whatever the list's length: only the rows on screen are painted. It draws
// and acts as Qt's tree view shown flat did: the column widths shared out as
// the list's size changes, the selection drawn on the first cell only, and
// only while the list has the focus, the Folder column elided in the middle,
// keeping the end of a long folder. Its settings come from the window's
// designed description; "columnMaxWidths" there gives each column's maximum
// width (0 for none).
//
// The vertical scroll bar counts rows (its value is the first row shown, its
// page the rows that fit whole); the horizontal one counts pixels.

#include <QAbstractItemView>
#include <QElapsedTimer>

#include <functional>
#include <vector>

class QHeaderView;

namespace list {

class FileListView : public QAbstractItemView {
    Q_OBJECT
    Q_PROPERTY(QString columnMaxWidths READ ColumnMaxWidthsText WRITE SetColumnMaxWidthsText)
    // The headings' own settings, as the designed description gives them.
    Q_PROPERTY(bool headerStretchLastSection READ HeaderStretchLastSection WRITE setHeaderStretchLastSection)
    Q_PROPERTY(bool headerShowSortIndicator READ HeaderShowSortIndicator WRITE setHeaderShowSortIndicator)
    Q_PROPERTY(bool headerHighlightSections READ HeaderHighlightSections WRITE setHeaderHighlightSections)
public:
    explicit FileListView(QWidget* parent = nullptr);

    QString ColumnMaxWidthsText() const;
    void SetColumnMaxWidthsText(const QString& text);
    const std::vector<int>& ColumnMaxWidths() const { return maxWidths_; }

    // Shares the inner width among the columns now.
    void ShareColumns();
    // The width the columns are shared out of.
    int InnerWidth() const;

    // The column headings; their sections are the columns.
    QHeaderView* header() const { return header_; }
    bool HeaderStretchLastSection() const;
    void setHeaderStretchLastSection(bool on);
    bool HeaderShowSortIndicator() const;
    void setHeaderShowSortIndicator(bool on);
    bool HeaderHighlightSections() const;
    void setHeaderHighlightSections(bool on);

    // The height of every row: the tallest cell of the first row, and never
    // less than a cell with an icon and a line of text.
    int RowHeight() const;
    // The list position shown at a height of the viewport, or -1 for none.
    int RowAt(int y) const;
    // The first position shown, and how many rows fit whole.
    int FirstShownRow() const;
    int RowsThatFit() const;
    // Where assistive technology finds a cell among the list's children:
    // the headings first, then the cells row by row.
    static int AccessibleChild(int row, int column, int columns);

    void setModel(QAbstractItemModel* model) override;
    void setSelectionModel(QItemSelectionModel* selectionModel) override;
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // Type-ahead: the next Row whose name begins with what was typed (a key
    // typed again and again steps through the names beginning with it). What
    // is typed within the keyboard's input interval adds up; an empty
    // search starts anew.
    void keyboardSearch(const QString& search) override;
    // The widest of the rows on screen and those around them, at most a
    // thousand rows in all.
    int sizeHintForColumn(int column) const override;
    void doItemsLayout() override;
    void reset() override;

    // Makes a change to the model while the Rows on screen stay where they
    // are: Rows that come, go or move above the first one shown move the
    // first row shown by as many, so that the view does not jump. At the top
    // of the list the view stays at the top, and a Row that comes in first
    // is seen.
    void KeepRowsInView(const std::function<void()>& change);

signals:
    // A double-click with the left button anywhere on the list's rows area,
    // after the view itself has handled it.
    void listDoubleClicked();
    // The list's context menu is asked for (right button, Menu key,
    // Shift+F10), to be shown at globalPos; forRow when it is for a Row: the
    // one under the pointer, or for the keys the selected one.
    void listMenuRequested(const QPoint& globalPos, bool forRow);
    // Ctrl+C (the platform's Copy key) with a Row selected.
    void copyRequested();

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    // A Row that goes takes the selection with it: no other Row is chosen
    // in its place.
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void HoldDraggedWidth(int logical, int oldSize, int newSize);
    void ResizeColumnToContents(int column);
    bool HasSelectedRow() const;
    // Where a menu asked for by key opens: below the selected Row's name, or
    // at the top of the Rows without one.
    QPoint MenuPlaceForKeys() const;
    int RowCount() const;
    int ColumnCount() const;
    // The viewport's rectangle of a position's row, across every column.
    QRect RowRect(int row) const;
    void UpdateRows(int first, int last);
    void UpdateScrollBars();
    // Makes first the first row shown without moving what is on screen:
    // Rows came or went above it.
    void SetFirstShownInPlace(int first);
    // Tells assistive technology about the cell at index: it has the focus,
    // or came into or left the selection.
    void TellAccessible(int event, const QModelIndex& index);

    QHeaderView* header_ = nullptr;
    std::vector<int> maxWidths_;
    bool sharing_ = false;
    bool geometryBusy_ = false;
    // Within SetFirstShownInPlace: the rows on screen scroll by none of it.
    bool movingInPlace_ = false;
    mutable int rowHeight_ = -1; // worked out when first needed
    int hoverRow_ = -1;
    std::vector<QMetaObject::Connection> modelWatch_;
    // Type-ahead: what was typed within the keyboard's input interval.
    QString typed_;
    QElapsedTimer typedTimer_;
};

} // namespace list
