// Sorting in the window: a click on a heading sorts by its column, the Rows
// keep their images and the selection, and dates that no longer read report once.

#include "support/TempTree.h"
#include "support/WindowTestSupport.h"

#include "list/FileListView.h"
#include "window/SearchAnimation.h"
#include "listops/DateCell.h"
#include "scan/Errors.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <map>

using namespace testing_support;

namespace {

// Fills a temporary directory with files of known names and times, has the window list it, and
// compares the resulting rows with hand-written orders, a separate walk or the window's own
// comparison. Most tests start with MakeTree, which writes the files and runs the refresh, then
// click headings and read one column back through Column. The failed-refresh test fills the
// directory itself, since its walk has to break off. Error texts add up over a whole test, so an
// unchanged count after a further step means that step reported nothing.
class SortingTest : public WindowTest {
protected:
    // Call it from the test's own thread of checks with care: a failed ASSERT here returns from
    // this method only, and the calling test goes on.
    void MakeTree()
    {
        t.Dir("a b");
        t.Dir("ab");
        t.Dir("a");
        t.Dir("a/z");
        // The four root files lie 60 seconds apart because the date cells show minutes only;
        // closer times could give equal texts and leave their order open.
        const std::pair<const char*, int64_t> files[] = {
            {"_under.txt", 1600000000}, {"bee.txt", 1600000060}, {"Apple.txt", 1600000120},
            {"9lives.txt", 1600000180}, {"a b/in-space.txt", 1500000000}, {"ab/in-ab.txt", 1700000000},
            {"a/in-a.txt", 1650000000}, {"a/z/in-z.txt", 1550000000},
        };
        for (auto [name, mtime] : files) {
            t.File(name);
            t.Times(name, mtime - 86400 * 30, mtime);
        }
        w->cbIgnore->setChecked(false);
        Refresh(t.path());
        ASSERT_TRUE(errors.texts.isEmpty());
    }

    std::vector<std::string> Column(int c) const
    {
        std::vector<std::string> out;
        for (const auto& r : RowTexts())
            out.push_back(r[std::size_t(c)]);
        return out;
    }

    TempDir t;
};

} // namespace

TEST_F(SortingTest, HeadingClicksSortByTheirColumnWithoutAToggle)
{
    MakeTree();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"in-ab.txt", "in-a.txt", "9lives.txt", "Apple.txt", "bee.txt",
                                                   "_under.txt", "in-z.txt", "in-space.txt"}));
    EXPECT_FALSE(w->lvFiles->header()->isSortIndicatorShown());

    ClickHeading(0);
    EXPECT_EQ(w->SortColumn, 0);
    // The underscore comes last, which fits letters compared as capitals: '_' is 0x5F, above 'Z'
    // at 0x5A but below 'a' at 0x61.
    EXPECT_EQ(Column(0), (std::vector<std::string>{"9lives.txt", "Apple.txt", "bee.txt", "in-a.txt", "in-ab.txt",
                                                   "in-space.txt", "in-z.txt", "_under.txt"}));
    ClickHeading(1);
    EXPECT_EQ(w->SortColumn, 1);
    const std::vector<std::string> folders = Column(1);
    // The first differing character decides: after "/a" come space (0x20), '/' (0x2F) and 'b'
    // (0x62), so "/a b/" precedes "/a/", and "/ab/" ends the list.
    EXPECT_EQ(std::vector<std::string>(folders.begin() + 4, folders.end()),
              (std::vector<std::string>{"/a b/", "/a/", "/a/z/", "/ab/"}));
    EXPECT_EQ(std::vector<std::string>(folders.begin(), folders.begin() + 4), std::vector<std::string>(4, "/"));

    ClickHeading(2);
    const auto once = RowTexts();
    ClickHeading(2);
    EXPECT_EQ(RowTexts(), once); // a second click gives the same order
    EXPECT_EQ(w->SortColumn, 2);
    EXPECT_TRUE(errors.texts.isEmpty());
}

TEST_F(SortingTest, RowsKeepTheirOwnImagesAndTheSelectionFollowsItsRow)
{
    MakeTree();
    // Captions can serve as keys because no two files in the tree share a name.
    std::map<std::string, int> imageOf;
    for (int i = 0; i < w->Model().rowCount(); ++i)
        imageOf[std::string(w->Model().Caption(i))] = w->Model().Image(i);
    w->lvFiles->setFocus();
    // Row 0 is in-ab.txt, the newest file; sorting by name moves it to row 4, so a selection that
    // stayed with the row number would fail.
    w->lvFiles->setCurrentIndex(w->Model().index(0, 0));
    const std::string selected(w->Model().Caption(0));
    ClickHeading(0);
    for (int i = 0; i < w->Model().rowCount(); ++i)
        EXPECT_EQ(w->Model().Image(i), imageOf[std::string(w->Model().Caption(i))]);
    const QModelIndexList sel = w->lvFiles->selectionModel()->selectedRows();
    ASSERT_EQ(sel.size(), 1);
    EXPECT_EQ(std::string(w->Model().Caption(sel[0].row())), selected);
}

TEST_F(SortingTest, AClickOnAnEmptyListOnlySetsTheColumn)
{
    ClickHeading(4);
    EXPECT_EQ(w->SortColumn, 4);
    EXPECT_EQ(w->Model().rowCount(), 0);
    EXPECT_TRUE(errors.texts.isEmpty());
    // A later refresh sorts by the clicked column.
    MakeTree();
    const std::vector<std::string> accessed = Column(4);
    // Equal neighbours pass, as cells hold no seconds; the texts are read with the separators they
    // were written with.
    for (std::size_t i = 1; i < accessed.size(); ++i)
        EXPECT_EQ(listops::ReadDateCell(accessed[i - 1], separators.value) >= listops::ReadDateCell(accessed[i], separators.value), true);
}

TEST_F(SortingTest, AFailedRefreshLeavesItsRowsUnsortedInTheWalksOrder)
{
    t.File("one");
    t.Times("one", 1000000000, 1000000000);
    t.File("two");
    t.Times("two", 1600000000, 1600000000);
    t.File("three");
    t.Times("three", 1300000000, 1300000000);
    t.File("stop");
    w->cbIgnore->setChecked(false);
    // An error raised while the walk handles an entry ends the refresh there.
    w->SetWalkHook([](const std::string&, std::string_view name) {
        // The row of "stop" is not expected in the list, so it needs no times of its own.
        if (name == "stop")
            throw scan::EInOutError(5, "File access denied");
    });
    Refresh(t.path());
    ASSERT_EQ(errors.texts, QStringList{"File access denied."});
    std::vector<std::string> walkOrder;
    // The expected rows come from a second walk, as directory order is up to the file system; by
    // date they would run two, three, one.
    for (const auto& r : OracleWalk(t.path()).rows) {
        if (r.caption == "stop")
            break;
        walkOrder.push_back(r.caption);
    }
    EXPECT_EQ(Column(0), walkOrder);
    EXPECT_FALSE(w->animSearching->isVisible());
}

TEST_F(SortingTest, AfterASeparatorChangeDateClicksKeepEveryRowAndReportOnce)
{
    MakeTree();
    const auto before = RowTexts();
    separators.value = scan::DateSeparators{'.', ':'};
    QEvent change(QEvent::LocaleChange);
    // sendEvent returns after the event is handled, so the new separators can be checked at once.
    QApplication::sendEvent(w.get(), &change);
    EXPECT_EQ(w->Separators(), separators.value);

    ClickHeading(3);
    ASSERT_EQ(errors.texts.size(), 1);
    EXPECT_TRUE(errors.texts[0].endsWith("' is not a valid date and time.")) << errors.texts[0].toStdString();
    EXPECT_EQ(w->SortColumn, 3);
    // Takes its rows by value, so sorting leaves the originals alone; equal sorted copies mean the
    // same rows, each as often as before.
    auto sortedRows = [](std::vector<std::vector<std::string>> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sortedRows(RowTexts()), sortedRows(before)); // none lost, none doubled

    ClickHeading(0); // names and folders still sort
    EXPECT_EQ(errors.texts.size(), 1);
    EXPECT_EQ(Column(0).front(), "9lives.txt");

    w->btnRefresh->click(); // a new refresh writes the texts anew
    EXPECT_EQ(errors.texts.size(), 1);
    ClickHeading(3);
    EXPECT_EQ(errors.texts.size(), 1);
    // The third character is the separator after a two-digit first part.
    EXPECT_EQ(Column(3).front().substr(2, 1), ".");
}

TEST_F(SortingTest, TheComparisonHandlerMatchesTheListsOrder)
{
    MakeTree();
    for (int column = 0; column <= 4; ++column) {
        ClickHeading(column);
        // Neighbours may compare equal, as the four root files do in the folder column.
        for (int i = 1; i < w->Model().rowCount(); ++i)
            EXPECT_LE(w->lvFilesCompare(i - 1, i), 0) << "column " << column << " row " << i;
    }
}

