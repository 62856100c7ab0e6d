#include "platform/BackgroundWalk.h"

#include <condition_variable>
#include <mutex>

namespace platform {

namespace {
std::atomic<int> leftBehindCount{0};
} // namespace

// Everything the walk's thread touches, shared with it so that it can
// outlive the object when the thread is left behind.
struct BackgroundWalk::State : scan::RowSink {
    explicit State(Job j) : job(std::move(j)) {}

    void Deliver(scan::RowBatch&& batch) override
    {
        bool signal = false;
        {
            std::lock_guard lock(mutex);
            readyRows += batch.rows.size();
            ready.push_back(std::move(batch));
            if (!signalled)
                signal = signalled = true;
        }
        if (signal) {
            std::lock_guard lock(ownerMutex);
            if (owner)
                emit owner->batchesReady();
        }
    }

    Job job;
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    std::exception_ptr error;
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<scan::RowBatch> ready;
    std::size_t readyRows = 0;
    bool signalled = false;
    bool leftBehind = false;
    // Signals go out under ownerMutex, so the owner cannot go meanwhile.
    std::mutex ownerMutex;
    BackgroundWalk* owner = nullptr;
};

BackgroundWalk::BackgroundWalk(Job job, QObject* parent)
    : QObject(parent), state_(std::make_shared<State>(std::move(job)))
{
    state_->owner = this;
}

BackgroundWalk::~BackgroundWalk()
{
    Cancel();
    Join();
    std::lock_guard lock(state_->ownerMutex);
    state_->owner = nullptr;
}

void BackgroundWalk::Start()
{
    thread_ = std::thread([state = state_] { Run(state); });
}

void BackgroundWalk::Cancel()
{
    state_->cancel = true;
}

bool BackgroundWalk::Finished() const
{
    return state_->finished;
}

void BackgroundWalk::Join()
{
    if (thread_.joinable())
        thread_.join();
}

bool BackgroundWalk::JoinFor(std::chrono::milliseconds limit)
{
    if (!thread_.joinable())
        return true;
    bool ended;
    {
        std::unique_lock lock(state_->mutex);
        ended = state_->ended.wait_for(lock, limit, [&] { return state_->finished.load(); });
        if (!ended) {
            state_->leftBehind = true;
            ++leftBehindCount;
        }
    }
    if (ended) {
        thread_.join();
        return true;
    }
    {
        std::lock_guard lock(state_->ownerMutex);
        state_->owner = nullptr;
    }
    thread_.detach();
    return false;
}

void BackgroundWalk::Run(const std::shared_ptr<State>& state)
{
    Job& job = state->job;
    scan::RowBuilder builder(job.root, job.source->Separator(), *job.shell, job.separators, *state);
    scan::WalkOptions options;
    options.gate = &job.gate;
    options.cancel = &state->cancel;
    options.afterListing = job.afterListing;
    std::exception_ptr error;
    try {
        scan::SearchForFiles(*job.source, job.root, builder, options);
        builder.Flush();
    } catch (const scan::WalkCancelled&) {
        // Nobody waits for these Rows.
    } catch (...) {
        error = std::current_exception();
        try {
            builder.Flush(); // the Rows met before the error stay
        } catch (...) {
        }
    }
    {
        std::lock_guard lock(state->mutex);
        state->error = error;
        state->finished = true;
        if (state->leftBehind)
            --leftBehindCount;
    }
    state->ended.notify_all();
    std::lock_guard lock(state->ownerMutex);
    if (state->owner)
        emit state->owner->finished();
}

int BackgroundWalk::LeftBehind()
{
    return leftBehindCount.load();
}

std::vector<scan::RowBatch> BackgroundWalk::TakeBatches()
{
    std::lock_guard lock(state_->mutex);
    std::vector<scan::RowBatch> out;
    out.swap(state_->ready);
    state_->readyRows = 0;
    state_->signalled = false;
    return out;
}

std::size_t BackgroundWalk::WaitingRows() const
{
    std::lock_guard lock(state_->mutex);
    return state_->readyRows;
}

std::exception_ptr BackgroundWalk::Error() const
{
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

} // namespace platform
