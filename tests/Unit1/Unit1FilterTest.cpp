// The filter bar in the window: hidden until Ctrl+F or "Filter…", the list
// narrowed at every keystroke and by a "Changed" choice, the count, Esc
// emptying and hiding it; the selection and the list's order kept, a
// refresh and followed changes narrowed alike, and what acts on a Row acting
// on the shown ones.

#include "support/TempTree.h"
#include "support/WindowTestSupport.h"

#include "list/FileListView.h"
#include "list/FilterBar.h"
#include "livelist/ChangeCourier.h"
#include "listops/RowSort.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <ctime>
#include <unistd.h>
#include <utime.h>

using namespace testing_support;

namespace {

class FilterTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        w->cbIgnore->setChecked(false);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        t.Make({"q1 report.odt", "notes.txt", "Reports/", "Reports/summary.txt", "Music/", "Music/song.mp3"});
        // Modified long ago, but for the report made today.
        t.Times("notes.txt", 1000000000, 1000000300);
        t.Times("Music/song.mp3", 1000000000, 1000000200);
        t.Times("Reports/summary.txt", 1000000000, 1000000100);
        t.Times("q1 report.odt", 1000000000, std::time(nullptr) - 60);
        Refresh(t.path());
        WaitIdle();
        ASSERT_EQ(w->Model().rowCount(), 4);
    }

    void TearDown() override
    {
        QLocale::setDefault(QLocale::system());
        WindowTest::TearDown();
    }

    std::vector<std::string> Captions() const
    {
        std::vector<std::string> out;
        for (const auto& r : RowTexts())
            out.push_back(r[0]);
        return out;
    }

    // Types into the bar's field as keys would, each key narrowing the list.
    void Type(const QString& text)
    {
        for (QChar c : text)
            QTest::keyClick(w->txtFilter, c.toLatin1());
        WaitIdle();
    }

    TempDir t;
};

} // namespace

// Hidden at start, the layout and the Tab order as designed (the layout
// tests hold); shown by Ctrl+F directly below the list, which gives up its
// height; Esc in the bar empties and hides it, the focus back on the list,
// and Esc there still closes the window.
TEST_F(FilterTest, CtrlFShowsTheBarBelowTheListAndEscEmptiesAndHidesIt)
{
    EXPECT_FALSE(w->pnlFilter->isVisible());
    const QRect designed = w->lvFiles->geometry();
    w->lvFiles->setFocus();
    QTest::keyClick(w->lvFiles, Qt::Key_F, Qt::ControlModifier);
    WaitIdle();
    ASSERT_TRUE(w->pnlFilter->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), w->txtFilter);
    const QRect list = w->lvFiles->geometry(), bar = w->pnlFilter->geometry();
    EXPECT_EQ(list.topLeft(), designed.topLeft());
    EXPECT_EQ(list.width(), designed.width());
    EXPECT_EQ(bar.bottom(), designed.bottom()) << "the bar takes the list's own room";
    EXPECT_EQ(bar.top() - 4, list.bottom() + 1);
    EXPECT_EQ(w->lblFilterCount->text(), "4 of 4 files");
    // Tab goes from the list to the bar, then on as designed.
    w->lvFiles->setFocus();
    std::vector<std::string> chain;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        chain.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    EXPECT_EQ(chain, (std::vector<std::string>{"txtFilter", "cmbChanged", "btnFilterClose", "btnClose", "btnRefresh"}));

    w->txtFilter->setFocus();
    Type("rep");
    EXPECT_EQ(Captions(), (std::vector<std::string>{"q1 report.odt", "summary.txt"}));
    EXPECT_EQ(w->lblFilterCount->text(), "2 of 4 files");
    QTest::keyClick(w->txtFilter, Qt::Key_Escape);
    WaitIdle();
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->pnlFilter->isVisible());
    EXPECT_TRUE(w->txtFilter->text().isEmpty());
    EXPECT_EQ(w->Model().rowCount(), 4);
    EXPECT_EQ(w->lvFiles->geometry(), designed);
    EXPECT_EQ(QApplication::focusWidget(), w->lvFiles);
    // Shown again from the list's menu, empty.
    w->mnuFilter->trigger();
    WaitIdle();
    EXPECT_TRUE(w->pnlFilter->isVisible());
    EXPECT_TRUE(w->txtFilter->text().isEmpty());
    w->lvFiles->setFocus();
    QTest::keyClick(w->lvFiles, Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible()) << "Esc outside the bar closes the window";
}

// The selection stays on its Row while the filter shows it and ends with
// it; the list keeps its order; a heading click sorts what is shown, and the
// hidden Rows come back in that order.
TEST_F(FilterTest, NarrowingKeepsTheSelectionAndTheOrderAndAClickSortsWhatIsShown)
{
    ASSERT_EQ(Captions(), (std::vector<std::string>{"q1 report.odt", "notes.txt", "song.mp3", "summary.txt"}));
    w->lvFiles->setCurrentIndex(w->Model().index(RowOf("summary.txt"), 0));
    w->Filter().Open();
    Type("s");
    EXPECT_EQ(Captions(), (std::vector<std::string>{"notes.txt", "song.mp3", "summary.txt"})) << "in the list's order";
    ASSERT_EQ(w->lvFiles->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(w->lvFiles->selectionModel()->selectedRows().front().row(), RowOf("summary.txt"));
    ClickHeading(0);
    WaitIdle();
    EXPECT_EQ(Captions(), (std::vector<std::string>{"notes.txt", "song.mp3", "summary.txt"}));
    ClickHeading(1);
    WaitIdle();
    EXPECT_EQ(Captions(), (std::vector<std::string>{"notes.txt", "song.mp3", "summary.txt"}));
    EXPECT_EQ(RowTexts()[1][1], "/Music/");
    Type("ong");
    EXPECT_EQ(Captions(), (std::vector<std::string>{"song.mp3"}));
    EXPECT_TRUE(w->lvFiles->selectionModel()->selectedRows().isEmpty()) << "its Row is hidden";
    w->Filter().Close();
    WaitIdle();
    EXPECT_EQ(Captions(), (std::vector<std::string>{"notes.txt", "q1 report.odt", "song.mp3", "summary.txt"}))
        << "sorted by folder, the hidden ones too";
    const list::FileListModel& m = w->Model();
    EXPECT_EQ(m.Order(), listops::SortOrder(m.Rows(), m.Order(), 1, separators.value).order);
}

// The "Changed" choice applies to the date column the list is sorted by,
// Date Modified while sorted by name or folder, and the bar says which.
TEST_F(FilterTest, TheChangedChoiceAppliesToTheDateColumnTheListIsSortedBy)
{
    w->Filter().Open();
    EXPECT_EQ(w->lblChanged->text(), "Modified within:");
    w->cmbChanged->setCurrentIndex(1); // last hour
    WaitIdle();
    EXPECT_EQ(Captions(), (std::vector<std::string>{"q1 report.odt"}));
    EXPECT_EQ(w->lblFilterCount->text(), "1 of 4 files");
    ClickHeading(4); // Date Accessed: every file was accessed long ago
    WaitIdle();
    EXPECT_EQ(w->lblChanged->text(), "Accessed within:");
    EXPECT_EQ(w->cmbChanged->accessibleName(), "Accessed within");
    EXPECT_TRUE(Captions().empty());
    ClickHeading(0);
    WaitIdle();
    EXPECT_EQ(w->lblChanged->text(), "Modified within:");
    EXPECT_EQ(Captions(), (std::vector<std::string>{"q1 report.odt"}));
    w->cmbChanged->setCurrentIndex(5); // last 365 days
    Type("q1");
    EXPECT_EQ(Captions(), (std::vector<std::string>{"q1 report.odt"}));
    w->cmbChanged->setCurrentIndex(0);
    WaitIdle();
    EXPECT_EQ(Captions(), (std::vector<std::string>{"q1 report.odt"}));
}

// A refresh keeps the filter and narrows the new list as it comes; Open,
// Copy Path and type-ahead act on the shown Rows.
TEST_F(FilterTest, ARefreshKeepsTheFilterAndTheRowCommandsActOnTheShownRows)
{
    w->Filter().Open();
    Type("summary");
    t.File("Reports/summary 2.txt");
    Refresh(t.path());
    WaitIdle();
    EXPECT_EQ(Captions(), (std::vector<std::string>{"summary 2.txt", "summary.txt"}));
    EXPECT_EQ(w->txtFilter->text(), "summary");
    EXPECT_EQ(w->lblFilterCount->text(), "2 of 5 files");
    w->lvFiles->setFocus();
    w->lvFiles->keyboardSearch("s");
    ASSERT_TRUE(w->lvFiles->currentIndex().isValid());
    EXPECT_EQ(w->Model().Caption(w->lvFiles->currentIndex().row()), "summary.txt")
        << "type-ahead steps through the shown Rows";
    w->lvFiles->setCurrentIndex(w->Model().index(1, 0));
    w->mnuOpen->trigger();
    WaitIdle();
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0], t.path() + "/Reports/summary.txt");
}

// Rows that following adds show only when the filter lets them through;
// one that a change takes out of a "Changed" choice leaves, one that it
// takes in comes.
TEST_F(FilterTest, FollowedChangesShowOnlyTheRowsTheFilterLetsThrough)
{
    w->Filter().Open();
    w->cmbChanged->setCurrentIndex(2); // last 24 hours
    Type("txt");
    ASSERT_TRUE(Captions().empty());
    w->lvFiles->setFocus();
    QTest::keyClick(w->lvFiles, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(w->mnuRow->isVisible());
    w->mnuRow->hide();
    w->mnuFollowChanges->setChecked(true);
    w->mnuFollowChangesClick();
    QTRY_VERIFY_WITH_TIMEOUT(w->Follower().CaughtUp(), 60000);
    t.File("made.txt");
    t.File("made.odt");
    ::utime((t / "notes.txt").c_str(), nullptr); // now
    QTRY_VERIFY_WITH_TIMEOUT(Captions() == (std::vector<std::string>{"made.txt", "notes.txt"})
                                 || Captions() == (std::vector<std::string>{"notes.txt", "made.txt"}),
                             60000);
    EXPECT_EQ(w->lblFilterCount->text(), "2 of 6 files");
    t.Times("made.txt", 1000000000, 1000000000);
    QTRY_VERIFY_WITH_TIMEOUT(Captions() == (std::vector<std::string>{"notes.txt"}), 60000);
    w->Filter().Close();
    WaitIdle();
    EXPECT_EQ(w->Model().rowCount(), 6);
    const list::FileListModel& m = w->Model();
    EXPECT_EQ(m.Order(), listops::SortOrder(m.Rows(), m.Order(), w->SortColumn, separators.value).order);
}

// A long list is narrowed beside the window; keys typed meanwhile replace
// the work under way, and the list ends narrowed to the last text.
TEST_F(FilterTest, ALongListIsNarrowedBesideTheWindowToTheLastTextTyped)
{
    w->Filter().SetBesideFrom(1);
    w->Filter().Open();
    QSignalSpy narrowed(&w->Filter(), &list::FilterBar::narrowed);
    for (QChar c : QString("rep"))
        QTest::keyClick(w->txtFilter, c.toLatin1());
    WaitIdle();
    EXPECT_GE(narrowed.count(), 1);
    EXPECT_EQ(Captions(), (std::vector<std::string>{"q1 report.odt", "summary.txt"}));
    // Wider again, then narrowed anew.
    for (int k = 0; k < 3; ++k)
        QTest::keyClick(w->txtFilter, Qt::Key_Backspace);
    QTest::keyClick(w->txtFilter, 'n');
    QTest::keyClick(w->txtFilter, 'o');
    WaitIdle();
    EXPECT_EQ(w->txtFilter->text(), "no");
    EXPECT_EQ(Captions(), (std::vector<std::string>{"notes.txt"}));
    for (int k = 0; k < 2; ++k)
        QTest::keyClick(w->txtFilter, Qt::Key_Backspace);
    WaitIdle();
    EXPECT_EQ(w->Model().rowCount(), 4);
}
