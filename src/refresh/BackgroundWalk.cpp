/*
 * Walks a folder tree on a thread of its own and queues the Rows for the owner. Run wraps the
 * job's source so that a stop request ends the walk after a call that may have waited, and the row
 * builder hands its batches to State::Deliver, from where TakeBatches empties the queue. Thread
 * and object share State by shared_ptr: mutex guards the queue and the outcome, ownerMutex the
 * pointer back to the object. Start comes first; Cancel with Join or JoinFor ends a walk early.
 */
#include "refresh/BackgroundWalk.h"

#include "scan/FolderWalk.h"
#include "scan/YieldToTheWindow.h"

#include <condition_variable>
#include <mutex>

namespace refresh {

namespace {

// The walks left running by JoinFor, of the whole process: the program asks
// at its end whether any is still inside a call.
struct LeftBehindWalks {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;

    // n is 1 when JoinFor gives up on a thread and -1 when that thread ends. Both callers hold
    // their State's mutex, so that lock comes before this one.
    void Add(int n)
    {
        std::lock_guard lock(mutex);
        count += n;
        ended.notify_all();
    }
};

LeftBehindWalks& Behind()
{
    // Never destroyed: a walk left behind may end after the statics have gone.
    static LeftBehindWalks* walks = new LeftBehindWalks;
    return *walks;
}

void StopIf(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw scan::WalkCancelled{};
}

// Stops the walk after every call that can wait on a share, so that a walk
// woken from a long wait after it was given up does no more.
class StoppingListing : public scan::FolderListing {
public:
    StoppingListing(std::unique_ptr<scan::FolderListing> inner, std::stop_token stop)
        : inner_(std::move(inner)), stop_(std::move(stop))
    {
    }
    bool Next(scan::FolderEntry& entry) override
    {
        const bool more = inner_->Next(entry);
        // A stop asked for while Next waited drops the entry just read.
        StopIf(stop_);
        return more;
    }
    std::unique_ptr<scan::FolderListing> Enter(const scan::FolderEntry& entry, const std::string& path) override
    {
        return Wrapped(inner_->Enter(entry, path), stop_);
    }
    bool ReadTimes(const scan::FolderEntry& entry, const std::string& fullPath, scan::FileTimes& out) override
    {
        const bool read = inner_->ReadTimes(entry, fullPath, out);
        StopIf(stop_);
        return read;
    }
    scan::FolderId Id() const override { return inner_->Id(); }
    bool WaitsOnNetwork() const override { return inner_->WaitsOnNetwork(); }

    // The source's own reader needs the listing its source made, not the wrapper around it.
    scan::FolderListing& Inner() { return *inner_; }

    static std::unique_ptr<scan::FolderListing> Wrapped(std::unique_ptr<scan::FolderListing> listing,
                                                        const std::stop_token& stop)
    {
        // Comes before the null test, so a cancelled walk throws whatever the call returned.
        // Otherwise a null passes through as null, and the walk sees the answer the inner source
        // gave.
        StopIf(stop);
        return listing ? std::make_unique<StoppingListing>(std::move(listing), stop) : nullptr;
    }

private:
    std::unique_ptr<scan::FolderListing> inner_;
    std::stop_token stop_;
};

// A thread of the read-ahead enters through the source's own reader.
class StoppingReader : public scan::FolderReader {
public:
    StoppingReader(std::unique_ptr<scan::FolderReader> inner, std::stop_token stop)
        : inner_(std::move(inner)), stop_(std::move(stop))
    {
    }
    std::unique_ptr<scan::FolderListing> Enter(scan::FolderListing& parent, const scan::FolderEntry& entry,
                                               const std::string& path) override
    {
        // The cast holds because EnterRoot and both Enter methods hand out listings only through
        // Wrapped.
        auto& wrapped = static_cast<StoppingListing&>(parent);
        return StoppingListing::Wrapped(inner_->Enter(wrapped.Inner(), entry, path), stop_);
    }
    void Abort() override { inner_->Abort(); }

private:
    std::unique_ptr<scan::FolderReader> inner_;
    std::stop_token stop_;
};

class StoppingSource : public scan::FolderSource {
public:
    StoppingSource(scan::FolderSource& inner, std::stop_token stop) : inner_(inner), stop_(std::move(stop)) {}
    char Separator() const override { return inner_.Separator(); }
    // The walk reads ahead only as the source it wraps allows it.
    bool ListsOnAnyThread() const override { return inner_.ListsOnAnyThread(); }
    scan::ReadAheadShape ReadAhead() const override { return inner_.ReadAhead(); }
    std::unique_ptr<scan::FolderReader> NewReader() override
    {
        auto reader = inner_.NewReader();
        return reader ? std::make_unique<StoppingReader>(std::move(reader), stop_) : nullptr;
    }
    std::unique_ptr<scan::FolderListing> EnterRoot(const std::string& root) override
    {
        return StoppingListing::Wrapped(inner_.EnterRoot(root), stop_);
    }

private:
    // Owned by the job inside State, which the thread's own shared_ptr keeps alive for the whole
    // of Run.
    scan::FolderSource& inner_;
    std::stop_token stop_;
};

} // namespace

// Everything the walk's thread touches, shared with it so that it can
// outlive the object when the thread is left behind.
struct BackgroundWalk::State : scan::RowSink {
    explicit State(Job j) : job(std::move(j)) {}

    void Deliver(scan::RowBatch&& batch) override
    {
        // Throws before the batch is queued, so after a stop nothing more is added, not even by
        // the flush in Run.
        StopIf(stop);
        bool signal = false;
        {
            std::lock_guard lock(mutex);
            readyRows += batch.rows.size();
            ready.push_back(std::move(batch));
            // Three batches delivered before one TakeBatches send a single signal; TakeBatches
            // clears the flag under the same mutex, so the next batch signals again.
            if (!signalled)
                signal = signalled = true;
        }
        // Sent with mutex released, so a slot that runs at once can call TakeBatches without a
        // deadlock.
        if (signal) {
            std::lock_guard lock(ownerMutex);
            if (owner)
                emit owner->batchesReady();
        }
    }

    Job job;
    // The walk's thread's own; set as it starts.
    std::stop_token stop;
    // Atomic so that Finished needs no lock, but set under mutex so that JoinFor cannot miss the
    // wake between its test and its wait.
    std::atomic<bool> finished{false};
    std::exception_ptr error;
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<scan::RowBatch> ready;
    std::size_t readyRows = 0;
    bool signalled = false;
    // Set and read under mutex together with finished, so each walk counted in by JoinFor is
    // counted out once by Run.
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
    // Without the stop, Join would last as long as the whole walk. Join has no time limit, but
    // returns at once if JoinFor has already let the thread go. ownerMutex is taken only
    // afterwards, because Run needs it to send finished().
    Cancel();
    Join();
    std::lock_guard lock(state_->ownerMutex);
    state_->owner = nullptr;
}

void BackgroundWalk::Start()
{
    // The thread gets its own copy of the pointer to State and no pointer to this object, which is
    // what lets JoinFor detach it.
    thread_ = std::jthread([state = state_](std::stop_token stop) { Run(state, std::move(stop)); });
}

void BackgroundWalk::Cancel()
{
    thread_.request_stop();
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
        // The test is made under mutex, so a walk that ends just at the limit is either joined or
        // marked as left behind, never both.
        ended = state_->ended.wait_for(lock, limit, [&] { return state_->finished.load(); });
        if (!ended) {
            state_->leftBehind = true;
            Behind().Add(1);
        }
    }
    if (ended) {
        // finished is set before the thread's last steps; the join waits for those, the sending of
        // finished() among them.
        thread_.join();
        return true;
    }
    {
        // Waits for a signal being sent at this moment; after it the thread finds no owner and
        // sends none.
        std::lock_guard lock(state_->ownerMutex);
        state_->owner = nullptr;
    }
    thread_.detach();
    return false;
}

void BackgroundWalk::Run(const std::shared_ptr<State>& state, std::stop_token stop)
{
    // Set before the search starts, since Deliver reads it on this thread.
    state->stop = stop;
    scan::YieldToTheWindow();
    Job& job = state->job;
    scan::RowBuilder builder(job.root, job.source->Separator(), *job.shell, job.separators, *state);
    scan::WalkOptions options;
    options.gate = &job.gate;
    options.stop = stop;
    options.afterListing = job.afterListing;
    StoppingSource source(*job.source, stop);
    std::exception_ptr error;
    try {
        scan::SearchForFiles(source, job.root, builder, options);
        builder.Flush();
    } catch (const scan::WalkCancelled&) {
        // Nobody waits for these Rows.
    } catch (...) {
        // The first error is the one reported; one raised by the flush below is dropped.
        error = std::current_exception();
        try {
            builder.Flush(); // the Rows met before the error stay
        } catch (...) {
        }
        if (stop.stop_requested())
            error = nullptr; // nobody waits for it either
    }
    {
        // Error and finished change together, so whoever sees finished set finds the error in
        // place.
        std::lock_guard lock(state->mutex);
        state->error = error;
        state->finished = true;
        if (state->leftBehind)
            Behind().Add(-1);
    }
    state->ended.notify_all();
    std::lock_guard lock(state->ownerMutex);
    if (state->owner)
        emit state->owner->finished();
}

int BackgroundWalk::LeftBehind()
{
    std::lock_guard lock(Behind().mutex);
    return Behind().count;
}

bool BackgroundWalk::WaitForLeftBehind(std::chrono::milliseconds limit)
{
    std::unique_lock lock(Behind().mutex);
    // The count is tested before waiting, so with no walk left behind this returns true at once.
    return Behind().ended.wait_for(lock, limit, [] { return Behind().count == 0; });
}

std::vector<scan::RowBatch> BackgroundWalk::TakeBatches()
{
    std::lock_guard lock(state_->mutex);
    std::vector<scan::RowBatch> out;
    // The queue, its row count and the signal flag are reset under one lock; a batch arriving
    // later starts all three afresh.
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

} // namespace refresh
