#pragma once
// A window under test on Qt's offscreen platform, with the error box
// captured and the separators fixed.

#include "Unit1.h"
#include "window/ErrorReport.h"
#include "list/FileListModel.h"
#include "desktop/FileOpener.h"
#include "desktop/LocaleSeparators.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

    std::unique_ptr<TfrmMain> w;
    CapturedErrors errors;
    WindowThreadCalls windowThread;
    FixedSeparators separators;
    RecordingOpener opener;
};

} // namespace testing_support
