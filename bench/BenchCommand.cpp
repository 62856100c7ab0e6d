/*
 * Runs kestrova-list as a child process and turns what it observes into printed medians. A run is
 * clocked from just before the spawn; while the child lives, its peak memory is sampled from
 * /proc, between reads of its pipe or between polls for its exit. The wait status then decides
 * whether the run counts as good. TimeListCommand repeats five kinds of run each round and sets
 * the sorted one against figures its caller measured.
 */
#include "BenchCommand.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Sorts its own copy, so the caller's order stays. An even count averages the middle two: 1, 2, 4,
// 9 gives 3. No values give 0.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The child's own high-water mark, read while it runs: what it is told at
// its end counts the memory of the process it was started from.
void HighWater(pid_t pid, long& peakKb)
{
    // A child that has ended but is not yet waited for has no VmHWM line, so the peak read earlier
    // stays.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string key; status >> key;) {
        long kb = 0;
        if (key == "VmHWM:" && status >> kb)
            peakKb = std::max(peakKb, kb);
        status.ignore(1 << 10, '\n');
    }
}

// Reads the child's output until it ends or, with headOne, until its first
// line, noting when its first byte came; when the reader went.
Clock::time_point ReadOutput(int fd, pid_t pid, bool headOne, Clock::time_point start, CommandRun& run)
{
    char buf[1 << 16];
    bool first = true;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // A child silent for 2 ms is sampled and then waited for again, so a long sort before the
        // first output still shows its memory.
        if (poll(&p, 1, 2) == 0) {
            HighWater(pid, run.peakKb);
            continue;
        }
        // End of output and a read error both return the default time point, which RunListCommand
        // takes to mean that the reader did not leave first.
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return {};
        if (first)
            run.firstByte = Seconds(Clock::now() - start);
        first = false;
        HighWater(pid, run.peakKb);
        if (headOne && std::memchr(buf, '\n', std::size_t(n)))
            return Clock::now();
    }
}

} // namespace

CommandRun RunListCommand(const std::vector<std::string>& args, bool pipeOut, bool headOne)
{
    CommandRun run;
    std::vector<std::string> all{KESTROVA_LIST};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, which must not change until the spawn.
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of the child, except the copy made as its standard output.
    // If it held the read end too, its writes would raise no SIGPIPE once the reader had gone.
    if (pipeOut && pipe2(fds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (pipeOut)
        posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // With this write end still open, ReadOutput would never see the end of the output.
    if (pipeOut)
        close(fds[1]);
    if (rc != 0) {
        if (pipeOut)
            close(fds[0]);
        return run;
    }
    int status = 0;
    Clock::time_point readerGone{};
    if (pipeOut) {
        readerGone = ReadOutput(fds[0], pid, headOne, start, run);
        // Closed before the wait: with headOne the child may be blocked on a full pipe, and this
        // close is what ends it.
        close(fds[0]);
        waitpid(pid, &status, 0);
    } else {
        while (waitpid(pid, &status, WNOHANG) == 0) {
            HighWater(pid, run.peakKb);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    const auto end = Clock::now();
    run.total = Seconds(end - start);
    if (readerGone != Clock::time_point{})
        run.afterReader = Seconds(end - readerGone);
    // With headOne only death by SIGPIPE counts as good, and an exit status of 0 does not.
    run.ok = headOne ? WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE : WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

void TimeListCommand(const std::string& root, int rounds, double refresh, double findSort)
{
    std::vector<double> sorted, csv, json, walk, first, head;
    long sortedKb = 0, walkKb = 0;
    bool ok = true;
    for (int r = 0; r < rounds; ++r) {
        const CommandRun s = RunListCommand({root}, false, false);
        const CommandRun c = RunListCommand({"--format=csv", root}, false, false);
        const CommandRun j = RunListCommand({"--format=json", root}, false, false);
        const CommandRun w = RunListCommand({"--walk-order", root}, true, false);
        const CommandRun h = RunListCommand({"--walk-order", root}, true, true);
        ok = ok && s.ok && c.ok && j.ok && w.ok && h.ok;
        sorted.push_back(s.total);
        csv.push_back(c.total);
        json.push_back(j.total);
        walk.push_back(w.total);
        first.push_back(w.firstByte);
        head.push_back(h.afterReader);
        sortedKb = std::max(sortedKb, s.peakKb);
        walkKb = std::max(walkKb, w.peakKb);
    }
    std::printf("  kestrova-list%s: %.3f s, %.2f of the refresh, %.2f of find|sort; csv %.3f s, json %.3f s;"
                " peak resident %.1f MB\n",
                ok ? "" : " (A RUN FAILED)", Median(sorted), Median(sorted) / refresh, Median(sorted) / findSort,
                Median(csv), Median(json), double(sortedKb) / 1024);
    std::printf("  kestrova-list --walk-order: %.3f s, first line after %.1f ms, peak resident %.1f MB;"
                " | head -1 ended %.1f ms after its line\n",
                Median(walk), Median(first) * 1000, double(walkKb) / 1024, Median(head) * 1000);
}

} // namespace bench
