// One command at a time: what is asked for while the window refreshes,
// sorts or shows an error waits for it, and what is typed or clicked
// meanwhile arrives afterwards, as it was given.

#include "TempTree.h"
#include "WindowTestSupport.h"

#include "listops/RowSort.h"
#include "list/FileListModel.h"
#include "list/FileListView.h"
#include "roots/FolderSources.h"
#include "window/InputHold.h"
#include "window/SearchAnimation.h"
#include "refresh/WalkCourier.h"
#include "window/WindowCommands.h"
#include "scan/Errors.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <random>
#include <set>

using namespace testing_support;
using State = window::WindowCommands::State;
using Kind = window::WindowCommands::Kind;

namespace {

// A latch the test opens: the sort or the walk waits on it.
class Gate {
public:
    // Good for one call only: a second set_value on the same promise throws.
    void Open() { open_.set_value(); }
    // The limit turns a gate that is not opened into a test failure instead of a hang. ASSERT
    // leaves only this function, so the thread that waited goes on afterwards.
    void Wait() { ASSERT_EQ(done_.wait_for(std::chrono::minutes(2)), std::future_status::ready); }

private:
    std::promise<void> open_;
    // Initialised from open_, so it has to stay declared after it.
    std::shared_future<void> done_ = open_.get_future().share();
};

// Captions with ties under a-z as A-Z and long shared beginnings, so that
// ranks made for other Rows place them wrongly.
std::vector<std::string> MixedNames(int n, unsigned seed)
{
    // The generator is seeded by the caller, so the same names come at every run and a failure can
    // be repeated.
    std::mt19937 rng(seed);
    const std::string letters = "aAbB_ 9.";
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        std::string s = rng() % 2 ? "shared-beginning-" : "";
        // One to six characters out of eight. About one name in six has a single character, so a
        // list of 5000 is full of exact duplicates, and their places depend on the sort being
        // stable.
        for (int k = 1 + int(rng() % 6); k > 0; --k)
            s += letters[rng() % letters.size()];
        names.push_back(s);
    }
    return names;
}

void AppendNamed(list::FileListModel& m, const std::vector<std::string>& names)
{
    for (scan::RowBatch& batch : testing_support::RowsNamed(names))
        m.Append(std::move(batch), [](int32_t) { return QIcon(); });
}

// The list's order by name as a plain stable sort of its current order gives it.
std::vector<uint32_t> LiteralNameOrder(const list::FileListModel& m)
{
    // Starts from the order shown now, not the order of the store, because ties keep the places
    // they have. Take it before the sort under test: taken afterwards, it would no longer tell
    // whether that sort moved the ties.
    std::vector<uint32_t> order = m.Order();
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return listops::CompareRows(m.Rows(), a, b, 0, {}) < 0;
    });
    return order;
}

class CommandsTest : public WindowTest {
protected:
    // Clicks the middle of the heading, in the viewport's coordinates; a press near the edge of a
    // section could start a resize instead of a sort.
    void ClickHeading(int column)
    {
        QHeaderView* h = w->lvFiles->header();
        const int x = h->sectionViewportPosition(column) + h->sectionSize(column) / 2;
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
    }
    // Rows enough to be sorted beside the window.
    void ListManyRows(int n = 60000)
    {
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i)
            names.push_back("f" + std::to_string(i));
        for (scan::RowBatch& batch : testing_support::RowsNamed(names))
            w->Model().Append(std::move(batch), [](int32_t) { return QIcon(); });
    }
    // Every Row of the store stands in the list exactly once, and the
    // selection points into it.
    void ExpectListIsWhole()
    {
        const list::FileListModel& m = w->Model();
        // As many positions as Rows, each below the size and none seen twice: together these make
        // the order a permutation of the store.
        ASSERT_EQ(m.Order().size(), m.Rows().size());
        std::vector<bool> seen(m.Rows().size());
        for (uint32_t stored : m.Order()) {
            // Fatal, since the next lines index seen with this value.
            ASSERT_LT(stored, seen.size());
            EXPECT_FALSE(seen[stored]);
            seen[stored] = true;
        }
        for (const QModelIndex& i : w->lvFiles->selectionModel()->selectedIndexes())
            EXPECT_LT(i.row(), m.rowCount());
    }

    TempDir t;
};

} // namespace

// The gate holds the sort still while Refresh is pressed twice. The one refresh that waits must
// then replace the 60000 Rows by the three files, with neither the old order nor the old selection
// applied to them.
TEST_F(CommandsTest, ARefreshPressedDuringALongSortRunsAfterItOverTheNewTree)
{
    t.File("a");
    t.File("b");
    t.File("c");
    w->cbIgnore->setChecked(false);
    w->txtFolder->setText(QString::fromStdString(t.path()));
    ListManyRows();
    // Row 59999 is gone once three Rows are listed, so a selection that outlived the refresh would
    // fail in ExpectListIsWhole.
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
    // Request drops a refresh when one is waiting already, so two presses leave one command in the
    // queue.
    EXPECT_EQ(w->Commands().Waiting(), 1u);
    EXPECT_EQ(w->Model().rowCount(), 60000);
    // Waits until the sort has entered the hook before the hook is taken away. The event loop runs
    // meanwhile, but the gate is still shut, so the waiting refresh cannot start.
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

TEST(FileListModel, AnOrderWorkedOutForOtherRowsIsNotApplied)
{
    list::ImageList images;
    list::FileListModel m(images);
    const auto noIcon = [](int32_t) { return QIcon(); };
    for (scan::RowBatch& batch : testing_support::RowsNamed({"r0", "r1", "r2", "r3", "r4"}))
        m.Append(std::move(batch), noIcon);
    // The generation stands for the Rows an order was worked out for; once they are cleared and
    // replaced, this number is out of date.
    const uint64_t before = m.Generation();
    m.Clear();
    for (scan::RowBatch& batch : testing_support::RowsNamed({"only"}))
        m.Append(std::move(batch), noIcon);
    // Five positions for a list of one Row, under the old generation: applied, they would point
    // past the end of the store.
    EXPECT_FALSE(m.ApplyOrder({4, 3, 2, 1, 0}, before));
    EXPECT_EQ(m.rowCount(), 1);
    EXPECT_FALSE(m.ApplyOrder({0, 1}, m.Generation())); // not one position each
    // One position for the one Row, with the present generation, is accepted; the refusals before
    // it did not leave the model unusable.
    EXPECT_TRUE(m.ApplyOrder({0}, m.Generation()));
}

// A walk's Rows are stored as they come and shown later in one insertion;
// each Row still gets an image entry of its own, made once per icon.
TEST(FileListModel, StoredRowsAreShownInOneInsertionEachWithAnImageOfItsOwn)
{
    list::ImageList images;
    list::FileListModel m(images);
    QPixmap red(16, 16), blue(16, 16);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    std::vector<int32_t> asked;
    // Ref 0 is red, 2 is blue and anything else gives a null icon. Each ref asked for is noted, to
    // show how often the model asks.
    const auto iconFor = [&](int32_t ref) {
        asked.push_back(ref);
        return ref == 0 ? QIcon(red) : ref == 2 ? QIcon(blue) : QIcon();
    };
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    std::vector<scan::RowBatch> batches = testing_support::RowsNamed({"a", "b", "c", "d", "e", "f"});
    // The refs are written into batches[0] alone, so all six Rows have to be in it.
    ASSERT_EQ(batches.size(), 1u);
    // Covers each case at once: Rows 0, 2 and 5 share ref 0, Row 1 names an icon that turns out
    // null, Row 3 has an icon to itself and Row 4 has no ref.
    const int32_t refs[] = {0, 1, 0, 2, -1, 0};
    for (std::size_t i = 0; i < 6; ++i)
        batches[0].rows[i].image = refs[i];
    m.Store(std::move(batches[0]), iconFor);
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_EQ(m.StoredUnshown(), 6u);
    EXPECT_EQ(inserted.count(), 0);
    m.ShowStored();
    ASSERT_EQ(inserted.count(), 1);
    // Arguments 1 and 2 of rowsInserted are the first and last row, both included, so six Rows are
    // 0 to 5.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 5);
    EXPECT_EQ(m.rowCount(), 6);
    EXPECT_EQ(m.StoredUnshown(), 0u);
    // Ref 0 stands on three Rows but is asked for once, and -1 is not asked for at all.
    EXPECT_EQ(asked, (std::vector<int32_t>{0, 1, 2}));
    std::set<int> entries;
    for (int row : {0, 2, 5}) {
        entries.insert(m.Image(row));
        EXPECT_EQ(images.At(m.Image(row)).pixmap(16).toImage().pixel(3, 3), QColor(Qt::red).rgb()) << row;
    }
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(m.Image(1), -1); // an icon that is not there
    EXPECT_EQ(m.Image(4), -1);
    EXPECT_EQ(images.At(m.Image(3)).pixmap(16).toImage().pixel(3, 3), QColor(Qt::blue).rgb());
    // Three entries for the red Rows and one for the blue; the null icon and the missing ref add
    // none.
    EXPECT_EQ(images.Count(), 4);
    EXPECT_EQ(m.Caption(5), "f");

    // Shown again: only what came since.
    for (scan::RowBatch& batch : testing_support::RowsNamed({"g", "h"}))
        m.Store(std::move(batch), iconFor);
    m.ShowStored();
    m.ShowStored(); // nothing more to show
    // Two signals after three calls to ShowStored: a call with nothing stored inserts nothing.
    ASSERT_EQ(inserted.count(), 2);
    EXPECT_EQ(inserted.at(1).at(1).toInt(), 6);
    EXPECT_EQ(inserted.at(1).at(2).toInt(), 7);
    EXPECT_EQ(m.Caption(7), "h");
}

// Replaces the Rows at two awkward moments, after the ranking has ended but before its result is
// taken over, and while it is under way. Either way the ranks must be dropped and the sort by name
// must still come out right; Rows left in place then do get theirs.
TEST(FileListModel, NameRanksMadeForRowsThatWentAreNeverKept)
{
    list::ImageList images;
    list::FileListModel m(images);
    AppendNamed(m, MixedNames(5000, 1));

    // Ranked to the end on its thread; a refresh lands before the window's
    // thread has taken the ranks over.
    Gate rankedOnItsThread;
    // Direct, so that the gate opens on the thread that emits the signal. With m as context, an
    // automatic connection would queue the call to this thread, which is blocked in Wait and would
    // not deliver it.
    const QMetaObject::Connection onItsThread = QObject::connect(
        &m, &list::FileListModel::ranked, &m, [&] { rankedOnItsThread.Open(); }, Qt::DirectConnection);
    m.RankNamesBeside();
    rankedOnItsThread.Wait();
    // The gate can be opened only once, and the rankings further down emit the same signal.
    QObject::disconnect(onItsThread);
    m.Clear();
    AppendNamed(m, MixedNames(5000, 2));
    // Delivers whatever the ranking thread has posted to this one, so the ranks of the old names
    // arrive now, when other names are listed.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(m.RankingNames());
    EXPECT_FALSE(m.NameRanksKept());
    // Without kept ranks the sort still has to give the order of a plain comparison, ties
    // included.
    EXPECT_EQ(m.SortedOrder(0, {}).order, LiteralNameOrder(m));

    // A refresh that lands while the ranking runs (held on its thread first).
    Gate held, mayGo;
    // Stops the ranking at a known point: held tells this thread that it has been reached, mayGo
    // lets it continue.
    m.SetRankHook([&] {
        held.Open();
        mayGo.Wait();
    });
    m.Clear();
    AppendNamed(m, MixedNames(5000, 3));
    m.RankNamesBeside();
    // Without this wait the Rows might be cleared before the ranking had begun, which is not the
    // case meant here.
    held.Wait();
    // Opened before Clear, so that the ranking is free to run on while its Rows are taken away.
    mayGo.Open();
    m.Clear();
    AppendNamed(m, MixedNames(5000, 4));
    // Taken off before the last ranking, which would otherwise open the same gates a second time.
    m.SetRankHook(nullptr);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(m.RankingNames());
    EXPECT_FALSE(m.NameRanksKept());
    EXPECT_EQ(m.SortedOrder(0, {}).order, LiteralNameOrder(m));

    // The Rows listed now get ranks of their own.
    m.Clear();
    AppendNamed(m, MixedNames(5000, 5));
    QSignalSpy kept(&m, &list::FileListModel::namesRanked);
    m.RankNamesBeside();
    // The wait runs the event loop, which the ranks need in order to be taken over on this thread.
    ASSERT_TRUE(kept.wait(120000));
    EXPECT_FALSE(m.RankingNames());
    EXPECT_TRUE(m.NameRanksKept());
    EXPECT_EQ(m.SortedOrder(0, {}).order, LiteralNameOrder(m));
}

TEST_F(CommandsTest, AClickByNameWhileTheNamesAreRankedGivesTheNamesOrder)
{
    AppendNamed(w->Model(), MixedNames(60000, 7));
    Gate held, mayGo;
    w->Model().SetRankHook([&] {
        held.Open();
        mayGo.Wait();
    });
    // Sorting by another column first brings the window to rest with a long list, the point at
    // which it begins to rank the names.
    ClickHeading(3);
    WaitIdle();
    // The window is idle with a long list: its names are being ranked.
    EXPECT_TRUE(w->Model().RankingNames());
    held.Wait();
    // Worked out while the ranking is held and before the click, from the order the first sort
    // left, so that ties are expected where they stand now.
    const std::vector<uint32_t> expected = LiteralNameOrder(w->Model());
    ClickHeading(0);
    EXPECT_EQ(w->Commands().Current(), State::Sorting);
    // Let go only after the click, so the sort by name was surely asked for while the names were
    // still being ranked.
    mayGo.Open();
    WaitIdle();
    // The hook refers to gates local to this test, while the window belongs to the fixture and
    // outlives them.
    w->Model().SetRankHook(nullptr);
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join("; ").toStdString();
    EXPECT_EQ(w->Model().Order(), expected);
    EXPECT_TRUE(w->Model().NameRanksKept());
    ExpectListIsWhole();
}

TEST_F(CommandsTest, ARefreshAskedForDuringAFailingOneShowsItsBoxOnlyAfterTheFirstCloses)
{
    ModalErrors modal;
    window::ErrorReport::Instance().SetPresenter(&modal);
    // Enter, handled while the list is being emptied.
    QTimer::singleShot(0, w.get(), [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); });
    // The timer fires once this refresh runs the event loop, so Enter asks for a second refresh
    // while the first is under way. Both meet the missing folder, hence the two texts below.
    Refresh(t / "missing");
    WaitIdle();
    EXPECT_EQ(modal.texts, QStringList({"Invalid filename.", "Invalid filename."}));
    // Had the second refresh run inside the event loop of the first one's box, two boxes would
    // have been open together.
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
    // Puts the caret behind the path, so that the typed keys are appended to it and their order
    // can be read from the text.
    w->txtFolder->end(false);
    QString whileBoxOpen;
    bool busyOverTheBox = true;
    // Sampled while the box is open: the keys must still be held then, and the busy cursor must be
    // off, as the box takes input of its own.
    modal.whileOpen = [&] {
        whileBoxOpen = w->txtFolder->text();
        busyOverTheBox = QGuiApplication::overrideCursor() != nullptr;
    };
    w->SetWalkHook([&](const std::string&, std::string_view) {
        OnWindowThread([&] {
            // Given to the window's handle and not to the field, since that is where the hold
            // catches input before any widget sees it.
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
    // Polled, because the held keys come back through the event loop after the command is over.
    QTRY_COMPARE(w->txtFolder->text(), QString::fromStdString(t.path() + "xy"));
}

TEST_F(CommandsTest, AClickHeldDuringAWalkLandsWhereItWasGivenAfterThePointerMovedOn)
{
    t.File("a");
    w->cbIgnore->setChecked(false);
    w->txtFolder->setText(QString::fromStdString(t.path()));
    // Both points are in the window's coordinates, as the events go to its handle. Six pixels in
    // from the left lands on the tick box itself.
    const QPoint onBox = w->cbIgnore->mapTo(w.get(), QPoint(6, w->cbIgnore->height() / 2));
    const QPoint onList = w->lvFiles->mapTo(w.get(), w->lvFiles->rect().center());
    bool busyCursor = false;
    w->SetWalkHook([&](const std::string&, std::string_view) {
        OnWindowThread([&] {
            busyCursor = QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
            QTest::mousePress(w->windowHandle(), Qt::LeftButton, {}, onBox);
            QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, {}, onBox);
            // Moves the pointer to the list before the click is handed back; a click replayed at
            // the pointer's place would hit the list and leave the box unticked.
            QTest::mouseMove(w->windowHandle(), onList);
        });
    });
    w->btnRefresh->click();
    // Checked straight after click(): an idle window runs the command at once, and the walk, with
    // its event loop, is over when the call returns.
    EXPECT_TRUE(busyCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Ticked again by the held click, and still unticked while the walk ran.
    QTRY_VERIFY(w->cbIgnore->isChecked());
    EXPECT_TRUE(w->txtIgnoreList->isEnabled());
    EXPECT_EQ(w->Model().rowCount(), 1);
}

TEST(InputHold, HandsBackPressesWithTheirOwnPositions)
{
    QWidget window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::vector<std::pair<QEvent::Type, QPointF>> seen;
    struct Recorder : QObject {
        std::vector<std::pair<QEvent::Type, QPointF>>& seen;
        explicit Recorder(std::vector<std::pair<QEvent::Type, QPointF>>& s) : seen(s) {}
        // Returns false so that events are only noted and still travel on to the window.
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease)
                seen.emplace_back(e->type(), static_cast<QMouseEvent*>(e)->position());
            return false;
        }
    } recorder(seen);
    // Filters run last installed first: the recorder sees only what the hold hands back.
    window.windowHandle()->installEventFilter(&recorder);
    {
        window::InputHold hold(&window);
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 20));
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 20));
        QTest::mouseMove(window.windowHandle(), QPoint(150, 80));
        // At least three, for the press, the release and the move; the platform may send events of
        // its own besides.
        EXPECT_GE(hold.Held(), 3u);
        EXPECT_TRUE(seen.empty());
    }
    // The hold gives its events back when it goes out of scope, but they arrive through the event
    // loop, so their number is polled.
    QTRY_COMPARE(seen.size(), 2u);
    // The press keeps (10, 20), though the pointer was last at (150, 80).
    EXPECT_EQ(seen[0], std::make_pair(QEvent::MouseButtonPress, QPointF(10, 20)));
    EXPECT_EQ(seen[1], std::make_pair(QEvent::MouseButtonRelease, QPointF(10, 20)));
}

TEST_F(CommandsTest, RequestsGivenWhileBusyRunInOrderWithOneRefresh)
{
    std::vector<std::string> ran;
    window::WindowCommands& c = w->Commands();
    // The window is idle, so this runs at once, and what it asks for from inside has to queue.
    // "refresh again" is dropped because a refresh waits already; the other four are kept in
    // order.
    c.Request(Kind::Other, [&] {
        ran.push_back("first");
        c.Request(Kind::Refresh, [&] { ran.push_back("refresh"); });
        c.Request(Kind::Sort, [&] { ran.push_back("sort"); });
        c.Request(Kind::Refresh, [&] { ran.push_back("refresh again"); });
        c.Request(Kind::Other, [&] { throw scan::Exception("failed"); });
        c.Request(Kind::Other, [&] { ran.push_back("after the error"); });
        EXPECT_EQ(c.Current(), State::Handling);
        ran.push_back("first ends");
    });
    // Request has returned, yet nothing that waits has run: the next command is started by a
    // queued call, which needs the event loop.
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "first ends"}));
    WaitIdle();
    // The command that throws leaves no entry here and does not keep the one behind it from
    // running.
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "first ends", "refresh", "sort", "after the error"}));
    EXPECT_EQ(errors.texts, QStringList{"failed."});
}

TEST(WalkCourier, ShowsAWalksRowsRaisesItsErrorAndStopsWhenAsked)
{
    list::ImageList images;
    list::FileListModel model(images);
    refresh::WalkCourier courier(model, [](int32_t) { return QIcon(); });
    WindowThreadCalls windowThread;
    // The hooks below use this test's locals: a stopped walk is waited for.
    courier.SetStopLimit(std::chrono::minutes(2));
    TempDir t;
    for (int i = 0; i < 20; ++i)
        t.File("f" + std::to_string(i));
    // Builds a fresh job for every walk, as each takes its source along with it; only the hook
    // differs between the three.
    auto job = [&](std::function<void(const std::string&, std::string_view)> hook) {
        refresh::BackgroundWalk::Job j;
        j.source = roots::FolderSourceFor(roots::ParseRoot(t.path(), 0, nullptr));
        j.root = t.path();
        j.shell = std::make_shared<FakeShell>();
        j.separators = {'/', ':'};
        j.afterListing = std::move(hook);
        return j;
    };
    EXPECT_EQ(courier.Carry(job(nullptr)), refresh::WalkCourier::Outcome::Ended);
    EXPECT_EQ(model.rowCount(), 20);

    model.Clear();
    int seen = 0;
    try {
        courier.Carry(job([&](const std::string&, std::string_view) {
            // The hook runs for an entry before that entry becomes a Row, so an error at the fifth
            // leaves four in the list.
            if (++seen == 5)
                throw scan::Exception("fifth");
        }));
        ADD_FAILURE() << "no error";
    } catch (const scan::Exception& e) {
        EXPECT_STREQ(e.what(), "fifth");
    }
    EXPECT_EQ(model.rowCount(), 4); // the Rows met before it stay

    model.Clear();
    std::atomic<int> listed{0};
    auto stopped = courier.Carry(job([&](const std::string&, std::string_view) {
        // Stop is called on the window's thread, as the window would call it, while the walk is at
        // its third entry.
        if (++listed == 3)
            windowThread.Run([&] { courier.Stop(); });
    }));
    EXPECT_EQ(stopped, refresh::WalkCourier::Outcome::Stopped);
    // The third entry was stopped in its own hook, so two Rows at most were made; fewer may have
    // been shown by the time the stop took hold.
    EXPECT_LE(model.rowCount(), 2);
    EXPECT_FALSE(courier.Carrying());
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
    // A fixed seed, so that a failing sequence of steps comes back at the next run.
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
        // The column is drawn in the capture, when the timer is set, not when it fires, so the
        // sequence of draws does not depend on timing.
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
            // An empty list has no row to pick, and the remainder by its row count would divide by
            // zero.
            if (w->Model().rowCount() > 0)
                w->lvFiles->setCurrentIndex(w->Model().index(int(random() % unsigned(w->Model().rowCount())), 0));
            break;
        }
        // Lets every queued command finish first: between commands the list has to be whole, not
        // in the middle of one.
        WaitIdle();
        ExpectListIsWhole();
    }
}

namespace {

// A source whose one file's times take until the test lets them go, as a
// share that has stopped answering would.
struct StuckRead {
    // Set from inside ReadTimes, to tell the test that the walk is stuck there. It can be set once
    // only, which is why the listing gives a single file.
    std::promise<void> reading;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};

class StuckListing : public scan::FolderListing {
public:
    explicit StuckListing(std::shared_ptr<StuckRead> s) : stuck_(std::move(s)) {}
    bool Next(scan::FolderEntry& e) override
    {
        // The first call gives the one entry; each later call ends the listing.
        if (given_++ > 0)
            return false;
        e.name = "stuck.txt";
        return true;
    }
    std::unique_ptr<scan::FolderListing> Enter(const scan::FolderEntry&, const std::string&) override { return nullptr; }
    bool ReadTimes(const scan::FolderEntry&, const std::string&, scan::FileTimes& out) override
    {
        stuck_->reading.set_value();
        stuck_->released.wait();
        out = {};
        return true;
    }

private:
    // Shared with the test, because the walk's thread may still be blocked on it after the walk
    // object has been destroyed.
    std::shared_ptr<StuckRead> stuck_;
    int given_ = 0;
};

class StuckSource : public scan::FolderSource {
public:
    explicit StuckSource(std::shared_ptr<StuckRead> s) : stuck_(std::move(s)) {}
    char Separator() const override { return '/'; }
    std::unique_ptr<scan::FolderListing> EnterRoot(const std::string&) override
    {
        return std::make_unique<StuckListing>(stuck_);
    }

private:
    std::shared_ptr<StuckRead> stuck_;
};

// Counts the calls in a number held apart from the shell, so that it can still be read once the
// shell itself is gone.
class CountingShell : public scan::ShellService {
public:
    explicit CountingShell(std::shared_ptr<std::atomic<int>> calls) : calls_(std::move(calls)) {}
    scan::FileLook Describe(std::string_view, const scan::FileFacts&) override
    {
        ++*calls_;
        return {"Text"};
    }

private:
    std::shared_ptr<std::atomic<int>> calls_;
};

} // namespace

TEST(BackgroundWalk, AWalkLeftBehindKeepsWhatItUsesAndDoesNothingMoreOnceWoken)
{
    auto stuck = std::make_shared<StuckRead>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto shell = std::make_shared<CountingShell>(calls);
    // Watches the shell without keeping it alive: it expires when the last owner lets go.
    const std::weak_ptr<CountingShell> watch = shell;
    {
        refresh::BackgroundWalk::Job job;
        job.source = std::make_unique<StuckSource>(stuck);
        job.root = "/share/";
        job.shell = shell;
        job.separators = {'/', ':'};
        refresh::BackgroundWalk walk(std::move(job));
        walk.Start();
        // Cancel is to meet a walk already blocked in ReadTimes, not one that has yet to start.
        stuck->reading.get_future().wait();
        walk.Cancel();
        // The read does not return before release is set, so the join has to give up; the walk is
        // then destroyed with its thread still blocked.
        EXPECT_FALSE(walk.JoinFor(std::chrono::milliseconds(1)));
    }
    shell.reset(); // the window has gone
    // The job, the walk object and the test's own pointer are gone by now, so what keeps the shell
    // alive is the thread left behind.
    EXPECT_FALSE(watch.expired());
    stuck->release.set_value();
    // Once woken, the thread has to finish and drop its share of the shell; the long limit only
    // matters on failure.
    QTRY_VERIFY_WITH_TIMEOUT(watch.expired(), 120000);
    EXPECT_EQ(calls->load(), 0); // the entry it woke up with was not built into a Row
    EXPECT_EQ(refresh::BackgroundWalk::LeftBehind(), 0);
}

namespace {

// Tells which threads made the Rows.
class ThreadRecordingShell : public scan::ShellService {
public:
    scan::FileLook Describe(std::string_view, const scan::FileFacts&) override
    {
        // Held because nothing here presumes that one thread makes all the Rows; the test finds
        // that out from the set.
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        return {"Text", -1, -1};
    }
    std::mutex mutex;
    std::set<std::thread::id> threads;
};

} // namespace

TEST(BackgroundWalk, ALocalTreeIsListedAheadOnAThreadOfItsOwn)
{
    TempDir t;
    t.Dir("sub");
    for (int i = 0; i < 50; ++i)
        t.File("sub/f" + std::to_string(i));
    auto shell = std::make_shared<ThreadRecordingShell>();
    std::mutex mutex;
    std::set<std::thread::id> listing;
    refresh::BackgroundWalk::Job job;
    job.source = roots::FolderSourceFor(roots::ParseRoot(t.path(), 0, nullptr));
    job.root = t.path();
    job.shell = shell;
    job.separators = {'/', ':'};
    job.afterListing = [&](const std::string&, std::string_view) {
        std::lock_guard lock(mutex);
        listing.insert(std::this_thread::get_id());
    };
    refresh::BackgroundWalk walk(std::move(job));
    walk.Start();
    // After this the walk's threads are done, so both sets are read below without their locks.
    walk.Join();
    EXPECT_FALSE(walk.Error());
    std::size_t rows = 0;
    for (const auto& batch : walk.TakeBatches())
        rows += batch.rows.size();
    // Only the files count: the folder "sub" gives no Row of its own.
    EXPECT_EQ(rows, 50u);
    // Fatal, like the next check, because the last line dereferences begin() of both sets.
    ASSERT_EQ(shell->threads.size(), 1u);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_NE(*listing.begin(), *shell->threads.begin()); // the Rows are made while the next entries are listed
}
