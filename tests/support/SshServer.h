#pragma once
// A private SSH server for the tests and the benchmark: sshd as a child
// process on a free loopback port, with its own configuration, host key and
// authorized key in a temp folder and no PAM; and sshfs mounts through it,
// as a user mounts a folder of another machine.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

class SshServer {
public:
    SshServer();
    // Stops the server; mounts made through it end with it.
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    // Empty when the server runs; otherwise what kept it from starting.
    const std::string& Error() const { return error_; }
    uint16_t Port() const { return port_; }

    // A folder of this machine mounted with sshfs on a temp folder of its
    // own, unmounted when it goes.
    class Mount {
    public:
        ~Mount();
        Mount(const Mount&) = delete;
        Mount& operator=(const Mount&) = delete;
        // Empty when mounted; otherwise what kept it from mounting.
        const std::string& Error() const { return error_; }
        // The mount point, ending with "/".
        const std::string& Root() const { return root_; }

    private:
        friend class SshServer;
        Mount() = default;
        std::string error_, root_, dir_;
    };
    // Mounts folder through port: the server's own, or that of a slow link
    // before it. Returns once the mount is there (or has failed).
    std::unique_ptr<Mount> MountFolder(const std::string& folder, uint16_t port) const;

private:
    void Drain(int fd);

    std::string dir_, key_, user_, error_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::mutex mutex_;
    std::condition_variable said_;
    std::string log_;
    bool ended_ = false;
    std::jthread drain_;
};

} // namespace testing_support
