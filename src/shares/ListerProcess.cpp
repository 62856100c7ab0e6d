#include "shares/ListerProcess.h"

#include "shares/HelperMessages.h"
#include "shares/SmbLister.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace shares {

namespace {

void PutTime(MessageWriter& w, const scan::FileTime& t)
{
    w.U32(t.present ? 1 : 0);
    w.U64(static_cast<uint64_t>(t.sec));
    w.U32(t.nsec);
}

bool GetTime(MessageReader& r, scan::FileTime& t)
{
    uint32_t present = 0, nsec = 0;
    uint64_t sec = 0;
    if (!r.U32(present) || !r.U64(sec) || !r.U32(nsec))
        return false;
    t.present = present != 0;
    t.sec = static_cast<int64_t>(sec);
    t.nsec = nsec;
    return true;
}

// The login a helper is started with, as StartHelper sends it.
bool ReadLogin(MessageReader& r, ShareLogin& login, uint32_t& timeoutMs)
{
    return r.Str(login.workgroup) && r.Str(login.user) && r.Str(login.password) && r.U32(timeoutMs);
}

} // namespace

int ServeFolderListings(int in, int out)
{
    std::signal(SIGPIPE, SIG_IGN); // a parent that is gone ends the loop below
    MessageReader r(in);
    ShareLogin login;
    uint32_t timeoutMs = 0;
    if (!ReadLogin(r, login, timeoutMs))
        return 1;
    SmbRequestCounts counts;
    std::unique_ptr<FolderLister> lister = OpenInProcessLister(login, int(timeoutMs), &counts);
    const int openError = lister ? 0 : errno;
    for (std::string url; r.Str(url);) {
        ListedFolder listed;
        if (lister)
            listed = lister->List(url);
        else
            listed.error = openError;
        MessageWriter w;
        w.U32(static_cast<uint32_t>(listed.error));
        w.U64(listed.fileId);
        w.U64(counts.loginsAsked.exchange(0));
        w.U32(static_cast<uint32_t>(listed.entries.size()));
        for (const ListedFolder::Entry& e : listed.entries) {
            w.Str(e.name);
            w.U32(e.marks);
            PutTime(w, e.times.created);
            PutTime(w, e.times.modified);
            PutTime(w, e.times.accessed);
        }
        if (!w.SendTo(out))
            return 1;
    }
    return 0;
}

namespace {

// A batch of the changes helper's: its count and the changes, or one of
// these in place of the count: the server has the first request; and it
// has a new one after what came before was lost.
constexpr uint32_t kChangesWatched = ~uint32_t(0) - 1;
constexpr uint32_t kChangesLost = ~uint32_t(0);

// Starts the program as a helper (asked by its switch) on one end of a
// socket pair, both ways, and sends it the login first. The other end, or -1
// with pid -1 when it could not be started; pid stays set when the start
// succeeded but the login could not be sent (the caller ends it).
int StartHelper(const std::string& program, const char* helperSwitch, const ShareLogin& login, int timeoutMs,
                const std::string* url, pid_t& pid, bool& sent)
{
    pid = -1;
    sent = false;
    // One socket both ways: sends to it can be kept from raising SIGPIPE.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, ends[1], STDOUT_FILENO);
    std::string arg0 = program, arg1 = helperSwitch;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(ends[1]);
    if (rc != 0) {
        pid = -1;
        return ends[0];
    }
    MessageWriter w;
    w.Str(login.workgroup);
    w.Str(login.user);
    w.Str(login.password);
    w.U32(static_cast<uint32_t>(timeoutMs));
    if (url)
        w.Str(*url);
    sent = w.SendTo(ends[0]);
    return ends[0];
}

} // namespace

int ServeShareChanges(int in, int out)
{
    std::signal(SIGPIPE, SIG_IGN); // a parent that is gone ends the loop below
    MessageReader r(in);
    ShareLogin login;
    uint32_t timeoutMs = 0;
    std::string url;
    if (!ReadLogin(r, login, timeoutMs) || !r.Str(url))
        return 1;
    bool first = true;
    for (;;) {
        bool parentGone = false;
        const auto watching = [&] {
            MessageWriter w;
            w.U32(first ? kChangesWatched : kChangesLost);
            first = false;
            parentGone = !w.SendTo(out);
        };
        const int err = FollowShareChanges(login, int(timeoutMs), url, watching,
                                           [&](const std::vector<ShareChange>& batch) {
                                               MessageWriter w;
                                               w.U32(static_cast<uint32_t>(batch.size()));
                                               for (const ShareChange& c : batch) {
                                                   w.U32(c.action);
                                                   w.Str(c.name);
                                               }
                                               parentGone = parentGone || !w.SendTo(out);
                                               return !parentGone;
                                           });
        if (parentGone)
            return 0;
        // Followed anew: at once after the record ran over, after a while
        // when the server cannot be reached.
        if (err != EIO)
            sleep(1);
    }
}

namespace {

// A descriptor of a process, by which it is ended without a mistake should
// its pid be another's by then. (This C library's header declares them
// without C linkage.)
int PidFdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

void PidFdKill(int pidfd)
{
    syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
}

// One byte, and a descriptor with it (fd >= 0), over a Unix socket.
bool SendWithFd(int socket, char byte, int fd)
{
    iovec io{&byte, 1};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    ssize_t n;
    do
        n = sendmsg(socket, &m, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == 1;
}

// The byte and the descriptor that came with it (-1 for none); false once
// the socket has ended.
bool ReceiveWithFd(int socket, char& byte, int& fd)
{
    fd = -1;
    iovec io{&byte, 1};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = recvmsg(socket, &m, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n != 1)
        return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    return true;
}

} // namespace

int ServeHatching(int in)
{
    // Its helpers are reaped by the system as they end.
    std::signal(SIGCHLD, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    char byte = 0;
    for (int socket; ReceiveWithFd(in, byte, socket);) {
        if (socket < 0)
            continue;
        const pid_t pid = fork();
        if (pid == 0) {
            close(in);
            std::signal(SIGCHLD, SIG_DFL);
            _exit(ServeFolderListings(socket, socket));
        }
        close(socket);
        // The helper waits for its login before it can end: its pid is its own.
        const int process = pid > 0 ? PidFdOpen(pid) : -1;
        if (process < 0 && pid > 0)
            kill(pid, SIGKILL);
        const bool told = SendWithFd(in, process >= 0 ? 1 : 0, process);
        if (process >= 0)
            close(process);
        if (!told)
            break;
    }
    return 0;
}

bool RunListerIfAsked(int argc, char** argv, int& exitCode)
{
    if (argc == 2 && std::strcmp(argv[1], kHatcherySwitch) == 0) {
        exitCode = ServeHatching(STDIN_FILENO);
        return true;
    }
    if (argc == 2 && std::strcmp(argv[1], kChangesSwitch) == 0) {
        exitCode = ServeShareChanges(STDIN_FILENO, STDOUT_FILENO);
        return true;
    }
    if (argc != 2 || std::strcmp(argv[1], kListerSwitch) != 0)
        return false;
    exitCode = ServeFolderListings(STDIN_FILENO, STDOUT_FILENO);
    return true;
}

ShareChangeProcess::ShareChangeProcess(const std::string& program, const ShareLogin& login, int timeoutMs,
                                       const std::string& url)
{
    bool sent = false;
    from_ = StartHelper(program, kChangesSwitch, login, timeoutMs, &url, pid_, sent);
    if (pid_ < 0)
        return;
    if (!sent) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return;
    }
    fcntl(from_, F_SETFL, fcntl(from_, F_GETFL) | O_NONBLOCK);
}

ShareChangeProcess::~ShareChangeProcess()
{
    if (from_ >= 0)
        close(from_);
    if (pid_ > 0) {
        // It waits on the server; nothing it holds is worth waiting for.
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool ShareChangeProcess::Read(std::vector<ShareChange>& out, bool& lost)
{
    if (pid_ <= 0)
        return false;
    bool open = true;
    for (;;) {
        char buf[16 * 1024];
        const ssize_t n = read(from_, buf, sizeof buf);
        if (n > 0) {
            buffer_.append(buf, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        break;
    }
    // Whole batches only; a part waits for the rest.
    std::size_t at = 0;
    auto u32 = [&](uint32_t& v) {
        if (buffer_.size() - at < sizeof v)
            return false;
        std::memcpy(&v, buffer_.data() + at, sizeof v);
        at += sizeof v;
        return true;
    };
    for (;;) {
        const std::size_t start = at;
        uint32_t count = 0;
        if (!u32(count)) {
            at = start;
            break;
        }
        if (count == kChangesWatched) {
            watching_ = true;
            continue;
        }
        if (count == kChangesLost) {
            lost = true;
            continue;
        }
        std::vector<ShareChange> batch(count);
        bool whole = true;
        for (ShareChange& c : batch) {
            uint32_t len = 0;
            if (!u32(c.action) || !u32(len) || buffer_.size() - at < len) {
                whole = false;
                break;
            }
            c.name.assign(buffer_, at, len);
            at += len;
        }
        if (!whole) {
            at = start;
            break;
        }
        out.insert(out.end(), batch.begin(), batch.end());
    }
    buffer_.erase(0, at);
    return open;
}

ListerHatchery::ListerHatchery(const std::string& program)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, ends[1], STDIN_FILENO);
    std::string arg0 = program, arg1 = kHatcherySwitch;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(ends[1]);
    if (rc != 0) {
        close(ends[0]);
        return;
    }
    pid_ = pid;
    to_ = ends[0];
}

ListerHatchery::~ListerHatchery()
{
    if (to_ >= 0)
        close(to_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool ListerHatchery::Hatch(int& socket, int& process)
{
    socket = process = -1;
    std::lock_guard lock(mutex_);
    if (to_ < 0)
        return false;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    char ok = 0;
    const bool asked = SendWithFd(to_, 1, ends[1]);
    close(ends[1]);
    if (!asked || !ReceiveWithFd(to_, ok, process) || !ok || process < 0) {
        close(ends[0]);
        if (process >= 0)
            close(process);
        process = -1;
        if (!asked) {
            close(to_); // gone: nothing more can be hatched
            to_ = -1;
        }
        return false;
    }
    socket = ends[0];
    return true;
}

ListerProcess::ListerProcess(const std::string& program, const ShareLogin& login, int timeoutMs,
                             SmbRequestCounts* counts)
    : counts_(counts)
{
    bool sent = false;
    to_ = StartHelper(program, kListerSwitch, login, timeoutMs, nullptr, pid_, sent);
    if (pid_ < 0)
        return;
    if (!sent) {
        Stop();
        return;
    }
    if (counts_)
        ++counts_->contexts;
}

ListerProcess::ListerProcess(ListerHatchery& hatchery, const ShareLogin& login, int timeoutMs,
                             SmbRequestCounts* counts)
    : counts_(counts)
{
    if (!hatchery.Hatch(to_, pidfd_))
        return;
    if (SendLogin(login, timeoutMs) && counts_)
        ++counts_->contexts;
}

bool ListerProcess::SendLogin(const ShareLogin& login, int timeoutMs)
{
    MessageWriter w;
    w.Str(login.workgroup);
    w.Str(login.user);
    w.Str(login.password);
    w.U32(static_cast<uint32_t>(timeoutMs));
    if (w.SendTo(to_))
        return true;
    Stop();
    return false;
}

ListerProcess::~ListerProcess()
{
    Stop();
}

pid_t ListerProcess::Pid() const
{
    if (pid_ > 0)
        return pid_;
    // A hatched helper's, from its pidfd.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", pidfd_);
    FILE* info = pidfd_ >= 0 ? std::fopen(path, "r") : nullptr;
    pid_t pid = -1;
    for (char line[128]; info && std::fgets(line, sizeof line, info);)
        if (std::sscanf(line, "Pid: %d", &pid) == 1)
            break;
    if (info)
        std::fclose(info);
    return pid;
}

void ListerProcess::Kill()
{
    // It may be waiting on a server that says nothing; nothing it holds is
    // worth waiting for.
    if (pid_ > 0)
        kill(pid_, SIGKILL);
    else if (pidfd_ >= 0)
        PidFdKill(pidfd_);
}

void ListerProcess::Abort()
{
    std::lock_guard lock(mutex_);
    Kill();
}

void ListerProcess::Stop()
{
    if (to_ >= 0)
        close(to_);
    to_ = -1;
    std::lock_guard lock(mutex_);
    Kill();
    if (pid_ > 0) {
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (pidfd_ >= 0)
        close(pidfd_); // the hatchery reaps it
    pid_ = -1;
    pidfd_ = -1;
}

ListedFolder ListerProcess::List(const std::string& url)
{
    ListedFolder out;
    MessageWriter w;
    w.Str(url);
    MessageReader r(to_);
    uint32_t error = 0, count = 0;
    uint64_t logins = 0;
    if (!Started() || !w.SendTo(to_) || !r.U32(error) || !r.U64(out.fileId) || !r.U64(logins) || !r.U32(count)) {
        Stop();
        out.error = EIO;
        return out;
    }
    if (counts_) {
        ++counts_->folderOpens;
        counts_->loginsAsked += logins;
    }
    out.error = static_cast<int>(error);
    out.entries.resize(count);
    for (ListedFolder::Entry& e : out.entries) {
        if (!r.Str(e.name) || !r.U32(e.marks) || !GetTime(r, e.times.created) || !GetTime(r, e.times.modified) ||
            !GetTime(r, e.times.accessed)) {
            Stop();
            out = ListedFolder{};
            out.error = EIO;
            return out;
        }
    }
    if (counts_)
        counts_->entriesRead += count;
    return out;
}

} // namespace shares
