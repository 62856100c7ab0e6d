#pragma once
// A private Samba server for the tests: smbd as a child process on a free
// loopback port, every file it keeps inside one temp folder, with a guest
// share and a share for one user with a password made up for the run.

#include "support/Process.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A loopback port that takes connections and never answers, for a server
// that says nothing.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    // 0 when no socket could be set up.
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class SambaServer {
public:
    static constexpr const char* kGuestShare = "Shared";
    static constexpr const char* kLockedShare = "Locked";
    // The guest share's folder again, as a share that lets three connect at
    // once: a server's patience with helpers.
    static constexpr const char* kFewShare = "Few";
    // A system account with no home and no shell, made once and left for
    // later runs; Samba wants a Unix user behind its own.
    static constexpr const char* kUser = "kestrova-smbtest";

    // The server makes a system user and runs smbd, both of which take root:
    // tests that need it skip with this message elsewhere.
    static bool Runnable();
    static constexpr const char* kNeedsRoot =
        "needs root (the test server makes a system user and runs smbd); run as root to include it";

    SambaServer();
    ~SambaServer();
    SambaServer(const SambaServer&) = delete;
    SambaServer& operator=(const SambaServer&) = delete;

    // Empty when the server runs; otherwise what kept it from starting.
    const std::string& Error() const { return error_; }
    uint16_t Port() const { return port_; }
    const std::string& Password() const { return password_; }
    // The local folder behind a share, ending with "/".
    std::string ShareDir(const std::string& share) const;
    // The server's smb.conf, for smbclient -s.
    const std::string& ConfigFile() const { return conf_; }
    // A local file of a few bytes to put onto shares.
    const std::string& Payload() const { return payload_; }

    // smbclient on a share with commands as its -c takes them, anonymous or
    // as kUser; times it is given are UTC.
    ProcessResult Client(const std::string& share, const std::string& commands, bool asUser = false) const;
    // Like Client, and a failure of any command is a test failure.
    void MustClient(const std::string& share, const std::string& commands, bool asUser = false) const;

    // What smbd has written so far (log level 3, one line per file open).
    std::string Log() const;
    // What it has written from byte from on, once that holds what; waits for
    // the log to grow until it does (guard only bounds a hang).
    std::string LogOnceItHolds(std::size_t from, const std::string& what,
                               std::chrono::milliseconds guard = std::chrono::seconds(60)) const;

    // Fills the folder rel below the guest share with count empty files,
    // perFolder to a subfolder, straight on the disk: quick enough for tens
    // of thousands, though Samba then guesses their creation times.
    void MakeManyFiles(const std::string& rel, std::size_t count, std::size_t perFolder) const;

    // A loopback port that nothing listens on just now.
    static uint16_t ClosedPort();

private:
    bool Start();
    void Stop();
    bool WriteConfig();

    std::string dir_;     // the temp folder, ending with "/"
    std::string conf_;
    std::string logFile_;
    std::string payload_;
    std::string password_;
    std::string error_;
    uint16_t port_ = 0;
    int pid_ = -1;
};

} // namespace testing_support
