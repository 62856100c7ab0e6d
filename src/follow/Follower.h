#pragma once
// Following the changes below a root on the local disk, on a thread of its
// own: it watches every folder a refresh would walk (follow/KernelWatch),
// brings the list up to date once (the files changed since the list was
// made, the files and folders that came and went), and from then on turns
// what the kernel tells into re-reads of the entries and folders named:
// each re-read gives the Rows a refresh would give now (the same walk
// rules, row builder and ignore gate), or says which Rows go. What it
// finds goes to the window as Changes, through a ChangeQueue.
//
// Memory: a few hundred bytes a followed folder (its Folder cell, its key,
// its place in two maps); nothing a file. The kernel holds a mark or watch
// per folder.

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
#include <thread>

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

class Follower {
public:
    Follower(FollowJob job, std::shared_ptr<ChangeQueue> queue);
    // Stops it and waits for its thread.
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    void Start();
    // Asks it to end; it does at its next step.
    void Stop();
    // Returns once the thread no longer reads the listed store (it stops
    // after making its index, or at once when stopped before).
    void WaitStoreReleased();
    // Waits at most limit for the thread to end; one still inside a call
    // that does not return (a file system that does not answer) is left to
    // end on its own, with all it uses. False then.
    bool JoinFor(std::chrono::milliseconds limit);
    // Followers left running by JoinFor that have not ended yet.
    static int LeftBehind();

private:
    struct State;
    static void Run(const std::shared_ptr<State>& state, std::stop_token stop);

    std::shared_ptr<State> state_;
    std::jthread thread_;
};

} // namespace follow
