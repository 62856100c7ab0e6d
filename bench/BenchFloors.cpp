/*
 * Provides the yardsticks of the benchmark: a bare directory walk, timed pipelines of other
 * programs, emptied kernel caches and a competing processor load. The walk's threads share one
 * FolderStack, each taking a folder, listing it and handing back the subfolders until none is left
 * and no thread is listing. For the load, BusyLoops starts this same executable again with a
 * switch that RunBusyLoopsIfAsked recognises. The two processes share only a mapped block of
 * counters, which the loops raise and Turns adds up.
 */
#include "BenchFloors.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// The folders still to list, shared by the threads of a plain walk.
class FolderStack {
public:
    explicit FolderStack(std::string root) { folders_.push_back(std::move(root)); }

    // The next folder to list; false once none is left and nobody can add one.
    bool Take(std::string& folder)
    {
        std::unique_lock lock(mutex_);
        // An empty stack is not yet the end: a thread still listing may bring more folders. Only
        // empty with busy_ at 0 is final.
        more_.wait(lock, [&] { return !folders_.empty() || busy_ == 0; });
        if (folders_.empty())
            return false;
        folder = std::move(folders_.back());
        folders_.pop_back();
        ++busy_;
        return true;
    }

    // Must follow each successful Take once, or busy_ never returns to 0 and the other threads
    // wait for ever. The count falls and the subfolders go in under one lock, so no waiter can see
    // an empty stack with nobody busy in between. For a root with two subfolders, busy_ goes 0, 1,
    // 0 and two folders are then waiting.
    void Done(std::vector<std::string>& found)
    {
        std::lock_guard lock(mutex_);
        --busy_;
        for (std::string& f : found)
            folders_.push_back(std::move(f));
        found.clear();
        more_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable more_;
    std::vector<std::string> folders_;
    int busy_ = 0;
};

// Lists one folder, reading every file's times; its subfolders go to found.
long ListPlainly(const std::string& folder, std::vector<std::string>& found, char* buffer, std::size_t size)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    long files = 0;
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, buffer, size);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
            // Entries vary in length. Stepping on before the checks below lets each continue reach
            // the next entry.
            at += d->d_reclen;
            // Leaves out "." and "..", which would make the walk endless, and with them all hidden
            // names.
            if (d->d_name[0] == '.')
                continue;
            if (d->d_type == DT_DIR) {
                found.push_back(folder + d->d_name + "/");
                continue;
            }
            struct statx sx;
            // Follows links, so a dangling one fails here and is not counted. An entry typed as a
            // link counts as a file even when it leads to a folder, and is not descended into.
            if (statx(fd, d->d_name, AT_NO_AUTOMOUNT, STATX_BTIME | STATX_MTIME | STATX_ATIME | STATX_MODE, &sx) != 0)
                continue;
            // Some file systems give no type in the listing; the mode then tells folders from
            // files.
            if (d->d_type == DT_UNKNOWN && S_ISDIR(sx.stx_mode))
                found.push_back(folder + d->d_name + "/");
            else
                ++files;
        }
    }
    close(fd);
    return files;
}

} // namespace

// The calling thread works too, so threads = 4 starts three others, and 1 or less starts none.
long PlainWalk(const std::string& root, int threads)
{
    FolderStack stack(root);
    std::atomic<long> files{0};
    auto work = [&] {
        constexpr std::size_t kBuffer = 32768;
        auto buffer = std::make_unique<char[]>(kBuffer);
        std::vector<std::string> found;
        long mine = 0;
        for (std::string folder; stack.Take(folder);) {
            mine += ListPlainly(folder, found, buffer.get(), kBuffer);
            stack.Done(found);
        }
        files += mine;
    };
    {
        // The closing brace joins these threads, so their counts are in files before it is
        // returned, and stack outlives them.
        std::vector<std::jthread> others;
        for (int t = 1; t < threads; ++t)
            others.emplace_back(work);
        work();
    }
    return files;
}

double TimePipeline(const std::vector<std::vector<std::string>>& stages, const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        envStore.emplace_back(*e);
    for (const auto& e : extraEnv)
        envStore.push_back(e);
    // Pointers are taken only once envStore is complete, because a growing vector moves its
    // strings.
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const auto start = Clock::now();
    std::vector<pid_t> pids;
    int in = -1;
    for (std::size_t s = 0; s < stages.size(); ++s) {
        int fds[2] = {-1, -1};
        const bool last = s + 1 == stages.size();
        if (!last && pipe(fds) != 0)
            return -1;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (in >= 0)
            posix_spawn_file_actions_adddup2(&fa, in, STDIN_FILENO);
        if (!last) {
            posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
            // The writing stage would otherwise hold its own pipe's read end open and get no
            // SIGPIPE when the next stage quits early.
            posix_spawn_file_actions_addclose(&fa, fds[0]);
        } else {
            posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        std::vector<char*> argv;
        for (const auto& a : stages[s])
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0)
            pids.push_back(pid);
        posix_spawn_file_actions_destroy(&fa);
        if (in >= 0)
            close(in);
        if (!last) {
            // While the parent held this write end, the next stage would never see the end of its
            // input.
            close(fds[1]);
            in = fds[0];
        }
    }
    if (pids.size() != stages.size())
        return -1;
    for (pid_t p : pids)
        waitpid(p, nullptr, 0);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::vector<std::string>> FindSort(const std::string& root)
{
    // The fields are birth, modification and access time, then the path; sort compares the second
    // as a number, largest first. The doubled backslash leaves \n for find itself to expand.
    return {{"find", root, "-type", "f", "-printf", "%B@ %T@ %A@ %h/%f\\n"}, {"sort", "-k2,2nr"}};
}

std::vector<std::string> FdCommand(const std::string& root, int threads)
{
    // --changed-within makes it read every file's times, as the walk does.
    for (const char* program : {"fdfind", "fd"}) {
        for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
            const std::string path = std::string(dir) + program;
            if (access(path.c_str(), X_OK) == 0)
                return {path, "-uu", "-t", "f", "-j", std::to_string(threads), "--changed-within", "200years", ".", root};
        }
    }
    return {};
}

bool DropCaches()
{
    // Only clean pages can be dropped, so unwritten ones go to disk first.
    sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3\n";
    // Without the flush the text could still sit in the stream's buffer, and a refused write would
    // go unnoticed in the result.
    drop.flush();
    return bool(drop);
}

namespace {

constexpr std::size_t kLine = 64; // each loop's count on a cache line of its own
constexpr int kCountsFd = 3;      // where the loops' process finds the counts

// Steps by whole lines of 8 counters: loop 3 uses index 24, which is byte 192.
std::atomic<uint64_t>* CountOf(uint64_t* counts, int loop)
{
    return reinterpret_cast<std::atomic<uint64_t>*>(counts + std::size_t(loop) * (kLine / sizeof(uint64_t)));
}

} // namespace

bool RunBusyLoopsIfAsked(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], kBusyLoopsSwitch) != 0)
        return false;
    const int threads = std::atoi(argv[2]);
    void* shared = mmap(nullptr, kLine * std::size_t(threads), PROT_READ | PROT_WRITE, MAP_SHARED, kCountsFd, 0);
    if (shared == MAP_FAILED)
        _exit(1);
    auto* counts = static_cast<uint64_t*>(shared);
    std::vector<std::thread> loops;
    for (int t = 0; t < threads; ++t) {
        loops.emplace_back([counts, t] {
            // A little work between counts, kept by the compiler.
            uint64_t x = uint64_t(t) + 1;
            for (;;) {
                for (int spin = 0; spin < 1000; ++spin)
                    x = x * 6364136223846793005u + 1442695040888963407u;
                asm volatile("" : : "r"(x));
                CountOf(counts, t)->fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    // The loops have no end, so this join holds the process until BusyLoops kills it.
    for (std::thread& l : loops)
        l.join();
    return true;
}

BusyLoops::BusyLoops(int threads) : threads_(threads)
{
    const std::size_t bytes = kLine * std::size_t(threads);
    const int fd = memfd_create("busy-loops", MFD_CLOEXEC);
    // The new memory file is empty; sizing it fills it with zeros, so the counts start at 0. On
    // failure pid_ stays -1 and Running() is false.
    if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0)
        return;
    void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (shared != MAP_FAILED) {
        counts_ = static_cast<uint64_t*>(shared);
        // A process of its own, as another program is; started, not forked
        // from this one, whose other threads may hold its heap's locks.
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fd, kCountsFd);
        std::string self = "/proc/self/exe", flag = kBusyLoopsSwitch, count = std::to_string(threads);
        char* argv[] = {self.data(), flag.data(), count.data(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, environ) == 0)
            pid_ = pid;
        posix_spawn_file_actions_destroy(&fa);
    }
    // The mapping outlives the descriptor, so the counts stay readable.
    close(fd);
}

BusyLoops::~BusyLoops()
{
    // The check matters: kill with -1 would signal every process this user may signal. The wait
    // then reaps the child.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (counts_)
        munmap(counts_, kLine * std::size_t(threads_));
}

// Reads the counters one after another while the loops run, so the sum is no exact snapshot;
// differences over time are what count. Gives 0 when the mapping failed.
uint64_t BusyLoops::Turns() const
{
    uint64_t sum = 0;
    for (int t = 0; t < threads_ && counts_; ++t)
        sum += CountOf(counts_, t)->load(std::memory_order_relaxed);
    return sum;
}

} // namespace bench
