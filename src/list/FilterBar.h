#pragma once
// The filter bar under the list: hidden at start; shown (Ctrl+F, "Filter…")
// it narrows the list at every keystroke to the Rows whose Name or Folder
// cell holds every item typed and, with a "Changed" choice, whose date is
// recent enough, and says how many are shown. Esc in the bar empties and
// hides it. A long list is narrowed beside the window, on every core; a
// newer keystroke calls off the work of an older one. Every change goes
// through the window's commands.

#include "listops/RowFilter.h"
#include "scan/DateTime.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <stop_token>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace window {
class AnchorLayout;
class WindowCommands;
} // namespace window

namespace list {

class FileListModel;
class FileListView;

class FilterBar : public QObject {
    Q_OBJECT
public:
    // The bar's controls, as the window's designed description has them.
    struct Parts {
        QWidget* bar = nullptr;
        QLineEdit* text = nullptr;
        QLabel* changedLabel = nullptr;
        QComboBox* changed = nullptr;
        QLabel* count = nullptr;
        QAbstractButton* close = nullptr;
    };
    // The seconds of each "Changed" choice, in the order of its items; 0 for any time.
    static const int64_t kChoiceSeconds[6];

    FilterBar(const Parts& parts, FileListModel& model, FileListView& view, window::WindowCommands& commands,
              window::AnchorLayout& layout, QObject* parent = nullptr);

    // Where the list's sort column and date separators come from.
    void SetOrder(std::function<int()> column, std::function<scan::DateSeparators()> separators);
    // A seam for tests: now, as seconds since 1970 UTC.
    void SetClock(std::function<int64_t()> now) { now_ = std::move(now); }
    // From this many Rows on, the list is narrowed beside the window.
    void SetBesideFrom(int rows) { besideFrom_ = rows; }

    // Commands: Ctrl+F or "Filter…" shows the bar (or, shown, takes the
    // focus to its text); Esc in the bar empties and hides it, the focus
    // back on the list.
    void Open();
    void Close();
    // Esc in the bar, its close button: the work under way called off at
    // once, and Close asked for.
    void AskToClose();
    bool IsOpen() const;
    // The list was sorted anew: a "Changed" choice applies to the date
    // column it is sorted by (Date Modified for a name or folder order).
    void SortChanged();

signals:
    // A filter has been put in the list (or found to be there already).
    void narrowed();

private:
    // Asks for the list to be narrowed to what the fields say, calling off
    // the work for an earlier keystroke.
    void AskToNarrow();
    // The command: narrows the list to the fields' filter.
    void Narrow();
    listops::RowFilter FromFields() const;
    void ShowChangedLabel();
    void ShowCount();

    Parts parts_;
    FileListModel& model_;
    FileListView& view_;
    window::WindowCommands& commands_;
    window::AnchorLayout& layout_;
    std::function<int()> column_;
    std::function<scan::DateSeparators()> separators_;
    std::function<int64_t()> now_;
    int besideFrom_ = 50000;
    std::stop_source stop_;
};

} // namespace list
