#include "Unit1.h"

#include "ui_Unit1.h"

#include "listops/OpenPath.h"
#include "listops/RowSort.h"
#include "platform/Accessibility.h"
#include "platform/AnchorLayout.h"
#include "platform/BackgroundWalk.h"
#include "platform/DialogKeys.h"
#include "platform/ErrorReport.h"
#include "platform/FileListModel.h"
#include "platform/FileListView.h"
#include "platform/FileManager.h"
#include "platform/FileOpener.h"
#include "platform/FolderDrop.h"
#include "platform/FolderSources.h"
#include "platform/InputHold.h"
#include "platform/LocaleSeparators.h"
#include "platform/RowLinks.h"
#include "platform/SearchAnimation.h"
#include "platform/ShareAccess.h"
#include "platform/ShowPace.h"
#include "scan/Errors.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <climits>
#include <unistd.h>

TfrmMain* frmMain = nullptr;

// The clip and the icons are compiled into a static library, whose
// resources must be asked for by name to be linked in.
static void LoadResources()
{
    Q_INIT_RESOURCE(resources);
}

TfrmMain::TfrmMain(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TfrmMain>()), shares_(std::make_unique<platform::ShareAccess>())
{
    LoadResources();
    // Before any control exists, so that none is first described by Qt's defaults.
    platform::InstallAccessibleRoles();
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
    mnuCopyPath = ui_->mnuCopyPath;
    mnuCopyName = ui_->mnuCopyName;
    mnuOpenFolder = ui_->mnuOpenFolder;
    // A widget form cannot describe a popup menu; its entries come from the description.
    mnuRow = new QMenu(this);
    mnuRow->setObjectName(QStringLiteral("mnuRow"));
    mnuRow->setAccessibleName(QStringLiteral("Row"));
    mnuRow->addActions({mnuCopyPath, mnuCopyName, mnuOpenFolder});
    new platform::FolderDrop(txtFolder);
    fileManager_ = new platform::FileManager(this);

    model_ = new platform::FileListModel(imgList, this);
    model_->SetCaptions(lvFiles->property("columnCaptions").toStringList());
    model_->SetLinkOf([this](int row) { return LinkOfRow(row); });
    lvFiles->setModel(model_);
    anchors_ = new platform::AnchorLayout(this);
    keys_ = new platform::DialogKeys(this, btnRefresh, btnClose);

    ownOpener_ = std::make_unique<platform::XdgOpener>();
    opener_ = ownOpener_.get();
    ownSeparators_ = std::make_unique<platform::LocaleSeparatorSource>();
    separatorSource_ = ownSeparators_.get();
    separators_ = separatorSource_->Read();

    connect(btnRefresh, &QPushButton::clicked, this, [this] { Handle(&TfrmMain::btnRefreshClick); });
    connect(btnClose, &QPushButton::clicked, this, [this] { Handle(&TfrmMain::btnCloseClick); });
    // Only a change by the user runs the handler, as a click or Space would.
    connect(cbIgnore, &QCheckBox::clicked, this, [this] { Handle(&TfrmMain::cbIgnoreClick); });
    connect(lvFiles->header(), &QHeaderView::sectionClicked, this, [this](int logical) {
        platform::ErrorReport::Instance().Guard([&] { lvFilesColumnClick(logical); });
    });
    connect(lvFiles, &platform::FileListView::listDoubleClicked, this,
            [this] { Handle(&TfrmMain::lvFilesDblClick); });
    connect(lvFiles, &platform::FileListView::rowMenuRequested, this, [this](const QPoint& at) {
        platform::ErrorReport::Instance().Guard([&] { lvFilesContextMenu(at); });
    });
    connect(lvFiles, &platform::FileListView::copyRequested, this, [this] { Handle(&TfrmMain::lvFilesCopy); });
    connect(mnuCopyPath, &QAction::triggered, this, [this] { Handle(&TfrmMain::mnuCopyPathClick); });
    connect(mnuCopyName, &QAction::triggered, this, [this] { Handle(&TfrmMain::mnuCopyNameClick); });
    connect(mnuOpenFolder, &QAction::triggered, this, [this] { Handle(&TfrmMain::mnuOpenFolderClick); });

    lvFiles->setFocus();
    FormCreate();
}

TfrmMain::~TfrmMain()
{
    // The model draws from imgList, which goes before the children do.
    lvFiles->setModel(nullptr);
    delete model_;
}

void TfrmMain::Handle(void (TfrmMain::*handler)())
{
    platform::ErrorReport::Instance().Guard([&] { (this->*handler)(); });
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

void TfrmMain::SetOpener(platform::FileOpener* opener)
{
    opener_ = opener ? opener : ownOpener_.get();
}

void TfrmMain::SetSeparatorSource(platform::SeparatorSource* source)
{
    separatorSource_ = source ? source : ownSeparators_.get();
    separators_ = separatorSource_->Read();
}

void TfrmMain::SetWalkHook(std::function<void(const std::string&, std::string_view)> hook)
{
    walkHook_ = std::move(hook);
}

void TfrmMain::btnRefreshClick()
{
    // A refresh asked for while one runs (input handled while the list is
    // being emptied) follows it, rather than filling the list twice.
    if (refreshing_) {
        refreshRequested_ = true;
        return;
    }
    refreshing_ = true;
    struct Done {
        TfrmMain* w;
        ~Done()
        {
            w->refreshing_ = false;
            if (w->refreshRequested_ && !w->closing_) {
                w->refreshRequested_ = false;
                TfrmMain* self = w;
                QTimer::singleShot(0, self, [self] { self->Handle(&TfrmMain::btnRefreshClick); });
            }
        }
    } done{this};

    RootFolder = QFile::encodeName(txtFolder->text()).toStdString();
    animSearching->SetActive(true);
    animSearching->setVisible(true);
    const char sep = platform::SeparatorOfRoot(RootFolder);
    if (RootFolder.empty() || RootFolder.back() != sep)
        RootFolder += sep;
    model_->Clear();
    QCoreApplication::processEvents();
    // From here to the end of the sort, keys and clicks wait and then come
    // in order, as they would after a refresh that held the window's thread.
    platform::InputHold hold(this);
    try {
        SearchForFiles(RootFolder);
    } catch (...) {
        StopAnimation();
        throw;
    }
    StopAnimation();
    if (closing_)
        return;
    if (auto error = model_->Sort(SortColumn, separators_))
        throw scan::Exception(*error);
}

void TfrmMain::StopAnimation()
{
    animSearching->SetActive(false);
    animSearching->setVisible(false);
}

void TfrmMain::SearchForFiles(const std::string& folder)
{
    // A share that turns its login away gets one asked of the user, once.
    for (bool asked = false;; asked = true) {
        try {
            WalkOnce(folder);
            return;
        } catch (const platform::ShareRefused&) {
            if (asked || closing_ || !shares_->AskAfterRefusal(this, folder))
                throw;
        }
    }
}

void TfrmMain::WalkOnce(const std::string& folder)
{
    if (closing_)
        return;
    platform::BackgroundWalk::Job job;
    job.source = shares_->SourceFor(folder);
    job.root = folder;
    // No input reaches the box or the field while the walk runs, so one
    // look at them now serves every file.
    job.gate = scan::IgnoreGate(cbIgnore->isChecked(), QFile::encodeName(txtIgnoreList->text()).toStdString());
    job.shell = &shell_;
    job.separators = separators_;
    job.afterListing = walkHook_;

    platform::BackgroundWalk walk(std::move(job));
    QEventLoop loop;
    QTimer pace;
    pace.setSingleShot(true);
    auto lastShown = std::chrono::steady_clock::now();
    // Called from the event loop, so nothing may leave it: an error ends the
    // refresh instead.
    std::exception_ptr showError;
    auto offer = [&] {
        if (showError)
            return;
        try {
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastShown);
            const std::size_t shown = std::size_t(model_->rowCount());
            const std::size_t waiting = walk.WaitingRows();
            if (waiting == 0)
                return;
            if (platform::ShowNow(shown, waiting, since)) {
                ShowRows(walk);
                lastShown = std::chrono::steady_clock::now();
            } else if (!pace.isActive()) {
                pace.start(std::max<std::chrono::milliseconds>(platform::ShowInterval(shown) - since, std::chrono::milliseconds(1)));
            }
        } catch (...) {
            showError = std::current_exception();
            walk.Cancel();
            loop.quit();
        }
    };
    // The walk itself is the context: a call still queued when it is gone is dropped.
    connect(&walk, &platform::BackgroundWalk::batchesReady, &walk, offer);
    connect(&pace, &QTimer::timeout, &walk, offer);
    connect(&walk, &platform::BackgroundWalk::finished, &loop, &QEventLoop::quit);
    activeWalk_ = &walk;
    activeLoop_ = &loop;
    walk.Start();
    // The window paints and animates meanwhile; input waits for the end of
    // the refresh (the caller holds it), but a close by the window system
    // gets through to stop a walk that waits on a share.
    if (!walk.Finished())
        loop.exec();
    activeWalk_ = nullptr;
    activeLoop_ = nullptr;
    if (showError) {
        walk.Cancel();
        walk.Join();
        std::rethrow_exception(showError);
    }
    if (!walk.Finished()) {
        // The loop was left because the program is ending.
        closing_ = true;
        walk.Cancel();
        // A share that does not answer must not hold the end of the program.
        walk.JoinFor(std::chrono::milliseconds(300));
        return;
    }
    walk.Join();
    ShowRows(walk);
    if (std::exception_ptr error = walk.Error())
        std::rethrow_exception(error);
}

void TfrmMain::ShowRows(platform::BackgroundWalk& walk)
{
    for (scan::RowBatch& batch : walk.TakeBatches())
        model_->Append(std::move(batch), [this](int32_t ref) { return shell_.IconFor(ref); });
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
    if (auto error = model_->Sort(SortColumn, separators_))
        throw scan::Exception(*error);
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

void TfrmMain::lvFilesDblClick()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    const scan::RowStore& rows = model_->Rows();
    const uint32_t stored = model_->StoreIndex(row);
    const std::string path = listops::PathToOpen(RootFolder, rows.FolderText(stored), rows.Caption(stored));
    opener_->Open(shares_->OpenerTarget(RootFolder, path));
}

platform::RowLink TfrmMain::LinkOfRow(int row) const
{
    const scan::RowStore& rows = model_->Rows();
    const uint32_t stored = model_->StoreIndex(row);
    char cwd[PATH_MAX];
    const char* here = getcwd(cwd, sizeof cwd) ? cwd : "/";
    return platform::LinkOf(*shares_, RootFolder, rows.FolderText(stored), rows.Caption(stored), here);
}

void TfrmMain::lvFilesContextMenu(const QPoint& globalPos)
{
    // The Menu key may come both as a key and as the platform's menu event.
    if (SelectedRow() < 0 || mnuRow->isVisible())
        return;
    // Not exec(): its nested loop would run whatever else comes meanwhile.
    mnuRow->popup(globalPos);
}

void TfrmMain::lvFilesCopy()
{
    mnuCopyPathClick();
}

void TfrmMain::mnuCopyPathClick()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    platform::CopyLinks({LinkOfRow(row)});
}

void TfrmMain::mnuCopyNameClick()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(platform::PathText(model_->Caption(row)));
}

void TfrmMain::mnuOpenFolderClick()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    const platform::RowLink link = LinkOfRow(row);
    // Comes later from the event loop, so it runs inside the error report too.
    fileManager_->ShowItem(link.url, [this, folder = link.folder] {
        platform::ErrorReport::Instance().Guard([&] { opener_->Open(folder); });
    });
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // Closing asks nothing; a walk in progress stops at its next entry.
    if (activeWalk_) {
        closing_ = true;
        activeWalk_->Cancel();
        // The walk may be waiting on a share; the window does not wait for it.
        if (activeLoop_)
            activeLoop_->quit();
    }
    event->accept();
    QCoreApplication::quit();
}

void TfrmMain::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LocaleChange)
        separators_ = separatorSource_->Read();
    QWidget::changeEvent(event);
}
