#pragma once
// A command-line program run as a shell would run it, for tests of the
// command itself: standard output and error kept apart, the signal that
// ended it, a reader that goes away after part of the output, a terminal
// of its own that answers what it asks.

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct CommandResult {
    int exitCode = -1; // -1 when a signal ended it, or it could not run
    int signal = 0;    // the signal that ended it
    std::string out, err;
    std::string terminal; // what it wrote to its terminal (RunAtTerminal)
};

struct CommandOptions {
    std::vector<std::string> env; // "NAME=value" added to this process's
    std::string cwd;               // where it starts; empty: here
    // Called with the output read so far: once it returns true, the
    // reader goes away (closes the pipe) and reads no more.
    std::function<bool(const std::string& out)> stopReadingWhen;
    // Standard output into this file instead of a pipe; "-": closed.
    std::string outFile;
    std::chrono::milliseconds timeout{120000}; // a hang guard: then SIGKILL
};

// Runs argv (never through a shell) in a session of its own, with no
// terminal: what it would ask of one it cannot.
CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});

// Runs argv with a pseudo-terminal as its controlling terminal and its
// standard error, standard output still a pipe: each time what it wrote to
// the terminal ends with a prompt, the reply is typed (with Enter).
CommandResult RunAtTerminal(const std::vector<std::string>& argv,
                            const std::vector<std::pair<std::string, std::string>>& promptsAndReplies,
                            const CommandOptions& options = {});

} // namespace testing_support
