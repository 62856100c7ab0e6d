/*
 * Runs one following on its own thread and settles who cleans up when that thread does not end in
 * time. Run builds the index from the listed Rows, releases the store, and then hands over to the
 * share or the local tracker until stop or an error. The state is shared between the Follower and
 * the thread, so a thread that JoinFor detaches can go on using it. Its mutex guards the flags by
 * which the two sides agree on the end.
 */
#include "follow/Follower.h"

#include "follow/ChangeWriter.h"
#include "follow/LocalTracker.h"
#include "follow/ShareTracker.h"
#include "scan/YieldToTheWindow.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace follow {

namespace {

std::atomic<int> leftBehindCount{0};

} // namespace

struct Follower::State {
    State(FollowJob j, std::shared_ptr<ChangeQueue> q) : job(std::move(j)), queue(std::move(q)) {}
    FollowJob job;
    std::shared_ptr<ChangeQueue> queue;
    int wake = -1;
    std::mutex mutex;
    std::condition_variable changed;
    bool storeReleased = false;
    bool finished = false;
    bool leftBehind = false;

    void ReleaseStore()
    {
        {
            std::lock_guard lock(mutex);
            storeReleased = true;
            job.listed = nullptr;
        }
        changed.notify_all();
    }
};

Follower::Follower(FollowJob job, std::shared_ptr<ChangeQueue> queue)
    : state_(std::make_shared<State>(std::move(job), std::move(queue)))
{
    state_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Follower::~Follower()
{
    // The stop must come before the join, which has no time limit. After JoinFor has detached the
    // thread there is nothing to join, and the descriptor is left for Run to close.
    Stop();
    if (thread_.joinable())
        thread_.join();
    if (state_->wake >= 0 && !state_->leftBehind)
        close(state_->wake);
}

void Follower::Start()
{
    try {
        thread_ = std::jthread([state = state_](std::stop_token stop) { Run(state, std::move(stop)); });
    } catch (const std::system_error&) {
        // Does what Run would have done, so that WaitStoreReleased does not wait for a thread that
        // never was.
        state_->ReleaseStore();
        {
            std::lock_guard lock(state_->mutex);
            state_->finished = true;
        }
        Changes ended;
        ended.ended = "No thread could be started to follow the changes.";
        state_->queue->Put(std::move(ended), {});
    }
}

void Follower::Stop()
{
    thread_.request_stop();
}

void Follower::WaitStoreReleased()
{
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->storeReleased; });
}

bool Follower::JoinFor(std::chrono::milliseconds limit)
{
    if (!thread_.joinable())
        return true;
    bool ended;
    {
        std::unique_lock lock(state_->mutex);
        ended = state_->changed.wait_for(lock, limit, [&] { return state_->finished; });
        if (!ended) {
            // Set under the same lock in which Run sets finished, so just one side closes the
            // descriptor: Run if it finds leftBehind set, the destructor otherwise. The count is
            // raised here too, before Run can lower it.
            state_->leftBehind = true;
            ++leftBehindCount;
        }
    }
    if (ended) {
        thread_.join();
        return true;
    }
    thread_.detach();
    return false;
}

int Follower::LeftBehind()
{
    return leftBehindCount.load();
}

void Follower::Run(const std::shared_ptr<State>& state, std::stop_token stop)
{
    scan::YieldToTheWindow();
    pthread_setname_np(pthread_self(), "follower"); // for top -H and the benchmark
    const int wake = state->wake;
    // Runs on the thread that asks for the stop, or right here if the stop came earlier. The write
    // makes the descriptor readable, which ends a poll on it.
    std::stop_callback wakeOnStop(stop, [wake] {
        const uint64_t one = 1;
        if (wake >= 0 && write(wake, &one, sizeof one) < 0) {
            // The descriptor is full, which wakes the poll all the same.
        }
    });
    std::optional<std::string> ended;
    try {
        std::unique_ptr<RowIndex> index;
        if (state->job.listed)
            index = RowIndex::Build(*state->job.listed, stop);
        // Released before the following begins, so the window waits only for the index and not for
        // the whole following.
        state->ReleaseStore();
        if (stop.stop_requested()) {
        } else if (state->job.share) {
            FollowShare(state->job, *state->queue, stop, wake, std::move(index));
        } else {
            FollowLocal(state->job, *state->queue, stop, wake, std::move(index));
        }
    } catch (const scan::Stopped&) {
    } catch (const std::bad_alloc&) {
        ended = "There was not enough memory to follow the changes.";
    } catch (const std::exception& e) {
        ended = e.what();
    } catch (...) {
        ended = "Following the changes failed.";
    }
    // However it ended, the window may change its Rows from here on.
    state->ReleaseStore();
    // An end that was asked for is not reported as a failure, even if an error came with it.
    if (ended && !stop.stop_requested()) {
        try {
            Changes last;
            last.ended = std::move(ended);
            state->queue->Put(std::move(last), stop);
        } catch (...) {
            // No memory even to say so: the list stays as it is.
        }
    }
    bool leftBehind;
    {
        std::lock_guard lock(state->mutex);
        state->finished = true;
        // Read in the same locked step that sets finished: a JoinFor that takes the lock later
        // sees finished and joins instead of detaching.
        leftBehind = state->leftBehind;
    }
    state->changed.notify_all();
    if (leftBehind) {
        close(wake);
        --leftBehindCount;
    }
}

} // namespace follow
