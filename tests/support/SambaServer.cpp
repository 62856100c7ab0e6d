/*
 * Runs a private smbd on a free loopback port, with its files in a new directory under /tmp, and
 * drives it through smbclient. The constructor prepares the directory, the Unix account and a
 * password, then calls Start, which picks the port, writes smb.conf, registers the user, spawns
 * smbd and waits until it takes connections. pid_ links Start and Stop: it is non-negative exactly
 * while there is a child to end and reap. Failures are left in error_ instead of being thrown, so
 * a user of the class has to look at Error() first.
 */
#include "support/SambaServer.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// A connect succeeds only once something listens on the port, which makes this Start's test of
// readiness.
bool PortAccepts(uint16_t port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// A port free on 127.0.0.1 and, where there is IPv6, on ::1 too, as smbd
// listens on both for "lo".
uint16_t FreePort()
{
    // Binding with port 0 lets the kernel choose a free port, and getsockname tells which one. The
    // IPv6 check runs while s4 still holds that port, so no other socket can be given it
    // meanwhile.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int s4 = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (s4 < 0 || bind(s4, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
            || getsockname(s4, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (s4 >= 0)
                close(s4);
            continue;
        }
        const uint16_t port = ntohs(a.sin_port);
        bool free6 = true;
        const int s6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s6 >= 0) {
            sockaddr_in6 a6{};
            a6.sin6_family = AF_INET6;
            a6.sin6_addr = in6addr_loopback;
            a6.sin6_port = htons(port);
            // EADDRNOTAVAIL means that the machine has no ::1, so nothing can be in the way there.
            // Other errors, such as the port being in use, lead to another attempt with a new
            // port.
            free6 = bind(s6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0 || errno == EADDRNOTAVAIL;
            close(s6);
        }
        // From here on nothing reserves the port. Another process may take it before smbd does,
        // which is one reason for the constructor to try Start more than once.
        close(s4);
        if (free6)
            return port;
    }
    return 0;
}

std::string MadeUpPassword()
{
    static constexpr char kChars[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    // The bounds are inclusive and sizeof counts the closing null: 56 characters make sizeof 57,
    // so the indexes run from 0 to 55.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string pw;
    for (int i = 0; i < 20; ++i)
        pw.push_back(kChars[pick(rd)]);
    return pw;
}

bool MakeDir(const std::string& path, mode_t mode)
{
    // An existing directory is accepted because a second Start goes through WriteConfig again. The
    // chmod is needed since mkdir's mode is cut by the umask: with 022, a request for 0777 gives
    // 0755.
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return false;
    return chmod(path.c_str(), mode) == 0;
}

// Made once per machine; two test processes may race to make it.
bool EnsureUnixUser(std::string& error)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (getpwnam(SambaServer::kUser))
            return true;
        const ProcessResult r = RunProcess({Tool("useradd"), "--system", "--no-create-home", "--home-dir",
                                            "/nonexistent", "--shell", "/usr/sbin/nologin", SambaServer::kUser});
        // The account is what counts, not useradd's exit code, as useradd also fails when another
        // process has just added the same user. error may keep the text of an earlier attempt even
        // when this returns true; the constructor clears it once smbd runs.
        if (getpwnam(SambaServer::kUser))
            return true;
        error = "useradd " + std::string(SambaServer::kUser) + " failed: " + r.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace

// Adding the Unix account takes root, and so does smbd when it acts as different users.
bool SambaServer::Runnable()
{
    return geteuid() == 0;
}

SambaServer::SambaServer()
{
    // mkdtemp replaces the X characters in place, so the string has to be writable and holds the
    // real name afterwards.
    std::string tmpl = "/tmp/kestrova-smbd-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    dir_ = tmpl + "/";
    // The guest account and the user must reach the shares below it.
    chmod(dir_.c_str(), 0755);
    // dir_ is already set, so the destructor removes the directory after this early return too.
    if (!Runnable()) {
        error_ = std::string("the Samba fixture ") + kNeedsRoot;
        return;
    }
    if (!EnsureUnixUser(error_))
        return;
    password_ = MadeUpPassword();
    payload_ = dir_ + "payload";
    std::ofstream(payload_) << "kestrova";
    // Each try takes a new port and writes the configuration anew. After a failure Stop ends an
    // smbd that was spawned but never answered, and sets pid_ back to -1, which lets the loop go
    // on.
    for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt)
        if (!Start())
            Stop();
    if (pid_ >= 0)
        error_.clear();
}

// Listens but never accepts. The kernel completes connections from the backlog by itself, so a
// client gets connected and then waits for an answer that does not come.
SilentListener::SilentListener()
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0
        && getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
}

SilentListener::~SilentListener()
{
    if (fd_ >= 0)
        close(fd_);
}

SambaServer::~SambaServer()
{
    // smbd has to be gone before its directory is removed, or it could still be writing there.
    // dir_ is empty when mkdtemp failed, and then there is nothing to remove.
    Stop();
    if (!dir_.empty()) {
        RemoveTree(dir_);
    }
}

std::string SambaServer::ShareDir(const std::string& share) const
{
    return dir_ + "shares/" + share + "/";
}

bool SambaServer::WriteConfig()
{
    for (const char* d : {"lock", "state", "cache", "pid", "private", "ncalrpc", "binddns", "log", "usershares",
                          "shares"})
        if (!MakeDir(dir_ + d, 0755)) {
            error_ = std::string("mkdir ") + d + ": " + std::strerror(errno);
            return false;
        }
    // Open to everyone, so that the guest and the user may write there.
    for (const char* s : {kGuestShare, kLockedShare})
        if (!MakeDir(ShareDir(s), 0777)) {
            error_ = std::string("mkdir share: ") + std::strerror(errno);
            return false;
        }
    conf_ = dir_ + "smb.conf";
    logFile_ = dir_ + "log/smbd.out";
    std::ofstream c(conf_, std::ios::trunc);
    const std::string& d = dir_;
    // The state directories, the password database and the logs are set below dir_, which keeps
    // them apart from an installed Samba and lets them go with the fixture. "bad user" makes
    // unknown names guests, while a known name with a wrong password is still refused. kFewShare
    // shows the same directory as kGuestShare, but read-only and for at most three connections.
    // kLockedShare has no forced user, so its files belong to whoever logged in.
    c << "[global]\n"
         "  server role = standalone server\n"
         "  workgroup = KESTROVA\n"
         "  netbios name = KESTROVATEST\n"
      << "  smb ports = " << port_ << "\n"
      << "  interfaces = lo\n"
         "  bind interfaces only = yes\n"
         "  disable netbios = yes\n"
         "  store dos attributes = yes\n"
      << "  lock directory = " << d << "lock\n"
      << "  state directory = " << d << "state\n"
      << "  cache directory = " << d << "cache\n"
      << "  pid directory = " << d << "pid\n"
      << "  private dir = " << d << "private\n"
      << "  ncalrpc dir = " << d << "ncalrpc\n"
      << "  binddns dir = " << d << "binddns\n"
      << "  usershare path = " << d << "usershares\n"
      << "  usershare max shares = 0\n"
      << "  log file = " << d << "log/log.%m\n"
      << "  passdb backend = tdbsam:" << d << "private/passdb.tdb\n"
      << "  log level = 3\n"
         "  map to guest = bad user\n"
         "  guest account = nobody\n"
         "  load printers = no\n"
         "  printing = bsd\n"
         "  printcap name = /dev/null\n"
         "  disable spoolss = yes\n"
         // The name must not hide a file; the marks do.
         "  hide dot files = no\n"
      << "[" << kGuestShare << "]\n"
      << "  path = " << ShareDir(kGuestShare) << "\n"
      << "  guest ok = yes\n"
         "  read only = no\n"
         "  force user = nobody\n"
         // Guests and the owner's SID differ; world-writable lets marks be set.
         "  create mask = 0666\n"
         "  force create mode = 0666\n"
         "  directory mask = 0777\n"
         "  force directory mode = 0777\n"
      << "[" << kFewShare << "]\n"
      << "  path = " << ShareDir(kGuestShare) << "\n"
      << "  guest ok = yes\n"
         "  read only = yes\n"
         "  force user = nobody\n"
         "  max connections = 3\n"
      << "[" << kLockedShare << "]\n"
      << "  path = " << ShareDir(kLockedShare) << "\n"
      << "  guest ok = no\n"
         "  read only = no\n"
      << "  valid users = " << kUser << "\n";
    // Closing flushes the stream, so a failed write, on a full disk for instance, may show only in
    // the state tested after it.
    c.close();
    if (!c) {
        error_ = "cannot write " + conf_;
        return false;
    }
    return true;
}

bool SambaServer::Start()
{
    port_ = FreePort();
    if (port_ == 0) {
        error_ = "no free loopback port";
        return false;
    }
    if (!WriteConfig())
        return false;
    // Needs the smb.conf just written, as that names the password database to fill. With -s
    // smbpasswd reads the new password and its repetition from standard input, which keeps it out
    // of the process list.
    const ProcessResult added =
        RunProcess({Tool("smbpasswd"), "-c", conf_, "-s", "-a", kUser}, {}, password_ + "\n" + password_ + "\n");
    if (added.status != 0) {
        error_ = "smbpasswd: " + added.output;
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Actions run in the order they were added, so the log is open as standard output before
    // standard error is made a copy of it. O_APPEND keeps what an earlier try logged.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // It makes a process group of its own, which it signals on the way out;
    // --no-process-group would have it signal the test runner's.
    std::vector<std::string> args{Tool("smbd"), "--foreground", "-s", conf_, "--debug-stdout"};
    std::vector<char*> cargs = CStrings(args);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error_ = std::string("cannot start smbd: ") + std::strerror(rc);
        return false;
    }
    // Stored before the wait, so that Stop can end an smbd that runs but does not answer in time.
    pid_ = pid;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        int status = 0;
        // waitpid has reaped the child here, so pid_ must be forgotten: the system may give the
        // number to another process, which Stop would then signal.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "smbd ended at its start:\n" + Log();
            return false;
        }
        if (PortAccepts(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "smbd did not take connections on port " + std::to_string(port_) + ":\n" + Log();
    return false;
}

// Does nothing without a child, so it can be called after any failed Start. smbd gets ten seconds
// to end on SIGTERM before SIGKILL; either way it is reaped before pid_ is cleared.
void SambaServer::Stop()
{
    if (pid_ < 0)
        return;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    // 0 means still running; the child's pid or an error ends the loop.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

// commands is what smbclient takes after -c, several being separated by semicolons. TZ=UTC makes
// the times it prints independent of the machine's zone. Without asUser, -N keeps it from asking
// for a password and it connects as a guest.
ProcessResult SambaServer::Client(const std::string& share, const std::string& commands, bool asUser) const
{
    std::vector<std::string> argv{Tool("smbclient"), "-s", conf_, "-p", std::to_string(port_),
                                  "//127.0.0.1/" + share, "-c", commands};
    std::vector<std::string> env{"TZ=UTC"};
    if (asUser) {
        argv.insert(argv.end(), {"-U", kUser});
        env.push_back("PASSWD=" + password_); // not on the command line, where ps would show it
    } else {
        argv.push_back("-N");
    }
    return RunProcess(argv, env);
}

// The output is searched as well, so an NT_STATUS_ line fails the test even when the exit code is
// 0. EXPECT only records the failure, and the test goes on.
void SambaServer::MustClient(const std::string& share, const std::string& commands, bool asUser) const
{
    const ProcessResult r = Client(share, commands, asUser);
    EXPECT_EQ(r.status, 0) << commands << "\n" << r.output;
    EXPECT_EQ(r.output.find("NT_STATUS_"), std::string::npos) << commands << "\n" << r.output;
}

// A log that does not exist yet reads as an empty string.
std::string SambaServer::Log() const
{
    std::ifstream in(logFile_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// from is a byte offset, such as the length of Log() before the step under test: with 100, a log
// of 130 bytes gives its last 30 and one of 100 gives none. The text is returned whether or not it
// holds what, so the caller still has to check.
std::string SambaServer::LogOnceItHolds(std::size_t from, const std::string& what,
                                        std::chrono::milliseconds guard) const
{
    // Watched before the first look, so that no line written between the
    // look and the wait goes unseen.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0)
        inotify_add_watch(watch, logFile_.c_str(), IN_MODIFY);
    const auto until = Clock::now() + guard;
    std::string log;
    for (;;) {
        log = Log();
        log = from < log.size() ? log.substr(from) : std::string();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        // Without inotify there is nothing to wait on, so the first look is also the last.
        if (log.find(what) != std::string::npos || watch < 0 || left.count() <= 0)
            break;
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) > 0) {
            char events[4096];
            // The watch is non-blocking, so this empties it and stops. Events left unread would
            // make the next poll return at once, and the loop would spin.
            while (read(watch, events, sizeof events) > 0) {
            }
        }
    }
    if (watch >= 0)
        close(watch);
    return log;
}

// File numbers run on across folders: count 5 with perFolder 2 gives d0 with f0 and f1, d1 with f2
// and f3, and d2 with f4. perFolder must not be 0, as it is a divisor, and the parent of rel has
// to exist, since only its last part is made.
void SambaServer::MakeManyFiles(const std::string& rel, std::size_t count, std::size_t perFolder) const
{
    const std::string base = ShareDir(kGuestShare) + rel;
    MakeDir(base, 0777);
    std::string folder;
    for (std::size_t i = 0; i < count; ++i) {
        // True for i = 0 as well, so folder is set before the first file is made.
        if (i % perFolder == 0) {
            folder = base + "/d" + std::to_string(i / perFolder);
            MakeDir(folder, 0777);
        }
        const std::string file = folder + "/f" + std::to_string(i) + ".txt";
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0)
            close(fd);
    }
}

// FreePort has closed its sockets by the time it returns, so nothing of this process listens on
// the port; 0 means that none was found.
uint16_t SambaServer::ClosedPort()
{
    return FreePort();
}

} // namespace testing_support
