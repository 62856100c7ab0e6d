#pragma once
// How much of the kernel's shared pools of watches following may take: the
// inotify watches and fanotify marks of a user are counted against limits
// of the whole user, which the file manager, the editor and every other
// program of the desktop draw on too. Following takes at most a quarter of
// what is still free, so that the others keep theirs.

#include <functional>
#include <string>
#include <sys/types.h>

namespace follow {

enum class Pool { InotifyWatches, FanotifyMarks };

// One pool as it stands: what the user's processes hold and the user's limit.
struct PoolUse {
    long used = 0;
    long limit = 0;
    long Free() const { return limit > used ? limit - used : 0; }
};

// Counts what the processes of uid hold, from /proc/<pid>/fdinfo (a user may
// read only its own processes' there, which are the ones its limit counts),
// against the limit in /proc/sys/fs/. procRoot is "/proc" but for tests.
PoolUse UseOf(Pool pool, uid_t uid, const std::string& procRoot = "/proc");

// The share of a pool following may take: a quarter of what is free.
long BudgetOf(const PoolUse& use);

} // namespace follow
