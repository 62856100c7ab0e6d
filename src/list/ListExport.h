#pragma once
// The list taken elsewhere, the shown Rows in their order: Copy List puts
// them on the clipboard tab-separated; Save List As… writes them to a file
// (CSV or tab-separated) beside the window, with a progress and a Cancel in
// place of the filter bar for a long list, whole or not at all. Both are
// commands; both write what listops::ListWriter writes.

#include "listops/ListFormats.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace window {
class AnchorLayout;
class WindowCommands;
} // namespace window

namespace list {

class FileListModel;
class FileListView;

class ListExport : public QObject {
    Q_OBJECT
public:
    // The save's progress, as the window's designed description has it.
    struct Parts {
        QWidget* panel = nullptr;
        QLabel* label = nullptr;
        QProgressBar* progress = nullptr;
        QPushButton* cancel = nullptr;
        QWidget* filterBar = nullptr; // hidden while the progress stands in its place
    };
    // Where to save and how, as asked of the user.
    struct Target {
        std::string path; // its bytes
        listops::ListFormat format = listops::ListFormat::Csv;
    };

    ListExport(const Parts& parts, FileListModel& model, FileListView& view, window::WindowCommands& commands,
               window::AnchorLayout& layout, QWidget* window, QObject* parent = nullptr);
    ~ListExport() override;

    // The root the paths begin with, as the list was walked from.
    void SetRoot(std::function<std::string()> root) { root_ = std::move(root); }
    // A seam for tests: what the file dialog answers (nothing: cancelled).
    void SetAsk(std::function<std::optional<Target>()> ask) { ask_ = std::move(ask); }
    // From this many Rows on, the progress shows.
    void SetProgressFrom(std::size_t rows) { progressFrom_ = rows; }
    // A seam for tests: run on the save's thread before it writes.
    void SetSaveHook(std::function<void()> hook) { saveHook_ = std::move(hook); }

    // Commands.
    void CopyList();
    void SaveListAs();
    // Esc or Cancel while saving: the save stops, nothing of it is left.
    void CancelSave();
    bool Saving() const { return saving_; }
    // The window closes: a save under way stops at once.
    void Stop() { stop_.request_stop(); }

    // The format a file's name asks for: tab-separated for .tsv and .txt, else CSV.
    static listops::ListFormat FormatOf(const std::string& path);

signals:
    // A save or a copy has ended, done or not.
    void finished();

private:
    std::optional<Target> AskTarget() const;
    // The lines of the shown Rows, read beside the window.
    struct Shown;
    void ShowProgress(bool on, const QString& name = {});

    Parts parts_;
    FileListModel& model_;
    FileListView& view_;
    window::WindowCommands& commands_;
    window::AnchorLayout& layout_;
    QWidget* window_;
    std::function<std::string()> root_;
    std::function<std::optional<Target>()> ask_;
    std::function<void()> saveHook_;
    std::size_t progressFrom_ = 50000;
    std::stop_source stop_;
    std::shared_ptr<std::atomic<std::size_t>> written_;
    std::size_t total_ = 0;
    QTimer* ticks_;
    bool saving_ = false;
    bool filterWasShown_ = false;
};

} // namespace list
