#pragma once
// Following the changes below a root, on a thread of its own. On the local
// disk it watches every folder a refresh would walk (follow/KernelWatch),
// brings the list up to date once (the files changed since the list was
// made, the files and folders that came and went), and from then on turns
// what the kernel tells into re-reads of the entries and folders named; on
// a network share the server tells (follow/ShareTracker). Each re-read
// gives the Rows a refresh would give now (the same walk rules, row
// builder and ignore gate), or says which Rows go. What it finds goes to
// the window as Changes, through a ChangeQueue.
//
// Memory (the README gives the figures): a folder's Folder cell, key,
// place in two maps and its files' read times (follow/AccessTimes); the
// list's index of its Rows (follow/RowIndex). The kernel holds a mark or
// watch per folder.

#include "follow/Changes.h"
#include "follow/FollowJob.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace follow {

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
