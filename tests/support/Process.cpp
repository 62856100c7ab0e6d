/*
 * Starts a program directly, without a shell, and gathers its output and exit code. RunProcess
 * builds the argument and environment lists with EnvironmentWith and CStrings, spawns the child on
 * two pipes, and reads until the output ends or the time is up before it reaps the child. Tool
 * gives callers a full path to pass as argv[0].
 */
#include "support/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The key keeps its equals sign, so that only whole names match: an extra "TZ=UTC"
        // replaces "TZ=CET" but leaves "TZDIR=/x" alone.
        const std::string key = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || x.compare(0, key.size(), key) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// When no directory has it the bare name is returned, which RunProcess still looks up in PATH.
std::string Tool(const std::string& name)
{
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        const std::string p = dir + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return name;
}

// The pointers lead into the strings' own buffers. The non-const reference also keeps a temporary
// from being passed, whose buffers would be gone at once.
std::vector<char*> CStrings(std::vector<std::string>& v)
{
    std::vector<char*> out;
    for (std::string& s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input, std::chrono::milliseconds timeout)
{
    ProcessResult result;
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting the parent's ends; holding the write end of
    // its own input, it would never see that input end.
    if (pipe2(in, O_CLOEXEC) != 0)
        return result;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    // Both streams share one pipe, so result.output has them in the order they were written.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = EnvironmentWith(env);
    std::vector<char*> cargs = CStrings(args);
    std::vector<char*> cenv = CStrings(envs);
    pid_t pid = -1;
    // posix_spawnp returns the error number instead of setting errno, which is why rc goes to
    // strerror below.
    const int rc = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies by now. If out[1] stayed open here, the read loop would never
    // meet the end of the output.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        result.output = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return result;
    }
    std::size_t written = 0;
    while (written < input.size()) {
        // A write may take only part of the data, so written moves on by what was accepted.
        const ssize_t w = write(in[1], input.data() + written, input.size() - written);
        if (w <= 0)
            break;
        written += static_cast<std::size_t>(w);
    }
    // This is what gives a child that reads its input to the end its end of file.
    close(in[1]);

    const auto deadline = Clock::now() + timeout;
    bool stopped = false;
    char buf[8192];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            stopped = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, int(std::min<long long>(left, 1000))) <= 0)
            continue;
        const ssize_t r = read(out[0], buf, sizeof buf);
        if (r <= 0)
            break;
        result.output.append(buf, static_cast<std::size_t>(r));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that was stopped at the deadline or ended by a signal leaves status at -1.
    if (!stopped && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

} // namespace testing_support
