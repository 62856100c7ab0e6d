#include "shares/ListerProcess.h"

#include "shares/SmbLister.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace shares {

namespace {

// Messages are plain fields: 32- and 64-bit numbers in this machine's
// order (both ends are the same program) and strings as a length and bytes.
class Writer {
public:
    ~Writer() { explicit_bzero(buf_.data(), buf_.size()); } // it may have held a password
    void U32(uint32_t v) { Raw(&v, sizeof v); }
    void U64(uint64_t v) { Raw(&v, sizeof v); }
    void Str(const std::string& s)
    {
        U32(static_cast<uint32_t>(s.size()));
        Raw(s.data(), s.size());
    }
    bool SendTo(int fd)
    {
        std::size_t done = 0;
        while (done < buf_.size()) {
            // A helper that is gone must not end this program by SIGPIPE.
            const ssize_t n = send(fd, buf_.data() + done, buf_.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    }

private:
    void Raw(const void* p, std::size_t n) { buf_.append(static_cast<const char*>(p), n); }
    std::string buf_;
};

class Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}
    bool U32(uint32_t& v) { return Raw(&v, sizeof v); }
    bool U64(uint64_t& v) { return Raw(&v, sizeof v); }
    bool Str(std::string& s)
    {
        uint32_t n = 0;
        if (!U32(n) || n > (64u << 20))
            return false;
        s.resize(n);
        return Raw(s.data(), n);
    }

private:
    bool Raw(void* p, std::size_t n)
    {
        auto* out = static_cast<char*>(p);
        while (n > 0) {
            const ssize_t r = read(fd_, out, n);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            out += r;
            n -= std::size_t(r);
        }
        return true;
    }
    int fd_;
};

void PutTime(Writer& w, const scan::FileTime& t)
{
    w.U32(t.present ? 1 : 0);
    w.U64(static_cast<uint64_t>(t.sec));
    w.U32(t.nsec);
}

bool GetTime(Reader& r, scan::FileTime& t)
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

} // namespace

int ServeFolderListings(int in, int out)
{
    std::signal(SIGPIPE, SIG_IGN); // a parent that is gone ends the loop below
    Reader r(in);
    ShareLogin login;
    uint32_t timeoutMs = 0;
    if (!r.Str(login.workgroup) || !r.Str(login.user) || !r.Str(login.password) || !r.U32(timeoutMs))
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
        Writer w;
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

bool RunListerIfAsked(int argc, char** argv, int& exitCode)
{
    if (argc != 2 || std::strcmp(argv[1], kListerSwitch) != 0)
        return false;
    exitCode = ServeFolderListings(STDIN_FILENO, STDOUT_FILENO);
    return true;
}

ListerProcess::ListerProcess(const std::string& program, const ShareLogin& login, int timeoutMs,
                             SmbRequestCounts* counts)
    : counts_(counts)
{
    // One socket both ways: sends to it can be kept from raising SIGPIPE.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, ends[1], STDOUT_FILENO);
    std::string arg0 = program, arg1 = kListerSwitch;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(ends[1]);
    to_ = ends[0];
    if (rc != 0) {
        pid_ = -1;
        return;
    }
    Writer w;
    w.Str(login.workgroup);
    w.Str(login.user);
    w.Str(login.password);
    w.U32(static_cast<uint32_t>(timeoutMs));
    if (!w.SendTo(to_)) {
        Stop();
        return;
    }
    if (counts_)
        ++counts_->contexts;
}

ListerProcess::~ListerProcess()
{
    Stop();
}

void ListerProcess::Abort()
{
    std::lock_guard lock(mutex_);
    if (pid_ > 0)
        kill(pid_, SIGKILL);
}

void ListerProcess::Stop()
{
    if (to_ >= 0)
        close(to_);
    to_ = -1;
    std::lock_guard lock(mutex_);
    if (pid_ > 0) {
        // It may be waiting on a server that says nothing; nothing it
        // holds is worth waiting for.
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

ListedFolder ListerProcess::List(const std::string& url)
{
    ListedFolder out;
    Writer w;
    w.Str(url);
    Reader r(to_);
    uint32_t error = 0, count = 0;
    uint64_t logins = 0;
    if (pid_ <= 0 || !w.SendTo(to_) || !r.U32(error) || !r.U64(out.fileId) || !r.U64(logins) || !r.U32(count)) {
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
