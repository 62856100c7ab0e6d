// The list taken elsewhere from the window: Copy List and Save List As…
// write the shown Rows in their order, read back by a CSV reader as the
// list shows them, names of any bytes kept; a long save shows its progress
// and can be called off; a failed save says why in the error box.

#include "support/TempTree.h"
#include "support/WindowTestSupport.h"

#include "list/FileListView.h"
#include "list/FilterBar.h"
#include "list/ListExport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

namespace {

// RFC 4180, a reader of its own: records of fields, a field in double
// quotes may hold commas, line breaks and doubled quotes; records end with
// CRLF. Bytes stay bytes.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text)
{
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        std::string& field = records.back().back();
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            records.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            records.emplace_back(1);
            ++i;
        } else {
            field += c;
        }
    }
    if (records.back().size() == 1 && records.back()[0].empty())
        records.pop_back();
    return records;
}

class ListExportTest : public WindowTest {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        WindowTest::SetUp();
        w->cbIgnore->setChecked(false);
        // Names a CSV file must quote, and one that is not UTF-8.
        t.Make({"plain.txt", "with, comma.txt", "Sub/"});
        t.File("quote \"q\".txt");
        t.File("tab\there.txt");
        t.File("line\nbreak.txt");
        t.File("Sub/bytes-\xff\xfe.txt");
        int k = 0;
        for (const char* f : {"plain.txt", "with, comma.txt", "quote \"q\".txt", "tab\there.txt", "line\nbreak.txt",
                              "Sub/bytes-\xff\xfe.txt"}) {
            t.Times(f, 1000000000 + k * 61, 1000000000 + k * 3600);
            ++k;
        }
        Refresh(t.path());
        WaitIdle();
        ASSERT_EQ(w->Model().rowCount(), 6);
        w->Export().SetAsk([this] { return target; });
    }

    void TearDown() override
    {
        WindowTest::TearDown();
        unsetenv("TZ");
        tzset();
    }

    // The shown Rows as the file must hold them: the exact bytes of each cell.
    std::vector<std::vector<std::string>> Shown() const
    {
        std::vector<std::vector<std::string>> rows;
        const list::FileListModel& m = w->Model();
        for (int r = 0; r < m.rowCount(); ++r) {
            std::vector<std::string> row{std::string(m.Caption(r))};
            for (int c = 1; c < 5; ++c)
                row.emplace_back(m.Cell(r, c).view());
            rows.push_back(row);
        }
        return rows;
    }

    void SaveAs()
    {
        QSignalSpy finished(&w->Export(), &list::ListExport::finished);
        w->mnuSaveListAs->trigger();
        WaitIdle();
        ASSERT_EQ(finished.count(), 1);
    }

    TempDir t, out;
    std::optional<list::ListExport::Target> target;
};

} // namespace

// The CSV file read back is the shown Rows in their order, as the list
// shows them, each date then to the second with its offset, and the path.
TEST_F(ListExportTest, SaveListAsWritesTheShownRowsAsTheListShowsThem)
{
    w->Filter().Open();
    QTest::keyClicks(w->txtFilter, "txt");
    WaitIdle();
    ClickHeading(0);
    WaitIdle();
    target = list::ListExport::Target{out / "list.csv", listops::ListFormat::Csv};
    SaveAs();
    const std::vector<std::vector<std::string>> records = ReadCsv(ReadWhole(out / "list.csv"));
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[0], (std::vector<std::string>{"File Name", "Folder", "Date Created", "Date Modified",
                                                    "Date Accessed", "Date Created (ISO 8601)", "Date Modified (ISO 8601)",
                                                    "Date Accessed (ISO 8601)", "Path"}));
    const std::vector<std::vector<std::string>> shown = Shown();
    for (std::size_t r = 0; r < shown.size(); ++r) {
        SCOPED_TRACE(shown[r][0]);
        ASSERT_EQ(records[r + 1].size(), 9u);
        EXPECT_EQ(std::vector<std::string>(records[r + 1].begin(), records[r + 1].begin() + 5), shown[r]);
        EXPECT_EQ(records[r + 1][8], t.path() + shown[r][1].substr(1) + shown[r][0]);
    }
    EXPECT_EQ(records[2][0], "line\nbreak.txt");
    EXPECT_EQ(records[6][0], "with, comma.txt");
    EXPECT_EQ(records[1][0], "bytes-\xff\xfe.txt") << "its bytes as they are";
    EXPECT_EQ(records[1][6], "2001-09-09T06:46:40+00:00");
    EXPECT_TRUE(w->Export().Saving() == false);
    EXPECT_TRUE(errors.texts.isEmpty());
}

// Tab-separated by the name's ending; Copy List puts the same shown Rows on
// the clipboard, their bytes kept.
TEST_F(ListExportTest, TabSeparatedAndCopyListHoldTheShownRowsInTheirOrder)
{
    w->Filter().Open();
    QTest::keyClicks(w->txtFilter, "e");
    WaitIdle();
    target = list::ListExport::Target{out / "list.tsv", list::ListExport::FormatOf(out / "list.tsv")};
    SaveAs();
    const std::string saved = ReadWhole(out / "list.tsv");
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.substr(0, saved.find('\n')), "File Name\tFolder\tDate Created\tDate Modified\tDate Accessed\tPath");
    EXPECT_NE(saved.find("\"tab\there.txt\""), std::string::npos) << "a tab in a name is quoted";

    QSignalSpy finished(&w->Export(), &list::ListExport::finished);
    w->mnuCopyList->trigger();
    WaitIdle();
    ASSERT_EQ(finished.count(), 1);
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    const QByteArray bytes = copied->data(QStringLiteral("text/plain"));
    EXPECT_EQ(std::string(bytes.constData(), std::size_t(bytes.size())), saved);
}

// A failed save says why in the error box, and leaves the earlier file as it
// was; a save called off leaves nothing; a long one shows its progress in
// the filter bar's place and gives it back after.
TEST_F(ListExportTest, AFailedOrCancelledSaveLeavesTheEarlierFileAndSaysWhy)
{
    const std::string folder = out / "gone/";
    target = list::ListExport::Target{folder + "list.csv", listops::ListFormat::Csv};
    SaveAs();
    ASSERT_EQ(errors.texts.size(), 1);
    EXPECT_TRUE(errors.texts[0].contains("No such file or directory")) << errors.texts[0].toStdString();
    EXPECT_FALSE(w->Export().Saving());

    std::ofstream(out / "list.csv") << "earlier";
    target = list::ListExport::Target{out / "list.csv", listops::ListFormat::Csv};
    w->Export().SetProgressFrom(1);
    w->Filter().Open();
    // Held on its thread until Esc has been pressed.
    Gate pressed;
    w->Export().SetSaveHook([&] { pressed.Wait(); });
    QTimer::singleShot(0, w.get(), [&] {
        EXPECT_TRUE(w->pnlSave->isVisible());
        EXPECT_FALSE(w->pnlFilter->isVisible());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        pressed.Open();
    });
    SaveAs();
    EXPECT_TRUE(w->isVisible()) << "Esc while saving calls the save off, not the window";
    EXPECT_FALSE(w->pnlSave->isVisible());
    EXPECT_TRUE(w->pnlFilter->isVisible());
    EXPECT_EQ(ReadWhole(out / "list.csv"), "earlier");
}
