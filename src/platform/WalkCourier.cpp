#include "platform/WalkCourier.h"

#include "platform/FileListModel.h"
#include "platform/ShowPace.h"

#include <QEventLoop>
#include <QTimer>

namespace platform {

WalkCourier::WalkCourier(FileListModel& model, std::function<QIcon(int32_t)> iconFor, QObject* parent)
    : QObject(parent), model_(model), iconFor_(std::move(iconFor))
{
}

WalkCourier::Outcome WalkCourier::Carry(BackgroundWalk::Job job)
{
    stopped_ = false;
    BackgroundWalk walk(std::move(job));
    QEventLoop loop;
    QTimer pace;
    pace.setSingleShot(true);
    auto lastShown = std::chrono::steady_clock::now();
    // Called from the event loop, so nothing may leave it: an error ends the
    // walk instead.
    std::exception_ptr showError;
    auto offer = [&] {
        if (showError)
            return;
        try {
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastShown);
            const std::size_t shown = std::size_t(model_.rowCount());
            const std::size_t waiting = walk.WaitingRows();
            if (waiting == 0)
                return;
            if (ShowNow(shown, waiting, since)) {
                ShowRows(walk);
                lastShown = std::chrono::steady_clock::now();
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
    connect(&walk, &BackgroundWalk::finished, &loop, &QEventLoop::quit);
    walk_ = &walk;
    loop_ = &loop;
    walk.Start();
    // The window paints and animates meanwhile; every command waits for the
    // end (the window's command owner sees to that), but a close by the
    // window system gets through to stop a walk that waits on a share.
    if (!walk.Finished() && !stopped_)
        loop.exec();
    walk_ = nullptr;
    loop_ = nullptr;
    if (showError) {
        walk.Cancel();
        walk.Join();
        std::rethrow_exception(showError);
    }
    if (stopped_ || !walk.Finished()) {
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
    for (scan::RowBatch& batch : walk.TakeBatches())
        model_.Append(std::move(batch), iconFor_);
}

} // namespace platform
