#pragma once
// What following hands the window: steps that bring the list to what the
// next refresh would show, in the order they were found, and how much of
// the tree is followed. They cross from the follower's thread to the
// window's through a ChangeQueue.

#include "follow/KernelWatch.h"
#include "follow/RowIndex.h"
#include "scan/Rows.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace follow {

// One step. Folder cells are in full (a Row's FolderText), "/" the root's.
struct Step {
    enum Kind : uint8_t {
        Files,     // rows: Rows as a refresh would make them now, of files new or perhaps changed
        Gone,      // the files names of folder have no Row (any more)
        GoneBelow, // nothing in folder or below it has a Row
        Holds,     // the listed files of folder are names: its other Rows go
    };
    Kind kind = Files;
    scan::RowBatch rows; // Files; each batch holds the Folder cells of its Rows
    std::string folder;
    std::vector<std::string> names;
};

// How much of the tree below the root is followed.
struct Coverage {
    std::size_t folders = 0;  // below the root, the root included, as a refresh would walk them
    std::size_t followed = 0; // of those, watched
    // Why some are not: the budgets were spent (or their file systems tell
    // no changes).
    bool budgetSpent = false;
    bool rootGone = false; // the root can no longer be entered: nothing is followed
    KernelWatch::Held held;
    int overflows = 0; // times the kernel's queue ran over and everything was read again
    // Folders below the root that cannot be entered (a refresh would stop
    // at the first it met): how many, the first by its Folder cell, and
    // the error a refresh gives there.
    std::size_t notEntered = 0;
    std::string firstNotEntered;
    std::string notEnteredWhy;
    // On a network share, as its server tells changes: those made through
    // the network, from any computer.
    bool onShare = false;
    bool operator==(const Coverage&) const = default;
};

struct Changes {
    std::vector<Step> steps;
    // The first Changes of a following carry the index of the Rows it
    // began from, made on the follower's thread.
    std::unique_ptr<RowIndex> index;
    std::optional<Coverage> coverage;
    // Everything found so far is in these steps and those before: the
    // list is as current as the follower knows.
    bool caughtUp = false;
    // The follower has ended, and why: the list stays as it is, and is no
    // longer kept current.
    std::optional<std::string> ended;
    std::size_t RowsIn() const;
};

// The hand-over. The follower puts, the window takes; a follower far ahead
// waits, so that what is found and not yet shown stays small.
class ChangeQueue {
public:
    explicit ChangeQueue(std::size_t maxRows = 64 * 1024) : maxRows_(maxRows) {}

    // Waits while more than the most Rows wait, or until stop; then adds c
    // (dropped after Close or stop) and calls the ready call if nothing
    // waited before.
    void Put(Changes&& c, const std::stop_token& stop);
    std::deque<Changes> Take();
    bool Empty() const;
    // Called on the follower's thread when changes come to an empty queue.
    void SetReady(std::function<void()> ready);
    // The window is done with it: the ready call is never made again.
    void Close();

private:
    const std::size_t maxRows_;
    mutable std::mutex mutex_;
    std::condition_variable_any taken_;
    std::deque<Changes> waiting_;
    std::size_t rows_ = 0;
    bool closed_ = false;
    // The ready call is made under its own mutex, so Close waits for one under way.
    std::mutex readyMutex_;
    std::function<void()> ready_;
};

// A moment by the wall clock, with the steady clock's beside it, so that a
// later look can tell whether the wall clock was set meanwhile.
struct Moment {
    int64_t sec = 0;
    uint32_t nsec = 0;
    int64_t steadyNs = 0;
    static Moment Now();
    // The same moment, seconds earlier.
    Moment Before(int seconds) const;
    // Whether the wall clock has kept step with the steady one since: false
    // after it was set back or ahead by a second or more.
    bool ClockKeptSince() const;
};

} // namespace follow
