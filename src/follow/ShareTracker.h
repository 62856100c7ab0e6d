#pragma once
// Following a root on a network share, for the Follower's thread: the
// server tells what changed below the root (one notification request for
// the whole tree, waited on by a helper process), and each folder it names
// is listed again as the share's walk lists it.

#include "follow/Changes.h"
#include "follow/FollowJob.h"
#include "follow/RowIndex.h"

#include <memory>
#include <stop_token>

namespace follow {

// Runs until stop; wake becomes readable on stop. Raises Stopped.
void FollowShare(FollowJob& job, ChangeQueue& queue, std::stop_token stop, int wake, std::unique_ptr<RowIndex> index);

} // namespace follow
