#pragma once
// For a thread of work beside the window (a walk, the follower, a list
// saved or narrowed): a lower priority, for it and the threads it starts
// from now on, lets the window's thread in at once to paint, at next to no
// cost to the work, which is the same either way.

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
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(now + 5, 19));
}

} // namespace scan
