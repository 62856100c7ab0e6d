#pragma once
// The report list: Qt's tree view shown flat, with the column widths shared
// out as the list's size changes and the selection drawn on the first cell
// only, and only while the list has the focus; the Folder column elides in
// the middle, keeping the end of a long folder. Its settings come from the
// window's designed description; "columnMaxWidths" there gives each
// column's maximum width (0 for none).

#include <QPersistentModelIndex>
#include <QTreeView>

#include <functional>
#include <vector>

namespace list {

class FileListView : public QTreeView {
    Q_OBJECT
    Q_PROPERTY(QString columnMaxWidths READ ColumnMaxWidthsText WRITE SetColumnMaxWidthsText)
public:
    explicit FileListView(QWidget* parent = nullptr);

    QString ColumnMaxWidthsText() const;
    void SetColumnMaxWidthsText(const QString& text);
    const std::vector<int>& ColumnMaxWidths() const { return maxWidths_; }

    // Shares the inner width among the columns now.
    void ShareColumns();
    // The width the columns are shared out of.
    int InnerWidth() const;

    void setModel(QAbstractItemModel* model) override;
    void doItemsLayout() override;

    // Makes a change to the model while the Rows on screen stay where they
    // are: the first of them still there afterwards keeps its height, so
    // that Rows coming or going above the view do not move it. At the top
    // of the list the view stays at the top, and a Row that comes in first
    // is seen.
    void KeepRowsInView(const std::function<void()>& change);

signals:
    // A double-click with the left button anywhere on the list's rows area,
    // after the view itself has handled it.
    void listDoubleClicked();
    // The context menu is asked for (right button, Menu key, Shift+F10), on
    // a Row or on any other part of the list, to be shown at globalPos.
    void rowMenuRequested(const QPoint& globalPos);
    // Ctrl+C (the platform's Copy key) with a Row selected.
    void copyRequested();

protected:
    // A Row that goes takes the selection with it: no other Row is chosen
    // in its place.
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    bool viewportEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void HoldDraggedWidth(int logical, int oldSize, int newSize);
    // The Row KeepRowsInView keeps at its height, placed once laid out.
    void PlaceKeptRow();
    bool HasSelectedRow() const;
    // Where a menu asked for by key opens: below the selected Row's name.
    QPoint MenuPlaceForKeys() const;

    std::vector<int> maxWidths_;
    bool sharing_ = false;
    // What happened to the Rows since the view last laid them all out.
    std::vector<QMetaObject::Connection> modelWatch_;
    bool reordered_ = false;
    bool restructured_ = true;
    int laidOutRows_ = -1;
    std::pair<QPersistentModelIndex, int> keep_;
};

} // namespace list
