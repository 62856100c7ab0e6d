// Follow Changes in the window: the Row menu's entry, a list kept as the
// next refresh would show it while files change, in its order, with the
// selection and the view where they were; a refresh and closing the window
// while following; what is said when not all can be followed.

#include "support/TempTree.h"
#include "support/WindowTestSupport.h"

#include "livelist/ChangeCourier.h"
#include "follow/Follower.h"
#include "list/FileListView.h"
#include "listops/RowSort.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <stdexcept>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

namespace {

class FollowTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        w->cbIgnore->setChecked(false);
    }

    void RefreshAndWait(const std::string& folder)
    {
        Refresh(folder);
        WaitIdle();
    }

    // Opens the Row menu by its key and picks Follow Changes as the keyboard would.
    void ChooseFollowChanges()
    {
        w->lvFiles->setFocus();
        QTest::keyClick(w->lvFiles, Qt::Key_F10, Qt::ShiftModifier);
        ASSERT_TRUE(w->mnuRow->isVisible());
        for (int i = 0; i < 8 && w->mnuRow->activeAction() != w->mnuFollowChanges; ++i)
            QTest::keyClick(w->mnuRow, Qt::Key_Down);
        ASSERT_EQ(w->mnuRow->activeAction(), w->mnuFollowChanges);
        QTest::keyClick(w->mnuRow, Qt::Key_Return);
        WaitIdle();
    }

    void TickFollowChanges()
    {
        ASSERT_FALSE(w->mnuFollowChanges->isChecked());
        ChooseFollowChanges();
        ASSERT_TRUE(w->mnuFollowChanges->isChecked());
        WaitFor([&] { return w->Follower().CaughtUp(); }, "following to catch up");
    }

    // Lets the window run until cond holds; each change put in the list is
    // a moment to look again. A hang guard bounds it.
    void WaitFor(const std::function<bool()>& cond, const std::string& what)
    {
        for (int turns = 0; !cond(); ++turns) {
            QSignalSpy applied(&w->Follower(), &livelist::ChangeCourier::applied);
            if (cond())
                return;
            if (!applied.wait(60000)) {
                ADD_FAILURE() << "timed out waiting for " << what;
                return;
            }
        }
    }

    static std::vector<RowText> Sorted(std::vector<RowText> rows)
    {
        std::sort(rows.begin(), rows.end(), [](const RowText& a, const RowText& b) {
            return std::tie(a.folder, a.caption, a.modified) < std::tie(b.folder, b.caption, b.modified);
        });
        return rows;
    }

    std::vector<RowText> ListTexts() const
    {
        std::vector<RowText> out;
        for (const auto& r : RowTexts())
            out.push_back({r[0], r[1], r[2], r[3], r[4]});
        return out;
    }

    // The list becomes what a walk of root gives now, and stands sorted.
    void ExpectListIsAWalkOf(const std::string& root, const std::string& what)
    {
        const WalkOutcome now = WalkLocal(root, nullptr, separators.value);
        ASSERT_FALSE(now.error);
        const std::vector<RowText> expected = Sorted(now.rows);
        WaitFor([&] { return Sorted(ListTexts()) == expected; }, what);
        EXPECT_EQ(Sorted(ListTexts()), expected) << what;
        const list::FileListModel& m = w->Model();
        EXPECT_EQ(m.Order(), listops::SortOrder(m.Rows(), m.Order(), w->SortColumn, separators.value).order)
            << what << ": the list keeps its order";
    }

    std::string SelectedCaption() const
    {
        const QModelIndexList rows = w->lvFiles->selectionModel()->selectedRows();
        return rows.isEmpty() ? std::string() : std::string(w->Model().Caption(rows.front().row()));
    }

    std::string TopCaption() const
    {
        const QModelIndex top = w->lvFiles->indexAt(QPoint(0, 0));
        return top.isValid() ? std::string(w->Model().Caption(top.row())) : std::string();
    }

    TempDir t;
};

void SetModified(const std::string& path, int64_t sec)
{
    timespec ts[2] = {{0, UTIME_OMIT}, {sec, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

TEST_F(FollowTest, TheEntryIsCheckableOffAtStartAndOfferedOnAnyPartOfTheList)
{
    EXPECT_TRUE(w->mnuFollowChanges->isCheckable());
    EXPECT_FALSE(w->mnuFollowChanges->isChecked());
    EXPECT_EQ(w->mnuFollowChanges->text(), "Follow Changes");
    EXPECT_TRUE(w->mnuRow->actions().contains(w->mnuFollowChanges));

    // On an empty list the menu opens with the Row's entries disabled.
    QTest::keyClick(w->lvFiles, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(w->mnuRow->isVisible());
    EXPECT_FALSE(w->mnuCopyPath->isEnabled());
    EXPECT_FALSE(w->mnuCopyName->isEnabled());
    EXPECT_FALSE(w->mnuOpenFolder->isEnabled());
    EXPECT_TRUE(w->mnuFollowChanges->isEnabled());
    QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(w->mnuRow);
    ASSERT_TRUE(menu);
    QStringList names;
    for (int i = 0; i < menu->childCount(); ++i)
        names << menu->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(names.contains("Follow Changes")) << names.join(", ").toStdString();
    QTest::keyClick(w->mnuRow, Qt::Key_Escape);

    // With a Row, on the Row its entries are there too.
    t.File("a.txt");
    RefreshAndWait(t.path());
    w->lvFiles->setCurrentIndex(w->Model().index(0, 0));
    QTest::keyClick(w->lvFiles, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(w->mnuRow->isVisible());
    EXPECT_TRUE(w->mnuCopyPath->isEnabled());
    EXPECT_TRUE(w->mnuFollowChanges->isEnabled());
    QTest::keyClick(w->mnuRow, Qt::Key_Escape);
    EXPECT_TRUE(errors.texts.isEmpty());
}

TEST_F(FollowTest, TickedAfterARefreshTheListFollowsEveryKindOfChangeInItsOrder)
{
    t.Make({"old.txt", "Sub/", "Sub/b.txt"});
    t.Times("old.txt", 1000000000, 1000000000);
    RefreshAndWait(t.path());
    TickFollowChanges();
    ExpectListIsAWalkOf(t.path(), "the list as the refresh left it");

    t.File("Sub/new.txt");
    ExpectListIsAWalkOf(t.path(), "a file created");
    std::ofstream(t / "old.txt", std::ios::app) << "more";
    ExpectListIsAWalkOf(t.path(), "a file written");
    SetModified(t / "Sub/b.txt", 1200000000);
    ExpectListIsAWalkOf(t.path(), "a file's times changed");
    ASSERT_EQ(rename((t / "Sub/new.txt").c_str(), (t / "renamed.txt").c_str()), 0);
    ExpectListIsAWalkOf(t.path(), "a file renamed into another folder");
    t.Make({"Fresh/", "Fresh/one.txt", "Fresh/two.txt"});
    ExpectListIsAWalkOf(t.path(), "a new folder with files");
    ASSERT_EQ(unlink((t / "old.txt").c_str()), 0);
    ExpectListIsAWalkOf(t.path(), "a file removed");

    // By name, new Rows go where the names put them.
    ClickHeading(0);
    WaitIdle();
    t.File("Sub/aaa.txt");
    t.File("zzz.txt");
    ExpectListIsAWalkOf(t.path(), "new files in a list sorted by name");
    EXPECT_EQ(w->Model().Caption(0), "aaa.txt");
    EXPECT_TRUE(errors.texts.isEmpty());
}

TEST_F(FollowTest, TheSelectionStaysOnItsRowAndTheRowsOnScreenStayWhereTheyAre)
{
    // Enough old files that the list scrolls; new ones sort above them all.
    for (int i = 0; i < 300; ++i) {
        const std::string name = "old" + std::to_string(1000 + i) + ".txt";
        t.File(name);
        t.Times(name, 1000000000 + int64_t(i) * 60, 1000000000 + int64_t(i) * 60);
    }
    RefreshAndWait(t.path());
    TickFollowChanges();
    QScrollBar* bar = w->lvFiles->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 20);
    bar->setValue(bar->maximum() / 2);
    QCoreApplication::processEvents();
    const std::string top = TopCaption();
    ASSERT_FALSE(top.empty());
    const QModelIndex chosen = w->lvFiles->indexAt(QPoint(5, w->lvFiles->visualRect(w->Model().index(0, 0)).height() * 3));
    w->lvFiles->setCurrentIndex(chosen);
    const std::string selected = SelectedCaption();
    ASSERT_FALSE(selected.empty());

    for (int i = 0; i < 5; ++i)
        t.File("new" + std::to_string(i) + ".txt");
    WaitFor([&] { return w->Model().rowCount() == 305; }, "the new files");
    EXPECT_EQ(SelectedCaption(), selected) << "the selection stays on its Row";
    EXPECT_EQ(TopCaption(), top) << "the Rows on screen stay where they are";

    // The selected file goes: nothing is selected.
    ASSERT_EQ(unlink((t / selected).c_str()), 0);
    WaitFor([&] { return w->Model().rowCount() == 304; }, "the selected file's Row to go");
    EXPECT_EQ(SelectedCaption(), "");
    EXPECT_EQ(TopCaption(), top);

    // At the top of the list a new Row that comes first is seen.
    bar->setValue(0);
    QCoreApplication::processEvents();
    TempDir outside;
    outside.File("newest.txt");
    SetModified(outside / "newest.txt", time(nullptr) + 86400);
    ASSERT_EQ(rename((outside / "newest.txt").c_str(), (t / "newest.txt").c_str()), 0);
    WaitFor([&] { return w->Model().rowCount() == 305; }, "the newest file");
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(TopCaption(), "newest.txt");
}

TEST_F(FollowTest, ChangesBetweenTheRefreshAndTheTickAreCaughtUp)
{
    t.Make({"kept.txt", "changed.txt", "removed.txt", "Gone/", "Gone/x.txt"});
    RefreshAndWait(t.path());
    ASSERT_EQ(w->Model().rowCount(), 4);
    SetModified(t / "changed.txt", 1100000000);
    ASSERT_EQ(unlink((t / "removed.txt").c_str()), 0);
    RemoveTree(t / "Gone");
    t.File("added.txt");
    TickFollowChanges();
    ExpectListIsAWalkOf(t.path(), "the changes made before the tick");
}

TEST_F(FollowTest, ARefreshWhileFollowingWalksAnewAndFollowsTheNewRoot)
{
    TempDir other;
    t.File("first.txt");
    other.File("second.txt");
    RefreshAndWait(t.path());
    TickFollowChanges();
    RefreshAndWait(other.path());
    ASSERT_TRUE(w->Follower().Following());
    WaitFor([&] { return w->Follower().CaughtUp(); }, "the new root's following");
    t.File("not-followed.txt");
    other.File("followed.txt");
    ExpectListIsAWalkOf(other.path(), "the new root followed, the old one not");
}

// What following makes is what the next refresh makes: texts, icons and order.
TEST_F(FollowTest, AFollowedListIsTheListTheNextRefreshMakes)
{
    t.Make({"doc.txt", "Sub/", "Sub/pic.png", "tool"});
    RefreshAndWait(t.path());
    TickFollowChanges();
    t.File("Sub/new.pdf");
    ASSERT_EQ(chmod((t / "tool").c_str(), 0755), 0); // an executable of no known type
    t.Link("doc.txt", "shortcut");
    SetModified(t / "doc.txt", 1200000000);
    ExpectListIsAWalkOf(t.path(), "the changes followed");
    auto rowsWithIcons = [&] {
        std::vector<std::pair<std::vector<std::string>, qint64>> out;
        const auto texts = RowTexts();
        for (int r = 0; r < w->Model().rowCount(); ++r)
            out.emplace_back(texts[std::size_t(r)], w->imgList.At(w->Model().Image(r)).cacheKey());
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto followed = rowsWithIcons();
    RefreshAndWait(t.path());
    EXPECT_EQ(followed, rowsWithIcons());
}

TEST_F(FollowTest, FoldersBeyondTheBudgetAreSaidInTheEntrysTextAndTooltip)
{
    w->SetFollowSeam([](follow::FollowJob& job) {
        job.watch.ways = {follow::Watching::Inotify};
        job.watch.inotifyWatches = 2; // as if few watches were free
    });
    t.Make({"a.txt", "A/", "A/x.txt", "B/", "C/"});
    RefreshAndWait(t.path());
    TickFollowChanges();
    EXPECT_EQ(w->mnuFollowChanges->text(), "Follow Changes (2 of 4 folders)");
    EXPECT_TRUE(w->mnuFollowChanges->toolTip().contains("2 of the 4 folders"))
        << w->mnuFollowChanges->toolTip().toStdString();
    EXPECT_TRUE(w->mnuFollowChanges->toolTip().contains("quarter")) << w->mnuFollowChanges->toolTip().toStdString();
    EXPECT_TRUE(w->mnuRow->toolTipsVisible());
    // The root is among those followed.
    t.File("b.txt");
    WaitFor([&] { return RowOf("b.txt") >= 0; }, "a file in the root");
    // Unticked, it follows nothing and says so no more.
    ChooseFollowChanges();
    EXPECT_FALSE(w->Follower().Following());
    EXPECT_EQ(w->mnuFollowChanges->text(), "Follow Changes");
}

// A screen reader hears the entry's tooltip too: what is followed, and why not all.
TEST_F(FollowTest, TheEntrysTooltipIsItsAccessibleDescription)
{
    w->SetFollowSeam([](follow::FollowJob& job) {
        job.watch.ways = {follow::Watching::Inotify};
        job.watch.inotifyWatches = 1;
    });
    t.Make({"a.txt", "A/"});
    RefreshAndWait(t.path());
    TickFollowChanges();
    QTest::keyClick(w->lvFiles, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(w->mnuRow->isVisible());
    QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(w->mnuFollowChanges);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->role(), QAccessible::MenuItem);
    EXPECT_EQ(entry->text(QAccessible::Name), "Follow Changes (1 of 2 folders)");
    EXPECT_EQ(entry->text(QAccessible::Description), w->mnuFollowChanges->toolTip());
    EXPECT_TRUE(entry->text(QAccessible::Description).contains("1 of the 2 folders"));
    EXPECT_TRUE(entry->state().checked);
    QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(w->mnuRow);
    ASSERT_TRUE(menu);
    EXPECT_GE(menu->indexOfChild(entry), 0) << "the entry stands among the menu's own";
    QTest::keyClick(w->mnuRow, Qt::Key_Escape);
}

// A follower that ends on its own leaves the entry unticked, says why in
// the error box and in the tooltip, and leaves the list as it was.
TEST_F(FollowTest, AFollowerThatEndsOnItsOwnIsSaidAndTheEntryUnticked)
{
    w->SetFollowSeam([](follow::FollowJob& job) {
        job.beforeRead = [] { throw std::runtime_error("The disk said no."); };
    });
    t.File("a.txt");
    RefreshAndWait(t.path());
    TickFollowChanges();
    t.File("b.txt");
    QTRY_VERIFY_WITH_TIMEOUT(!w->Follower().Following(), 60000); // hang guard only
    WaitIdle();
    EXPECT_FALSE(w->mnuFollowChanges->isChecked());
    EXPECT_EQ(errors.texts, QStringList{"Follow Changes stopped: The disk said no."});
    EXPECT_TRUE(w->mnuFollowChanges->toolTip().contains("The disk said no.")) << w->mnuFollowChanges->toolTip().toStdString();
    EXPECT_EQ(RowOf("a.txt") >= 0, true);
    // Ticked again, it follows anew.
    w->SetFollowSeam({});
    TickFollowChanges();
    ExpectListIsAWalkOf(t.path(), "following again");
}

TEST_F(FollowTest, OnARootThatNamesNoShareTheEntryIsDisabledAndSaysWhy)
{
    Refresh("smb://127.0.0.1:99999/none/"); // no such port: it names no share
    WaitIdle();
    EXPECT_FALSE(errors.texts.isEmpty());
    QTest::keyClick(w->lvFiles, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(w->mnuRow->isVisible());
    EXPECT_FALSE(w->mnuFollowChanges->isEnabled());
    EXPECT_TRUE(w->mnuFollowChanges->toolTip().contains("no share")) << w->mnuFollowChanges->toolTip().toStdString();
    QTest::keyClick(w->mnuRow, Qt::Key_Escape);
}

TEST_F(FollowTest, ClosingTheWindowWhileFollowingEndsAtOnce)
{
    Gate release;
    std::promise<void> entered;
    std::atomic<bool> once{false};
    w->SetFollowSeam([&](follow::FollowJob& job) {
        job.beforeRead = [&] {
            if (!once.exchange(true))
                entered.set_value();
            release.Wait();
        };
    });
    t.File("a.txt");
    RefreshAndWait(t.path());
    TickFollowChanges();
    t.File("b.txt"); // the follower reads what the kernel says of it, and is held there
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
    w->close();
    // Closed while the follower is still held: the window did not wait for it.
    EXPECT_FALSE(w->Follower().Following());
    EXPECT_EQ(follow::Follower::LeftBehind(), 1);
    release.Open();
    QTRY_VERIFY_WITH_TIMEOUT(follow::Follower::LeftBehind() == 0, 60000); // hang guard only
}

} // namespace
