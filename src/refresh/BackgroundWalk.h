#pragma once
// Runs one refresh's walk on a thread of its own and hands its Rows to the
// window's thread a batch at a time, in the walk's order.

#include "scan/DateTime.h"
#include "scan/RowBuilder.h"
#include "scan/Listing.h"
#include "scan/IgnoreList.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace refresh {

class BackgroundWalk : public QObject {
    Q_OBJECT
public:
    struct Job {
        std::unique_ptr<scan::FolderSource> source;
        std::string root;
        scan::IgnoreGate gate;
        // Shared with the walk's thread, which may outlive the window (a
        // walk left waiting on a share).
        std::shared_ptr<scan::ShellService> shell;
        scan::DateSeparators separators;
        scan::WalkHook afterListing;
    };

    explicit BackgroundWalk(Job job, QObject* parent = nullptr);
    // Stops the walk at its next entry and waits for its thread.
    ~BackgroundWalk() override;

    void Start();
    void Cancel();
    bool Finished() const;
    void Join();
    // Waits at most limit for the walk's thread to end. A thread still
    // inside a call to a server that does not answer is left to end on its
    // own: it keeps what it uses, and nothing of it reaches this object
    // again. False when the thread was left running.
    bool JoinFor(std::chrono::milliseconds limit);
    // How many walk threads left running by JoinFor have not ended yet.
    static int LeftBehind();
    // Waits at most limit for every one of them to end; false if some have not.
    static bool WaitForLeftBehind(std::chrono::milliseconds limit);

    // The batches delivered since the last call, oldest first.
    std::vector<scan::RowBatch> TakeBatches();
    // How many Rows those batches hold.
    std::size_t WaitingRows() const;
    // What ended the walk, if an error did (after its Rows were handed over).
    std::exception_ptr Error() const;

signals:
    // Batches are waiting; sent once until they are taken.
    void batchesReady();
    // The walk has ended, normally, with an error or cancelled.
    void finished();

private:
    struct State;
    static void Run(const std::shared_ptr<State>& state, std::stop_token stop);

    std::shared_ptr<State> state_;
    std::jthread thread_;
};

} // namespace refresh
