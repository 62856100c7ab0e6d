// The list as assistive technology reads it, through Qt's accessibility
// interfaces: a table of headings and cells, the cells made only for what is
// asked, kept few, and told when the focus and the selection move.

#include "list/AccessibleFileList.h"
#include "list/FileListView.h"

#include <gtest/gtest.h>

#include <QAbstractTableModel>
#include <QAccessible>
#include <QStandardItemModel>
#include <QTest>

#include <memory>
#include <vector>

namespace {

constexpr int kColumns = 5;

class LongModel : public QAbstractTableModel {
public:
    explicit LongModel(int rows) : rows_(rows) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumns; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole)
            return QStringLiteral("%1/%2").arg(index.row()).arg(index.column());
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
    }

private:
    int rows_;
};

std::unique_ptr<QStandardItemModel> Named(const std::vector<const char*>& names)
{
    auto model = std::make_unique<QStandardItemModel>(0, kColumns);
    for (const char* n : names) {
        QList<QStandardItem*> row{new QStandardItem(n)};
        for (int c = 1; c < kColumns; ++c)
            row.append(new QStandardItem(QStringLiteral("%1 %2").arg(n).arg(c)));
        model->appendRow(row);
    }
    model->setHorizontalHeaderLabels({"File Name", "Folder", "Date Created", "Date Modified", "Date Accessed"});
    return model;
}

class AccessibleFileListTest : public ::testing::Test {
protected:
    void SetUp() override { list::AccessibleFileList::Install(); }
    void Show(QAbstractItemModel* model)
    {
        view = std::make_unique<list::FileListView>();
        view->setAccessibleName("Files");
        view->setModel(model);
        view->resize(600, 300);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        iface = QAccessible::queryAccessibleInterface(view.get());
        ASSERT_NE(iface, nullptr);
        table = iface->tableInterface();
        ASSERT_NE(table, nullptr);
    }
    list::AccessibleFileList& Kept() { return *static_cast<list::AccessibleFileList*>(iface); }
    // What the view tells assistive technology when its model changes
    // (Qt's offscreen platform has no bridge to tell it to).
    void Tell(QAccessibleTableModelChangeEvent::ModelChangeType change, int firstRow = 0)
    {
        QAccessibleTableModelChangeEvent e(view.get(), change);
        e.setFirstRow(firstRow);
        table->modelChange(&e);
    }

    std::unique_ptr<list::FileListView> view;
    QAccessibleInterface* iface = nullptr;
    QAccessibleTableInterface* table = nullptr;
};

} // namespace

TEST_F(AccessibleFileListTest, TheListIsATableOfItsHeadingsOverItsCells)
{
    auto model = Named({"a.txt", "b.txt", "c.txt"});
    Show(model.get());
    EXPECT_EQ(iface->role(), QAccessible::Tree);
    EXPECT_EQ(iface->text(QAccessible::Name), "Files");
    EXPECT_TRUE(iface->state().focusable);
    ASSERT_EQ(table->rowCount(), 3);
    ASSERT_EQ(table->columnCount(), kColumns);
    EXPECT_EQ(iface->childCount(), (3 + 1) * kColumns);
    for (int c = 0; c < kColumns; ++c) {
        QAccessibleInterface* heading = iface->child(c);
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->role(), QAccessible::ColumnHeader);
        EXPECT_EQ(heading->text(QAccessible::Name), model->headerData(c, Qt::Horizontal).toString());
        EXPECT_EQ(table->columnDescription(c), heading->text(QAccessible::Name));
        EXPECT_EQ(iface->indexOfChild(heading), c);
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            QAccessibleInterface* cell = table->cellAt(r, c);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->role(), QAccessible::TreeItem);
            EXPECT_EQ(cell->text(QAccessible::Name), model->index(r, c).data().toString());
            EXPECT_EQ(cell->parent(), iface);
            EXPECT_EQ(iface->indexOfChild(cell), (r + 1) * kColumns + c);
            EXPECT_EQ(iface->child((r + 1) * kColumns + c), cell);
            QAccessibleTableCellInterface* place = cell->tableCellInterface();
            ASSERT_NE(place, nullptr);
            EXPECT_EQ(place->rowIndex(), r);
            EXPECT_EQ(place->columnIndex(), c);
            ASSERT_EQ(place->columnHeaderCells().size(), 1);
            EXPECT_EQ(place->columnHeaderCells().front(), iface->child(c));
            // Where it is on the screen leads back to it.
            EXPECT_EQ(iface->childAt(cell->rect().center().x(), cell->rect().center().y()), cell);
            EXPECT_TRUE(cell->state().selectable);
            EXPECT_FALSE(cell->state().invisible);
        }
    }
    EXPECT_EQ(table->cellAt(3, 0), nullptr);
    EXPECT_EQ(table->cellAt(0, kColumns), nullptr);
}

TEST_F(AccessibleFileListTest, SelectingARowThroughACellSelectsItWholeAndOneStaysSelected)
{
    auto model = Named({"a.txt", "b.txt", "c.txt"});
    Show(model.get());
    QAccessibleActionInterface* action = table->cellAt(1, 3)->actionInterface();
    ASSERT_NE(action, nullptr);
    ASSERT_EQ(action->actionNames(), QStringList{QAccessibleActionInterface::toggleAction()});
    action->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(view->selectionModel()->isRowSelected(1, {}));
    EXPECT_EQ(table->selectedRows(), QList<int>{1});
    EXPECT_TRUE(table->isRowSelected(1));
    EXPECT_TRUE(table->cellAt(1, 0)->state().selected);
    EXPECT_EQ(table->selectedCellCount(), kColumns);
    EXPECT_FALSE(table->unselectRow(1)); // a single selection keeps its Row
    EXPECT_TRUE(table->selectRow(2));
    EXPECT_EQ(table->selectedRows(), QList<int>{2});
}

TEST_F(AccessibleFileListTest, CellsAreMadeForWhatIsAskedAndNoMoreThanAFewThousandAreKept)
{
    LongModel model(10'000'000);
    Show(&model);
    ASSERT_EQ(table->rowCount(), 10'000'000);
    // Asked again, a cell is the same one.
    QAccessibleInterface* onScreen = table->cellAt(1, 2);
    EXPECT_EQ(table->cellAt(1, 2), onScreen);
    EXPECT_EQ(onScreen->text(QAccessible::Name), "1/2");
    const int kept = Kept().KeptCount();
    EXPECT_LE(kept, 2);
    // A reader going through many Rows far from the screen leaves few behind,
    // and the cells on screen stay as they were.
    for (int r = 5000; r < 15000; ++r)
        ASSERT_EQ(table->cellAt(r, 0)->text(QAccessible::Name), QStringLiteral("%1/0").arg(r));
    EXPECT_LE(Kept().KeptCount(), list::AccessibleFileList::kMostCellsKept);
    EXPECT_EQ(table->cellAt(1, 2), onScreen);
    EXPECT_EQ(table->cellAt(9'999'999, 4)->text(QAccessible::Name), "9999999/4");
}

TEST_F(AccessibleFileListTest, AfterAReorderACellReadsTheRowNowAtItsPlace)
{
    auto model = Named({"c.txt", "a.txt", "b.txt"});
    Show(model.get());
    QAccessibleInterface* top = table->cellAt(0, 0);
    EXPECT_EQ(top->text(QAccessible::Name), "c.txt");
    const QAccessible::Id before = QAccessible::uniqueId(top);
    QAccessibleInterface* heading = iface->child(0);
    model->sort(0);
    Tell(QAccessibleTableModelChangeEvent::ModelReset);
    // The cell of before is gone, so a reader holding it learns it is no
    // more; the one there now reads the Row there now. Headings stay.
    EXPECT_EQ(QAccessible::accessibleInterface(before), nullptr);
    EXPECT_EQ(table->cellAt(0, 0)->text(QAccessible::Name), "a.txt");
    EXPECT_EQ(iface->child(0), heading);
    // Rows coming at the end leave the cells of the others as they were.
    QAccessibleInterface* second = table->cellAt(1, 1);
    model->appendRow({new QStandardItem("d.txt")});
    Tell(QAccessibleTableModelChangeEvent::RowsInserted, 3);
    EXPECT_EQ(table->cellAt(1, 1), second);
    EXPECT_EQ(table->rowCount(), 4);
    EXPECT_EQ(table->cellAt(3, 0)->text(QAccessible::Name), "d.txt");
    // Rows removed: the places from there on are made anew.
    const QAccessible::Id last = QAccessible::uniqueId(table->cellAt(3, 0));
    model->removeRows(2, 1);
    Tell(QAccessibleTableModelChangeEvent::RowsRemoved, 2);
    EXPECT_EQ(QAccessible::accessibleInterface(last), nullptr);
    EXPECT_EQ(table->cellAt(1, 1), second);
    EXPECT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->cellAt(2, 0)->text(QAccessible::Name), "d.txt");
    EXPECT_EQ(table->cellAt(3, 0), nullptr);
}
