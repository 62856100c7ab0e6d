/*
 * Passes batches of changes between two threads, and measures moments by two clocks at once. Put
 * adds to a deque under one mutex and makes the ready call under another. Take empties the deque
 * in one swap, which lets a waiting Put go on, while Close drops what waits and turns later Puts
 * away.
 */
#include "follow/Changes.h"

#include <ctime>

namespace follow {

std::size_t Changes::RowsIn() const
{
    std::size_t n = 0;
    for (const Step& s : steps)
        n += s.rows.rows.size() + s.names.size();
    return n;
}

void ChangeQueue::Put(Changes&& c, const std::stop_token& stop)
{
    const std::size_t n = c.RowsIn();
    bool wasEmpty;
    {
        std::unique_lock lock(mutex_);
        // The limit is checked before c is added, so a Changes larger than the limit still gets
        // in: at 65536 waiting with a limit of 65536 one more is added, and the next waits for
        // Take.
        taken_.wait(lock, stop, [&] { return closed_ || rows_ <= maxRows_; });
        if (closed_ || stop.stop_requested())
            return;
        wasEmpty = waiting_.empty();
        rows_ += n;
        waiting_.push_back(std::move(c));
    }
    // Called with mutex_ released, so the ready call may itself use Take or Empty.
    if (wasEmpty) {
        std::lock_guard lock(readyMutex_);
        if (ready_)
            ready_();
    }
}

std::deque<Changes> ChangeQueue::Take()
{
    std::deque<Changes> out;
    {
        std::lock_guard lock(mutex_);
        out.swap(waiting_);
        rows_ = 0;
    }
    taken_.notify_all();
    return out;
}

bool ChangeQueue::Empty() const
{
    std::lock_guard lock(mutex_);
    return waiting_.empty();
}

void ChangeQueue::SetReady(std::function<void()> ready)
{
    std::lock_guard lock(readyMutex_);
    ready_ = std::move(ready);
}

void ChangeQueue::Close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        waiting_.clear();
        rows_ = 0;
    }
    taken_.notify_all();
    std::lock_guard lock(readyMutex_);
    ready_ = nullptr;
}

Moment Moment::Now()
{
    timespec real{}, steady{};
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_MONOTONIC, &steady);
    Moment m;
    m.sec = real.tv_sec;
    m.nsec = uint32_t(real.tv_nsec);
    m.steadyNs = int64_t(steady.tv_sec) * 1000000000 + steady.tv_nsec;
    return m;
}

Moment Moment::Before(int seconds) const
{
    Moment m = *this;
    m.sec -= seconds;
    // Both clocks go back alike, so ClockKeptSince finds the same drift as for the moment itself.
    m.steadyNs -= int64_t(seconds) * 1000000000;
    return m;
}

bool Moment::ClockKeptSince() const
{
    const Moment now = Now();
    // The nanosecond part may be negative: 10 s and -400000000 ns make 9.6 s.
    const int64_t realNs = (now.sec - sec) * 1000000000 + (int64_t(now.nsec) - int64_t(nsec));
    const int64_t steadyNs = now.steadyNs - this->steadyNs;
    const int64_t drift = realNs - steadyNs;
    return drift > -1000000000 && drift < 1000000000;
}

} // namespace follow
