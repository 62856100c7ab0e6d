/*
 * Runs a command in a forked child and collects what it wrote along with its exit code or signal.
 * Start makes the pipes and, if asked, a pseudo-terminal, forks, and hands the parent's ends over
 * in a Running; on the other side of the fork StartChild arranges the descriptors and execs.
 * Finish polls those ends until they are closed or the timeout passes, and then reaps the child,
 * so a successful Start has to be followed by Finish.
 */
#include "support/CommandRun.h"

#include "support/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// The child's side, between fork and exec: only calls a signal handler
// could make. terminal: the pseudo-terminal's other end, or -1.
[[noreturn]] void StartChild(char** argv, char** envp, const char* cwd, int out, int err, int terminal)
{
    // Only a session leader without a controlling terminal can take one, so this has to come
    // before TIOCSCTTY.
    setsid();
    if (terminal >= 0) {
        ioctl(terminal, TIOCSCTTY, 0);
        dup2(terminal, STDIN_FILENO);
        dup2(terminal, STDERR_FILENO);
    } else {
        const int none = open("/dev/null", O_RDONLY);
        dup2(none, STDIN_FILENO);
        dup2(err, STDERR_FILENO);
    }
    // dup2 does not copy the close-on-exec flag, so the standard descriptors outlive execve while
    // the pipe ends they came from do not.
    if (out >= 0)
        dup2(out, STDOUT_FILENO);
    else
        close(STDOUT_FILENO);
    if (cwd[0] != '\0' && chdir(cwd) != 0)
        _exit(126);
    // A shell starts a command with SIGPIPE at its default.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    // execve does not search PATH, and a relative argv[0] is resolved after the chdir above. It
    // returns only on failure; 127 is the code a shell gives for a command it cannot find.
    execve(argv[0], argv, envp);
    _exit(127);
}

// The parent's side of a started command. A descriptor of -1 is absent or already closed, and a
// pid of -1 tells Finish that there is no child to wait for.
struct Running {
    pid_t pid = -1;
    int out = -1, err = -1, terminal = -1;
};

Running Start(const std::vector<std::string>& argv, const CommandOptions& options, bool withTerminal)
{
    Running r;
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    int master = -1, slave = -1;
    if (withTerminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return r;
    if (pipe2(err, O_CLOEXEC) != 0)
        return r;
    if (options.outFile.empty()) {
        if (pipe2(out, O_CLOEXEC) != 0)
            return r;
    } else if (options.outFile != "-") {
        out[1] = open(options.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    // Built before the fork because the child may not allocate. args and envs own the characters
    // that cargs and cenv point to.
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = EnvironmentWith(options.env);
    std::vector<char*> cargs = CStrings(args);
    std::vector<char*> cenv = CStrings(envs);
    r.pid = fork();
    if (r.pid == 0)
        StartChild(cargs.data(), cenv.data(), options.cwd.c_str(), out[1], err[1], slave);
    // A pipe reads as ended only once no writer is left, so the parent must drop its own write
    // ends or Finish would wait until the timeout.
    close(out[1]);
    close(err[1]);
    if (slave >= 0)
        close(slave);
    r.out = out[0];
    r.err = err[0];
    r.terminal = master;
    return r;
}

// Reads what the child writes until it has closed all, answering prompts
// and going away from its output as asked; then waits for its end.
CommandResult Finish(Running r, const CommandOptions& options,
                     const std::vector<std::pair<std::string, std::string>>& prompts)
{
    CommandResult result;
    if (r.pid < 0)
        return result;
    const auto deadline = Clock::now() + options.timeout;
    std::size_t answered = 0;
    bool killed = false;
    char buf[65536];
    while (r.out >= 0 || r.err >= 0 || r.terminal >= 0) {
        // Asked before each poll, so also with empty output at first. With the read end closed,
        // the child's next write to the pipe raises SIGPIPE.
        if (r.out >= 0 && options.stopReadingWhen && options.stopReadingWhen(result.out)) {
            close(r.out);
            r.out = -1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kill(r.pid, SIGKILL);
            killed = true;
            break;
        }
        // poll ignores entries with a negative descriptor and zeroes their revents, so a closed
        // stream can keep its slot.
        pollfd p[3] = {{r.out, POLLIN, 0}, {r.err, POLLIN, 0}, {r.terminal, POLLIN, 0}};
        // With 250 ms left this waits at most 250 ms, with 90000 ms left at most 1000. A wait that
        // times out or is interrupted goes back to the deadline check.
        if (poll(p, 3, int(std::min<long long>(left, 1000))) <= 0)
            continue;
        int* fds[3] = {&r.out, &r.err, &r.terminal};
        std::string* into[3] = {&result.out, &result.err, &result.terminal};
        for (int k = 0; k < 3; ++k) {
            if (*fds[k] < 0 || p[k].revents == 0)
                continue;
            const ssize_t n = read(*fds[k], buf, sizeof buf);
            if (n <= 0) { // a terminal whose other side is closed reads EIO
                close(*fds[k]);
                *fds[k] = -1;
                continue;
            }
            into[k]->append(buf, std::size_t(n));
        }
        // Prompts are answered strictly in order and once each; a later one is not looked for
        // until those before it have had their reply.
        if (r.terminal >= 0 && answered < prompts.size() && result.terminal.ends_with(prompts[answered].first)) {
            const std::string reply = prompts[answered++].second + "\n";
            (void)!write(r.terminal, reply.data(), reply.size());
        }
    }
    for (int fd : {r.out, r.err, r.terminal})
        if (fd >= 0)
            close(fd);
    int status = 0;
    while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child may exit by itself just before the SIGKILL reaches it; killed keeps exitCode at -1
    // even then.
    if (!killed && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

} // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options)
{
    return Finish(Start(argv, options, false), options, {});
}

CommandResult RunAtTerminal(const std::vector<std::string>& argv,
                            const std::vector<std::pair<std::string, std::string>>& promptsAndReplies,
                            const CommandOptions& options)
{
    return Finish(Start(argv, options, true), options, promptsAndReplies);
}

} // namespace testing_support
