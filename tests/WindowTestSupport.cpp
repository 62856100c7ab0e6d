/*
 * Gives each test a shown, active window and the means to drive it from its own thread or a
 * worker's. SetUp puts the error presenter into the shared ErrorReport before the window opens,
 * and TearDown takes both back. WindowThreadCalls passes one function at a time to the window's
 * thread by a queued signal, so that thread has to be handling events. main may serve as a listing
 * helper instead of running the tests.
 */
#include "WindowTestSupport.h"

#include "window/WindowCommands.h"
#include "shares/ListerProcess.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace testing_support {

void WindowTest::SetUp()
{
    window::ErrorReport::Instance().SetPresenter(&errors);
    window::ErrorReport::Instance().SetTitle(QStringLiteral("Kestrova"));
    OpenWindow();
}

void WindowTest::OpenWindow()
{
    w = std::make_unique<TfrmMain>();
    w->SetSeparatorSource(&separators);
    w->SetOpener(&opener);
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get(), 60000)); // a hang guard
}

void WindowTest::TearDown()
{
    // The window goes first, so an error raised while it closes still finds its presenter. errors
    // dies with the fixture, so ErrorReport must not keep the pointer.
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
    mostOpen = std::max(mostOpen, ++open);
    QDialog box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    // The timer fires inside exec(), which handles events while the box is up. An error raised
    // then enters Show again, and mostOpen reaches 2.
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
    // Listening starts before the action, so a click sent at once is counted. wait() sees only
    // later ones, hence the count is looked at first.
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Qt's press is an animated click, which comes a moment later.
    ASSERT_TRUE(clicked.count() > 0 || clicked.wait(60000));
}

void WindowTest::OnWindowThread(const std::function<void()>& fn)
{
    windowThread.Run(fn);
}

WindowThreadCalls::WindowThreadCalls()
{
    connect(this, &WindowThreadCalls::asked, this, &WindowThreadCalls::RunAsked, Qt::QueuedConnection);
}

void WindowThreadCalls::Run(const std::function<void()>& fn)
{
    std::unique_lock lock(mutex_);
    // The pointer stays valid because Run returns only after RunAsked has cleared it. Called on
    // the window's own thread, Run would block the very events that have to run the function.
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
        // A missing cell gets a text of its own, so that it cannot pass for an empty one.
        for (int c = 1; c <= 4; ++c)
            r.push_back(m.HasCell(i, c) ? std::string(m.Cell(i, c)) : "<none>");
        out.push_back(r);
    }
    return out;
}

} // namespace testing_support

int main(int argc, char** argv)
{
    // The share walks start this program as their listing helper.
    if (int code = 0; shares::RunListerIfAsked(argc, argv, code))
        return code;
    // QApplication reads the platform when it is built, so this comes before it; a platform
    // already chosen is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No session bus: nothing of the desktop answers a window under test.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrova-tests-have-no-bus");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
