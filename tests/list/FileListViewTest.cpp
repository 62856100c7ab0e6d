// The list's view on a model of its own, without the window.

#include "list/FileListView.h"

#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QTest>

TEST(FileListViewLayout, RowsInsertedAndSortedBeforeTheNextLayoutAreAllLaidOut)
{
    // The view keeps its items over a reorder alone; Rows that came just
    // before the reorder must still get theirs.
    QStandardItemModel model(0, 1);
    list::FileListView view;
    view.setModel(&model);
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto add = [&](int from, int to) {
        for (int k = from; k < to; ++k)
            model.appendRow(new QStandardItem(QString::asprintf("row %03d", (k * 37) % 101)));
    };
    auto reachable = [&] {
        for (int row : {0, model.rowCount() / 2, model.rowCount() - 1}) {
            const QModelIndex i = model.index(row, 0);
            view.scrollTo(i);
            const QRect r = view.visualRect(i);
            if (!r.isValid() || view.indexAt(r.center()) != i)
                return false;
        }
        return true;
    };
    add(0, 30);
    model.sort(0);
    EXPECT_TRUE(reachable());
    model.sort(0, Qt::DescendingOrder);
    EXPECT_TRUE(reachable());
    add(30, 90);
    model.sort(0);
    EXPECT_TRUE(reachable());
    model.removeRows(10, 70);
    model.sort(0, Qt::DescendingOrder);
    ASSERT_EQ(model.rowCount(), 20);
    EXPECT_TRUE(reachable());
    EXPECT_FALSE(view.indexAt(QPoint(2, view.visualRect(model.index(19, 0)).bottom() + 4)).isValid());
}
