#pragma once
// For a thread of work beside the window (a walk, the follower, a list
// saved or narrowed): a lower priority, for it and the threads it starts
// from now on, lets the window's thread in at once to paint, and leaves the
// rest of the desktop most of a core it wants (ten steps down: a busy
// program beside a walk on every core keeps about nine tenths of its
// speed), at next to no cost to the work on an idle machine, whose work is
// the same either way.

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

namespace scan {

inline void YieldToTheWindow()
{
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, 0);
    if (errno == 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(now + 10, 19));
}

} // namespace scan
