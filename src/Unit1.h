#pragma once
// The main window.

#include "list/FileIcons.h"
#include "desktop/FileTypes.h"
#include "list/ImageList.h"
#include "desktop/RowLinks.h"
#include "follow/Changes.h"
#include "follow/Follower.h"
#include "scan/DateTime.h"
#include "scan/IgnoreList.h"
#include "scan/Listing.h"
#include "roots/RootSpec.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QMenu;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class TfrmMain;
}

namespace livelist {
class ChangeCourier;
} // namespace livelist
namespace desktop {
class FileManager;
class FileOpener;
class SeparatorSource;
} // namespace desktop
namespace list {
class FileListModel;
class FileListView;
class FilterBar;
class ListExport;
} // namespace list
namespace refresh {
class WalkCourier;
} // namespace refresh
namespace window {
class AnchorLayout;
class DialogKeys;
class SearchAnimation;
class ShareAccess;
class WindowCommands;
} // namespace window

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The controls, as the designed description names them.
    list::FileListView* lvFiles;
    QPushButton* btnClose;
    QPushButton* btnRefresh;
    QCheckBox* cbIgnore;
    QLineEdit* txtIgnoreList;
    list::ImageList imgList;
    QLineEdit* txtFolder;
    QLabel* Label1;
    window::SearchAnimation* animSearching;
    // The list's context menu: the entries for the selected Row, then the
    // columns to sort by, the one in force checked, then Follow Changes.
    QMenu* mnuRow;
    QAction* mnuOpen;
    QAction* mnuCopyPath;
    QAction* mnuCopyName;
    QAction* mnuOpenFolder;
    QAction* mnuSortBy;
    QMenu* mnuSortByMenu;
    // By column: mnuSortFileName ... mnuSortDateAccessed.
    QAction* mnuSortColumn[5];
    // Keeps the list current while ticked; off at every start.
    QAction* mnuFollowChanges;
    // Shows the filter bar (Ctrl+F); the list taken elsewhere.
    QAction* mnuFilter;
    QAction* mnuCopyList;
    QAction* mnuSaveListAs;
    // The filter bar under the list, hidden at start.
    QWidget* pnlFilter;
    QLineEdit* txtFilter;
    QLabel* lblChanged;
    QComboBox* cmbChanged;
    QLabel* lblFilterCount;
    // The save's progress, in the filter bar's place while a long list is saved.
    QWidget* pnlSave;

    // The root folder of the most recent refresh, as bytes. The refresh adds
    // the separator at its end just after it starts the animation, so a
    // refresh stopped by "Cannot open AVI" leaves it without one.
    std::string RootFolder;
    // Takes text as RootFolder and works out once what it names, for the
    // walk, the login, the links and the opener; the refresh begins with it.
    void SetRootFolder(std::string text);
    // The column the list is sorted by: 0 File Name ... 4 Date Accessed.
    int SortColumn = 0;

    // The window's side of the walk: runs scan::SearchForFiles (the walk
    // itself) on a thread of its own, showing the Rows as they come, and when
    // a share turns its login away asks the user for one and walks once more.
    void SearchForFiles(const roots::RootSpec& folder);
    void btnRefreshClick();
    void cbIgnoreClick();
    // The order of two Rows by SortColumn: negative when row1 goes first.
    int lvFilesCompare(int row1, int row2) const;
    void lvFilesColumnClick(int column);
    void FormCreate();
    void btnCloseClick();
    void lvFilesDblClick();
    // The list's context menu at globalPos, its Row entries enabled only
    // for a Row (the selected one, or the one under the pointer).
    void lvFilesContextMenu(const QPoint& globalPos, bool forRow);
    // Ctrl+C on the list: the selected Row's path, as Copy Path gives it.
    void lvFilesCopy();
    // Open: the double-click's command, for the keyboard.
    void mnuOpenClick();
    void mnuCopyPathClick();
    void mnuCopyNameClick();
    void mnuOpenFolderClick();
    void mnuFollowChangesClick();
    void mnuFilterClick();
    void mnuCopyListClick();
    void mnuSaveListAsClick();

    // Seams for tests: the opener (whose failures the window reports), where
    // the separators come from, a hook run on the walk's thread for every
    // listed entry, and one run on the sort's thread before a list long
    // enough to be sorted beside the window.
    void SetOpener(desktop::FileOpener* opener);
    void SetSeparatorSource(desktop::SeparatorSource* source);
    void SetWalkHook(scan::WalkHook hook);
    void SetSortHook(std::function<void()> hook);
    // Adjusts every following before it starts (how the kernel is asked,
    // its budgets, a hook on its thread).
    void SetFollowSeam(std::function<void(follow::FollowJob&)> seam);
    // From this many Rows on, a sort runs beside the window.
    static constexpr int kSortBesideFrom = 50000;
    // Logins to network shares for this run, and their seams for tests.
    window::ShareAccess& Shares() const { return *shares_; }

    list::FileListModel& Model() const { return *model_; }
    // What carries followed changes into the list.
    livelist::ChangeCourier& Follower() const { return *follow_; }
    // What narrows the list, and what takes it elsewhere.
    list::FilterBar& Filter() const { return *filterBar_; }
    list::ListExport& Export() const { return *listExport_; }
    const scan::DateSeparators& Separators() const { return separators_; }
    bool Refreshing() const;
    // What the window is doing now; every command goes through it.
    window::WindowCommands& Commands() const { return *commands_; }
    // Places the window in the middle of the primary screen, by its designed outer size.
    void PlaceAtScreenCentre();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void WalkOnce(const roots::RootSpec& folder);
    void SortList();
    void StopAnimation();
    // The entry that keeps the list current, in the Row menu.
    void AddFollowEntry();
    // Follows the list's root while the entry is ticked and the list is a
    // whole refresh of a local folder.
    void FollowIfWanted();
    void StopFollowing();
    // The follower ended on its own: the entry is unticked and says why.
    void FollowingEnded(const QString& why);
    // The entry's text, tooltip and whether it can be ticked, as things stand.
    void ShowFollowState();
    // Puts the list's context menu together from the designed entries.
    void BuildListMenu();
    // Every click, key and menu entry of the window as a command.
    void ConnectCommands();
    // The filter bar and its entry, and the keys that reach it.
    void AddFilterBar();
    // Copy List and Save List As…, and the save's progress.
    void AddListExport();
    // The selected Row's position in the list, or -1.
    int SelectedRow() const;
    // Where the Row's file is; nothing when that cannot be told (a relative
    // root whose start folder could not be known).
    std::optional<desktop::RowLink> LinkOfRow(int row) const;
    // The same, or the error a double-click on that Row reports.
    desktop::RowLink LinkOfRowOrRefuse(int row) const;

    std::unique_ptr<Ui::TfrmMain> ui_;
    list::FileListModel* model_ = nullptr;
    window::AnchorLayout* anchors_ = nullptr;
    window::DialogKeys* keys_ = nullptr;
    window::WindowCommands* commands_ = nullptr;
    refresh::WalkCourier* courier_ = nullptr;
    // Type names are told on the walk's thread, which keeps them (it may
    // outlive the window on a silent share); icons are made on the window's.
    std::shared_ptr<desktop::FileTypes> types_;
    std::shared_ptr<list::FileIcons> icons_;
    std::unique_ptr<desktop::FileOpener> ownOpener_;
    desktop::FileOpener* opener_ = nullptr;
    desktop::FileManager* fileManager_ = nullptr;
    std::unique_ptr<desktop::SeparatorSource> ownSeparators_;
    desktop::SeparatorSource* separatorSource_ = nullptr;
    scan::DateSeparators separators_;
    scan::WalkHook walkHook_;
    std::function<void()> sortHook_;
    std::unique_ptr<window::ShareAccess> shares_;
    // RootFolder taken apart, with the folder a relative one was read from.
    roots::RootSpec root_;
    // Following: the type lookups of its thread, the ignore gate of the
    // refresh the list is from, and when that refresh began if it listed
    // its root to the end.
    livelist::ChangeCourier* follow_ = nullptr;
    list::FilterBar* filterBar_ = nullptr;
    list::ListExport* listExport_ = nullptr;
    std::shared_ptr<desktop::FileTypes> followTypes_;
    scan::IgnoreGate listedGate_;
    std::optional<follow::Moment> listedAt_;
    std::function<void(follow::FollowJob&)> followSeam_;
    QString followEnded_; // why following last stopped on its own, until the entry is ticked again
    bool closing_ = false;
};

// The one main window, set when the program creates it.
extern TfrmMain* frmMain;
