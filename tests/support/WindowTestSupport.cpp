/*
 * Drives a real main window for the tests. The fixture builds it with fixed separators, a
 * recording opener and a captured error box, then helpers click, wait for events and read the list
 * back from its model. Work for the window's thread goes through one pointer guarded by a mutex
 * and a queued signal. Other helpers put generated names straight into a model and check its order
 * against its store.
 */
#include "support/WindowTestSupport.h"

#include "list/FileListView.h"
#include "listops/RowSort.h"
#include "window/WindowCommands.h"
#include "shares/ListerProcess.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <random>

namespace testing_support {

void WindowTest::SetUp()
{
    window::ErrorReport::Instance().SetPresenter(&errors);
    window::ErrorReport::Instance().SetTitle(QStringLiteral("Kestrova"));
    OpenWindow();
}

void WindowTest::OpenWindow()
{
    // The new window is built before the assignment destroys the old one, so for a moment both
    // exist.
    w = std::make_unique<TfrmMain>();
    w->SetSeparatorSource(&separators);
    w->SetOpener(&opener);
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get(), 60000)); // a hang guard
}

void WindowTest::TearDown()
{
    // The window goes first, while errors can still take anything reported during its destruction.
    // The presenter is cleared next because the report object outlives this fixture and would keep
    // a dangling pointer.
    w.reset();
    window::ErrorReport::Instance().SetPresenter(nullptr);
}

void WindowTest::Refresh(const std::string& folder)
{
    w->txtFolder->setText(QString::fromUtf8(folder));
    w->btnRefresh->click();
}

void ModalErrors::Show(const QString&, const QString& text)
{
    texts.push_back(text);
    // Counted before exec, whose nested event loop can enter Show again: a second box over the
    // first makes open 2, and mostOpen keeps that 2 after both close.
    mostOpen = std::max(mostOpen, ++open);
    QDialog box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    QTimer::singleShot(0, &box, [&] {
        if (whileOpen)
            whileOpen();
        // Behind what was waiting when the box came up.
        QTimer::singleShot(0, &box, &QDialog::accept);
    });
    box.exec();
    --open;
}

void WindowTest::WaitIdle()
{
    // A hang guard only: the condition comes from events.
    QTRY_VERIFY_WITH_TIMEOUT(w->Commands().Current() == window::WindowCommands::State::Idle
                                 && w->Commands().Waiting() == 0,
                             120000);
}

void WindowTest::Press(QWidget* control)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
    ASSERT_TRUE(a && a->actionInterface());
    auto* button = qobject_cast<QAbstractButton*>(control);
    ASSERT_TRUE(button);
    // The spy is in place before the action, so a click emitted at once is counted and the wait is
    // skipped.
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press clicks on the window's next turn of events.
    ASSERT_TRUE(clicked.count() > 0 || clicked.wait(60000));
}

void WindowTest::OnWindowThread(const std::function<void()>& fn)
{
    windowThread.Run(fn);
}

WindowThreadCalls::WindowThreadCalls()
{
    // Queued, so that RunAsked runs in the event loop of the thread this object lives in,
    // whichever thread emits.
    connect(this, &WindowThreadCalls::asked, this, &WindowThreadCalls::RunAsked, Qt::QueuedConnection);
}

// Call it from a thread other than the window's, which would block here and never reach RunAsked,
// and from one thread at a time, as fn_ holds a single call. The wait releases the mutex, which
// lets RunAsked in.
void WindowThreadCalls::Run(const std::function<void()>& fn)
{
    std::unique_lock lock(mutex_);
    fn_ = &fn;
    emit asked();
    ran_.wait(lock, [&] { return fn_ == nullptr; });
}

void WindowThreadCalls::RunAsked()
{
    const std::function<void()>* fn;
    {
        std::lock_guard lock(mutex_);
        fn = fn_;
    }
    // Runs without the lock. The caller's function is still alive, since Run cannot return until
    // fn_ is cleared below.
    if (fn)
        (*fn)();
    std::lock_guard lock(mutex_);
    fn_ = nullptr;
    ran_.notify_all();
}

std::vector<std::vector<std::string>> WindowTest::RowTexts() const
{
    std::vector<std::vector<std::string>> out;
    const list::FileListModel& m = w->Model();
    for (int i = 0; i < m.rowCount(); ++i) {
        std::vector<std::string> r{std::string(m.Caption(i))};
        for (int c = 1; c <= 4; ++c)
            r.push_back(m.HasCell(i, c) ? std::string(m.Cell(i, c)) : "<none>");
        out.push_back(r);
    }
    return out;
}

int WindowTest::RowOf(std::string_view caption) const
{
    for (int i = 0; i < w->Model().rowCount(); ++i)
        if (w->Model().Caption(i) == caption)
            return i;
    return -1;
}

void WindowTest::ClickHeading(int column)
{
    QHeaderView* h = w->lvFiles->header();
    // The middle of the section in viewport coordinates: one that starts at 100 and is 60 wide is
    // clicked at 130.
    const int x = h->sectionViewportPosition(column) + h->sectionSize(column) / 2;
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
}

void WindowTest::DoubleClickRow(int row)
{
    const QRect r = w->lvFiles->visualRect(w->Model().index(row, 0));
    QTest::mouseDClick(w->lvFiles->viewport(), Qt::LeftButton, {}, r.center());
}

std::vector<std::string> MixedNames(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    const std::string letters = "aAbB_ 9.";
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        std::string s = rng() % 2 ? "shared-beginning-" : "";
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

std::vector<uint32_t> LiteralNameOrder(const list::FileListModel& m)
{
    std::vector<uint32_t> order = m.Order();
    // Rows that compare equal keep their present order. The sort works on a copy, so the model
    // stays as it was.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return listops::CompareRows(m.Rows(), a, b, 0, {}) < 0;
    });
    return order;
}

void CommandsTest::ListManyRows(int n)
{
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        names.push_back("f" + std::to_string(i));
    for (scan::RowBatch& batch : testing_support::RowsNamed(names))
        w->Model().Append(std::move(batch), [](int32_t) { return QIcon(); });
}

void CommandsTest::ExpectListIsWhole()
{
    const list::FileListModel& m = w->Model();
    // Equal sizes, indexes in range and no repeats together prove a permutation: for three Rows 2,
    // 0, 1 passes, while 2, 0, 0 fails at the second 0.
    ASSERT_EQ(m.Order().size(), m.Rows().size());
    std::vector<bool> seen(m.Rows().size());
    for (uint32_t stored : m.Order()) {
        ASSERT_LT(stored, seen.size());
        EXPECT_FALSE(seen[stored]);
        seen[stored] = true;
    }
    for (const QModelIndex& i : w->lvFiles->selectionModel()->selectedIndexes())
        EXPECT_LT(i.row(), m.rowCount());
}

} // namespace testing_support

int main(int argc, char** argv)
{
    // The share walks start this program as their listing helper.
    if (int code = 0; shares::RunListerIfAsked(argc, argv, code))
        return code;
    // Must come before QApplication is built, which reads it to choose the platform plugin. A
    // value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No session bus: nothing of the desktop answers a window under test.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrova-tests-have-no-bus");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
