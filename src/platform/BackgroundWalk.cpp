#include "platform/BackgroundWalk.h"

namespace platform {

BackgroundWalk::BackgroundWalk(Job job, QObject* parent) : QObject(parent), job_(std::move(job)) {}

BackgroundWalk::~BackgroundWalk()
{
    Cancel();
    Join();
}

void BackgroundWalk::Start()
{
    thread_ = std::thread([this] { Run(); });
}

void BackgroundWalk::Join()
{
    if (thread_.joinable())
        thread_.join();
}

void BackgroundWalk::Run()
{
    scan::RowBuilder builder(job_.root, job_.source->Separator(), *job_.shell, job_.separators, *this);
    scan::WalkOptions options;
    options.gate = &job_.gate;
    options.cancel = &cancel_;
    options.afterListing = job_.afterListing;
    try {
        scan::SearchForFiles(*job_.source, job_.root, builder, options);
        builder.Flush();
    } catch (const scan::WalkCancelled&) {
        // Nobody waits for these Rows.
    } catch (...) {
        error_ = std::current_exception();
        try {
            builder.Flush(); // the Rows met before the error stay
        } catch (...) {
        }
    }
    finished_ = true;
    emit finished();
}

void BackgroundWalk::Deliver(scan::RowBatch&& batch)
{
    bool signal = false;
    {
        std::lock_guard lock(mutex_);
        readyRows_ += batch.rows.size();
        ready_.push_back(std::move(batch));
        if (!signalled_)
            signal = signalled_ = true;
    }
    if (signal)
        emit batchesReady();
}

std::vector<scan::RowBatch> BackgroundWalk::TakeBatches()
{
    std::lock_guard lock(mutex_);
    std::vector<scan::RowBatch> out;
    out.swap(ready_);
    readyRows_ = 0;
    signalled_ = false;
    return out;
}

std::size_t BackgroundWalk::WaitingRows()
{
    std::lock_guard lock(mutex_);
    return readyRows_;
}

} // namespace platform
