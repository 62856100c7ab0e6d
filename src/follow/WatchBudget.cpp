/*
 * Estimates how much of a user's kernel pool of watches is still open to following. UseOf reads
 * the limit and walks the numeric folders below procRoot, adding up what the fdinfo of each
 * matching descriptor lists, and BudgetOf turns that count into an allowance. What cannot be
 * opened or read counts as zero and raises no error.
 */
#include "follow/WatchBudget.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace follow {

namespace {

long ReadNumber(const std::string& path)
{
    std::ifstream in(path);
    long n = 0;
    // A missing file or one without a number gives 0, and a limit of 0 leaves Free() at 0.
    return in >> n ? n : 0;
}

bool AllDigits(const char* s)
{
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// The lines of one notification group's fdinfo that each stand for a
// watch or mark it holds.
long CountEntries(const std::string& fdinfo, Pool pool)
{
    std::ifstream in(fdinfo);
    long n = 0;
    for (std::string line; std::getline(in, line);) {
        if (pool == Pool::InotifyWatches) {
            n += line.rfind("inotify wd:", 0) == 0;
        } else {
            n += line.rfind("fanotify ino:", 0) == 0 || line.rfind("fanotify sdev:", 0) == 0
               || line.rfind("fanotify mnt_id:", 0) == 0;
        }
    }
    return n;
}

} // namespace

PoolUse UseOf(Pool pool, uid_t uid, const std::string& procRoot)
{
    PoolUse use;
    use.limit = ReadNumber(procRoot + (pool == Pool::InotifyWatches ? "/sys/fs/inotify/max_user_watches"
                                                                    : "/sys/fs/fanotify/max_user_marks"));
    const char* kind = pool == Pool::InotifyWatches ? "anon_inode:inotify" : "anon_inode:[fanotify]";
    DIR* procs = opendir(procRoot.c_str());
    if (!procs)
        return use;
    while (dirent* p = readdir(procs)) {
        if (!AllDigits(p->d_name))
            continue;
        const std::string pid = procRoot + "/" + p->d_name;
        struct stat st {};
        // A process that ended after readdir named it fails stat and is skipped.
        if (stat(pid.c_str(), &st) != 0 || st.st_uid != uid)
            continue;
        DIR* fds = opendir((pid + "/fd").c_str());
        if (!fds)
            continue;
        while (dirent* f = readdir(fds)) {
            if (!AllDigits(f->d_name))
                continue;
            char target[64];
            const ssize_t n = readlinkat(dirfd(fds), f->d_name, target, sizeof target - 1);
            if (n <= 0)
                continue;
            // readlinkat writes no terminator, hence the byte kept back above; a target cut at 63
            // characters cannot equal kind.
            target[n] = 0;
            if (std::strcmp(target, kind) == 0)
                use.used += CountEntries(pid + "/fdinfo/" + f->d_name, pool);
        }
        closedir(fds);
    }
    closedir(procs);
    return use;
}

long BudgetOf(const PoolUse& use)
{
    // With a limit of 1000 and 200 used, 800 are free and 200 may be taken; fewer than 4 free give
    // 0.
    return use.Free() / 4;
}

} // namespace follow
