#pragma once
// The file list as a screen reader reads it: a table of five headings over
// the Rows' cells, told as Qt told its tree view (the list a tree table, its
// cells tree items, its headings column headers), but made only for the
// cells asked for. A cell stands for a position of the list (a row and a
// column), not for a Row, so the model keeps nothing for it; the cells made
// are kept, up to a few thousand, so that a reader asking again and again
// gets the same ones, and dropped when the positions show other Rows (a
// reorder, a removal, an emptied list).

#include <QAccessibleObject>
#include <QHash>

namespace list {

class FileListView;

class AccessibleFileList : public QAccessibleObject, public QAccessibleTableInterface {
public:
    // Cells kept at most; beyond it, those off the screen are dropped.
    static constexpr int kMostCellsKept = 4096;

    // Lets Qt give every FileListView this interface, from before the first
    // is made; safe to call more than once.
    static void Install();

    explicit AccessibleFileList(FileListView* view);
    ~AccessibleFileList() override;

    FileListView* View() const;

    // QAccessibleInterface
    bool isValid() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override;
    QAccessibleInterface* summary() const override;
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int columnCount() const override;
    int rowCount() const override;
    int selectedColumnCount() const override;
    int selectedRowCount() const override;
    QList<int> selectedColumns() const override;
    QList<int> selectedRows() const override;
    bool isColumnSelected(int column) const override;
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int column) override;
    bool unselectRow(int row) override;
    bool unselectColumn(int column) override;
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

    // How many cells and headings are made and kept now, for tests.
    int KeptCount() const { return int(kept_.size()); }

private:
    // Drops the cells of rows from on (every cell for 0), keeping the headings.
    void DropCellsFrom(int row);
    // Drops the cells off the screen once too many are kept.
    void Trim() const;

    // Child index -> the interface made for it.
    mutable QHash<int, QAccessible::Id> kept_;
};

} // namespace list
