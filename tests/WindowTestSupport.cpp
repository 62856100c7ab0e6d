#include "WindowTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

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

std::vector<std::vector<std::string>> WindowTest::RowTexts() const
{
    std::vector<std::vector<std::string>> out;
    const scan::RowStore& rows = w->Model().Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::string> r{std::string(rows.Caption(i))};
        for (int c = 1; c <= 4; ++c)
            r.push_back(rows.HasCell(i, c) ? std::string(rows.Cell(i, c)) : "<none>");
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
