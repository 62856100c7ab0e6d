#pragma once
// Listing one folder of an SMB share through libsmbclient, with a client
// context of this process's own: what the walk's own thread does, and what
// each helper process does for it. Every call into the library in this
// process holds SmbClientLock(), as the library keeps process-wide state.

#include "scan/FileDates.h"
#include "shares/ShareLogin.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace shares {

// One folder as its listing brought it: its entries with their marks and
// times, all in one go.
struct ListedFolder {
    struct Entry {
        std::string name;
        uint32_t marks = 0;
        scan::FileTimes times;
    };
    int error = 0;       // the errno when the folder could not be listed
    uint64_t fileId = 0; // the folder's own file id; 0 when not known
    std::vector<Entry> entries;
};

// Lists folders on one thread; each thread has its own.
class FolderLister {
public:
    virtual ~FolderLister() = default;
    // url is the folder's URL for the library.
    virtual ListedFolder List(const std::string& url) = 0;
    // Called from another thread when the walk is over: a List under way
    // may end early, with an error nobody will read.
    virtual void Abort() {}
};

// What walks asked of servers; lets tests see that no file costs a request.
struct SmbRequestCounts {
    std::atomic<uint64_t> contexts{0};     // client contexts made
    std::atomic<uint64_t> folderOpens{0};  // smbc_opendir calls, root included
    std::atomic<uint64_t> entriesRead{0};  // entries the listings yielded
    std::atomic<uint64_t> loginsAsked{0};  // calls of the authentication callback
};

std::mutex& SmbClientLock();

// Lists folders through a client context of this process's own; nullptr,
// with errno set, when none could be made.
std::unique_ptr<FolderLister> OpenInProcessLister(const ShareLogin& login, int timeoutMs, SmbRequestCounts* counts);

} // namespace shares
