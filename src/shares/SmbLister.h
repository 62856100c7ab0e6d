#pragma once
// Listing one folder of an SMB share through libsmbclient, with a client
// context of this process's own: what the walk's own thread does, and what
// each helper process does for it. Every call into the library in this
// process holds SmbClientLock(), as the library keeps process-wide state.

#include "scan/FileDates.h"
#include "shares/ShareLogin.h"

#include <atomic>
#include <cstdint>
#include <functional>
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

// One change a server told of: what happened (SMBC_NOTIFY_ACTION_*) and to
// what, named below the folder followed, a backslash between its folders.
struct ShareChange {
    uint32_t action = 0;
    std::string name;
};

// Follows the changes of the folder at url and of every folder below it by
// the server's change notification, through a client context of its own:
// watching is called once the server has had the request for a while (so
// that what changes from then on is told), tell has each batch the server
// sends and ends it by returning false (0 comes back then). Otherwise the
// errno of what ended it: the folder could not be opened, the connection
// went, or the server's record of changes ran over. Holds the library for
// as long as it runs, so it runs in a helper process of its own
// (ShareChangeProcess).
int FollowShareChanges(const ShareLogin& login, int timeoutMs, const std::string& url,
                       const std::function<void()>& watching,
                       const std::function<bool(const std::vector<ShareChange>&)>& tell);

} // namespace shares
