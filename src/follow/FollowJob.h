#pragma once
// What a following is given: the root as the refresh walked it, the rules
// of that walk, the Rows the list holds, and how it may ask for changes.

#include "follow/Changes.h"
#include "follow/KernelWatch.h"
#include "scan/DateTime.h"
#include "scan/IgnoreList.h"
#include "scan/Rows.h"
#include "scan/ShellService.h"
#include "shares/ShareLogin.h"
#include "shares/SmbPaths.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace follow {

struct FollowJob {
    std::string root; // as the refresh walked it, ending with "/"
    scan::IgnoreGate gate; // the refresh's
    // Used on the follower's thread alone.
    std::shared_ptr<scan::ShellService> shell;
    scan::DateSeparators separators;
    // The Rows the list holds; read on the follower's thread only until
    // Follower::WaitStoreReleased returns. nullptr for an empty list.
    const scan::RowStore* listed = nullptr;
    // The list was current as of then: a file of a folder the list holds
    // whose change time and last access both lie before it is as its Row
    // shows it. Without it every file's Row is looked at.
    std::optional<Moment> since;
    KernelWatch::Options watch;
    // A root on a network share: followed by the server's change
    // notification, which a helper process (the program itself, as for
    // the share's listings) waits on, and read again with the login the
    // refresh was let in with.
    struct Share {
        shares::ShareRoot root;
        char separator = '/';
        shares::ShareLogin login;
        std::string helper;
        int timeoutMs = 5000;
    };
    std::optional<Share> share;
    // Seam for tests, on the follower's thread before each read of what
    // the kernel told: a test that holds it lets the kernel's queue run over.
    std::function<void()> beforeRead;
    // Once the kernel has told of something, how long more may come before
    // the re-reads begin: a burst becomes one re-read of each entry.
    std::chrono::milliseconds gather{15};
};

} // namespace follow
