#pragma once
// What the benchmark sets the program beside: the plain walk that is the
// floor of any listing (getdents64 and statx, nothing kept), the programs a
// terminal user would reach for, the page cache emptied for a cold run, and
// a busy program that shares the machine with a walk.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Every folder below root listed with getdents64 and every file's times
// read with statx, on threads threads sharing one stack of folders, in no
// particular order and keeping nothing. Returns the files met.
long PlainWalk(const std::string& root, int threads);

// Runs a pipeline of programs, each an argument vector, the last one's
// output to /dev/null; the seconds it took, or -1 when it could not start.
double TimePipeline(const std::vector<std::vector<std::string>>& stages, const std::vector<std::string>& extraEnv = {});

// find -printf of every file's three times, sorted newest first.
std::vector<std::vector<std::string>> FindSort(const std::string& root);

// fd (fdfind on Debian) listing every file of root with its times read, on
// threads threads; empty when fd is not installed.
std::vector<std::string> FdCommand(const std::string& root, int threads);

// Empties the page cache and the kernel's caches of names and inodes (as
// root); false when it cannot.
bool DropCaches();

// The switch that makes the benchmark the busy loops' process.
constexpr const char* kBusyLoopsSwitch = "--busy-loops";
// Where main sends that switch; true when it ran.
bool RunBusyLoopsIfAsked(int argc, char** argv);

// Busy loops on every core, in a process of their own at the normal
// priority, counting how far they get: how fast a program that keeps the
// machine busy runs beside a walk.
class BusyLoops {
public:
    explicit BusyLoops(int threads);
    ~BusyLoops();
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

    bool Running() const { return pid_ > 0; }
    // Turns of all loops together so far.
    uint64_t Turns() const;

private:
    int threads_;
    int pid_ = -1;
    uint64_t* counts_ = nullptr; // shared with the process, one cache line each
};

// The loops' turns per second over what run does.
template <class Run>
double TurnsPerSecond(const BusyLoops& loops, Run run)
{
    const uint64_t before = loops.Turns();
    const auto start = std::chrono::steady_clock::now();
    run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return double(loops.Turns() - before) / std::max(seconds, 1e-9);
}

} // namespace bench
