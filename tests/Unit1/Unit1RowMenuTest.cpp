// What a user does around the filled list: the context menu of a Row,
// copying, dragging Rows out, dropping a folder on the field, the icon of an
// executable file and the Folder column's elision.

#include "support/TempTree.h"
#include "support/WindowTestSupport.h"

#include "list/FileIcons.h"
#include "list/FileListView.h"
#include "desktop/RowLinks.h"
#include "scan/Errors.h"
#include "window/ErrorReport.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPaintEngine>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

// The explicit length keeps embedded zero bytes, and going from bytes to bytes without QString
// keeps those that are not UTF-8.
std::string Bytes(const QByteArray& a)
{
    return std::string(a.constData(), std::size_t(a.size()));
}

// Gives an empty string both when the clipboard has no data and when its data has no URI list, so
// a test that expects nothing to be copied can compare with empty.
std::string ClipboardUris()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data ? Bytes(data->data(QStringLiteral("text/uri-list"))) : std::string();
}

// The clipboard's text as its bytes, not decoded.
std::string ClipboardTextBytes()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data ? Bytes(data->data(QStringLiteral("text/plain"))) : std::string();
}

// The opener of a window under test, which also says when it was called.
class SignallingOpener : public RecordingOpener {
public:
    // The path is recorded before the callback runs, so whoever the callback wakes already finds
    // it in opened.
    void Open(const std::string& path) override
    {
        RecordingOpener::Open(path);
        if (onOpen)
            onOpen();
    }
    // Empty unless a test is waiting for the opener. ChooseFromMenuAndWaitForTheOpener sets it and
    // takes it away again.
    std::function<void()> onOpen;
};

class AroundListTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        w->SetOpener(&signalling);
        // The clipboard belongs to the whole process, so what an earlier test copied would still
        // be there.
        QGuiApplication::clipboard()->clear();
    }

    void ClickRow(int row, Qt::MouseButton button = Qt::LeftButton)
    {
        // An ASSERT in a helper returns from the helper alone: the test goes on after this
        // failure, without the click.
        ASSERT_GE(row, 0);
        const QRect r = w->lvFiles->visualRect(w->Model().index(row, 0));
        QTest::mouseClick(w->lvFiles->viewport(), button, {}, r.center());
    }

    // The press selects the Row; the platform then asks for the menu there.
    void RightClickRow(int row)
    {
        // QTest sends bare mouse events, and the platform that would turn a right press into a
        // menu request is not involved. The request is therefore sent by hand between press and
        // release, at the same point in viewport and in global coordinates.
        const QPoint at = w->lvFiles->visualRect(w->Model().index(row, 0)).center();
        QTest::mousePress(w->lvFiles->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent ask(QContextMenuEvent::Mouse, at, w->lvFiles->viewport()->mapToGlobal(at));
        QApplication::sendEvent(w->lvFiles->viewport(), &ask);
        QTest::mouseRelease(w->lvFiles->viewport(), Qt::RightButton, {}, at);
    }

    void PressShiftF10() { QTest::keyClick(w->lvFiles, Qt::Key_F10, Qt::ShiftModifier); }

    // Picks an entry of the open menu as the keyboard would.
    void ChooseFromMenu(QAction* action)
    {
        // The menu has to be open already, by PressShiftF10 or RightClickRow. Both return while it
        // is still showing, so the keys below can be sent from the same thread.
        ASSERT_TRUE(w->mnuRow->isVisible());
        const QList<QAction*> actions = w->mnuRow->actions();
        const int n = int(actions.indexOf(action));
        ASSERT_GE(n, 0);
        // The first Down highlights the first entry, so entry n takes n + 1 presses: Copy Path, at
        // index 1, takes two. The index counts separators while Down steps over them, so the count
        // holds for entries above the first separator, as the four Row entries are.
        for (int i = 0; i <= n; ++i)
            QTest::keyClick(w->mnuRow, Qt::Key_Down);
        QTest::keyClick(w->mnuRow, Qt::Key_Return);
    }

    // The opener is called later, when the bus has said no file manager answers.
    void ChooseFromMenuAndWaitForTheOpener(QAction* action)
    {
        // Expects signalling.opened to be empty on entry. A path left from an earlier action would
        // make the check below skip the wait, and the caller would then read the old path.
        QEventLoop opened;
        signalling.onOpen = [&] { opened.quit(); };
        ChooseFromMenu(action);
        // If the opener was called within ChooseFromMenu itself, quit() came before the loop was
        // running and had no effect. Entering the loop then would last until the hang guard.
        if (signalling.opened.empty()) {
            // With the loop as its context object, the timer goes away with the loop and cannot
            // fire into a dead one.
            QTimer::singleShot(std::chrono::seconds(30), &opened, &QEventLoop::quit); // hang guard only
            opened.exec();
        }
        // The callback refers to the loop on this stack frame, so it must not outlive the call.
        signalling.onOpen = nullptr;
    }

    // Hands the model the five cells of one Row, as the view does when a whole Row is dragged. The
    // caller owns the result, which is null when the model refuses to give a path.
    QMimeData* DragData(int row) const
    {
        QModelIndexList cells;
        for (int c = 0; c < 5; ++c)
            cells << w->Model().index(row, c);
        return w->Model().mimeData(cells);
    }

    TempDir t;
    SignallingOpener signalling;
};

// One file name as its raw bytes, beside the same name percent-encoded by hand, so that the
// expected URL does not come from the code under test.
struct NameCase {
    const char* name;
    const char* encoded; // as the URL carries it
};

TEST_F(AroundListTest, CtrlCCopyPathAndCopyNameGiveTheExactBytesAsTextAndAnExactUriList)
{
    // In a URL a bare "%" would start an escape, "#" a fragment and "?" a query, so "100%#?.txt"
    // becomes "100%25%23%3F.txt". Other bytes are escaped one at a time: the two bytes of the
    // accented letter in UTF-8 give %C3%A9, the single Latin-1 byte gives %E9.
    const std::vector<NameCase> cases = {
        {"plain.txt", "plain.txt"},
        {"q1 summary.txt", "q1%20summary.txt"},
        {"100%#?.txt", "100%25%23%3F.txt"},
        {"caf\xc3\xa9.txt", "caf%C3%A9.txt"},
        {"latin1-\xe9.txt", "latin1-%E9.txt"}, // not UTF-8: the URL keeps the byte
    };
    t.Dir("Sub dir");
    for (const NameCase& c : cases)
        t.File(std::string("Sub dir/") + c.name);
    w->cbIgnore->setChecked(false);
    Refresh(t.path());
    ASSERT_EQ(w->Model().rowCount(), int(cases.size()));
    // A temp folder's name needs no encoding, so the root goes into the URL as it is.
    const std::string& encodedRoot = t.path();
    // Checks the assumption above. With a temporary folder whose path held a space, say, the
    // expected URLs would be wrong, and this stops the test with the real reason.
    ASSERT_EQ(encodedRoot.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/-._"),
              std::string::npos);

    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = t.path() + "Sub dir/" + c.name; // one "/" where root and folder meet
        const std::string url = "file://" + encodedRoot + "Sub%20dir/" + c.encoded;
        ClickRow(RowOf(c.name));

        // Emptied before each of the three actions, because they put the same path or name there
        // and an action that did nothing would pass on the result of the one before.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(w->lvFiles, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(ClipboardUris(), url + "\r\n");
        EXPECT_EQ(ClipboardTextBytes(), path) << "the text is the path's exact bytes";
        EXPECT_EQ(desktop::PathOfFileUrl(url), path) << "the URL gives back the exact bytes";

        QGuiApplication::clipboard()->clear();
        PressShiftF10();
        ChooseFromMenu(w->mnuCopyPath);
        EXPECT_EQ(ClipboardUris(), url + "\r\n");
        EXPECT_EQ(ClipboardTextBytes(), path);

        QGuiApplication::clipboard()->clear();
        PressShiftF10();
        ChooseFromMenu(w->mnuCopyName);
        EXPECT_EQ(ClipboardTextBytes(), c.name) << "the name's exact bytes";
    }
    EXPECT_TRUE(signalling.opened.empty());
}

// A name with a bidi override would read otherwise than it is written (an
// executable passing for a picture): the list shows the control, while what
// is copied, dragged and opened keeps the name's bytes.
TEST_F(AroundListTest, ANameWithBidiControlsIsShownAsWrittenAndHandedOutAsItsBytes)
{
    // The UTF-8 bytes of U+202E, the right-to-left override. It stands in the folder's name as
    // well as in the file's, so that both columns are tested.
    const std::string rlo = "\xe2\x80\xae";
    const std::string folder = "Pics" + rlo + "fdp.exe";
    const std::string name = "c" + rlo + "gnp.exe";
    t.Dir(folder);
    t.File(folder + "/" + name);
    w->cbIgnore->setChecked(false);
    Refresh(t.path());
    ASSERT_EQ(w->Model().rowCount(), 1);
    // A screen reader gets its text by the accessible role, so the control has to be spelled out
    // there too and not just in the painted text.
    for (int role : {int(Qt::DisplayRole), int(Qt::AccessibleTextRole)}) {
        EXPECT_EQ(w->Model().index(0, 0).data(role).toString(), "c<U+202E>gnp.exe");
        EXPECT_EQ(w->Model().index(0, 1).data(role).toString(), "/Pics<U+202E>fdp.exe/");
    }

    const std::string path = t.path() + folder + "/" + name;
    const std::string url = desktop::FileUrl(path);
    // The other checks compare with what FileUrl returns, so its escaping is first checked against
    // a value written by hand.
    EXPECT_NE(url.find("c%E2%80%AEgnp.exe"), std::string::npos) << url;
    ClickRow(0);
    QTest::keyClick(w->lvFiles, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(ClipboardUris(), url + "\r\n");
    // The decoded text can be compared here because this name is valid UTF-8, unlike the Latin-1
    // name in the test above.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(path));
    std::unique_ptr<QMimeData> data(DragData(0));
    ASSERT_TRUE(data);
    EXPECT_EQ(Bytes(data->data("text/uri-list")), url + "\r\n");
    EXPECT_EQ(data->text(), QString::fromStdString(path));
    DoubleClickRow(0);
    // Opening joins root and cell as they stand: the root ends in "/" and the folder cell begins
    // with one, so the opener gets two in a row. Copying and dragging merge them into one, as path
    // above has it.
    EXPECT_EQ(signalling.opened, std::vector<std::string>{t.path() + "/" + folder + "/" + name});
    EXPECT_TRUE(errors.texts.isEmpty());
}

TEST_F(AroundListTest, TheListMenuHasOpenTheRowEntriesAndSortByAndIsOfferedAnywhereOnTheList)
{
    t.File("report.txt");
    Refresh(t.path());
    ASSERT_EQ(w->Model().rowCount(), 1);
    const QList<QAction*> rowEntries{w->mnuOpen, w->mnuCopyPath, w->mnuCopyName, w->mnuOpenFolder};
    // Counts the enabled entries among the four that need a Row: 4 means all are offered, 0 that
    // all are greyed.
    auto rowEntriesEnabled = [&] {
        int enabled = 0;
        for (QAction* a : rowEntries)
            enabled += a->isEnabled();
        return enabled;
    };

    RightClickRow(0);
    ASSERT_TRUE(w->mnuRow->isVisible()) << "a right-click on a Row opens the menu";
    QStringList texts;
    for (QAction* a : w->mnuRow->actions())
        texts << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(texts, (QStringList{"Open", "Copy Path", "Copy Name", "Open Containing Folder", "-", "Filter\u2026",
                                  "Sort By", "-", "Copy List", "Save List As\u2026", "-", "Follow Changes"}));
    EXPECT_EQ(w->mnuRow->accessibleName(), "Row");
    EXPECT_EQ(rowEntriesEnabled(), 4);
    ASSERT_TRUE(w->mnuSortBy->menu());
    QStringList columns;
    // An asterisk marks a checked column, so one comparison covers the names, their order and
    // which column is in force. On a fresh window that is Date Modified.
    for (QAction* a : w->mnuSortBy->menu()->actions())
        columns << a->text() + (a->isChecked() ? "*" : "");
    EXPECT_EQ(columns, (QStringList{"File Name", "Folder", "Date Created", "Date Modified*", "Date Accessed"}));
    EXPECT_EQ(w->mnuSortBy->menu()->accessibleName(), "Sort By");
    QTest::keyClick(w->mnuRow, Qt::Key_Escape);
    EXPECT_FALSE(w->mnuRow->isVisible());

    // Without a Row, by key and by a right-click below the Rows: the menu
    // with its Row entries greyed.
    w->lvFiles->clearSelection();
    // clearSelection() leaves the view's current index where it was, so this also shows that a
    // current but unselected Row does not enable the entries.
    PressShiftF10();
    ASSERT_TRUE(w->mnuRow->isVisible());
    EXPECT_EQ(rowEntriesEnabled(), 0);
    EXPECT_TRUE(w->mnuSortBy->isEnabled());
    EXPECT_TRUE(w->mnuFollowChanges->isEnabled());
    EXPECT_TRUE(w->mnuFollowChanges->isCheckable());
    QTest::keyClick(w->mnuRow, Qt::Key_Escape);
    const QPoint below(20, w->lvFiles->viewport()->height() - 5);
    // Makes sure the point really lies below the Rows. A Row there would turn this into an
    // ordinary right-click on a Row.
    ASSERT_FALSE(w->lvFiles->indexAt(below).isValid());
    // Selects a Row first, so that the greyed entries afterwards come from the click's position
    // and not from a selection that was already empty.
    ClickRow(0);
    QTest::mousePress(w->lvFiles->viewport(), Qt::RightButton, {}, below);
    QContextMenuEvent ask(QContextMenuEvent::Mouse, below, w->lvFiles->viewport()->mapToGlobal(below));
    QApplication::sendEvent(w->lvFiles->viewport(), &ask);
    QTest::mouseRelease(w->lvFiles->viewport(), Qt::RightButton, {}, below);
    ASSERT_TRUE(w->mnuRow->isVisible()) << "a right-click off the Rows opens the list's menu";
    EXPECT_EQ(rowEntriesEnabled(), 0);
    QTest::keyClick(w->mnuRow, Qt::Key_Escape);

    ClickRow(0);
    PressShiftF10();
    EXPECT_EQ(rowEntriesEnabled(), 4);
    ChooseFromMenu(w->mnuCopyName);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "report.txt");
    EXPECT_TRUE(signalling.opened.empty()) << "only Open opens the file";
    EXPECT_TRUE(errors.texts.isEmpty());
}

// With the keyboard alone: Open opens what a double-click opens, and Sort By
// sorts as a heading click does.
TEST_F(AroundListTest, OpenAndSortByInTheMenuAreTheDoubleClickAndTheHeadingClick)
{
    t.Dir("Reports");
    t.File("Reports/q1.txt");
    t.File("b.txt");
    t.File("A.txt");
    t.Times("b.txt", 1700000000, 1700000000);
    t.Times("A.txt", 1600000000, 1600000000);
    t.Times("Reports/q1.txt", 1650000000, 1650000000);
    w->cbIgnore->setChecked(false);
    Refresh(t.path());
    ASSERT_EQ(w->Model().rowCount(), 3);
    // What the double-click opens is recorded and then compared with what the menu opens, so the
    // test does not depend on how the path is put together. One file lies in a subfolder and one
    // in the root, which covers both kinds of folder cell.
    std::vector<std::string> doubleClicked;
    for (const char* name : {"q1.txt", "b.txt"}) {
        DoubleClickRow(RowOf(name));
        doubleClicked.push_back(signalling.opened.back());
    }
    signalling.opened.clear();
    w->lvFiles->setFocus();
    for (const char* name : {"q1.txt", "b.txt"}) {
        // Making a Row current also selects it, and without a selection the menu would come up
        // with Open greyed.
        w->lvFiles->setCurrentIndex(w->Model().index(RowOf(name), 0));
        PressShiftF10();
        ChooseFromMenu(w->mnuOpen);
    }
    EXPECT_EQ(signalling.opened, doubleClicked);

    // The picks run in this order and build on each other. Column 3 gives newest first: b, q1, A.
    // Column 1 then puts the two files of the root folder before the one in Reports, and b stays
    // ahead of A because it was ahead already. Starting from another order would change that
    // second result.
    struct Pick {
        int column;
        std::vector<std::string> names;
    } picks[] = {
        {3, {"b.txt", "q1.txt", "A.txt"}},
        {1, {"b.txt", "A.txt", "q1.txt"}}, // ties keep the order before
        {0, {"A.txt", "b.txt", "q1.txt"}},
    };
    for (const Pick& p : picks) {
        SCOPED_TRACE(p.column);
        w->lvFiles->setCurrentIndex(w->Model().index(0, 0));
        PressShiftF10();
        // Highlighting Sort By does not open its submenu; the Right key does, as it would for a
        // user at the keyboard.
        w->mnuRow->setActiveAction(w->mnuSortBy);
        QTest::keyClick(w->mnuRow, Qt::Key_Right);
        QMenu* sortBy = w->mnuSortBy->menu();
        ASSERT_TRUE(sortBy->isVisible());
        sortBy->setActiveAction(w->mnuSortColumn[p.column]);
        QTest::keyClick(sortBy, Qt::Key_Return);
        // The order is read once the window is idle, so that a sort still under way is not
        // mistaken for the result.
        WaitIdle();
        EXPECT_EQ(w->SortColumn, p.column);
        std::vector<std::string> names;
        for (int r = 0; r < w->Model().rowCount(); ++r)
            names.emplace_back(w->Model().Caption(r));
        EXPECT_EQ(names, p.names);
        // The menu opens again with the column in force checked.
        PressShiftF10();
        EXPECT_TRUE(w->mnuSortColumn[p.column]->isChecked());
        QTest::keyClick(w->mnuRow, Qt::Key_Escape);
    }
    EXPECT_TRUE(errors.texts.isEmpty());
}

// A chain of folders below root whose path is longer than PATH_MAX: the
// process is in the deepest while this lives, and back where it was after,
// with the chain gone.
class DeepFolder {
public:
    explicit DeepFolder(const std::string& root)
    {
        // A descriptor for the starting folder, taken before the process moves. The destructor
        // returns through it, with no need of a path.
        back_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Each level adds 201 bytes, 200 for the name and one for the slash, and the loop stops
        // once the length passes PATH_MAX. With a root of 20 bytes and a PATH_MAX of 4096, 20
        // levels give 4040 and the 21st gives 4241. Each folder is made and opened relative to the
        // one above, so no call is handed a path over the limit.
        for (std::size_t length = root.size(); fd >= 0 && length <= PATH_MAX; length += kLevel.size() + 1) {
            folders_.push_back(fd);
            // A failure leaves -1, which ends the loop and skips the fchdir below. entered_ then
            // stays false, and the descriptors gathered so far are still closed by the destructor.
            fd = mkdirat(fd, kLevel.c_str(), 0700) == 0 ? openat(fd, kLevel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        }
        if (fd >= 0) {
            // The deepest folder becomes the last element, which is where File() creates files and
            // the destructor removes them.
            folders_.push_back(fd);
            entered_ = fchdir(fd) == 0;
        }
    }
    ~DeepFolder()
    {
        // Goes back before the chain is taken down. Otherwise the process would be left in a
        // deleted folder, and later tests that use relative paths would fail.
        if (back_ >= 0 && fchdir(back_) != 0)
            ADD_FAILURE() << "cannot go back to the folder the test began in";
        if (back_ >= 0)
            close(back_);
        // The files go first, since a folder that still holds one cannot be removed.
        for (const std::string& f : files_)
            unlinkat(folders_.back(), f.c_str(), 0);
        // From the bottom up, each folder through the one above it.
        for (std::size_t i = folders_.size(); i-- > 0;) {
            // Going upwards, the parent's descriptor is still open when the child is removed
            // through it. Index 0 is the root, which is closed but not removed because it belongs
            // to the caller. Testing i before the decrement lets the unsigned index reach 0
            // without wrapping round.
            close(folders_[i]);
            if (i > 0)
                unlinkat(folders_[i - 1], kLevel.c_str(), AT_REMOVEDIR);
        }
    }
    // A copy would close the same descriptors and remove the same folders a second time.
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    // True when the process is in the deepest folder and its path does not fit a PATH_MAX buffer,
    // which makes getcwd return null. Without the second condition the start folder would be
    // known, and the test would prove nothing.
    bool Entered() const
    {
        char cwd[PATH_MAX];
        return entered_ && getcwd(cwd, sizeof cwd) == nullptr;
    }
    // To be called once Entered() has returned true, because it needs folders_ to have a last
    // element. A name is noted after the file exists, so the destructor unlinks what was really
    // made.
    void File(const std::string& name)
    {
        const int fd = openat(folders_.back(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
        files_.push_back(name);
    }

private:
    // A single name of 200 bytes stays below the usual limit of 255 for one path component, while
    // few levels are needed to pass PATH_MAX.
    inline static const std::string kLevel = std::string(200, 'd');
    int back_ = -1;
    std::vector<int> folders_;
    std::vector<std::string> files_;
    bool entered_ = false;
};

// Started in a folder whose path cannot be read (longer than PATH_MAX), a
// relative root lists its files, but no path can be given for them:
// everything that hands one out refuses as the double-click does.
TEST_F(AroundListTest, WithTheStartFolderUnknownNothingHandsOutAPathForARelativeRoot)
{
    // Declared in the test body, so it is destroyed before the fixture's temporary folder: the
    // process has left the chain and the chain is gone before that folder is cleaned up.
    DeepFolder deep(t.path());
    ASSERT_TRUE(deep.Entered());
    deep.File("report.txt");
    Refresh(".");
    ASSERT_EQ(w->Model().rowCount(), 1);
    // The expected message is made by the program's own functions from ENOENT, so the test pins
    // which error is reported and not its wording.
    const QString refused = QString::fromStdString(scan::ReportText(scan::InOutErrorForErrno(ENOENT).what()));
    struct Action {
        const char* what;
        std::function<void()> run;
    };
    // The drag is tried by asking the model for its data, since a real one would need the
    // platform. Null means that no drag would start.
    const std::vector<Action> actions = {
        {"Ctrl+C", [&] { QTest::keyClick(w->lvFiles, Qt::Key_C, Qt::ControlModifier); }},
        {"Copy Path", [&] { PressShiftF10(); ChooseFromMenu(w->mnuCopyPath); }},
        {"Open Containing Folder", [&] { PressShiftF10(); ChooseFromMenu(w->mnuOpenFolder); }},
        {"Open", [&] { PressShiftF10(); ChooseFromMenu(w->mnuOpen); }},
        {"a double-click", [&] { DoubleClickRow(0); }},
        {"a drag", [&] { EXPECT_EQ(DragData(0), nullptr); }},
    };
    for (const Action& a : actions) {
        SCOPED_TRACE(a.what);
        errors.texts.clear();
        QGuiApplication::clipboard()->clear();
        // Selects the Row anew for each action: all but the double-click and the drag work on the
        // selection.
        ClickRow(0);
        a.run();
        // A drag's refusal comes from the event loop, once the view is done with it.
        QCoreApplication::processEvents();
        WaitIdle();
        EXPECT_EQ(errors.texts, QStringList{refused});
        EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
        EXPECT_TRUE(ClipboardUris().empty());
    }
    EXPECT_TRUE(signalling.opened.empty());
    // The name alone needs no path.
    PressShiftF10();
    // Shows that the refusals come from the missing path and not from the menu or the clipboard,
    // both of which work here.
    ChooseFromMenu(w->mnuCopyName);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "report.txt");
}



TEST_F(AroundListTest, OpenContainingFolderFallsBackToTheOpenerWhenNoFileManagerAnswers)
{
    // The window tests run without a session bus (main points it nowhere).
    t.Dir("Reports");
    // The root is given without its final "/", yet the opener is expected to get one "/" between
    // root and folder.
    t.File("Reports/q1.txt");
    Refresh(t.path().substr(0, t.path().size() - 1));
    ASSERT_EQ(w->Model().rowCount(), 1);
    ClickRow(0);
    PressShiftF10();
    ChooseFromMenuAndWaitForTheOpener(w->mnuOpenFolder);
    EXPECT_EQ(signalling.opened, (std::vector<std::string>{t.path() + "Reports/"}));
}

TEST_F(AroundListTest, ARowDraggedOutCarriesItsUrlAndPathAndTheListTakesNoDrop)
{
    t.File("a b.txt");
    Refresh(t.path());
    ASSERT_EQ(w->Model().rowCount(), 1);
    EXPECT_TRUE(w->lvFiles->dragEnabled());
    EXPECT_EQ(w->lvFiles->dragDropMode(), QAbstractItemView::DragOnly);
    EXPECT_FALSE(w->lvFiles->acceptDrops());
    EXPECT_TRUE(w->Model().flags(w->Model().index(0, 0)) & Qt::ItemIsDragEnabled);
    EXPECT_EQ(w->Model().supportedDragActions(), Qt::CopyAction);

    std::unique_ptr<QMimeData> data(DragData(0));
    ASSERT_TRUE(data);
    EXPECT_EQ(Bytes(data->data("text/uri-list")), desktop::FileUrl(t.path() + "a b.txt") + "\r\n")
        << "five cells, one Row, one URL";
    EXPECT_EQ(data->text(), QString::fromStdString(t.path() + "a b.txt"));
    EXPECT_TRUE(w->Model().mimeTypes().contains("text/uri-list"));
}

TEST_F(AroundListTest, AShareFileGoesAsItsSmbUrlAndItsPathAsTyped)
{
    struct Case {
        std::string root, cell, caption, url, path, folder;
    };
    // In the first case the URL turns backslashes into slashes and escapes the spaces, while the
    // text keeps the backslashes with one at the join. In the second, "%" becomes %25 in the URL
    // and stays bare in the text. The folder for the opener has no final slash, unlike the local
    // one in the test above.
    const std::vector<Case> cases = {
        {"\\\\nas\\Shared\\docs\\", "\\a b\\", "x y.txt", "smb://nas/Shared/docs/a%20b/x%20y.txt",
         "\\\\nas\\Shared\\docs\\a b\\x y.txt", "smb://nas/Shared/docs/a%20b"},
        {"smb://nas/Shared/", "/", "r%.txt", "smb://nas/Shared/r%25.txt", "smb://nas/Shared/r%.txt",
         "smb://nas/Shared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        // No share is reached: the root is set and the Row appended by hand, so just the making of
        // URL and path is tested. The model is cleared first, so Row 0 is this case's own.
        w->Model().Clear();
        w->SetRootFolder(c.root);
        for (scan::RowBatch& batch : testing_support::RowsNamed({c.caption}, c.root, c.cell))
            w->Model().Append(std::move(batch), [](int32_t) { return QIcon(); });
        std::unique_ptr<QMimeData> data(DragData(0));
        ASSERT_TRUE(data);
        EXPECT_EQ(Bytes(data->data("text/uri-list")), c.url + "\r\n");
        EXPECT_EQ(data->text(), QString::fromStdString(c.path));

        ClickRow(0);
        QTest::keyClick(w->lvFiles, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(ClipboardUris(), c.url + "\r\n");

        // What the opener gets when no file manager answers.
        signalling.opened.clear();
        // The record was emptied just above because the wait ends at once if a path from the
        // previous case is still in it.
        PressShiftF10();
        ChooseFromMenuAndWaitForTheOpener(w->mnuOpenFolder);
        EXPECT_EQ(signalling.opened, (std::vector<std::string>{c.folder}));
    }
}

// Drags data over the field and drops it there, as a file manager would.
bool DropOn(QLineEdit* field, const QByteArray& uriList)
{
    // Must outlive both events, which hold a pointer to it and do not own it.
    QMimeData data;
    data.setData("text/uri-list", uriList);
    data.setText(QString::fromUtf8(uriList).trimmed());
    const QPoint at = field->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(field, &enter);
    // In a real drag, a widget that refuses the enter event is not sent the drop, so the helper
    // stops here as well. True therefore means that both events were accepted.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(field, &drop);
    return drop.isAccepted();
}

TEST_F(AroundListTest, AFolderDroppedOnTheFolderFieldBecomesItsTextAndNothingRefreshes)
{
    t.File("kept.txt");
    Refresh(t.path());
    ASSERT_EQ(w->Model().rowCount(), 1);
    const std::string root = w->RootFolder;

    struct Case {
        QByteArray uriList;
        QString text;
    };
    // File URLs become plain paths: escapes are decoded and "localhost" is dropped. In the third
    // case the "#" line is a comment of the URI list format, and the first of the two URLs wins.
    // The smb URL stays encoded as it came, without its line ending.
    const std::vector<Case> cases = {
        {"file:///srv/a%20b/caf%C3%A9/\r\n", QString::fromUtf8("/srv/a b/caf\xc3\xa9/")},
        {"file://localhost/srv/x\r\n", "/srv/x"},
        {"# from a file manager\r\nfile:///srv/first\r\nfile:///srv/second\r\n", "/srv/first"},
        {"smb://nas/Shared/Music%20Box/\r\n", "smb://nas/Shared/Music%20Box/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uriList.toStdString());
        w->txtFolder->setText("before");
        EXPECT_TRUE(DropOn(w->txtFolder, c.uriList));
        EXPECT_EQ(w->txtFolder->text(), c.text);
    }
    // A file on another machine is not a folder here.
    w->txtFolder->setText("before");
    // The result of the drop is left unchecked: the field may refuse it or show the URL, as long
    // as the other machine's path does not appear as a local one.
    DropOn(w->txtFolder, "file://otherhost/srv/x\r\n");
    EXPECT_FALSE(w->txtFolder->text().startsWith("/srv"));

    EXPECT_EQ(w->Model().rowCount(), 1);
    EXPECT_EQ(w->RootFolder, root) << "a drop only fills the field";
    EXPECT_TRUE(errors.texts.isEmpty());
}

TEST_F(AroundListTest, AnExecutableOfNoKnownTypeGetsTheExecutableIcon)
{
    // The theme the program itself starts with, where the desktop keeps
    // themes (the offscreen platform looks nowhere).
    struct Restore {
        // The icon theme is shared by the whole process. These members read it as the object is
        // made, and the destructor puts it back even when an ASSERT leaves the test early.
        QString theme = QIcon::themeName();
        QStringList paths = QIcon::themeSearchPaths();
        ~Restore()
        {
            QIcon::setThemeSearchPaths(paths);
            QIcon::setThemeName(theme);
        }
    } restore;
    QStringList paths;
    const QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    for (const QString& d : dataDirs.split(u':', Qt::SkipEmptyParts))
        paths << d + "/icons";
    QIcon::setThemeSearchPaths(paths);
    list::UseInstalledIconThemeIfNone();
    t.File("runme");
    t.Mode("runme", 0755);
    t.File("exec-only");
    t.Mode("exec-only", 0111); // its content cannot be read, and need not be
    t.File("notes");
    t.File("script.sh", "#!/bin/sh\n");
    t.Mode("script.sh", 0755);
    w->cbIgnore->setChecked(false);
    Refresh(t.path());
    ASSERT_EQ(w->Model().rowCount(), 4);
    // Goes by the icon's theme name and not its pixels, so the result does not depend on how the
    // installed theme draws it.
    auto iconName = [&](std::string_view caption) {
        return w->Model().data(w->Model().index(RowOf(caption), 0), Qt::DecorationRole).value<QIcon>().name();
    };
    EXPECT_EQ(iconName("runme"), "application-x-executable");
    EXPECT_EQ(iconName("exec-only"), "application-x-executable");
    EXPECT_NE(iconName("notes"), "application-x-executable");
    EXPECT_NE(iconName("script.sh"), "application-x-executable") << "a known type keeps its own icon";
    EXPECT_TRUE(signalling.opened.empty());
}

// A paint device that keeps the texts drawn on it, whatever the font.
class TextRecorder : public QPaintEngine {
public:
    // Claiming all features keeps QPainter from emulating what an engine lacks, so text reaches
    // drawTextItem as text. The other drawing calls are accepted and dropped.
    TextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawLines(const QLineF*, int) override {}
    // By this point the delegate has already shortened the string, so texts holds what a user
    // would see and not the cell's full value.
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
    Type type() const override { return QPaintEngine::User; }
    QStringList texts;
};

class TextDevice : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return &engine; }
    // Mutable because paintEngine() is const but has to return a pointer through which the painter
    // can change the engine.
    mutable TextRecorder engine;

protected:
    // QPainter and the font code ask the device for its size and resolution. Plain fixed values
    // keep the layout independent of any screen, and a ratio of 1 means no scaling.
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return 1000;
        case PdmHeight: return 100;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return QPaintDevice::metric(m);
        }
    }
};

TEST_F(AroundListTest, TheFolderColumnKeepsTheEndOfALongFolderVisibleAndItsTextWhole)
{
    const std::string deep = "beginning-of-the-path/middle-part-one/middle-part-two/the-informative-end";
    std::string made;
    // Makes the folders one level at a time, parents first. The first round takes the 21
    // characters up to the first slash and goes on from 22. In the last round find() gives npos,
    // which min() turns into the string's length, so from ends one past it and the loop stops.
    for (std::size_t from = 0; from < deep.size();) {
        const std::size_t slash = std::min(deep.find('/', from), deep.size());
        made += deep.substr(from, slash - from);
        t.Dir(made);
        made += "/";
        from = slash + 1;
    }
    t.File(deep + "/f.txt");
    Refresh(t.path());
    ASSERT_EQ(w->Model().rowCount(), 1);
    const QModelIndex cell = w->Model().index(0, 1);
    const QString full = QString::fromStdString("/" + deep + "/");
    EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), full) << "the cell's text is unchanged";

    QStyleOptionViewItem option;
    option.initFrom(w->lvFiles);
    option.font = w->lvFiles->font();
    option.fontMetrics = QFontMetrics(option.font);
    // Half the width the full text needs in this same font, so the delegate has to shorten it
    // whichever font is installed.
    option.rect = QRect(0, 0, option.fontMetrics.horizontalAdvance(full) / 2, 20);
    TextDevice device;
    {
        // The inner block ends the painter before the recorded texts are read and before the
        // device it paints on is destroyed.
        QPainter p(&device);
        w->lvFiles->itemDelegate()->paint(&p, option, cell);
    }
    // One string may reach the engine in several pieces, for instance when the ellipsis comes from
    // another font, so the pieces are joined before the checks.
    const QString drawn = device.engine.texts.join(QString());
    EXPECT_TRUE(drawn.contains(QChar(0x2026))) << drawn.toStdString();
    EXPECT_TRUE(drawn.endsWith("end/")) << drawn.toStdString();
    EXPECT_TRUE(drawn.startsWith("/begin")) << drawn.toStdString();
}

} // namespace
