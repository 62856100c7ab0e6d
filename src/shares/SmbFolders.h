#pragma once
// Folders on an SMB share, walked through libsmbclient: what the platform's
// network redirector would do for a UNC path. One client context serves one
// walk; every call into the library holds SmbClientLock(), as the library
// keeps process-wide state that is not safe to share between threads.

#include "scan/Errors.h"
#include "shares/ShareLogin.h"
#include "scan/FolderWalk.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace shares {

// The share refused the login its root was tried with ("File access
// denied"); a different login might be let in.
class ShareRefused : public scan::EInOutError {
public:
    ShareRefused();
};

// What walks asked of servers; lets tests see that no file costs a request.
struct SmbRequestCounts {
    std::atomic<uint64_t> contexts{0};     // client contexts made
    std::atomic<uint64_t> folderOpens{0};  // smbc_opendir calls, root included
    std::atomic<uint64_t> entriesRead{0};  // entries the listings yielded
    std::atomic<uint64_t> loginsAsked{0};  // calls of the authentication callback
};

class SmbFolderSource : public scan::FolderSource {
public:
    struct Options {
        uint16_t uncPort = 0;   // the port a UNC root's host is asked on; 0: the default
        int timeoutMs = 5000;   // for a connection and for each answer
        // The login to offer; without one, the user an smb:// root names,
        // or else an anonymous login.
        std::optional<ShareLogin> login;
        SmbRequestCounts* counts = nullptr;
    };

    SmbFolderSource(char separator, Options options);
    char Separator() const override { return separator_; }
    // Throws ShareRefused when the share turns the login away.
    std::unique_ptr<scan::FolderListing> EnterRoot(const std::string& root) override;

private:
    char separator_;
    Options options_;
};

std::mutex& SmbClientLock();

} // namespace shares
