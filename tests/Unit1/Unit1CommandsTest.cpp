// One command at a time in the window: what is asked for while it
// refreshes, sorts or shows an error waits for it, and what is typed or
// clicked meanwhile arrives afterwards, as it was given.

#include "support/TempTree.h"
#include "support/WindowTestSupport.h"

#include "list/FileListModel.h"
#include "list/FileListView.h"
#include "listops/RowSort.h"
#include "window/ErrorReport.h"
#include "window/WindowCommands.h"
#include "scan/Errors.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <random>
#include <string>
#include <vector>

using namespace testing_support;
using State = window::WindowCommands::State;

TEST_F(CommandsTest, ARefreshPressedDuringALongSortRunsAfterItOverTheNewTree)
{
    t.File("a");
    t.File("b");
    t.File("c");
    w->cbIgnore->setChecked(false);
    w->txtFolder->setText(QString::fromStdString(t.path()));
    ListManyRows();
    w->lvFiles->setCurrentIndex(w->Model().index(59999, 0));
    Gate sortMayGo;
    std::atomic<bool> sortStarted{false};
    w->SetSortHook([&] {
        sortStarted = true;
        sortMayGo.Wait();
    });
    ClickHeading(0);
    // The click has started the sort and returned: the window goes on.
    EXPECT_EQ(w->Commands().Current(), State::Sorting);
    EXPECT_TRUE(QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor);
    Press(w->btnRefresh);
    Press(w->btnRefresh); // a second press adds no second refresh
    EXPECT_EQ(w->Commands().Waiting(), 1u);
    EXPECT_EQ(w->Model().rowCount(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(sortStarted.load(), 120000);
    w->SetSortHook(nullptr);
    sortMayGo.Open();
    WaitIdle();
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();
    EXPECT_EQ(w->Model().rowCount(), 3);
    EXPECT_EQ(w->Model().Rows().size(), 3u);
    EXPECT_EQ(w->SortColumn, 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    ExpectListIsWhole();
}

// The ranking beside the idle window and a click by name, in both orders:
// the ranking ends and the window keeps its ranks while the click's sort is
// held at its start, or the click's sort starts while the ranking is held
// and takes its ranks as it ends. Either way the Rows stand in the names'
// order, the ranks are made once, and only the window's thread keeps them
// (the thread sanitizer sees any other write).
TEST_F(CommandsTest, AClickByNameAndTheRankingBesideTheWindowMeetInEitherOrder)
{
    for (const bool rankingEndsFirst : {true, false}) {
        SCOPED_TRACE(rankingEndsFirst ? "the ranking ends first" : "the sort starts first");
        w->Model().Clear();
        AppendNamed(w->Model(), MixedNames(60000, rankingEndsFirst ? 7 : 8));
        Gate rankingHeld, mayRank, sortHeld, maySort;
        std::atomic<int> rankings{0};
        w->Model().SetRankHook([&] {
            ++rankings;
            rankingHeld.Open();
            mayRank.Wait();
        });
        ClickHeading(3);
        WaitIdle();
        // The window is idle with a long list: its names are being ranked.
        ASSERT_TRUE(w->Model().RankingNames());
        rankingHeld.Wait();
        const std::vector<uint32_t> expected = LiteralNameOrder(w->Model());
        QSignalSpy kept(&w->Model(), &list::FileListModel::namesRanked);
        w->SetSortHook([&] {
            sortHeld.Open();
            if (rankingEndsFirst)
                maySort.Wait();
            else
                mayRank.Open(); // the sort then waits for the ranking's end
        });
        ClickHeading(0);
        EXPECT_EQ(w->Commands().Current(), State::Sorting);
        sortHeld.Wait();
        // The sort is under way and the ranking may end meanwhile: this
        // thread still finds no ranks kept until it keeps them itself.
        EXPECT_FALSE(w->Model().NameRanksKept());
        listops::NameRanks ranked;
        if (rankingEndsFirst) {
            mayRank.Open();
            ASSERT_TRUE(kept.wait(120000)); // a hang guard
            ranked = w->Model().KeptNameRanks();
            ASSERT_NE(ranked, nullptr);
            EXPECT_EQ(w->Commands().Current(), State::Sorting);
            maySort.Open();
        }
        WaitIdle();
        w->SetSortHook(nullptr);
        w->Model().SetRankHook(nullptr);
        EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();
        EXPECT_EQ(w->Model().Order(), expected);
        EXPECT_TRUE(w->Model().NameRanksKept());
        if (ranked) {
            EXPECT_EQ(w->Model().KeptNameRanks(), ranked) << "the click placed the Rows by the ranking's ranks";
        }
        EXPECT_EQ(kept.count(), 1);
        EXPECT_EQ(rankings.load(), 1);
        ExpectListIsWhole();
    }
}

TEST_F(CommandsTest, ARefreshAskedForDuringAFailingOneShowsItsBoxOnlyAfterTheFirstCloses)
{
    ModalErrors modal;
    window::ErrorReport::Instance().SetPresenter(&modal);
    // Enter, handled while the list is being emptied.
    QTimer::singleShot(0, w.get(), [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); });
    Refresh(t / "missing");
    WaitIdle();
    EXPECT_EQ(modal.texts, QStringList({"Invalid filename.", "Invalid filename."}));
    EXPECT_EQ(modal.mostOpen, 1);
}

TEST_F(CommandsTest, KeysTypedDuringAWalkThatFailsArriveAfterTheErrorBoxInOrder)
{
    t.File("a");
    ModalErrors modal;
    window::ErrorReport::Instance().SetPresenter(&modal);
    w->cbIgnore->setChecked(false);
    w->txtFolder->setText(QString::fromStdString(t.path()));
    w->txtFolder->setFocus();
    w->txtFolder->end(false);
    QString whileBoxOpen;
    bool busyOverTheBox = true;
    modal.whileOpen = [&] {
        whileBoxOpen = w->txtFolder->text();
        busyOverTheBox = QGuiApplication::overrideCursor() != nullptr;
    };
    w->SetWalkHook([&](const std::string&, std::string_view) {
        OnWindowThread([&] {
            QTest::keyClick(w->windowHandle(), Qt::Key_X);
            QTest::keyClick(w->windowHandle(), Qt::Key_Y);
        });
        throw scan::Exception("Walk failed");
    });
    w->btnRefresh->click();
    WaitIdle();
    EXPECT_EQ(modal.texts, QStringList{"Walk failed."});
    EXPECT_EQ(whileBoxOpen.toStdString(), t.path());
    EXPECT_FALSE(busyOverTheBox);
    QTRY_COMPARE(w->txtFolder->text(), QString::fromStdString(t.path() + "xy"));
}

TEST_F(CommandsTest, AClickHeldDuringAWalkLandsWhereItWasGivenAfterThePointerMovedOn)
{
    t.File("a");
    w->cbIgnore->setChecked(false);
    w->txtFolder->setText(QString::fromStdString(t.path()));
    const QPoint onBox = w->cbIgnore->mapTo(w.get(), QPoint(6, w->cbIgnore->height() / 2));
    const QPoint onList = w->lvFiles->mapTo(w.get(), w->lvFiles->rect().center());
    bool busyCursor = false;
    w->SetWalkHook([&](const std::string&, std::string_view) {
        OnWindowThread([&] {
            busyCursor = QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
            QTest::mousePress(w->windowHandle(), Qt::LeftButton, {}, onBox);
            QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, {}, onBox);
            QTest::mouseMove(w->windowHandle(), onList);
        });
    });
    w->btnRefresh->click();
    EXPECT_TRUE(busyCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Ticked again by the held click, and still unticked while the walk ran.
    QTRY_VERIFY(w->cbIgnore->isChecked());
    EXPECT_TRUE(w->txtIgnoreList->isEnabled());
    EXPECT_EQ(w->Model().rowCount(), 1);
}

// Refreshes, heading clicks, accessible presses and failing refreshes in a
// random order: after each, the list holds every stored Row once.
TEST_F(CommandsTest, RandomlyInterleavedCommandsLeaveAWholeList)
{
    TempDir other;
    for (int i = 0; i < 30; ++i)
        t.File("f" + std::to_string(i));
    for (int i = 0; i < 3; ++i)
        other.File("g" + std::to_string(i));
    w->cbIgnore->setChecked(false);
    std::mt19937 random(20);
    const std::string roots[] = {t.path(), other.path(), t / "missing"};
    for (int step = 0; step < 40; ++step) {
        switch (random() % 5) {
        case 0:
            Refresh(roots[random() % 3]);
            break;
        case 1:
            ClickHeading(int(random() % 5));
            break;
        case 2:
            // Given while the next refresh empties the list.
            QTimer::singleShot(0, w.get(), [&, c = int(random() % 5)] {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                ClickHeading(c);
            });
            Refresh(roots[random() % 3]);
            break;
        case 3:
            Press(w->btnRefresh);
            break;
        case 4:
            if (w->Model().rowCount() > 0)
                w->lvFiles->setCurrentIndex(w->Model().index(int(random() % unsigned(w->Model().rowCount())), 0));
            break;
        }
        WaitIdle();
        ExpectListIsWhole();
    }
}

// The window system's close gets through a walk; keys given meanwhile still
// wait for its end and then arrive in order.
TEST_F(WindowTest, KeysGivenDuringAWalkArriveAfterItInOrder)
{
    TempDir t;
    for (int i = 0; i < 30; ++i)
        t.File("f" + std::to_string(i));
    w->cbIgnore->setChecked(false);
    w->txtFolder->setText(QString::fromStdString(t.path()));
    w->txtFolder->setFocus();
    w->txtFolder->end(false);
    QString duringWalk;
    bool refreshingWhenTyped = false;
    std::atomic<int> listed{0};
    w->SetWalkHook([&](const std::string&, std::string_view) {
        if (++listed != 10)
            return;
        OnWindowThread([&] {
            // Through the window, as the window system delivers keys.
            QTest::keyClick(w->windowHandle(), Qt::Key_X);
            QTest::keyClick(w->windowHandle(), Qt::Key_Y);
            duringWalk = w->txtFolder->text();
            refreshingWhenTyped = w->Refreshing();
        });
    });
    w->btnRefresh->click();
    EXPECT_EQ(w->Model().rowCount(), 30);
    EXPECT_TRUE(refreshingWhenTyped);
    EXPECT_EQ(duringWalk.toStdString(), t.path()); // nothing typed while the walk ran
    QTRY_COMPARE(w->txtFolder->text(), QString::fromStdString(t.path() + "xy"));
    EXPECT_TRUE(errors.texts.isEmpty());
}
