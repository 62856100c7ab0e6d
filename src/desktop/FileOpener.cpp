#include "desktop/FileOpener.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace desktop {

namespace {

// What of an opener's error output is kept for its reason.
constexpr std::size_t kReasonBytes = 4096;

// The opener's end as a descriptor to watch; -1 where the kernel has none.
// By the system call: this glibc's header declares it without C linkage.
int PidFdOf(pid_t pid)
{
    return int(syscall(SYS_pidfd_open, pid, 0));
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// The reason an opener gave, or its end where it gave none.
std::string Reason(const std::string& program, const std::string& said, int status)
{
    std::string text = said;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    if (!text.empty())
        return text;
    if (WIFSIGNALED(status))
        return program + " was ended by signal " + std::to_string(WTERMSIG(status));
    return program + " failed with exit code " + std::to_string(WEXITSTATUS(status));
}

} // namespace

// One opener started: its end, seen through a pidfd, and its error output.
class XdgOpener::Watch : public QObject {
public:
    Watch(XdgOpener& owner, pid_t pid, int pidFd, int errFd)
        : QObject(&owner), owner_(owner), pid_(pid), pidFd_(pidFd), errFd_(errFd)
    {
        if (pidFd_ >= 0) {
            pidDone_ = new QSocketNotifier(pidFd_, QSocketNotifier::Read, this);
            connect(pidDone_, &QSocketNotifier::activated, this, [this] { Exited(); });
        }
        errReady_ = new QSocketNotifier(errFd_, QSocketNotifier::Read, this);
        connect(errReady_, &QSocketNotifier::activated, this, [this] { ErrorOutput(); });
    }

    ~Watch() override
    {
        CloseFd(pidFd_);
        CloseFd(errFd_);
    }

private:
    void ErrorOutput()
    {
        if (!ReadAvailable())
            return;
        // Without a pidfd the end of the output stands for the opener's end.
        if (!pidDone_ && !reaped_) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            Reaped(status);
        }
        Done();
    }

    void Exited()
    {
        int status = 0;
        pid_t got;
        while ((got = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (got == 0)
            return;
        pidDone_->setEnabled(false);
        CloseFd(pidFd_);
        // What it wrote before it ended is in the pipe by now.
        if (errFd_ >= 0)
            ReadAvailable();
        Reaped(got == pid_ ? status : 0);
        Done();
    }

    // Reads what is there, keeping the first of it; true once the output has
    // ended (and is closed).
    bool ReadAvailable()
    {
        char buf[16384];
        for (;;) {
            const ssize_t n = read(errFd_, buf, sizeof buf);
            if (n > 0) {
                const std::size_t room = kReasonBytes - std::min(said_.size(), kReasonBytes);
                said_.append(buf, std::min(std::size_t(n), room));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return false;
            break; // its end, or an error: nothing more will come
        }
        errReady_->setEnabled(false);
        CloseFd(errFd_);
        return true;
    }

    void Reaped(int status)
    {
        if (reaped_)
            return;
        reaped_ = true;
        const bool failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        owner_.Ended(failed ? Reason(owner_.program_, said_, status) : std::string());
    }

    // Gone once both its end and the end of its output are seen: the
    // applications it started may write there for as long as they run.
    void Done()
    {
        if (reaped_ && errFd_ < 0)
            deleteLater();
    }

    XdgOpener& owner_;
    pid_t pid_;
    int pidFd_;
    int errFd_;
    QSocketNotifier* pidDone_ = nullptr;
    QSocketNotifier* errReady_ = nullptr;
    std::string said_;
    bool reaped_ = false;
};

XdgOpener::XdgOpener(std::string program, QObject* parent) : QObject(parent), program_(std::move(program)) {}

XdgOpener::~XdgOpener() = default;

void XdgOpener::Open(const std::string& target)
{
    ++running_;
    int err[2];
    if (pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) {
        Ended(program_ + ": " + std::strerror(errno));
        return;
    }
    // The child's end blocks as a pipe does; only ours reads without waiting.
    fcntl(err[1], F_SETFL, fcntl(err[1], F_GETFL) & ~O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: what it opens outlives a terminal the program was started from.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<char*> argv{const_cast<char*>(program_.c_str()), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    if (rc != 0) {
        close(err[0]);
        Ended(program_ + ": " + std::strerror(rc));
        return;
    }
    new Watch(*this, pid, PidFdOf(pid), err[0]);
}

void XdgOpener::Ended(const std::string& failure)
{
    // From the event loop, never inside Open or a watch: the failure is
    // told after the command that asked has ended, and the box it brings
    // up runs no loop inside a watch.
    QMetaObject::invokeMethod(
        this,
        [this, failure] {
            --running_;
            if (!failure.empty())
                Failed(failure);
            emit openerEnded();
        },
        Qt::QueuedConnection);
}

} // namespace desktop
