#include "refresh/WalkCourier.h"

#include "list/FileListModel.h"
#include "refresh/ShowPace.h"

#include <QEventLoop>
#include <QTimer>

namespace refresh {

WalkCourier::WalkCourier(list::FileListModel& model, std::function<QIcon(int32_t)> iconFor, QObject* parent)
    : QObject(parent), model_(model), iconFor_(std::move(iconFor))
{
}

void WalkCourier::WakeIn(std::chrono::milliseconds delay)
{
    // The earliest turn asked for wins: a turn only looks at what is there.
    if (!timer_->isActive() || timer_->remainingTimeAsDuration() > delay)
        timer_->start(delay);
}

WalkCourier::Outcome WalkCourier::Carry(BackgroundWalk::Job job)
{
    stopped_ = false;
    BackgroundWalk walk(std::move(job));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    ShowPace pace(Clock::now());
    // Called from the event loop, so nothing may leave it: an error ends the
    // walk instead.
    std::exception_ptr showError;
    auto turn = [&] {
        if (showError)
            return;
        try {
            ShowPace::Turn t;
            t.walkEnded = walk.Finished();
            StoreFor(walk, t.walkEnded ? kStoreStepAtEnd : kStoreStep);
            t.storingLeft = !pending_.empty();
            t.shown = std::size_t(model_.rowCount());
            t.unshown = model_.StoredUnshown();
            t.waiting = t.unshown + PendingRows() + walk.WaitingRows();
            t.allStored = pending_.empty() && walk.WaitingRows() == 0;
            const ShowPace::Decision d = pace.Next(Clock::now(), t);
            if (d.show) {
                model_.ShowStored();
                pace.Shown(Clock::now());
            }
            if (d.done) {
                loop.quit();
                return;
            }
            if (d.wakeIn)
                WakeIn(*d.wakeIn);
        } catch (...) {
            showError = std::current_exception();
            walk.Cancel();
            loop.quit();
        }
    };
    // The walk itself is the context: a call still queued when it is gone is dropped.
    connect(&walk, &BackgroundWalk::batchesReady, &walk, turn);
    connect(&timer, &QTimer::timeout, &walk, turn);
    connect(&walk, &BackgroundWalk::finished, &walk, turn);
    walk_ = &walk;
    loop_ = &loop;
    timer_ = &timer;
    walk.Start();
    // The window paints and animates meanwhile; every command waits for the
    // end (the window's command owner sees to that), but a close by the
    // window system gets through to stop a walk that waits on a share.
    if (!walk.Finished() && !stopped_)
        loop.exec();
    walk_ = nullptr;
    loop_ = nullptr;
    timer_ = nullptr;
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

void WalkCourier::StoreFor(BackgroundWalk& walk, std::chrono::milliseconds time)
{
    for (scan::RowBatch& batch : walk.TakeBatches())
        pending_.push_back(std::move(batch));
    const auto until = std::chrono::steady_clock::now() + time;
    while (!pending_.empty()) {
        model_.Store(std::move(pending_.front()), iconFor_);
        pending_.pop_front();
        if (std::chrono::steady_clock::now() >= until)
            break;
    }
}

std::size_t WalkCourier::PendingRows() const
{
    std::size_t n = 0;
    for (const scan::RowBatch& batch : pending_)
        n += batch.rows.size();
    return n;
}

} // namespace refresh
