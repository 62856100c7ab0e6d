#pragma once
// Raised where work on a thread of its own is called off: a lister of the
// read-ahead being torn down, a ranking beside the window, the follower.
// Caught where that work began; never shown to the user.

#include <stop_token>

namespace scan {

struct Stopped {};

inline void ThrowIfStopped(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw Stopped{};
}

} // namespace scan
