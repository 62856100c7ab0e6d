#pragma once
// --walk-order: each Row written as the walk hands it over, on a thread of
// its own, and then forgotten: memory stays level however large the tree.

#include "cli/Output.h"
#include "listops/ListFormats.h"
#include "cli/Narrowing.h"
#include "scan/RowBuilder.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cli {

// The Folder texts of Rows that come a batch at a time, kept only for the
// folders on the walk's way down to the latest: a Row's folder is always
// one of those (scan::RowBuilder numbers the folders so).
class StreamedFolders {
public:
    // The folder text of Row r of batch b; the Rows come in the walk's order.
    std::string_view Of(const scan::RowBatch& b, const scan::Row& r);

private:
    struct Entry {
        uint32_t index;
        std::string text;
    };
    std::vector<Entry> descent_;
};

// Writes the Rows it is handed: the walk's thread hands them over and waits
// only while a few batches are still unwritten.
class StreamedList : public scan::RowSink {
public:
    StreamedList(listops::ListFormat format, std::string root, listops::RowFilter filter, Output& out);
    // Writes what is left, and ends the writing thread.
    ~StreamedList() override;

    void Deliver(scan::RowBatch&& batch) override;
    // Waits until every batch handed over is written; raises what the
    // writing raised.
    void Finish();

private:
    void WriteBatches(std::stop_token stop);
    void WriteBatch(const scan::RowBatch& batch);

    listops::ListWriter writer_;
    listops::RowFilter filter_;
    Output& out_;
    StreamedFolders folders_;
    std::string text_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<scan::RowBatch> waiting_;
    bool ended_ = false, idle_ = true;
    std::exception_ptr error_;
    std::jthread writing_;
};

// What the walk is stopped with when the writing has failed.
struct WritingFailed {};

} // namespace cli
