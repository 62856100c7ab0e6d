/*
 * Runs a throwaway sshd and mounts folders through it with sshfs. The constructor makes keys and a
 * configuration in a temp folder, starts sshd with its output on a pipe, and waits until the Drain
 * thread has seen the listening message in that output or the pipe has ended. log_ and ended_ are
 * shared between the two under mutex_. The destructor must stop the processes first, as their exit
 * is what ends the pipe and lets Drain be joined; the temp folder goes last.
 */
#include "support/SshServer.h"

#include "support/Process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

namespace {

// Binding to port 0 makes the kernel choose a free port, which getsockname reads back. The socket
// is closed again so that sshd can bind the port itself. 0 means failure.
uint16_t FreeLoopbackPort()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// With group true it leads a process group of its own, which it and its
// children are stopped by together.
pid_t Spawn(const std::vector<std::string>& args, int out, bool group = false)
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (group) {
        // Group 0 means a new group numbered like the child's own pid, which is why the destructor
        // can signal -pid_.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the copy, so the child keeps its output while the descriptor it
    // came from closes at the exec.
    posix_spawn_file_actions_adddup2(&fa, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out, STDERR_FILENO);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    // The pointers lead into copy, which must not change until posix_spawn has returned.
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

} // namespace

SshServer::SshServer()
{
    char dir[] = "/tmp/kestrova-sshd-XXXXXX";
    if (!mkdtemp(dir)) {
        error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    dir_ = std::string(dir) + "/";
    if (const passwd* pw = getpwuid(geteuid()))
        user_ = pw->pw_name;
    key_ = dir_ + "client_key";
    for (const std::string& k : {dir_ + "host_key", key_}) {
        const ProcessResult r = RunProcess({Tool("ssh-keygen"), "-q", "-t", "ed25519", "-N", "", "-f", k});
        if (r.status != 0) {
            error_ = "ssh-keygen: " + r.output;
            return;
        }
    }
    std::ofstream(dir_ + "authorized_keys") << Slurp(key_ + ".pub");
    chmod((dir_ + "authorized_keys").c_str(), 0600);
    // sshd checks that its privilege separation folder is there.
    mkdir("/run/sshd", 0755);
    port_ = FreeLoopbackPort();
    std::ofstream conf(dir_ + "sshd_config");
    // StrictModes is off because the key file lies below /tmp, whose open write permission sshd
    // would otherwise object to. Root may log in with a key, so the tests can also run as root.
    conf << "ListenAddress 127.0.0.1\n"
         << "HostKey " << dir_ << "host_key\n"
         << "AuthorizedKeysFile " << dir_ << "authorized_keys\n"
         << "PidFile none\n"
            "UsePAM no\n"
            "StrictModes no\n"
            "PasswordAuthentication no\n"
            "KbdInteractiveAuthentication no\n"
            "PubkeyAuthentication yes\n"
            "PermitRootLogin prohibit-password\n"
            "AllowUsers " << user_ << "\n"
            "MaxStartups 100\n"
            "LogLevel INFO\n"
            "Subsystem sftp internal-sftp\n";
    // Closed now so that the text has reached the disk file before sshd reads it.
    conf.close();
    int pipeFds[2];
    // Close-on-exec keeps other child processes from inheriting the write end, which would hold
    // the pipe open after sshd has gone. The parent's own write end is closed after the spawn for
    // the same reason.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    // The server re-executes itself, so it must be named by its full path.
    pid_ = Spawn({Tool("sshd"), "-D", "-e", "-f", dir_ + "sshd_config", "-p", std::to_string(port_)}, pipeFds[1], true);
    close(pipeFds[1]);
    if (pid_ < 0) {
        close(pipeFds[0]);
        error_ = "cannot start sshd";
        return;
    }
    drain_ = std::jthread([this, fd = pipeFds[0]] { Drain(fd); });
    // It says so once it listens; a hang guard bounds the wait.
    std::unique_lock lock(mutex_);
    // ended_ is part of the condition so that an sshd that exits early, over a bad configuration
    // for example, ends the wait at once and not after 30 seconds.
    const bool listening = said_.wait_for(lock, std::chrono::seconds(30), [&] {
        return ended_ || log_.find("Server listening") != std::string::npos;
    });
    if (!listening || ended_)
        error_ = "sshd did not start:\n" + log_;
}

// Owns fd and closes it. Past 1 MiB the log stops growing but reading goes on, since a full pipe
// would block sshd in its next write.
void SshServer::Drain(int fd)
{
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        std::lock_guard lock(mutex_);
        if (log_.size() < (1u << 20))
            log_.append(buf, std::size_t(n));
        said_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex_);
    ended_ = true;
    said_.notify_all();
}

SshServer::~SshServer()
{
    if (pid_ > 0) {
        // The connections' own processes too, so that the log's pipe ends.
        kill(-pid_, SIGTERM);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (drain_.joinable())
        drain_.join(); // the pipe ends with the last of its processes
    if (!dir_.empty())
        RunProcess({Tool("rm"), "-rf", dir_});
}

std::unique_ptr<SshServer::Mount> SshServer::MountFolder(const std::string& folder, uint16_t port) const
{
    std::unique_ptr<Mount> m(new Mount);
    char dir[] = "/tmp/kestrova-sshfs-XXXXXX";
    if (!mkdtemp(dir)) {
        m->error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return m;
    }
    m->dir_ = dir;
    const std::string log = dir_ + "sshfs-" + std::to_string(port) + ".log";
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string options = "port=" + std::to_string(port) + ",IdentityFile=" + key_ +
                                ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,LogLevel=ERROR";
    // It leaves for the background once the folder is mounted.
    const pid_t pid = Spawn({Tool("sshfs"), "-o", options, user_ + "@127.0.0.1:" + folder, m->dir_}, out);
    close(out);
    // Stays -1 if waitpid fails, and WIFEXITED is false for -1, so that case is reported as a
    // failure too.
    int status = -1;
    if (pid > 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        m->error_ = "sshfs failed: " + Slurp(log);
        return m;
    }
    // Set on success alone: the destructor takes a filled root_ as the sign that there is
    // something to unmount.
    m->root_ = m->dir_ + "/";
    return m;
}

SshServer::Mount::~Mount()
{
    if (!root_.empty())
        RunProcess({Tool("fusermount3"), "-u", dir_});
    // rmdir removes an empty folder and nothing else, so if the unmount failed the files behind
    // the mount are left untouched.
    if (!dir_.empty())
        rmdir(dir_.c_str());
}

} // namespace testing_support
