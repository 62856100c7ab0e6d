/*
 * Writes the shown Rows out as text, to the clipboard or to a file the user picks. Both ways take
 * the shown order inside the work given to RunBeside, turn it into lines with LinesOf, and end in
 * a second function that emits finished(). A save also sets up a stop source, a shared counter and
 * a total beforehand: the timer reads the counter for the progress bar, and cancelling only sets
 * the stop, leaving the tidying to that second function.
 */
#include "list/ListExport.h"

#include "desktop/RowLinks.h"
#include "list/FileListModel.h"
#include "list/FileListView.h"
#include "listops/ListFile.h"
#include "scan/Stopped.h"
#include "scan/YieldToTheWindow.h"
#include "window/AnchorLayout.h"
#include "window/WindowCommands.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <exception>
#include <vector>

namespace list {

namespace {

// These texts also tell which format was picked: the dialog's chosen filter is compared with
// kTsvFilter, so both uses must share the constant.
const QString kCsvFilter = QStringLiteral("CSV, dates also as ISO 8601 (*.csv)");
const QString kTsvFilter = QStringLiteral("Tab-separated (*.tsv *.txt)");

// The lines of the Rows of order, as format writes them, one writer a thread.
listops::ListLines LinesOf(const scan::RowStore& rows, const std::vector<uint32_t>& order, listops::ListFormat format,
                           const std::string& root)
{
    // The lines refer to rows and order without copying them, so both must outlive the result;
    // format and root are copied.
    listops::ListLines lines;
    lines.count = order.size();
    listops::ListWriter(format, root).Header(lines.header);
    lines.maker = [&rows, &order, format, root] {
        auto writer = std::make_shared<listops::ListWriter>(format, root);
        return [writer, &rows, &order](std::size_t k, std::string& out) { writer->Line(rows, order[k], out); };
    };
    return lines;
}

} // namespace

ListExport::ListExport(const Parts& parts, FileListModel& model, FileListView& view, window::WindowCommands& commands,
                       window::AnchorLayout& layout, QWidget* window, QObject* parent)
    : QObject(parent), parts_(parts), model_(model), view_(view), commands_(commands), layout_(layout),
      window_(window), ticks_(new QTimer(this))
{
    // Gives root_() something to call before SetRoot; calling an empty std::function would throw.
    root_ = [] { return std::string(); };
    // The progress is read from the save's thread a few times a second, and
    // only while a save runs.
    ticks_->setInterval(100);
    // In thousandths, to match the bar's range of 0 to 1000: 25000 of 100000 Rows gives 250. A
    // total of 0 is left out, as it would divide by zero.
    connect(ticks_, &QTimer::timeout, this, [this] {
        if (written_ && total_)
            parts_.progress->setValue(int(1000 * double(written_->load()) / double(total_)));
    });
    // Not a command: it calls off the one under way.
    connect(parts_.cancel, &QPushButton::clicked, this, &ListExport::CancelSave);
}

ListExport::~ListExport()
{
    // Asks a save to stop but does not wait for it here.
    stop_.request_stop();
}

listops::ListFormat ListExport::FormatOf(const std::string& path)
{
    // Letter case does not matter: "a.TSV" gives Tsv, while a name with no ending gives Csv.
    const QString name = QFile::decodeName(QByteArray(path.data(), qsizetype(path.size())));
    return name.endsWith(QStringLiteral(".tsv"), Qt::CaseInsensitive)
                || name.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive)
             ? listops::ListFormat::Tsv
             : listops::ListFormat::Csv;
}

std::optional<ListExport::Target> ListExport::AskTarget() const
{
    if (ask_)
        return ask_();
    QFileDialog dialog(window_, QStringLiteral("Save List As"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({kCsvFilter, kTsvFilter});
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.selectFile(QStringLiteral("files.csv"));
    // The suffix follows the filter, so that a name typed without an ending gets the one for the
    // chosen format.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(filter == kTsvFilter ? QStringLiteral("tsv") : QStringLiteral("csv"));
    });
    // A question of its own: the commands wait, the window keeps painting.
    const window::WindowCommands::Asking asking(commands_);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    Target target;
    target.path = QFile::encodeName(dialog.selectedFiles().front()).toStdString();
    // The tab-separated filter wins over the name, so "a.csv" saved under it is Tsv; under the CSV
    // filter the name decides, and "a.txt" is still Tsv.
    target.format = dialog.selectedNameFilter() == kTsvFilter ? listops::ListFormat::Tsv : FormatOf(target.path);
    return target;
}

void ListExport::CopyList()
{
    // Made beside the window: a long list's text takes a while.
    auto text = std::make_shared<std::string>();
    // root_() is called here, before the work starts, so the work holds a plain string. The shared
    // text carries the result from the first function to the second.
    commands_.RunBeside(
        [this, text, root = root_()] {
            scan::YieldToTheWindow();
            const std::vector<uint32_t> order = model_.ShownOrder();
            *text = listops::ListText(LinesOf(model_.Rows(), order, listops::ListFormat::Tsv, root), {});
        },
        [this, text] {
            // As bytes: a name that is not UTF-8 keeps them.
            desktop::CopyText(*text);
            emit finished();
        });
}

void ListExport::SaveListAs()
{
    // Asked before anything is changed: a cancelled dialog leaves the state as it was and emits no
    // finished().
    const std::optional<Target> target = AskTarget();
    if (!target)
        return;
    // A stop once requested stays requested, so each save needs a new source; with the old one, a
    // save after a cancelled one would stop at once.
    stop_ = std::stop_source();
    written_ = std::make_shared<std::atomic<std::size_t>>(0);
    total_ = std::size_t(model_.rowCount());
    saving_ = true;
    if (total_ >= progressFrom_) {
        // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as
        // the name.
        const std::size_t slash = target->path.rfind('/');
        ShowProgress(true, QFile::decodeName(QByteArray::fromStdString(target->path.substr(slash + 1))));
    }
    // A failure is told once the progress is gone again.
    auto failed = std::make_shared<std::exception_ptr>();
    // The stop token and the counter are captured as copies, so the work keeps hold of this save's
    // own.
    commands_.RunBeside(
        [this, target = *target, root = root_(), stop = stop_.get_token(), written = written_, failed,
         hook = saveHook_] {
            // The window paints throughout: the lines are made at a lower priority.
            scan::YieldToTheWindow();
            try {
                // Inside the try, so that what the hook throws is handled like a failure of the
                // save itself.
                if (hook)
                    hook();
                // A local copy of the order, which LinesOf refers to until SaveListFile returns.
                const std::vector<uint32_t> order = model_.ShownOrder();
                listops::SaveListFile(target.path, LinesOf(model_.Rows(), order, target.format, root),
                                      [&](std::size_t k) { written->store(k); }, stop);
            } catch (const scan::Stopped&) {
                // Called off: nothing of it is left.
            } catch (...) {
                *failed = std::current_exception();
            }
        },
        [this, failed] {
            // Cleared before finished() is emitted, so that whoever listens already sees Saving()
            // as false.
            saving_ = false;
            ShowProgress(false);
            emit finished();
            // Last, because nothing after a throw would run: the panel is gone and finished() is
            // out by now.
            if (*failed)
                std::rethrow_exception(*failed);
        });
}

void ListExport::CancelSave()
{
    stop_.request_stop();
}

void ListExport::ShowProgress(bool on, const QString& name)
{
    if (on) {
        // Remembered for the way back: an open filter bar has already made the list give up its
        // height, so only without one is the list inset here.
        filterWasShown_ = parts_.filterBar && !parts_.filterBar->isHidden();
        if (filterWasShown_) {
            parts_.filterBar->hide();
        } else {
            constexpr int kGap = 4;
            const QRect list = view_.geometry();
            // With a list from 100 to 600 and the panel at 570, the inset is 600 - 570 + 4 = 34.
            layout_.Inset(&view_, list.y() + list.height() - parts_.panel->geometry().y() + kGap);
        }
        parts_.label->setText(QStringLiteral("Saving %1…").arg(name));
        parts_.progress->setRange(0, 1000);
        parts_.progress->setValue(0);
        parts_.panel->show();
        parts_.cancel->setFocus(Qt::OtherFocusReason);
        ticks_->start();
        return;
    }
    ticks_->stop();
    // A save too short for the panel also comes here; it must not go on to undo an inset or show a
    // filter bar on the strength of an older filterWasShown_.
    if (parts_.panel->isHidden())
        return;
    // Read before hiding, since hiding the panel takes the focus away from its children.
    const bool hadFocus = parts_.panel->isAncestorOf(QApplication::focusWidget());
    parts_.panel->hide();
    if (filterWasShown_)
        parts_.filterBar->show();
    else
        layout_.Inset(&view_, 0);
    if (hadFocus)
        view_.setFocus(Qt::OtherFocusReason);
}

} // namespace list
