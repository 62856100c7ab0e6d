#pragma once
// Listing one folder of an SMB share through libsmbclient, with a client
// context of this process's own: what the walk's own thread does, and what
// each helper process does for it. Every call into the library in this
// process holds SmbClientLock(), as the library keeps process-wide state.

#include "shares/OrderedReadAhead.h"
#include "shares/ShareLogin.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace shares {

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

// Which entries of listed the walk goes into (a folder, shown, not "." or
// ".."), with their URLs below url.
void MarkSubfolders(ListedFolder& listed, const std::string& url);

} // namespace shares
