#pragma once
// A window under test on Qt's offscreen platform, with the error box
// captured and the separators fixed.

#include "support/TempTree.h"

#include "Unit1.h"
#include "window/ErrorReport.h"
#include "list/FileListModel.h"
#include "desktop/FileOpener.h"
#include "desktop/LocaleSeparators.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class CapturedErrors : public window::ErrorPresenter {
public:
    void Show(const QString& caption, const QString& text) override
    {
        captions.push_back(caption);
        texts.push_back(text);
    }
    QStringList captions, texts;
};

// Shows each error in a real application-modal box, as the program's own
// does, and closes it once the events waiting when it opened have been
// handled. Counts boxes opened over another.
class ModalErrors : public window::ErrorPresenter {
public:
    void Show(const QString& caption, const QString& text) override;
    QStringList texts;
    int open = 0, mostOpen = 0;
    // Runs while the box is up.
    std::function<void()> whileOpen;
};

// Runs a function on the window's thread for another thread (a walk's, a
// sort's) and waits for it, handing it over in a way the thread sanitizer
// can follow.
class WindowThreadCalls : public QObject {
    Q_OBJECT
public:
    WindowThreadCalls();
    void Run(const std::function<void()>& fn);

signals:
    void asked();

private:
    void RunAsked();

    std::mutex mutex_;
    std::condition_variable ran_;
    const std::function<void()>* fn_ = nullptr;
};

class FixedSeparators : public desktop::SeparatorSource {
public:
    scan::DateSeparators value{'/', ':'};
    scan::DateSeparators Read() override { return value; }
};

class RecordingOpener : public desktop::FileOpener {
public:
    void Open(const std::string& path) override { opened.push_back(path); }
    std::vector<std::string> opened;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new window in place of the one there was, shown and active.
    void OpenWindow();
    // Types folder into the field and runs Refresh List as a click would.
    void Refresh(const std::string& folder);
    // Waits until the window is idle with nothing waiting to run.
    void WaitIdle();
    // Presses a button through its accessible action, as a screen reader
    // would, and waits for its click.
    static void Press(QWidget* control);
    // Runs fn on the window's thread and returns once it has run; from the
    // walk's or the sort's thread.
    void OnWindowThread(const std::function<void()>& fn);
    // The Rows as texts, in the list's order.
    std::vector<std::vector<std::string>> RowTexts() const;
    // Where the Row of this caption stands in the list; -1 when none has it.
    int RowOf(std::string_view caption) const;
    // A click on a column's heading, as the mouse gives it.
    void ClickHeading(int column);
    // A double-click of the left button on a Row.
    void DoubleClickRow(int row);

    std::unique_ptr<TfrmMain> w;
    CapturedErrors errors;
    WindowThreadCalls windowThread;
    FixedSeparators separators;
    RecordingOpener opener;
};

// A latch the test opens: the sort or the walk waits on it.
class Gate {
public:
    void Open() { open_.set_value(); }
    void Wait() { ASSERT_EQ(done_.wait_for(std::chrono::minutes(2)), std::future_status::ready); }

private:
    std::promise<void> open_;
    std::shared_future<void> done_ = open_.get_future().share();
};

// Captions with ties under a-z as A-Z and long shared beginnings, so that
// ranks made for other Rows place them wrongly.
std::vector<std::string> MixedNames(int n, unsigned seed);

// Rows of these captions, with no icons, added to the list.
void AppendNamed(list::FileListModel& m, const std::vector<std::string>& names);

// The list's order by name as a plain stable sort of its current order gives it.
std::vector<uint32_t> LiteralNameOrder(const list::FileListModel& m);

// The window given commands while it is busy.
class CommandsTest : public WindowTest {
protected:
    // Rows enough to be sorted beside the window.
    void ListManyRows(int n = 60000);
    // Every Row of the store stands in the list exactly once, and the
    // selection points into it.
    void ExpectListIsWhole();

    TempDir t;
};

} // namespace testing_support
