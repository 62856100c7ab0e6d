// The window as it starts and as it is laid out: its designed state, the
// keys that refresh and close it, the tab order, the list's columns and the
// anchors that keep every control in place as it is resized.

#include "support/TempTree.h"
#include "support/WindowTestSupport.h"

#include "list/ColumnSharing.h"
#include "list/FileListView.h"
#include "window/SearchAnimation.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <limits>

using namespace testing_support;

// Checks a newly shown window against fixed numbers and texts, then drives it with key clicks,
// mouse events and resizes and reads the outcome back from its controls. GoogleTest builds the
// WindowTest fixture anew for each test. Key presses are judged by their traces: a refresh fills
// RootFolder, a close hides the window, an opened file would show in opener. The geometry numbers
// are offsets from the designed 792 x 266, so a change of that size carries through to the later
// tests.
TEST_F(WindowTest, StartsInItsDesignedState)
{
    EXPECT_EQ(w->windowTitle(), "Kestrova Listing");
    EXPECT_EQ(w->size(), QSize(792, 266));
    EXPECT_EQ(w->minimumSize(), QSize(792, 141));
    EXPECT_EQ(w->Model().rowCount(), 0);
    EXPECT_EQ(QApplication::focusWidget(), w->lvFiles);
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
    // A button needs at least 14 pixels beyond its text: the 16 asked for less the 2 allowed.
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        EXPECT_GE(b->width() + 2, b->fontMetrics().horizontalAdvance(b->text()) + 16) << b->text().toStdString();
}

TEST_F(WindowTest, EnterRefreshesFromAnyControlButCloseAndNeverOpensAFile)
{
    TempDir t;
    t.File("a.txt");
    // Unticked, so that the ignore list has no say in whether a.txt is listed; the selection below
    // needs a Row 0.
    w->cbIgnore->setChecked(false);
    w->txtFolder->setText(QString::fromStdString(t.path()));
    // btnClose is left out because Enter closes the window there.
    for (QWidget* target : std::initializer_list<QWidget*>{w->lvFiles, w->txtFolder, w->txtIgnoreList, w->cbIgnore, w->btnRefresh}) {
        // Emptied on each round, or the path left by the round before would pass for a new
        // refresh.
        w->RootFolder.clear();
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_EQ(w->RootFolder, t.path()) << target->objectName().toStdString();
    }
    // With a Row selected, Enter still refreshes and opens nothing.
    w->lvFiles->setFocus();
    w->lvFiles->setCurrentIndex(w->Model().index(0, 0));
    // The keypad's Enter is a key code of its own in Qt, apart from the Key_Return sent above, so
    // both are covered.
    QTest::keyClick(w->lvFiles, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_TRUE(w->isVisible());
}

TEST_F(WindowTest, ModifiersKeepEnterAndEscFromTheButtons)
{
    for (Qt::KeyboardModifier m : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
        // Starting from empty, a RootFolder still empty after the keys shows that no refresh ran.
        w->RootFolder.clear();
        w->btnRefresh->setFocus();
        QTest::keyClick(w->btnRefresh, Qt::Key_Return, m);
        QTest::keyClick(w->txtFolder, Qt::Key_Escape, m);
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

    // Closing has only hidden the window, so the same one is shown again for the Esc half.
    w->show();
    w->activateWindow();
    // The wait ends as soon as the window is active; without activation the focus set next would
    // not take effect, and the default button follows the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get(), 60000)); // a hang guard
    w->txtIgnoreList->setFocus();
    EXPECT_TRUE(w->btnRefresh->isDefault());
    QTest::keyClick(w->txtIgnoreList, Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(WindowTest, TabWalksTheDesignedOrderSkippingADisabledField)
{
    // Notes the focused control's name before each Tab, starting from the list whatever had the
    // focus before. Seven names are one more than the six stops, so the last shows the walk coming
    // round to lvFiles.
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
    // Disabling the field keeps its text.
    EXPECT_EQ(w->txtIgnoreList->text(), "Music From Lounge|.nfo");
    // With txtIgnoreList out there are five stops, so the sixth and seventh names begin the second
    // round.
    EXPECT_EQ(chain(), (std::vector<std::string>{"lvFiles", "btnClose", "btnRefresh", "cbIgnore", "txtFolder",
                                                 "lvFiles", "btnClose"}));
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
    QApplication::processEvents();
    // The inner width is now 1300 - 20 = 1280. Less 360 for the three dates that leaves 920, and
    // an even half of 460 is over the 250 limit of "Folder", which therefore stops there.
    EXPECT_EQ(widths(), list::ShareColumnWidths(w->lvFiles->InnerWidth(), {0, 250, 120, 120, 120}));
    EXPECT_EQ(h->sectionSize(1), 250);
    h->resizeSection(2, 300); // as a drag of the border would
    EXPECT_EQ(h->sectionSize(2), 120);
}

TEST_F(WindowTest, TheListHasATwoPixelSunkenEdgeAndTheDesignedColumnWidths)
{
    EXPECT_EQ(w->lvFiles->frameWidth(), 2);
    EXPECT_EQ(w->lvFiles->frameShadow(), QFrame::Sunken);
    // The list is 776 wide, less the 2 pixel frame on both sides.
    EXPECT_EQ(w->lvFiles->InnerWidth(), 772);
    QHeaderView* h = w->lvFiles->header();
    std::vector<int> widths;
    for (int c = 0; c < 5; ++c)
        widths.push_back(h->sectionSize(c));
    // 772 - 3 x 120 leaves 412, shared evenly as 206 and 206, both under the 250 limit of
    // "Folder".
    EXPECT_EQ(widths, (std::vector<int>{206, 206, 120, 120, 120}));
}

namespace {

// A press, a move and a release of the left button on the heading, as a drag
// with the mouse gives them.
void DragOnHeading(QHeaderView* h, QPoint from, QPoint to)
{
    // A header view takes its mouse input through its viewport, and section positions are counted
    // in the viewport's coordinates too.
    QWidget* target = h->viewport();
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, target->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Dividing a QPoint rounds to whole pixels: 150 / 4 gives 38, so the moves reach 38, 76, 114
    // and 152 before the release at 150. Callers should not count on the last move hitting the end
    // point exactly.
    const QPoint step = (to - from) / 4;
    for (int i = 1; i <= 4; ++i)
        send(QEvent::MouseMove, from + step * i, Qt::LeftButton);
    // The buttons still held after a release no longer include the one let go.
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

} // namespace

TEST_F(WindowTest, HeadingsCannotBeDraggedElsewhereButBordersResizeWithinTheLimits)
{
    QHeaderView* h = w->lvFiles->header();
    const int y = h->height() / 2;
    // "Date Modified" dragged onto "Folder" stays where it is.
    const QPoint modifiedCentre(h->sectionViewportPosition(3) + h->sectionSize(3) / 2, y);
    // Centres keep the press away from the borders, where it would start a resize instead of a
    // move.
    const QPoint folderCentre(h->sectionViewportPosition(1) + h->sectionSize(1) / 2, y);
    DragOnHeading(h, modifiedCentre, folderCentre);
    // A moved heading would show as a visual index that differs from its logical one.
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(h->visualIndex(c), c);

    // The border after "Folder" dragged 150 pixels right stops at its maximum.
    const int border = h->sectionViewportPosition(1) + h->sectionSize(1) - 1;
    // The press lands on the last pixel of "Folder", within the border's grip. From 206 the drag
    // asks for about 356, well past 250.
    DragOnHeading(h, QPoint(border, y), QPoint(border + 150, y));
    EXPECT_EQ(h->sectionSize(1), 250);
    EXPECT_EQ(h->visualIndex(1), 1);
}

TEST_F(WindowTest, AnchorsKeepTheirDistancesDownToTheMinimumSize)
{
    w->resize(500, 50); // below the minimum
    QApplication::processEvents();
    EXPECT_EQ(w->size(), QSize(792, 141));
    // The height drops by 266 - 141 = 125, all of it taken from the list: 218 - 125 = 93.
    EXPECT_EQ(w->lvFiles->geometry(), QRect(8, 8, 776, 93));
    // Controls of the bottom row keep their size and move up by the same 125 from their designed
    // top of 233.
    EXPECT_EQ(w->btnClose->geometry(), QRect(711, 233 - 125, 75, 25));
    EXPECT_EQ(w->txtFolder->geometry(), QRect(48, 233 - 125, 241, 21));
    // 200 wider and 100 taller than designed, so the list grows from 776 x 218 to 976 x 318.
    w->resize(992, 366);
    QApplication::processEvents();
    EXPECT_EQ(w->lvFiles->geometry(), QRect(8, 8, 976, 318));
    // Held to the right and bottom edges: 631 + 200 and 233 + 100.
    EXPECT_EQ(w->btnRefresh->geometry(), QRect(831, 333, 75, 25));
    EXPECT_EQ(w->cbIgnore->geometry(), QRect(296, 333, 97, 25));
    // The animation keeps its centre at the same fraction: (392, 121) of 792 x 266.
    const QRect a = w->animSearching->geometry();
    // 392 x 992 / 792 is about 490.99 and rounds to 491; downwards, 121 x 366 / 266 is about
    // 166.49 and rounds to 166.
    EXPECT_EQ(a.x() + a.width() / 2, int(std::lround(392.0 * 992 / 792)));
    EXPECT_EQ(a.y() + a.height() / 2, int(std::lround(121.0 * 366 / 266)));
}

