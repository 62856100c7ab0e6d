#pragma once
// Following a root on the local disk, for the Follower's thread: every
// folder a refresh would walk is watched (follow/KernelWatch) before it is
// read, and what the kernel tells of an entry or a folder is read again as
// the walk reads it.

#include "follow/Changes.h"
#include "follow/FollowJob.h"
#include "follow/RowIndex.h"

#include <memory>
#include <stop_token>

namespace follow {

// Brings the list up to date from index (the Rows it held as following
// began), then follows until stop; wake becomes readable on stop. Raises
// Stopped.
void FollowLocal(FollowJob& job, ChangeQueue& queue, std::stop_token stop, int wake, std::unique_ptr<RowIndex> index);

} // namespace follow
