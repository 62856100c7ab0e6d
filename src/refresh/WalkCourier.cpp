#include "refresh/WalkCourier.h"

#include "list/FileListModel.h"
#include "refresh/ShowPace.h"

#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

namespace refresh {

WalkCourier::WalkCourier(list::FileListModel& model, std::function<QIcon(int32_t)> iconFor, QObject* parent)
    : QObject(parent), model_(model), iconFor_(std::move(iconFor))
{
}

void WalkCourier::FollowPaintsOf(QWidget* window)
{
    painter_ = window;
    window->installEventFilter(this);
}

bool WalkCourier::eventFilter(QObject* watched, QEvent* event)
{
    // The window's widgets are painted together on its update request; the
    // timer fires once that has been handled.
    if (watched == painter_ && event->type() == QEvent::UpdateRequest && pace_) {
        lastPaint_ = std::chrono::steady_clock::now();
        if (sliceWanted_ || shownUnpainted_) {
            paintSeen_ = true;
            shownUnpainted_ = false;
            pace_->start(0);
        }
    }
    return QObject::eventFilter(watched, event);
}

WalkCourier::Outcome WalkCourier::Carry(BackgroundWalk::Job job)
{
    stopped_ = false;
    BackgroundWalk walk(std::move(job));
    QEventLoop loop;
    QTimer pace;
    pace.setSingleShot(true);
    auto lastShown = std::chrono::steady_clock::now();
    lastPaint_ = {};
    auto wantedAt = lastShown;
    sliceWanted_ = false;
    shownUnpainted_ = false;
    // Called from the event loop, so nothing may leave it: an error ends the
    // walk instead.
    std::exception_ptr showError;
    auto offer = [&] {
        if (showError)
            return;
        try {
            const bool ended = walk.Finished();
            const bool stored = StoreFor(walk, ended ? kStoreStepAtEnd : kStoreStep);
            const auto now = std::chrono::steady_clock::now();
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastShown);
            const std::size_t shown = std::size_t(model_.rowCount());
            const std::size_t unshown = model_.StoredUnshown();
            const std::size_t waiting = unshown + PendingRows() + walk.WaitingRows();
            if (waiting == 0) {
                if (!ended)
                    return;
                // The last Rows shown are painted before the refresh goes
                // on to its sort, so that the two are not one frame's wait.
                if (shownUnpainted_ && painter_ && painter_->isVisible() && now - lastShown < kPaintWait) {
                    if (!pace.isActive())
                        pace.start(std::chrono::duration_cast<std::chrono::milliseconds>(kPaintWait - (now - lastShown)));
                    return;
                }
                loop.quit();
                return;
            }
            if (!pending_.empty())
                pace.start(0); // storing goes on next time round
            // Stored Rows are shown when the list doubles or after an
            // interval, and all at once when the walk has ended. A showing
            // whose layout would run into the next frame waits for the
            // window's next paint and follows it, so that the layout is over
            // before the frame after is due instead of adding to a frame's wait.
            const bool allStored = pending_.empty() && walk.WaitingRows() == 0;
            const bool due = unshown > 0 && (ended ? allStored : ShowNow(shown, waiting, since));
            if (due && painter_ && painter_->isVisible() && shown > 0 && !FitsBeforeNextFrame(now, shown + unshown)) {
                if (!sliceWanted_) {
                    sliceWanted_ = true;
                    paintSeen_ = false;
                    wantedAt = now;
                }
                if (!paintSeen_ && now - wantedAt < kPaintWait) {
                    if (!pace.isActive())
                        pace.start(std::chrono::duration_cast<std::chrono::milliseconds>(kPaintWait - (now - wantedAt)));
                    return;
                }
            }
            if (due && ended && stored) {
                // The last showing lays out the whole list: a turn of its own.
                pace.start(0);
                return;
            }
            if (due) {
                sliceWanted_ = false;
                model_.ShowStored();
                shownUnpainted_ = true;
                lastShown = std::chrono::steady_clock::now();
                if (ended)
                    pace.start(0);
            } else if (!pace.isActive()) {
                pace.start(std::max<std::chrono::milliseconds>(ShowInterval(shown) - since, std::chrono::milliseconds(1)));
            }
        } catch (...) {
            showError = std::current_exception();
            walk.Cancel();
            loop.quit();
        }
    };
    // The walk itself is the context: a call still queued when it is gone is dropped.
    connect(&walk, &BackgroundWalk::batchesReady, &walk, offer);
    connect(&pace, &QTimer::timeout, &walk, offer);
    connect(&walk, &BackgroundWalk::finished, &walk, offer);
    walk_ = &walk;
    loop_ = &loop;
    pace_ = &pace;
    walk.Start();
    // The window paints and animates meanwhile; every command waits for the
    // end (the window's command owner sees to that), but a close by the
    // window system gets through to stop a walk that waits on a share.
    if (!walk.Finished() && !stopped_)
        loop.exec();
    walk_ = nullptr;
    loop_ = nullptr;
    pace_ = nullptr;
    if (showError) {
        pending_.clear();
        walk.Cancel();
        walk.Join();
        std::rethrow_exception(showError);
    }
    if (stopped_ || !walk.Finished()) {
        pending_.clear();
        model_.ShowStored();
        walk.Cancel();
        // A share that does not answer must not hold the end of the program.
        walk.JoinFor(stopLimit_);
        return Outcome::Stopped;
    }
    walk.Join();
    ShowRows(walk);
    if (std::exception_ptr error = walk.Error())
        std::rethrow_exception(error);
    return Outcome::Ended;
}

void WalkCourier::Stop()
{
    stopped_ = true;
    if (walk_)
        walk_->Cancel();
    if (loop_)
        loop_->quit();
}

void WalkCourier::ShowRows(BackgroundWalk& walk)
{
    for (scan::RowBatch& batch : pending_)
        model_.Store(std::move(batch), iconFor_);
    pending_.clear();
    for (scan::RowBatch& batch : walk.TakeBatches())
        model_.Store(std::move(batch), iconFor_);
    model_.ShowStored();
}

bool WalkCourier::StoreFor(BackgroundWalk& walk, std::chrono::milliseconds time)
{
    for (scan::RowBatch& batch : walk.TakeBatches())
        pending_.push_back(std::move(batch));
    if (pending_.empty())
        return false;
    const auto until = std::chrono::steady_clock::now() + time;
    while (!pending_.empty()) {
        model_.Store(std::move(pending_.front()), iconFor_);
        pending_.pop_front();
        if (std::chrono::steady_clock::now() >= until)
            break;
    }
    return true;
}

bool WalkCourier::FitsBeforeNextFrame(std::chrono::steady_clock::time_point now, std::size_t rows) const
{
    const auto layout = std::chrono::nanoseconds(static_cast<long long>(rows) * kLayoutNsPerRow);
    return now - lastPaint_ + layout <= kFrameBudget;
}

std::size_t WalkCourier::PendingRows() const
{
    std::size_t n = 0;
    for (const scan::RowBatch& batch : pending_)
        n += batch.rows.size();
    return n;
}

} // namespace refresh
