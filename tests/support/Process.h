#pragma once
// Running a program of this machine for a test or the benchmark: never
// through a shell, with its output kept.

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
    int status = -1;    // the exit code; -1 when it could not run or was stopped
    std::string output; // standard output and error together
};

// Runs argv[0] with argv (never through a shell), with extra "NAME=value"
// entries in its environment and input on its standard input; stops it
// after timeout.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                         const std::string& input = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(120));

// This process's environment with extra "NAME=value" entries, which
// replace those of the same names.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra);

// The C view of v for an argv or environment, ended by a null pointer;
// valid while v is unchanged.
std::vector<char*> CStrings(std::vector<std::string>& v);

// Where Debian keeps a tool, sbin included, which a test's PATH may lack.
std::string Tool(const std::string& name);

} // namespace testing_support
