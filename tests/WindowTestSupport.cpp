#include "WindowTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace testing_support {

void WindowTest::SetUp()
{
    platform::ErrorReport::Instance().SetPresenter(&errors);
    platform::ErrorReport::Instance().SetTitle(QStringLiteral("Kestrova"));
    w = std::make_unique<TfrmMain>();
    w->SetSeparatorSource(&separators);
    w->SetOpener(&opener);
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
}

void WindowTest::TearDown()
{
    w.reset();
    platform::ErrorReport::Instance().SetPresenter(nullptr);
}

void WindowTest::Refresh(const std::string& folder)
{
    w->txtFolder->setText(QString::fromUtf8(folder));
    w->btnRefresh->click();
}

void WindowTest::OnceListed(const std::atomic<int>& listed, int n, std::function<void()> then)
{
    // Looked at from the window's own thread, between its repaints.
    auto* timer = new QTimer(w.get());
    QObject::connect(timer, &QTimer::timeout, w.get(), [timer, &listed, n, then = std::move(then)] {
        if (listed.load() >= n) {
            timer->stop();
            then();
        }
    });
    timer->start(5);
}

std::vector<std::vector<std::string>> WindowTest::RowTexts() const
{
    std::vector<std::vector<std::string>> out;
    const platform::FileListModel& m = w->Model();
    for (int i = 0; i < m.rowCount(); ++i) {
        std::vector<std::string> r{std::string(m.Caption(i))};
        for (int c = 1; c <= 4; ++c)
            r.push_back(m.HasCell(i, c) ? std::string(m.Cell(i, c)) : "<none>");
        out.push_back(r);
    }
    return out;
}

} // namespace testing_support

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
