#pragma once
// Runs one refresh's walk on a thread of its own and hands its Rows to the
// window's thread a batch at a time, in the walk's order.

#include "scan/DateTime.h"
#include "scan/FileRows.h"
#include "scan/FolderWalk.h"
#include "scan/IgnoreList.h"

#include <QObject>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class BackgroundWalk : public QObject, private scan::RowSink {
    Q_OBJECT
public:
    struct Job {
        std::unique_ptr<scan::FolderSource> source;
        std::string root;
        scan::IgnoreGate gate;
        scan::ShellService* shell = nullptr;
        scan::DateSeparators separators;
        // Test seam, run on the walk's thread for every listed entry.
        std::function<void(const std::string&, std::string_view)> afterListing;
    };

    explicit BackgroundWalk(Job job, QObject* parent = nullptr);
    // Stops the walk at its next entry and waits for its thread.
    ~BackgroundWalk() override;

    void Start();
    void Cancel() { cancel_ = true; }
    bool Finished() const { return finished_; }
    void Join();

    // The batches delivered since the last call, oldest first.
    std::vector<scan::RowBatch> TakeBatches();
    // How many Rows those batches hold.
    std::size_t WaitingRows();
    // What ended the walk, if an error did (after its Rows were handed over).
    std::exception_ptr Error() const { return error_; }

signals:
    // Batches are waiting; sent once until they are taken.
    void batchesReady();
    // The walk has ended, normally, with an error or cancelled.
    void finished();

private:
    void Deliver(scan::RowBatch&& batch) override;
    void Run();

    Job job_;
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
    std::exception_ptr error_;
    std::mutex mutex_;
    std::vector<scan::RowBatch> ready_;
    std::size_t readyRows_ = 0;
    bool signalled_ = false;
};

} // namespace platform
