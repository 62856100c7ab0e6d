#include "Unit1.h"

#include "ui_Unit1.h"

#include "livelist/ChangeCourier.h"
#include "livelist/FollowEntry.h"
#include "listops/RowSort.h"
#include "window/Accessibility.h"
#include "window/AnchorLayout.h"
#include "window/DialogKeys.h"
#include "window/ErrorReport.h"
#include "list/AccessibleFileList.h"
#include "list/FileListModel.h"
#include "list/FileListView.h"
#include "list/FilterBar.h"
#include "list/ListExport.h"
#include "desktop/FileManager.h"
#include "desktop/FileOpener.h"
#include "desktop/FolderDrop.h"
#include "desktop/LocaleSeparators.h"
#include "desktop/RowLinks.h"
#include "window/SearchAnimation.h"
#include "window/ShareAccess.h"
#include "refresh/WalkCourier.h"
#include "window/WindowCommands.h"
#include "scan/Errors.h"
#include "shares/SmbFolders.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCloseEvent>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMenu>
#include <QScreen>
#include <QStyle>

#include <cerrno>
#include <climits>
#include <stdexcept>
#include <unistd.h>

TfrmMain* frmMain = nullptr;

// The clip and the icons are compiled into a static library, whose
// resources must be asked for by name to be linked in.
static void LoadResources()
{
    Q_INIT_RESOURCE(resources);
}

TfrmMain::TfrmMain(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TfrmMain>()), types_(std::make_shared<desktop::FileTypes>()),
      icons_(std::make_shared<list::FileIcons>(types_->Names())),
      shares_(std::make_unique<window::ShareAccess>())
{
    LoadResources();
    // Before any control exists, so that none is first described by Qt's defaults.
    window::InstallAccessibleRoles();
    list::AccessibleFileList::Install();
    ui_->setupUi(this);
    // A label sizes itself to its caption, keeping its left and top.
    ui_->Label1->adjustSize();
    lvFiles = ui_->lvFiles;
    btnClose = ui_->btnClose;
    btnRefresh = ui_->btnRefresh;
    cbIgnore = ui_->cbIgnore;
    txtIgnoreList = ui_->txtIgnoreList;
    txtFolder = ui_->txtFolder;
    Label1 = ui_->Label1;
    animSearching = ui_->animSearching;
    BuildListMenu();
    new desktop::FolderDrop(txtFolder);
    fileManager_ = new desktop::FileManager(this);

    model_ = new list::FileListModel(imgList, this);
    model_->SetCaptions(lvFiles->property("columnCaptions").toStringList());
    model_->SetLinkOf([this](int row) {
        std::optional<desktop::RowLink> link = LinkOfRow(row);
        // No drag then; the refusal is reported as a double-click's is, once
        // the view is done with the drag that did not start.
        if (!link)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    commands_->Request(window::WindowCommands::Kind::Other,
                                       [] { throw scan::InOutErrorForErrno(ENOENT); });
                },
                Qt::QueuedConnection);
        return link;
    });
    lvFiles->setModel(model_);
    anchors_ = new window::AnchorLayout(this);
    keys_ = new window::DialogKeys(this, btnRefresh, btnClose);
    commands_ = new window::WindowCommands(this);
    courier_ = new refresh::WalkCourier(*model_, [icons = icons_](int32_t ref) { return icons->IconFor(ref); }, this);
    AddFilterBar();
    AddListExport();
    AddFollowEntry();

    ownOpener_ = std::make_unique<desktop::XdgOpener>();
    SetOpener(nullptr);
    ownSeparators_ = std::make_unique<desktop::LocaleSeparatorSource>();
    separatorSource_ = ownSeparators_.get();
    separators_ = separatorSource_->Read();

    ConnectCommands();
    lvFiles->setFocus();
    FormCreate();
}

void TfrmMain::ConnectCommands()
{
    // Clicks, keys (DialogKeys clicks the buttons) and accessible actions
    // all come through here.
    using Kind = window::WindowCommands::Kind;
    connect(btnRefresh, &QPushButton::clicked, this, [this] { commands_->Request(Kind::Refresh, [this] { btnRefreshClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, [this] { commands_->Request(Kind::Other, [this] { btnCloseClick(); }); });
    // Only a change by the user runs the handler, as a click or Space would.
    connect(cbIgnore, &QCheckBox::clicked, this, [this] { commands_->Request(Kind::Other, [this] { cbIgnoreClick(); }); });
    connect(lvFiles->header(), &QHeaderView::sectionClicked, this, [this](int logical) {
        commands_->Request(Kind::Sort, [this, logical] { lvFilesColumnClick(logical); });
    });
    connect(lvFiles, &list::FileListView::listDoubleClicked, this,
            [this] { commands_->Request(Kind::Other, [this] { lvFilesDblClick(); }); });
    connect(lvFiles, &list::FileListView::listMenuRequested, this, [this](const QPoint& at, bool forRow) {
        commands_->Request(Kind::Other, [this, at, forRow] { lvFilesContextMenu(at, forRow); });
    });
    connect(mnuOpen, &QAction::triggered, this,
            [this] { commands_->Request(Kind::Other, [this] { mnuOpenClick(); }); });
    for (int column = 0; column < 5; ++column)
        connect(mnuSortColumn[column], &QAction::triggered, this, [this, column] {
            commands_->Request(Kind::Sort, [this, column] { lvFilesColumnClick(column); });
        });
    connect(lvFiles, &list::FileListView::copyRequested, this,
            [this] { commands_->Request(Kind::Other, [this] { lvFilesCopy(); }); });
    connect(mnuCopyPath, &QAction::triggered, this,
            [this] { commands_->Request(Kind::Other, [this] { mnuCopyPathClick(); }); });
    connect(mnuCopyName, &QAction::triggered, this,
            [this] { commands_->Request(Kind::Other, [this] { mnuCopyNameClick(); }); });
    connect(mnuOpenFolder, &QAction::triggered, this,
            [this] { commands_->Request(Kind::Other, [this] { mnuOpenFolderClick(); }); });

    // Once the window is idle with a long list, its names are ranked beside
    // it, so that the first click by name has only to place the Rows.
    connect(commands_, &window::WindowCommands::stateChanged, this, [this](window::WindowCommands::State s) {
        if (s == window::WindowCommands::State::Idle && !closing_ && model_->ListedCount() >= kSortBesideFrom)
            model_->RankNamesBeside();
        // Followed changes wait while the window is busy.
        if (s == window::WindowCommands::State::Idle)
            follow_->Resume();
    });
}

TfrmMain::~TfrmMain()
{
    // An opener of a test's may outlive the window.
    opener_->SetFailureHandler(nullptr);
    // The follower reads the model's Rows as it begins.
    delete follow_;
    follow_ = nullptr;
    // A sort beside the window reads the model until it ends.
    delete commands_;
    // The model draws from imgList, which goes before the children do.
    lvFiles->setModel(nullptr);
    delete model_;
}

bool TfrmMain::Refreshing() const
{
    return commands_->Current() == window::WindowCommands::State::Refreshing;
}

void TfrmMain::FormCreate()
{
    SortColumn = 3;
    // Qt paints every widget through its backing store; keep the list there.
    lvFiles->viewport()->setAttribute(Qt::WA_PaintOnScreen, false);
}

void TfrmMain::PlaceAtScreenCentre()
{
    const QSize outer = property("designedOuterSize").toSize();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect s = screen->geometry();
    move(s.x() + std::max(0, (s.width() - outer.width()) / 2), s.y() + std::max(0, (s.height() - outer.height()) / 2));
}

void TfrmMain::SetOpener(desktop::FileOpener* opener)
{
    if (opener_)
        opener_->SetFailureHandler(nullptr);
    opener_ = opener ? opener : ownOpener_.get();
    // The desktop says nothing when it cannot open a file: the opener's
    // reason is reported, as a command of its own once the one that opened
    // has ended.
    opener_->SetFailureHandler([this](const std::string& reason) {
        commands_->Request(window::WindowCommands::Kind::Other, [reason] { throw scan::Exception(reason); });
    });
}

void TfrmMain::SetSeparatorSource(desktop::SeparatorSource* source)
{
    separatorSource_ = source ? source : ownSeparators_.get();
    separators_ = separatorSource_->Read();
}

void TfrmMain::SetWalkHook(scan::WalkHook hook)
{
    walkHook_ = std::move(hook);
}

void TfrmMain::SetSortHook(std::function<void()> hook)
{
    sortHook_ = std::move(hook);
}

void TfrmMain::SetFollowSeam(std::function<void(follow::FollowJob&)> seam)
{
    followSeam_ = std::move(seam);
}

void TfrmMain::btnRefreshClick()
{
    SetRootFolder(QFile::encodeName(txtFolder->text()).toStdString());
    animSearching->SetActive(true);
    animSearching->setVisible(true);
    root_.EndWithSeparator();
    RootFolder = root_.text;
    // Following ends with the list it follows; it follows the new one.
    StopFollowing();
    listedAt_.reset();
    model_->Clear();
    QCoreApplication::processEvents();
    // From here to the end of the sort, keys and clicks wait and then come
    // in order, as they would after a refresh that held the window's thread.
    commands_->HoldInput();
    const follow::Moment began = follow::Moment::Now();
    try {
        SearchForFiles(root_);
    } catch (...) {
        StopAnimation();
        ShowFollowState();
        throw;
    }
    StopAnimation();
    if (closing_)
        return;
    listedAt_ = began;
    FollowIfWanted();
    SortList();
}

void TfrmMain::SetRootFolder(std::string text)
{
    // The walk reads a relative root from the current folder as it is now;
    // its files are opened from the same place later, whatever becomes of it.
    char cwd[PATH_MAX];
    root_ = roots::ParseRoot(std::move(text), shares_->UncPort(), getcwd(cwd, sizeof cwd));
    RootFolder = root_.text;
}

void TfrmMain::StopAnimation()
{
    animSearching->SetActive(false);
    animSearching->setVisible(false);
}

void TfrmMain::SearchForFiles(const roots::RootSpec& folder)
{
    // A share that turns its login away gets one asked of the user, once.
    for (bool asked = false;; asked = true) {
        try {
            WalkOnce(folder);
            return;
        } catch (const shares::ShareRefused&) {
            if (asked || closing_)
                throw;
            const window::WindowCommands::Asking asking(*commands_);
            if (!shares_->AskAfterRefusal(this, folder))
                throw;
        }
    }
}

void TfrmMain::WalkOnce(const roots::RootSpec& folder)
{
    if (closing_)
        return;
    refresh::BackgroundWalk::Job job;
    job.source = shares_->SourceFor(folder);
    job.root = folder.text;
    // No input reaches the box or the field while the walk runs, so one
    // look at them now serves every file.
    job.gate = scan::IgnoreGate(cbIgnore->isChecked(), QFile::encodeName(txtIgnoreList->text()).toStdString());
    listedGate_ = job.gate;
    job.shell = types_;
    job.separators = separators_;
    job.afterListing = walkHook_;
    if (courier_->Carry(std::move(job)) == refresh::WalkCourier::Outcome::Stopped)
        closing_ = true;
}

void TfrmMain::SortList()
{
    // A filter's hidden Rows are ordered too, for when it lets them through.
    if (model_->ListedCount() < std::size_t(kSortBesideFrom)) {
        if (auto error = model_->Sort(SortColumn, separators_))
            throw scan::Exception(*error);
        return;
    }
    // A long list is ordered beside the window, which keeps painting; the
    // order is put in place only over the Rows it was worked out for.
    commands_->HoldInput();
    auto result = std::make_shared<listops::SortResult>();
    auto shownPerBlock = std::make_shared<std::vector<uint32_t>>();
    const uint64_t generation = model_->Generation();
    // The name ranks go over as a value and come back with the order: only
    // this thread keeps them in the store.
    commands_->RunBeside(
        [this, result, shownPerBlock, column = SortColumn, seps = separators_, ranks = model_->KeptNameRanks(),
         hook = sortHook_] {
            if (hook)
                hook();
            *result = model_->SortedOrder(column, seps, ranks);
            // With a filter, how many of each block of the new order it shows.
            *shownPerBlock = model_->ShownPerBlockFor(result->order);
        },
        [this, result, shownPerBlock, generation] {
            if (!model_->ApplyOrder(std::move(result->order), generation, std::move(result->ranks),
                                    std::move(*shownPerBlock)))
                return;
            if (result->firstError)
                throw scan::Exception(*result->firstError);
        });
}

void TfrmMain::cbIgnoreClick()
{
    txtIgnoreList->setEnabled(cbIgnore->isChecked());
}

int TfrmMain::lvFilesCompare(int row1, int row2) const
{
    return listops::CompareRows(model_->Rows(), model_->StoreIndex(row1), model_->StoreIndex(row2), SortColumn,
                                separators_);
}

void TfrmMain::lvFilesColumnClick(int column)
{
    SortColumn = column;
    SortList();
    // A "Changed" choice applies to the date column the list is sorted by.
    filterBar_->SortChanged();
}

void TfrmMain::btnCloseClick()
{
    close();
}

int TfrmMain::SelectedRow() const
{
    const QModelIndexList selected = lvFiles->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return -1;
    int row = selected.front().row();
    for (const QModelIndex& i : selected)
        row = std::min(row, i.row());
    return row;
}

void TfrmMain::BuildListMenu()
{
    mnuOpen = ui_->mnuOpen;
    mnuCopyPath = ui_->mnuCopyPath;
    mnuCopyName = ui_->mnuCopyName;
    mnuOpenFolder = ui_->mnuOpenFolder;
    mnuSortBy = ui_->mnuSortBy;
    mnuSortColumn[0] = ui_->mnuSortFileName;
    mnuSortColumn[1] = ui_->mnuSortFolder;
    mnuSortColumn[2] = ui_->mnuSortDateCreated;
    mnuSortColumn[3] = ui_->mnuSortDateModified;
    mnuSortColumn[4] = ui_->mnuSortDateAccessed;
    // A widget form cannot describe a popup menu; its entries come from the description.
    mnuRow = new QMenu(this);
    mnuRow->setObjectName(QStringLiteral("mnuRow"));
    mnuRow->setAccessibleName(QStringLiteral("Row"));
    mnuRow->addActions({mnuOpen, mnuCopyPath, mnuCopyName, mnuOpenFolder});
    mnuRow->addSeparator();
    mnuFilter = ui_->mnuFilter;
    mnuCopyList = ui_->mnuCopyList;
    mnuSaveListAs = ui_->mnuSaveListAs;
    mnuRow->addAction(mnuFilter);
    mnuSortByMenu = new QMenu(this);
    mnuSortByMenu->setObjectName(QStringLiteral("mnuSortByMenu"));
    mnuSortByMenu->setAccessibleName(mnuSortBy->text());
    auto* columns = new QActionGroup(mnuSortByMenu);
    for (QAction* a : mnuSortColumn) {
        columns->addAction(a);
        mnuSortByMenu->addAction(a);
    }
    mnuSortBy->setMenu(mnuSortByMenu);
    mnuRow->addAction(mnuSortBy);
}

void TfrmMain::AddFilterBar()
{
    pnlFilter = ui_->pnlFilter;
    txtFilter = ui_->txtFilter;
    lblChanged = ui_->lblChanged;
    cmbChanged = ui_->cmbChanged;
    lblFilterCount = ui_->lblFilterCount;
    ui_->btnFilterClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    ui_->btnFilterClose->setToolButtonStyle(Qt::ToolButtonIconOnly);
    list::FilterBar::Parts parts{pnlFilter, txtFilter, lblChanged, cmbChanged, lblFilterCount, ui_->btnFilterClose};
    filterBar_ = new list::FilterBar(parts, *model_, *lvFiles, *commands_, *anchors_, this);
    filterBar_->SetOrder([this] { return SortColumn; }, [this] { return separators_; });
    using Kind = window::WindowCommands::Kind;
    // The bar's keys: Esc empties and hides it, Enter takes the focus to the narrowed list.
    keys_->SetKeysWithin(
        pnlFilter, [this] { lvFiles->setFocus(Qt::OtherFocusReason); }, [this] { filterBar_->AskToClose(); });
    // Ctrl+F and Ctrl+S from anywhere in the window, as the menu shows them.
    for (QAction* a : {mnuFilter, mnuSaveListAs}) {
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }
    connect(mnuFilter, &QAction::triggered, this,
            [this] { commands_->Request(Kind::Other, [this] { mnuFilterClick(); }); });
}

void TfrmMain::mnuFilterClick()
{
    filterBar_->Open();
}

void TfrmMain::AddListExport()
{
    pnlSave = ui_->pnlSave;
    list::ListExport::Parts parts{pnlSave, ui_->lblSave, ui_->prgSave, ui_->btnSaveCancel, pnlFilter};
    listExport_ = new list::ListExport(parts, *model_, *lvFiles, *commands_, *anchors_, this, this);
    // The paths begin where the files are opened from.
    listExport_->SetRoot([this] { return root_.OpenRoot().value_or(root_.text); });
    mnuRow->addSeparator();
    mnuRow->addActions({mnuCopyList, mnuSaveListAs});
    // Esc while a save runs calls it off, wherever the focus is.
    keys_->SetEscapeFirst([this] {
        if (!listExport_->Saving())
            return false;
        listExport_->CancelSave();
        return true;
    });
    using Kind = window::WindowCommands::Kind;
    connect(mnuCopyList, &QAction::triggered, this,
            [this] { commands_->Request(Kind::Other, [this] { mnuCopyListClick(); }); });
    connect(mnuSaveListAs, &QAction::triggered, this,
            [this] { commands_->Request(Kind::Other, [this] { mnuSaveListAsClick(); }); });
}

void TfrmMain::mnuCopyListClick()
{
    listExport_->CopyList();
}

void TfrmMain::mnuSaveListAsClick()
{
    listExport_->SaveListAs();
}

void TfrmMain::lvFilesDblClick()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    const scan::RowStore& rows = model_->Rows();
    const uint32_t stored = model_->StoreIndex(row);
    const std::string_view folder = rows.FolderText(stored);
    const std::optional<std::string> target = root_.OpenTarget(folder, rows.Caption(stored));
    // The folder the refresh read a relative root from was gone.
    if (!target)
        throw scan::InOutErrorForErrno(ENOENT);
    opener_->Open(*target);
}

std::optional<desktop::RowLink> TfrmMain::LinkOfRow(int row) const
{
    const scan::RowStore& rows = model_->Rows();
    const uint32_t stored = model_->StoreIndex(row);
    return desktop::LinkOf(root_, rows.FolderText(stored), rows.Caption(stored));
}

desktop::RowLink TfrmMain::LinkOfRowOrRefuse(int row) const
{
    std::optional<desktop::RowLink> link = LinkOfRow(row);
    // As the double-click: the folder the refresh read a relative root from
    // could not be known, so no path would name the Row's file.
    if (!link)
        throw scan::InOutErrorForErrno(ENOENT);
    return std::move(*link);
}

void TfrmMain::lvFilesContextMenu(const QPoint& globalPos, bool forRow)
{
    // The Menu key may come both as a key and as the platform's menu event.
    if (mnuRow->isVisible())
        return;
    const bool onRow = forRow && SelectedRow() >= 0;
    for (QAction* a : {mnuOpen, mnuCopyPath, mnuCopyName, mnuOpenFolder})
        a->setEnabled(onRow);
    if (SortColumn >= 0 && SortColumn < 5)
        mnuSortColumn[SortColumn]->setChecked(true);
    ShowFollowState();
    // Not exec(): its nested loop would run whatever else comes meanwhile.
    mnuRow->popup(globalPos);
}

void TfrmMain::lvFilesCopy()
{
    mnuCopyPathClick();
}

void TfrmMain::mnuOpenClick()
{
    lvFilesDblClick();
}

void TfrmMain::mnuCopyPathClick()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    desktop::CopyLinks({LinkOfRowOrRefuse(row)});
}

void TfrmMain::mnuCopyNameClick()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    desktop::CopyText(model_->Caption(row));
}

void TfrmMain::mnuOpenFolderClick()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    const desktop::RowLink link = LinkOfRowOrRefuse(row);
    // The fallback comes later from the event loop: a command like any other.
    fileManager_->ShowItem(link.url, [this, folder = link.folder] {
        commands_->Request(window::WindowCommands::Kind::Other, [this, folder] { opener_->Open(folder); });
    });
}

void TfrmMain::AddFollowEntry()
{
    mnuFollowChanges = ui_->mnuFollowChanges;
    mnuRow->addSeparator();
    mnuRow->addAction(mnuFollowChanges);
    // The tooltip says what is followed, and why not all.
    mnuRow->setToolTipsVisible(true);
    follow_ = new livelist::ChangeCourier(
        *model_, lvFiles, [icons = icons_](int32_t ref) { return icons->IconFor(ref); }, this);
    follow_->SetMayChange([this] {
        return !closing_ && commands_->Current() == window::WindowCommands::State::Idle && commands_->Waiting() == 0
            && model_->StoredUnshown() == 0;
    });
    follow_->SetOrder([this] { return SortColumn; }, [this] { return separators_; });
    connect(mnuFollowChanges, &QAction::triggered, this,
            [this] { commands_->Request(window::WindowCommands::Kind::Other, [this] { mnuFollowChangesClick(); }); });
    connect(follow_, &livelist::ChangeCourier::coverageChanged, this, &TfrmMain::ShowFollowState);
    connect(follow_, &livelist::ChangeCourier::ended, this, &TfrmMain::FollowingEnded);
    window::DescribeByToolTip(mnuFollowChanges);
    ShowFollowState();
}

void TfrmMain::mnuFollowChangesClick()
{
    followEnded_.clear();
    if (mnuFollowChanges->isChecked())
        FollowIfWanted();
    else
        StopFollowing();
    ShowFollowState();
}

void TfrmMain::FollowIfWanted()
{
    if (!mnuFollowChanges->isChecked() || closing_ || !listedAt_ || (!root_.Local() && !root_.share)
        || follow_->Following()) {
        ShowFollowState();
        return;
    }
    follow::FollowJob job;
    job.root = root_.text;
    job.gate = listedGate_;
    // Type lookups of its own: the follower's thread and a walk's may run at once.
    if (!followTypes_)
        followTypes_ = types_->ForAnotherThread();
    job.shell = followTypes_;
    job.separators = separators_;
    job.since = listedAt_;
    if (!root_.Local()) {
        // The server tells; a copy of the program waits on it (its main
        // runs shares::RunListerIfAsked first).
        follow::FollowJob::Share share;
        share.root = *root_.share;
        share.separator = root_.separator;
        share.login = shares_->LoginFor(root_);
        share.helper = "/proc/self/exe";
        job.share = std::move(share);
    }
    if (followSeam_)
        followSeam_(job);
    follow_->Follow(std::move(job));
    ShowFollowState();
}

void TfrmMain::StopFollowing()
{
    if (!follow_->Following())
        return;
    const int before = follow::Follower::LeftBehind();
    follow_->Stop();
    // One left inside a file system that does not answer keeps its lookups.
    if (follow::Follower::LeftBehind() > before)
        followTypes_.reset();
}

void TfrmMain::ShowFollowState()
{
    livelist::FollowFacts facts;
    facts.listed = !RootFolder.empty();
    facts.local = root_.Local();
    facts.followable = root_.Local() || root_.share;
    facts.ticked = mnuFollowChanges->isChecked();
    facts.following = follow_->Following();
    facts.covered = follow_->Coverage();
    facts.ended = followEnded_;
    const livelist::FollowLook look = livelist::LookOfFollowEntry(facts);
    if (look.text == mnuFollowChanges->text() && look.tip == mnuFollowChanges->toolTip()
        && look.enabled == mnuFollowChanges->isEnabled())
        return;
    mnuFollowChanges->setText(look.text);
    mnuFollowChanges->setToolTip(look.tip);
    mnuFollowChanges->setEnabled(look.enabled);
    window::TellDescriptionChanged(mnuFollowChanges);
}

void TfrmMain::FollowingEnded(const QString& why)
{
    // The user is told where the entry is, and once in the error box.
    followEnded_ = why;
    mnuFollowChanges->setChecked(false);
    ShowFollowState();
    commands_->Request(window::WindowCommands::Kind::Other, [why] {
        throw std::runtime_error(QStringLiteral("Follow Changes stopped: %1").arg(why).toStdString());
    });
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // Closing asks nothing; a refresh under way walks no further (the walk
    // stops at its next entry, or is left waiting on a share), and nothing
    // that waited for it runs.
    if (commands_->Current() != window::WindowCommands::State::Idle) {
        closing_ = true;
        courier_->Stop();
    }
    commands_->DropWaiting();
    StopFollowing();
    // A save under way leaves nothing of it.
    listExport_->Stop();
    event->accept();
    QCoreApplication::quit();
}

void TfrmMain::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        separators_ = separatorSource_->Read();
    QWidget::changeEvent(event);
}
