#pragma once
// kestrova-list timed beside the window: the same tree listed by the
// command, sorted and in the walk's order, its first line on a pipe, its
// own peak memory, and how soon it ends once its reader goes (head -1).

#include <string>
#include <vector>

namespace bench {

struct CommandRun {
    double firstByte = 0, total = 0; // seconds from its start
    double afterReader = 0;          // from the reader's going to its end
    long peakKb = 0;                 // its own high-water mark of resident memory
    bool ok = false;                 // ended as it should have
};

// One run of the command with args: its output into /dev/null, or on a
// pipe read to its end, or (headOne) to its first line only, the pipe then
// closed as head -1 closes it.
CommandRun RunListCommand(const std::vector<std::string>& args, bool pipeOut, bool headOne);

// The command on root, rounds times each way, beside the window's refresh
// and find | sort of the same tree (medians, seconds): printed.
void TimeListCommand(const std::string& root, int rounds, double refresh, double findSort);

} // namespace bench
