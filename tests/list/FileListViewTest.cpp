// The list's view on models of its own, without the window: it paints and
// moves as Qt's tree view shown flat did, and asks nothing of the rows that
// are not on screen, however long the list.

#include "list/FileListView.h"

#include <gtest/gtest.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTreeView>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr int kColumns = 5;

// A list of any length, its cells made from the row number, counting what it is asked.
class CountingModel : public QAbstractTableModel {
public:
    explicit CountingModel(int rows = 0) : rows_(rows) {}

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kColumns; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        ++asked;
        if (role == Qt::DisplayRole)
            return index.column() == 0 ? QStringLiteral("name %1").arg(index.row())
                                       : QStringLiteral("cell %1.%2").arg(index.row()).arg(index.column());
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return QStringLiteral("Heading %1").arg(section);
        return {};
    }
    void Add(int n)
    {
        beginInsertRows({}, rows_, rows_ + n - 1);
        rows_ += n;
        endInsertRows();
    }
    void Reorder()
    {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    mutable long long asked = 0;

private:
    int rows_;
};

// Icons of two colours, names, folders long enough to be elided, and dates:
// what the program's list holds.
std::unique_ptr<QStandardItemModel> ListLikeModel(int rows)
{
    auto model = std::make_unique<QStandardItemModel>(rows, kColumns);
    QPixmap red(16, 16), blue(16, 16);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    for (int r = 0; r < rows; ++r) {
        auto* name = new QStandardItem(r % 3 ? QIcon(red) : QIcon(blue), QStringLiteral("file %1.txt").arg(r));
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren);
        model->setItem(r, 0, name);
        model->setItem(r, 1, new QStandardItem(QStringLiteral("/a/very/long/folder/name/that/cannot/fit/%1/").arg(r)));
        for (int c = 2; c < kColumns; ++c)
            model->setItem(r, c, new QStandardItem(QStringLiteral("0%1/03/2024 14:0%2").arg(c).arg(r % 10)));
    }
    model->setHorizontalHeaderLabels({"File Name", "Folder", "Date Created", "Date Modified", "Date Accessed"});
    return model;
}

// The tree view as the list was, with the same delegate rules: selection
// on the first cell only and only with the focus, folders elided in the middle.
class TreeDelegate : public QStyledItemDelegate {
public:
    explicit TreeDelegate(QAbstractItemView* view) : QStyledItemDelegate(view), view_(view) {}
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() != 0 || !view_->hasFocus())
            option->state &= ~QStyle::State_Selected;
        if (index.column() == 1)
            option->textElideMode = Qt::ElideMiddle;
    }

private:
    QAbstractItemView* view_;
};

std::unique_ptr<QTreeView> OldList(QAbstractItemModel* model)
{
    auto tree = std::make_unique<QTreeView>();
    tree->setItemDelegate(new TreeDelegate(tree.get()));
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setItemsExpandable(false);
    tree->setExpandsOnDoubleClick(false);
    tree->setAllColumnsShowFocus(false);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setIconSize(QSize(16, 16));
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionsMovable(false);
    tree->setModel(model);
    return tree;
}

std::unique_ptr<list::FileListView> NewList(QAbstractItemModel* model)
{
    auto view = std::make_unique<list::FileListView>();
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setIconSize(QSize(16, 16));
    view->setModel(model);
    return view;
}

void ShowBoth(QAbstractItemView& a, QAbstractItemView& b, QSize size)
{
    for (QAbstractItemView* v : {&a, &b}) {
        v->resize(size);
        v->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(v));
    }
}

void SameWidths(QHeaderView* from, QHeaderView* to)
{
    for (int c = 0; c < from->count(); ++c)
        to->resizeSection(c, from->sectionSize(c));
}

void Activate(QWidget* w)
{
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
}

void Focus(QWidget* w)
{
    Activate(w);
    w->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->hasFocus(); }, 30000)); // a hang guard
}

// The view's window active, and the view with or without the focus.
void Prepare(QWidget* w, bool focused)
{
    if (focused) {
        Focus(w);
    } else {
        Activate(w);
        w->clearFocus();
    }
}

QImage Picture(QAbstractItemView& v)
{
    return v.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

int Colours(const QImage& image)
{
    std::set<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

} // namespace

TEST(FileListView, PaintsWhatTheTreeViewPaintedForTheSameRows)
{
    auto model = ListLikeModel(40);
    auto tree = OldList(model.get());
    auto view = NewList(model.get());
    ShowBoth(*tree, *view, QSize(700, 240));
    for (int c = 0; c < kColumns; ++c)
        view->header()->resizeSection(c, 180); // wider than the view, to scroll across
    SameWidths(view->header(), tree->header());
    // The tree view lays its scroll bars out on a later turn of the events.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->viewport()->size() == tree->viewport()->size(); }, 30000));

    // Without the focus, then with it, a Row selected and current, scrolled
    // half way down and a little across.
    struct Case {
        const char* what;
        int current;
        bool focused;
        int across;
    };
    for (const Case& c : {Case{"no focus", 3, false, 0}, Case{"focus", 3, true, 0}, Case{"scrolled", 25, true, 0},
                          Case{"across", 25, true, 130}, Case{"across, no focus", 30, false, 60}}) {
        for (QAbstractItemView* v : std::initializer_list<QAbstractItemView*>{tree.get(), view.get()}) {
            v->setCurrentIndex(model->index(c.current, 0));
            v->scrollTo(model->index(c.current, 0), QAbstractItemView::PositionAtCenter);
            v->horizontalScrollBar()->setValue(c.across);
        }
        EXPECT_EQ(view->verticalScrollBar()->value(), tree->verticalScrollBar()->value()) << c.what;
        EXPECT_EQ(view->verticalScrollBar()->maximum(), tree->verticalScrollBar()->maximum()) << c.what;
        EXPECT_EQ(view->horizontalScrollBar()->maximum(), tree->horizontalScrollBar()->maximum()) << c.what;
        Prepare(tree.get(), c.focused);
        const QImage before = Picture(*tree);
        Prepare(view.get(), c.focused);
        const QImage after = Picture(*view);
        EXPECT_GT(Colours(after), 8) << c.what; // icons, text, a selection
        EXPECT_EQ(after, before) << c.what;
        EXPECT_EQ(view->visualRect(model->index(c.current, 1)), tree->visualRect(model->index(c.current, 1)));
    }
}

TEST(FileListView, KeysMoveAsTheTreeViewsDid)
{
    auto model = ListLikeModel(300);
    auto tree = OldList(model.get());
    auto view = NewList(model.get());
    ShowBoth(*tree, *view, QSize(600, 200));
    const std::vector<Qt::Key> keys = {Qt::Key_Down,     Qt::Key_Down,     Qt::Key_PageDown, Qt::Key_PageDown,
                                       Qt::Key_Up,       Qt::Key_PageUp,   Qt::Key_End,      Qt::Key_Down,
                                       Qt::Key_PageDown, Qt::Key_PageUp,   Qt::Key_PageUp,   Qt::Key_Home,
                                       Qt::Key_Up,       Qt::Key_PageUp,   Qt::Key_PageDown, Qt::Key_Right,
                                       Qt::Key_Left,     Qt::Key_End,      Qt::Key_PageUp};
    auto state = [&](QAbstractItemView& v) {
        return std::vector<int>{v.currentIndex().row(), v.currentIndex().column(), v.verticalScrollBar()->value(),
                                v.horizontalScrollBar()->value(),
                                v.selectionModel()->selectedRows().value(0).row()};
    };
    // Tab into the list makes its first Row current, as the tree did.
    Focus(tree.get());
    Focus(view.get());
    EXPECT_EQ(state(*view), state(*tree));
    for (Qt::Key k : keys) {
        QTest::keyClick(tree.get(), k);
        QTest::keyClick(view.get(), k);
        EXPECT_EQ(state(*view), state(*tree)) << "after key " << QKeySequence(k).toString().toStdString();
    }
}

TEST(FileListView, TypingFindsTheNextNameBeginningSoAndOneKeyStepsThroughThem)
{
    QStandardItemModel model(0, 2);
    for (const char* name : {"alpha", "Beta", "bravo", "charlie", "bob", "delta", "BOAT"})
        model.appendRow({new QStandardItem(name), new QStandardItem("b in another column")});
    list::FileListView view;
    view.setModel(&model);
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    Focus(&view);
    const int interval = QApplication::keyboardInputInterval();
    // Keys within the interval add up to one search; the interval here is
    // long, and an empty search stands for its end.
    QApplication::setKeyboardInputInterval(3600 * 1000);
    auto rowAfter = [&](const char* typed) {
        view.keyboardSearch(QString());
        QTest::keyClicks(&view, typed);
        return view.currentIndex().row();
    };
    view.setCurrentIndex(model.index(0, 0));
    EXPECT_EQ(rowAfter("b"), 1);  // Beta: case does not count
    EXPECT_EQ(rowAfter("b"), 2);  // bravo, the next after the current Row
    EXPECT_EQ(rowAfter("d"), 5);
    EXPECT_EQ(rowAfter("b"), 6);  // BOAT
    EXPECT_EQ(rowAfter("b"), 1);  // round to the top
    EXPECT_EQ(rowAfter("x"), 1);  // nothing begins so: nothing moves
    EXPECT_EQ(rowAfter("bo"), 4); // bob
    // One key again and again steps through the names it begins.
    view.setCurrentIndex(model.index(0, 0));
    EXPECT_EQ(rowAfter("bbb"), 4); // Beta, bravo, bob
    EXPECT_EQ(rowAfter("bob"), 4); // the current Row first, when the search goes on
    // The name is searched whatever cell is current; the column stays.
    view.setCurrentIndex(model.index(3, 1));
    EXPECT_EQ(rowAfter("d"), 5);
    EXPECT_EQ(view.currentIndex().column(), 1);
    EXPECT_TRUE(view.selectionModel()->isRowSelected(5, {}));
    QApplication::setKeyboardInputInterval(interval);
}

TEST(FileListView, ClicksSelectARowAndDoubleClicksAreToldOnRowsAndOffThem)
{
    auto model = ListLikeModel(5);
    auto view = NewList(model.get());
    view->resize(600, 300);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QSignalSpy onList(view.get(), &list::FileListView::listDoubleClicked);
    QSignalSpy onRow(view.get(), &QAbstractItemView::doubleClicked);

    const QPoint third = view->visualRect(model->index(2, 3)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, third);
    EXPECT_EQ(view->currentIndex(), model->index(2, 3));
    EXPECT_TRUE(view->selectionModel()->isRowSelected(2, {}));
    EXPECT_EQ(view->indexAt(third), model->index(2, 3));

    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, third);
    EXPECT_EQ(onRow.count(), 1);
    EXPECT_EQ(onList.count(), 1);

    // Below the last Row: nothing there, the selection goes, the double-click is still told.
    const QPoint below(20, view->visualRect(model->index(4, 0)).bottom() + 10);
    EXPECT_FALSE(view->indexAt(below).isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, below);
    EXPECT_FALSE(view->selectionModel()->hasSelection());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(onRow.count(), 1);
    EXPECT_EQ(onList.count(), 2);
}

// What the view asks of the model while Rows come and are reordered is the
// rows on screen, the same for a list of a few thousand Rows as for one of
// ten million: nothing of it grows with the list.
TEST(FileListView, RowsComingAndReorderedCostOnlyTheRowsOnScreen)
{
    auto asked = [](int rows) {
        CountingModel model(rows);
        list::FileListView view;
        view.setModel(&model);
        view.resize(600, 300);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        QApplication::processEvents();
        const long long before = model.asked;
        for (int i = 0; i < 20; ++i) {
            model.Add(5000);
            view.repaint();
            model.Reorder();
            view.repaint();
        }
        QApplication::processEvents();
        EXPECT_EQ(view.verticalScrollBar()->maximum(), model.rowCount() - view.RowsThatFit());
        return model.asked - before;
    };
    const long long shortList = asked(3000);
    const long long longList = asked(10'000'000);
    EXPECT_GT(shortList, 0);
    EXPECT_EQ(longList, shortList);
}

TEST(FileListView, EveryRowOfAHundredMillionIsReachedAndShown)
{
    CountingModel model(100'000'000);
    list::FileListView view;
    view.setModel(&model);
    view.resize(600, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    Focus(&view);
    QTest::keyClick(&view, Qt::Key_End);
    const QModelIndex last = model.index(100'000'000 - 1, 0);
    ASSERT_EQ(view.currentIndex(), last);
    const QRect r = view.visualRect(last);
    EXPECT_TRUE(view.viewport()->rect().contains(r)) << r.y();
    EXPECT_EQ(view.indexAt(r.center()), last);
    EXPECT_FALSE(view.indexAt(QPoint(r.center().x(), r.bottom() + 2)).isValid());
    EXPECT_EQ(view.verticalScrollBar()->value(), 100'000'000 - view.RowsThatFit());
    QTest::keyClick(&view, Qt::Key_PageUp);
    EXPECT_EQ(view.currentIndex().row(), 100'000'000 - 1 - view.RowsThatFit());
    // The bottom Row is painted with its own text.
    model.asked = 0;
    view.repaint();
    EXPECT_GT(model.asked, 0);
    EXPECT_LT(model.asked, 100 * kColumns * 10);
}

TEST(FileListView, AWidenedColumnKeepsItsWidthWhenTheScrollBarAcrossComes)
{
    auto model = ListLikeModel(3);
    auto view = NewList(model.get());
    view->SetColumnMaxWidthsText("0,250,120,120,120");
    view->resize(600, 200);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const std::vector<int> shared = {view->header()->sectionSize(0), view->header()->sectionSize(1)};
    ASSERT_LT(shared[1], 250);
    view->header()->resizeSection(1, 400); // as a drag of the border would: held at 250
    EXPECT_EQ(view->header()->sectionSize(1), 250);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->horizontalScrollBar()->isVisible(); }, 30000)); // a hang guard
    EXPECT_EQ(view->header()->sectionSize(1), 250);
    EXPECT_EQ(view->header()->sectionSize(0), shared[0]);
    // A change of the list's own size shares the widths out again.
    view->resize(620, 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->header()->sectionSize(1) != 250; }, 30000));
    int total = 0;
    for (int c = 0; c < kColumns; ++c)
        total += view->header()->sectionSize(c);
    EXPECT_EQ(total, view->InnerWidth());
}

// Followed changes: Rows that come, go or move above the rows on screen
// leave those rows where they are; one on screen that goes takes the
// selection with it; at the top of the list a Row that comes first is seen.
TEST(FileListView, RowsOnScreenStayInPlaceWhateverComesOrGoesAboveThem)
{
    struct Case {
        const char* what;
        std::function<void(QStandardItemModel&)> change;
    };
    auto insertAt = [](QStandardItemModel& m, int at, int n) {
        for (int i = 0; i < n; ++i)
            m.insertRow(at, new QStandardItem(QStringLiteral("new %1").arg(i)));
    };
    const int top = 100;
    const std::vector<Case> cases = {
        {"rows come above", [&](QStandardItemModel& m) { insertAt(m, 10, 5); }},
        {"rows come just above", [&](QStandardItemModel& m) { insertAt(m, top, 3); }},
        {"rows go above", [](QStandardItemModel& m) { m.removeRows(20, 10); }},
        {"rows go above and the first shown with them", [](QStandardItemModel& m) { m.removeRows(90, 11); }},
        {"the second row shown goes", [](QStandardItemModel& m) { m.removeRows(top + 1, 1); }},
        {"the first row shown changes and moves to the top",
         [](QStandardItemModel& m) { m.item(top, 0)->setData(-1, Qt::UserRole); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = ListLikeModel(300);
        QSortFilterProxyModel sorted;
        sorted.setSourceModel(source.get());
        sorted.setDynamicSortFilter(true);
        // file 0.txt, file 1.txt, ... by their number, as they stand.
        sorted.setSortRole(Qt::UserRole);
        for (int r = 0; r < source->rowCount(); ++r)
            source->item(r, 0)->setData(r, Qt::UserRole);
        sorted.sort(0);
        auto view = NewList(&sorted);
        view->resize(600, 300);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->verticalScrollBar()->setValue(top);
        ASSERT_EQ(view->FirstShownRow(), top);
        auto nameAt = [&](int onScreen) {
            return sorted.index(view->FirstShownRow() + onScreen, 0).data().toString();
        };
        const QString first = nameAt(0), third = nameAt(2);
        view->setCurrentIndex(sorted.index(top + 1, 0));
        view->KeepRowsInView([&] { c.change(*source); });
        QApplication::processEvents();
        if (std::string(c.what).find("first") == std::string::npos)
            EXPECT_EQ(nameAt(0), first);
        EXPECT_EQ(nameAt(2 - int(std::string(c.what) == "the second row shown goes")), third);
        if (std::string(c.what) == "the second row shown goes")
            EXPECT_FALSE(view->currentIndex().isValid()) << "no other Row is chosen in its place";
    }

    // At the top the view stays there and shows what comes first.
    auto model = ListLikeModel(300);
    auto view = NewList(model.get());
    view->resize(600, 300);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->KeepRowsInView([&] { insertAt(*model, 0, 2); });
    EXPECT_EQ(view->FirstShownRow(), 0);
    EXPECT_EQ(model->index(0, 0).data().toString(), "new 1");
}
