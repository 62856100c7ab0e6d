/*
 * Drives a real main window through clicks, keys, drags and resizes, and checks the rows, errors,
 * focus and geometry that result. The TEST_F cases share the WindowTest fixture, which opens a new
 * window in w for each test and captures its errors and opened files in members the test can read.
 * They usually build a temporary tree, call Refresh and check at once, so they rely on the click
 * returning after the refresh has ended. The plain TEST cases call free functions for texts,
 * widths, geometry and pace, and need no window.
 */
#include "TempTree.h"
#include "WindowTestSupport.h"

#include "window/AnchorLayout.h"
#include "list/ColumnSharing.h"
#include "list/FileListView.h"
#include "window/SearchAnimation.h"
#include "refresh/ShowPace.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <limits>
#include <fstream>
#include <functional>
#include <future>
#include <unistd.h>
#include <thread>

using namespace testing_support;

TEST_F(WindowTest, StartsInItsDesignedState)
{
    EXPECT_EQ(w->windowTitle(), "Kestrova Listing");
    EXPECT_EQ(w->size(), QSize(792, 266));
    EXPECT_EQ(w->minimumSize(), QSize(792, 141));
    EXPECT_EQ(w->Model().rowCount(), 0);
    EXPECT_EQ(QApplication::focusWidget(), w->lvFiles);
    // Columns count from 0, so 3 is "Date Modified" in the headings checked below.
    EXPECT_EQ(w->SortColumn, 3);
    EXPECT_TRUE(w->RootFolder.empty());
    EXPECT_TRUE(w->cbIgnore->isChecked());
    EXPECT_TRUE(w->txtIgnoreList->isEnabled());
    EXPECT_EQ(w->txtIgnoreList->text(), "Music From Lounge|.nfo");
    EXPECT_EQ(w->txtIgnoreList->property("hint").toString(), "Use | as item seperater");
    EXPECT_EQ(w->txtFolder->text(), "\\\\localhost\\Shared\\");
    EXPECT_FALSE(w->animSearching->isVisible());
    // The fields take a text of any length (a deep path, a long ignore list).
    EXPECT_EQ(w->txtFolder->maxLength(), std::numeric_limits<int>::max());
    // A QLineEdit stops at 32767 characters unless its limit is raised, so a field left at the
    // default fails here.
    EXPECT_EQ(w->txtIgnoreList->maxLength(), std::numeric_limits<int>::max());
    for (QWidget* c : w->findChildren<QWidget*>())
        EXPECT_TRUE(c->toolTip().isEmpty()) << c->objectName().toStdString();
    QStringList headings;
    for (int c = 0; c < w->Model().columnCount(); ++c)
        headings << w->Model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(headings, QStringList({"File Name", "Folder", "Date Created", "Date Modified", "Date Accessed"}));
    // No caption is cut short by its control.
    for (QLabel* l : w->findChildren<QLabel*>())
        EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
    // The caption needs 16 pixels beside its text, with 2 forgiven: a text 61 pixels wide asks for
    // a button of at least 75.
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        EXPECT_GE(b->width() + 2, b->fontMetrics().horizontalAdvance(b->text()) + 16) << b->text().toStdString();
}

TEST_F(WindowTest, RefreshFillsTheListNewestFirstWithOneImageEach)
{
    TempDir t;
    t.File("old.txt");
    // Times takes the accessed time before the modified one. The three accessed times are equal,
    // so sorting by that column would leave a tie, while the modified times give new, middle, old.
    t.Times("old.txt", 1700000000, 1600000000);
    t.Dir("Sub");
    t.File("Sub/new.txt");
    t.Times("Sub/new.txt", 1700000000, 1700000000);
    t.File("Sub/middle.txt");
    t.Times("Sub/middle.txt", 1700000000, 1650000000);
    w->cbIgnore->setChecked(false);
    Refresh(t.path());

    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();
    EXPECT_EQ(w->RootFolder, t.path());
    // An ASSERT, because the loop below reads rows 0 to 2 and must not run on a shorter list.
    ASSERT_EQ(w->Model().rowCount(), 3);
    std::vector<std::string> captions;
    for (const auto& r : RowTexts())
        captions.push_back(r[0]);
    EXPECT_EQ(captions, (std::vector<std::string>{"new.txt", "middle.txt", "old.txt"}));

    // Every Row carries the oracle's cells and an image of its own.
    std::map<std::string, RowText> want;
    // Keyed by caption, which works because the three names differ. A caption the oracle does not
    // know would give an empty entry below and fail the comparison.
    for (const auto& r : OracleWalk(t.path()).rows)
        want[r.caption] = r;
    std::set<int> images;
    for (int i = 0; i < 3; ++i) {
        const auto r = RowTexts()[std::size_t(i)];
        const RowText& o = want[r[0]];
        EXPECT_EQ(r, (std::vector<std::string>{o.caption, o.folder, o.created, o.modified, o.accessed}));
        const int image = w->Model().Image(i);
        EXPECT_GE(image, 0);
        images.insert(image);
        EXPECT_FALSE(w->Model().data(w->Model().index(i, 0), Qt::DecorationRole).value<QIcon>().isNull());
    }
    // Three different numbers in the set mean that no two rows share an image; the count after it
    // shows that no spare image is held.
    EXPECT_EQ(images.size(), 3u);
    EXPECT_EQ(w->imgList.Count(), 3);
    EXPECT_FALSE(w->animSearching->isVisible());

    // A second refresh lists the same files once each.
    w->btnRefresh->click();
    EXPECT_EQ(w->Model().rowCount(), 3);
    // The images have to be emptied along with the rows: keeping those of the first refresh would
    // make this 6.
    EXPECT_EQ(w->imgList.Count(), 3);
}

TEST_F(WindowTest, ARootThatCannotBeEnteredGivesAnEmptyListAndTheErrorBox)
{
    TempDir t;
    t.File("present.txt");
    w->cbIgnore->setChecked(false);
    Refresh(t.path());
    // One row is listed first, so that the empty list further down shows the old rows were removed
    // and not merely that none were added.
    ASSERT_EQ(w->Model().rowCount(), 1);
    Refresh(t / "missing");
    EXPECT_EQ(w->Model().rowCount(), 0);
    ASSERT_EQ(errors.texts.size(), 1);
    EXPECT_EQ(errors.texts[0], "Invalid filename.");
    EXPECT_EQ(errors.captions[0], "Kestrova");
    // The root that failed is still stored, and with the separator that the typed text lacked.
    EXPECT_EQ(w->RootFolder, t / "missing/");
    EXPECT_FALSE(w->animSearching->isVisible());
}

TEST(ReportText, AddsAFullStopAfterCharactersThatSortAfterIt)
{
    // The last character decides, by its place in ASCII. '/' (47) and ':' (58) come after '.' (46)
    // and gain a full stop; ')' (41), ',' (44) and '-' (45) come before it and do not. A text that
    // already ends in '.' and an empty text stay as they are. The accented letter ends in a byte
    // above 127, which counts as coming after.
    const std::pair<const char*, const char*> cases[] = {
        {"Invalid filename", "Invalid filename."},
        {"I/O error 36", "I/O error 36."},
        {"ends with slash/", "ends with slash/."},
        {"ends with colon:", "ends with colon:."},
        {"Already done.", "Already done."},
        {"List index out of bounds (3)", "List index out of bounds (3)"},
        {"trailing space ", "trailing space "},
        {"bang!", "bang!"},
        {"quote'", "quote'"},
        {"comma,", "comma,"},
        {"dash-", "dash-"},
        {"", ""},
        {"accent \xc3\xa9", "accent \xc3\xa9."},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(window::ReportText(in), out) << in;
}

TEST(ApplicationTitle, FollowsTheExecutablesFileName)
{
    // Each title is the file name up to its first dot, with the first letter kept and the rest in
    // lower case. MY.PROGRAM.EXE is cut to MY and becomes My, while kestrova.bin keeps its small
    // k.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/Kestrova", "Kestrova"},
        {"/opt/KESTROVA", "Kestrova"},
        {"/opt/kestrova.bin", "kestrova"},
        {"/x/MY.PROGRAM.EXE", "My"},
        {"K", "K"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(window::ApplicationTitle(in), out) << in;
}

TEST_F(WindowTest, EnterRefreshesFromAnyControlButCloseAndNeverOpensAFile)
{
    TempDir t;
    t.File("a.txt");
    w->cbIgnore->setChecked(false);
    // The text is set directly because the fixture's Refresh would click the button, and here the
    // key press has to start the refresh.
    w->txtFolder->setText(QString::fromStdString(t.path()));
    for (QWidget* target : std::initializer_list<QWidget*>{w->lvFiles, w->txtFolder, w->txtIgnoreList, w->cbIgnore, w->btnRefresh}) {
        // Cleared for each control, so that the path found afterwards can come only from this key
        // press.
        w->RootFolder.clear();
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_EQ(w->RootFolder, t.path()) << target->objectName().toStdString();
    }
    // With a Row selected, Enter still refreshes and opens nothing.
    w->lvFiles->setFocus();
    w->lvFiles->setCurrentIndex(w->Model().index(0, 0));
    // The Enter of the number pad has a key code of its own, apart from the Key_Return sent above,
    // so it is tried separately.
    QTest::keyClick(w->lvFiles, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_TRUE(w->isVisible());
}

TEST_F(WindowTest, ModifiersKeepEnterAndEscFromTheButtons)
{
    for (Qt::KeyboardModifier m : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
        w->RootFolder.clear();
        // The hardest case for Enter: the button that would act on it has the focus itself.
        w->btnRefresh->setFocus();
        QTest::keyClick(w->btnRefresh, Qt::Key_Return, m);
        QTest::keyClick(w->txtFolder, Qt::Key_Escape, m);
        // A refresh would have filled RootFolder and a close would have hidden the window, so
        // these two checks cover both keys.
        EXPECT_TRUE(w->RootFolder.empty());
        EXPECT_TRUE(w->isVisible());
    }
}

TEST_F(WindowTest, EnterOnCloseAndEscAnywhereCloseTheWindow)
{
    w->btnClose->setFocus();
    EXPECT_TRUE(w->btnClose->isDefault()); // the default frame follows the focus
    EXPECT_FALSE(w->btnRefresh->isDefault());
    QTest::keyClick(w->btnClose, Qt::Key_Return);
    EXPECT_FALSE(w->isVisible());

    // Closing only hides this window; w still owns it, so it can be shown again for the Esc half
    // of the test.
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get(), 60000)); // a hang guard
    w->txtIgnoreList->setFocus();
    // With the focus in a field and no longer on a button, the default goes back to Refresh.
    EXPECT_TRUE(w->btnRefresh->isDefault());
    QTest::keyClick(w->txtIgnoreList, Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(WindowTest, TabWalksTheDesignedOrderSkippingADisabledField)
{
    // Starts at the list and notes the focused control before each Tab. Six controls take part, so
    // the seventh name is the list again and shows that the chain closes. With the ignore field
    // disabled there are five, and the seventh name is already btnClose of the second round.
    auto chain = [&] {
        std::vector<std::string> names;
        w->lvFiles->setFocus();
        for (int i = 0; i < 7; ++i) {
            names.push_back(QApplication::focusWidget()->objectName().toStdString());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return names;
    };
    EXPECT_EQ(chain(), (std::vector<std::string>{"lvFiles", "btnClose", "btnRefresh", "cbIgnore", "txtIgnoreList",
                                                 "txtFolder", "lvFiles"}));
    w->cbIgnore->setFocus();
    QTest::keyClick(w->cbIgnore, Qt::Key_Space); // Space unticks the box
    EXPECT_FALSE(w->cbIgnore->isChecked());
    EXPECT_FALSE(w->txtIgnoreList->isEnabled());
    EXPECT_EQ(w->txtIgnoreList->text(), "Music From Lounge|.nfo");
    EXPECT_EQ(chain(), (std::vector<std::string>{"lvFiles", "btnClose", "btnRefresh", "cbIgnore", "txtFolder",
                                                 "lvFiles", "btnClose"}));
}

TEST(ColumnSharing, SharesTheInnerWidthAndHoldsMaximums)
{
    const std::vector<int> max{0, 250, 120, 120, 120};
    // A maximum of 0 means no limit. An equal fifth of 772 is 154, so three columns stop at 120
    // and the other two halve the remaining 412 into 206 each. With 1000, half of 640 is 320, so
    // the second stops at 250 and the first takes 390. With 503 no limit is reached, and the 3
    // pixels left over go to the first column.
    EXPECT_EQ(list::ShareColumnWidths(772, max), (std::vector<int>{206, 206, 120, 120, 120}));
    EXPECT_EQ(list::ShareColumnWidths(1000, max), (std::vector<int>{390, 250, 120, 120, 120}));
    EXPECT_EQ(list::ShareColumnWidths(503, max), (std::vector<int>{103, 100, 100, 100, 100}));
    EXPECT_EQ(list::ShareColumnWidths(0, max), (std::vector<int>{0, 0, 0, 0, 0}));
    // The arguments are the width, the minimum and the maximum, where a maximum of 0 again sets no
    // limit.
    EXPECT_EQ(list::ClampColumnWidth(400, 20, 250), 250);
    EXPECT_EQ(list::ClampColumnWidth(5, 20, 0), 20);
    EXPECT_EQ(list::ClampColumnWidth(900, 20, 0), 900);
}

TEST_F(WindowTest, TheListSharesItsWidthAndHoldsADraggedBorder)
{
    QHeaderView* h = w->lvFiles->header();
    auto widths = [&] {
        std::vector<int> out;
        for (int c = 0; c < 5; ++c)
            out.push_back(h->sectionSize(c));
        return out;
    };
    EXPECT_EQ(widths(), list::ShareColumnWidths(w->lvFiles->InnerWidth(), {0, 250, 120, 120, 120}));
    w->resize(1300, 400);
    // The resize reaches the layout and the header through events, so these are handled before the
    // widths are read.
    QApplication::processEvents();
    EXPECT_EQ(widths(), list::ShareColumnWidths(w->lvFiles->InnerWidth(), {0, 250, 120, 120, 120}));
    // The window grew by 508 pixels, which gives the list 1280 to share. After three columns of
    // 120, half of the remaining 920 would be 460, well above this column's maximum.
    EXPECT_EQ(h->sectionSize(1), 250);
    h->resizeSection(2, 300); // as a drag of the border would
    EXPECT_EQ(h->sectionSize(2), 120);
}

TEST_F(WindowTest, TheListHasATwoPixelSunkenEdgeAndTheDesignedColumnWidths)
{
    EXPECT_EQ(w->lvFiles->frameWidth(), 2);
    EXPECT_EQ(w->lvFiles->frameShadow(), QFrame::Sunken);
    // The list is 776 pixels wide, and the frame takes 2 on either side.
    EXPECT_EQ(w->lvFiles->InnerWidth(), 772);
    QHeaderView* h = w->lvFiles->header();
    std::vector<int> widths;
    for (int c = 0; c < 5; ++c)
        widths.push_back(h->sectionSize(c));
    EXPECT_EQ(widths, (std::vector<int>{206, 206, 120, 120, 120}));
}

namespace {

// A press, a move and a release of the left button on the heading, as a drag
// with the mouse gives them.
void DragOnHeading(QHeaderView* h, QPoint from, QPoint to)
{
    // A header is a scroll area, so its mouse events arrive at the viewport and positions are
    // relative to that.
    QWidget* target = h->viewport();
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, target->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    // The drag goes in four moves so that the header sees it pass through places in between. Steps
    // are whole pixels and may miss the end by a little, which is why the release is sent at the
    // exact end point.
    const QPoint step = (to - from) / 4;
    for (int i = 1; i <= 4; ++i)
        send(QEvent::MouseMove, from + step * i, Qt::LeftButton);
    // At a release the left button is the one that changed but is no longer held, so the held
    // buttons are none.
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

} // namespace

TEST_F(WindowTest, HeadingsCannotBeDraggedElsewhereButBordersResizeWithinTheLimits)
{
    QHeaderView* h = w->lvFiles->header();
    const int y = h->height() / 2;
    // "Date Modified" dragged onto "Folder" stays where it is.
    const QPoint modifiedCentre(h->sectionViewportPosition(3) + h->sectionSize(3) / 2, y);
    const QPoint folderCentre(h->sectionViewportPosition(1) + h->sectionSize(1) / 2, y);
    DragOnHeading(h, modifiedCentre, folderCentre);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(h->visualIndex(c), c);

    // The border after "Folder" dragged 150 pixels right stops at its maximum.
    const int border = h->sectionViewportPosition(1) + h->sectionSize(1) - 1;
    // The press lands on the last pixel of "Folder", where the header takes hold of the border
    // instead of the section. The column starts at 206, so 150 more would make it 356 without the
    // limit.
    DragOnHeading(h, QPoint(border, y), QPoint(border + 150, y));
    EXPECT_EQ(h->sectionSize(1), 250);
    EXPECT_EQ(h->visualIndex(1), 1);
}

TEST_F(WindowTest, AnchorsKeepTheirDistancesDownToTheMinimumSize)
{
    w->resize(500, 50); // below the minimum
    QApplication::processEvents();
    EXPECT_EQ(w->size(), QSize(792, 141));
    // The height falls from 266 to 141, which is 125 less. The list is held at top and bottom and
    // shrinks from 218 to 93; the controls below it keep their height and move up by 125.
    EXPECT_EQ(w->lvFiles->geometry(), QRect(8, 8, 776, 93));
    EXPECT_EQ(w->btnClose->geometry(), QRect(711, 233 - 125, 75, 25));
    EXPECT_EQ(w->txtFolder->geometry(), QRect(48, 233 - 125, 241, 21));
    w->resize(992, 366);
    QApplication::processEvents();
    // Now 200 wider and 100 taller than designed: the list grows by both amounts, btnRefresh moves
    // right and down, and cbIgnore only moves down because it keeps its distance to the left edge.
    EXPECT_EQ(w->lvFiles->geometry(), QRect(8, 8, 976, 318));
    EXPECT_EQ(w->btnRefresh->geometry(), QRect(831, 333, 75, 25));
    EXPECT_EQ(w->cbIgnore->geometry(), QRect(296, 333, 97, 25));
    // The animation keeps its centre at the same fraction: (392, 121) of 792 x 266.
    const QRect a = w->animSearching->geometry();
    EXPECT_EQ(a.x() + a.width() / 2, int(std::lround(392.0 * 992 / 792)));
    EXPECT_EQ(a.y() + a.height() / 2, int(std::lround(121.0 * 366 / 266)));
}

TEST(AnchorRules, CentredBoxesScaleTheirCentre)
{
    // Twice the size moves the centre to (784, 242); taking off half of 80 x 50 puts the corner at
    // (744, 217).
    EXPECT_EQ(window::CentredGeometry({392, 121}, {792, 266}, {1584, 532}, {80, 50}), QRect(744, 217, 80, 50));
    EXPECT_EQ(window::AnchoredGeometry({8, 8, 776, 218}, {792, 266}, {792, 141},
                                         window::kAnchorLeft | window::kAnchorTop | window::kAnchorRight | window::kAnchorBottom),
              QRect(8, 8, 776, 93));
}

TEST_F(WindowTest, TheFirstRefreshPlaysFrames1To29AndLaterOnesTheWholeClip)
{
    TempDir t;
    w->cbIgnore->setChecked(false);
    EXPECT_FALSE(w->animSearching->Loaded());
    Refresh(t.path());
    EXPECT_EQ(w->animSearching->PlayFrom(), 1);
    EXPECT_EQ(w->animSearching->PlayTo(), 29);
    const int frames = w->animSearching->FrameCount();
    // The clip must be longer than 29 frames, or the second refresh could not be told from the
    // first by where it ends.
    EXPECT_GT(frames, 29);
    Refresh(t.path());
    EXPECT_EQ(w->animSearching->PlayTo(), frames);
    EXPECT_FALSE(w->animSearching->isVisible());
}

TEST_F(WindowTest, AClipThatCannotBeOpenedStopsTheRefreshAtItsStart)
{
    TempDir t;
    t.File("x");
    w->cbIgnore->setChecked(false);
    Refresh(t.path());
    ASSERT_EQ(w->Model().rowCount(), 1);
    // A second window is needed because w has already loaded its clip in the refresh above, while
    // this one still has to open the clip it is given.
    auto fresh = std::make_unique<TfrmMain>();
    fresh->SetSeparatorSource(&separators);
    fresh->animSearching->SetClip(":/kestrova/no-such-clip.gif");
    fresh->txtFolder->setText(QString::fromStdString(t / "sub"));
    for (int i = 0; i < 2; ++i)
        fresh->btnRefresh->click();
    // ErrorReport is shared, so a window the fixture did not open reports here too. The folder
    // "sub" does not exist either, but two clicks gave two errors, which leaves no room for one
    // about the folder: the refresh ended before its walk.
    ASSERT_EQ(errors.texts.size(), 2);
    EXPECT_EQ(errors.texts[0], "Cannot open AVI.");
    EXPECT_EQ(fresh->RootFolder, t / "sub"); // no separator appended
    EXPECT_FALSE(fresh->animSearching->isVisible());
}

TEST_F(WindowTest, TheWindowKeepsAnimatingWhileTheWalkRuns)
{
    TempDir t;
    for (int i = 0; i < 40; ++i)
        t.File("f" + std::to_string(i));
    w->cbIgnore->setChecked(false);
    // The walk stands still at its first entry until the window has moved
    // the clip on and painted it five times: a window whose thread the walk
    // held would never get there.
    std::promise<void> animated;
    std::future<void> seen = animated.get_future();
    int paints = 0;
    struct PaintCounter : QObject {
        int& n;
        std::function<void()> check;
        explicit PaintCounter(int& c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) {
                ++n;
                check();
            }
            // False lets the event go on to the animation; true would swallow the paint and no
            // frame would be drawn.
            return false;
        }
    } counter(paints);
    bool told = false;
    // Set before the filter is installed, since calling an empty std::function throws. Paints
    // alone could be one still frame drawn again, so the frames shown are counted too. A promise
    // can be kept only once, which told sees to.
    counter.check = [&] {
        if (!told && paints >= 5 && w->animSearching->FramesShown() >= 5) {
            told = true;
            animated.set_value();
        }
    };
    w->animSearching->installEventFilter(&counter);
    bool animatedDuringWalk = false;
    // Runs on the walk's thread, so waiting here leaves the window free to paint. Once the wait
    // has succeeded, later entries pass without one.
    w->SetWalkHook([&](const std::string&, std::string_view) {
        if (!animatedDuringWalk)
            animatedDuringWalk = seen.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    });
    Refresh(t.path());
    EXPECT_TRUE(animatedDuringWalk);
    EXPECT_EQ(w->Model().rowCount(), 40);
}

TEST_F(WindowTest, ClosingTheWindowDuringARefreshStopsTheWalk)
{
    TempDir t;
    for (int i = 0; i < 200; ++i)
        t.File("f" + std::to_string(i));
    // The window system's close, while the walk lists its first entry or
    // while the list is being emptied before the walk has begun.
    for (const bool duringWalk : {true, false}) {
        SCOPED_TRACE(duringWalk ? "during the walk" : "before the walk");
        // The pass before has closed its window, so each pass opens another.
        OpenWindow();
        w->cbIgnore->setChecked(false);
        // Counted on the walk's thread and read on the test's, hence atomic.
        std::atomic<int> listed{0};
        w->SetWalkHook([&](const std::string&, std::string_view) {
            // OnWindowThread returns once close() has run, so the walk goes on from its first
            // entry with the stop already asked for. At most one more entry can slip through, out
            // of 200.
            if (++listed == 1 && duringWalk)
                OnWindowThread([&] { w->close(); });
        });
        // The timer fires when the refresh first handles events, before the walk has listed
        // anything. Tied to the window, it is dropped if the window goes first.
        if (!duringWalk)
            QTimer::singleShot(0, w.get(), [&] { w->close(); });
        Refresh(t.path());
        // Cancelled from the next entry on.
        EXPECT_LE(listed.load(), duringWalk ? 2 : 0);
        EXPECT_LE(w->Model().rowCount(), duringWalk ? 2 : 0);
        EXPECT_FALSE(w->animSearching->isVisible());
        EXPECT_TRUE(errors.texts.isEmpty());
    }
}

TEST_F(WindowTest, UntickingTheIgnoreBoxGreysTheFieldKeepsItsTextAndListsEverything)
{
    TempDir t;
    t.File("keep.txt");
    t.File("Lounge.mp3");
    t.File("info.nfo");
    Refresh(t.path());
    // info.nfo falls to ".nfo". Lounge.mp3 holds only the last word of "Music From Lounge" and is
    // dropped as well, so one word of an item is enough.
    ASSERT_EQ(w->Model().rowCount(), 1);
    EXPECT_EQ(w->Model().Caption(0), "keep.txt");

    // The click is aimed at the tick box near the left edge, because a QCheckBox does not react to
    // the empty space beyond its caption.
    QTest::mouseClick(w->cbIgnore, Qt::LeftButton, {}, QPoint(6, w->cbIgnore->height() / 2));
    EXPECT_FALSE(w->cbIgnore->isChecked());
    EXPECT_FALSE(w->txtIgnoreList->isEnabled());
    EXPECT_EQ(w->txtIgnoreList->text(), "Music From Lounge|.nfo");
    w->btnRefresh->click();
    EXPECT_EQ(w->Model().rowCount(), 3);

    QTest::mouseClick(w->cbIgnore, Qt::LeftButton, {}, QPoint(6, w->cbIgnore->height() / 2));
    EXPECT_TRUE(w->txtIgnoreList->isEnabled());
    EXPECT_EQ(w->txtIgnoreList->text(), "Music From Lounge|.nfo");
}

namespace {
// Resident memory now, in kB.
long ResidentKb()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    // statm counts in pages: with pages of 4096 bytes, 2560 resident pages are 10240 kB. If the
    // file cannot be read, the result is 0.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
} // namespace

TEST_F(WindowTest, TwentyRefreshesOfTheSameTreeLeaveMemoryWhereTheFirstLeftIt)
{
    TempDir t;
    for (int d = 0; d < 20; ++d) {
        t.Dir("d" + std::to_string(d));
        for (int f = 0; f < 1000; ++f)
            t.File("d" + std::to_string(d) + "/file" + std::to_string(f) + (f % 3 ? ".txt" : ".png"));
    }
    w->cbIgnore->setChecked(false);
    Refresh(t.path());
    Refresh(t.path()); // the caches of the first one filled
    // The baseline is taken after two refreshes, so that memory filled once and then kept does not
    // count as growth.
    [[maybe_unused]] const long after = ResidentKb(); // unread under the sanitizers
    for (int i = 0; i < 20; ++i)
        w->btnRefresh->click();
    EXPECT_EQ(w->Model().rowCount(), 20000);
    EXPECT_EQ(w->imgList.Count(), 20000); // emptied with the list each time
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // they hold freed memory back on purpose
    // Twenty refreshes of 20000 rows build 400000 rows, so 4 MB allows about 10 bytes for each:
    // even a small leak per row would pass the limit.
    EXPECT_LT(ResidentKb() - after, 4 * 1024) << "resident memory grew by " << (ResidentKb() - after) << " kB";
#endif
}

TEST(ShowPace, ShowsADoublingAtOnceAndWaitsLongerAsTheListGrows)
{
    using std::chrono::milliseconds;
    // The arguments are the rows shown, the rows waiting and the time passed. Ten rows for an
    // empty list wait although they more than double it, while 5000 are shown at once.
    EXPECT_TRUE(refresh::ShowNow(0, 10, milliseconds(0)) == false); // a few Rows wait a moment
    EXPECT_TRUE(refresh::ShowNow(0, 10, milliseconds(100)));
    EXPECT_TRUE(refresh::ShowNow(0, 5000, milliseconds(0)));
    EXPECT_TRUE(refresh::ShowNow(100000, 100000, milliseconds(0))); // the list doubles
    // Half as many rows again are no doubling, so time decides: 150 ms is too short for a list of
    // 100000, though 100 ms was enough for the empty one. With nothing waiting, even five seconds
    // bring no update.
    EXPECT_FALSE(refresh::ShowNow(100000, 50000, milliseconds(150)));
    EXPECT_TRUE(refresh::ShowNow(100000, 50000, milliseconds(200)));
    EXPECT_FALSE(refresh::ShowNow(100000, 0, milliseconds(5000)));
    EXPECT_GT(refresh::ShowInterval(1000000), refresh::ShowInterval(1000));
}
