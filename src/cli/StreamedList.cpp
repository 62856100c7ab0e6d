/*
 * Turns batches of Rows into lines on a second thread, with a queue of at most four batches
 * between it and the walk. Deliver blocks while the queue is full, WriteBatches empties it in
 * order, and Finish waits until the last batch is written. One mutex and one condition variable
 * serve both sides; the line text and the folder texts belong to the writing thread alone. An
 * exception from the writing is kept in error_: Deliver then stops the walk with WritingFailed,
 * and Finish raises the original.
 */
#include "cli/StreamedList.h"

#include <algorithm>

namespace cli {

namespace {

// Batches handed over and not yet written, at most: a walk faster than its
// reader waits rather than keeping what it found.
constexpr std::size_t kWaiting = 4;

} // namespace

std::string_view StreamedFolders::Of(const scan::RowBatch& b, const scan::Row& r)
{
    if (r.cells < 1)
        return {};
    // A folder seen before: the walk is back in it from below.
    for (std::size_t k = descent_.size(); k-- > 0;) {
        if (descent_[k].index == r.folder) {
            descent_.resize(k + 1);
            return descent_[k].text;
        }
    }
    if (r.folder < b.firstFolder || r.folder - b.firstFolder >= b.folders.size())
        return {};
    const std::string& text = b.folders[r.folder - b.firstFolder];
    // With "/a/" and "/a/b/" held, "/a/c/" drops "/a/b/" and goes on top of "/a/". The view
    // returned points into descent_ and holds only until the next call.
    while (!descent_.empty() && !std::string_view(text).starts_with(descent_.back().text))
        descent_.pop_back();
    descent_.push_back({r.folder, text});
    return descent_.back().text;
}

// The thread starts as writing_ is built, the last member declared, so all it uses exists by then.
StreamedList::StreamedList(listops::ListFormat format, std::string root, listops::RowFilter filter, Output& out)
    : writer_(format, std::move(root)), filter_(std::move(filter)), out_(out),
      writing_([this](std::stop_token stop) { WriteBatches(stop); })
{
}

StreamedList::~StreamedList()
{
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

void StreamedList::Deliver(scan::RowBatch&& batch)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.size() < kWaiting || error_; });
    if (error_)
        throw WritingFailed{};
    waiting_.push_back(std::move(batch));
    changed_.notify_all();
}

void StreamedList::Finish()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (waiting_.empty() && idle_) || error_; });
    if (error_)
        std::rethrow_exception(error_);
}

void StreamedList::WriteBatch(const scan::RowBatch& batch)
{
    listops::ListedRow row;
    for (const scan::Row& r : batch.rows) {
        row.name = std::string_view(r.text, r.captionLen);
        row.cells = r.cells;
        row.folderText = folders_.Of(batch, r);
        row.folder = row.folderText.substr(0, scan::kFolderCellLimit);
        for (int c = 2; c <= 4; ++c) {
            row.dates[c - 2] = c <= r.cells ? scan::DateCellOf(r, c, batch.separators) : scan::CellText();
            row.exact[c - 2] = scan::ExactDateOf(r, c);
        }
        if (LetsThrough(filter_, row))
            writer_.Line(row, text_);
    }
    out_.Write(text_);
    text_.clear();
}

void StreamedList::WriteBatches(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !waiting_.empty() || ended_ || stop.stop_requested(); });
        // Checked after the wait, so an end or a stop request still lets the waiting batches be
        // written first.
        if (waiting_.empty())
            return;
        scan::RowBatch batch = std::move(waiting_.front());
        waiting_.pop_front();
        // Cleared under the same lock as the pop: otherwise Finish could see an empty queue while
        // this batch is still unwritten.
        idle_ = false;
        changed_.notify_all();
        lock.unlock();
        try {
            WriteBatch(batch);
            // Nothing more to hand on just now: what is held goes out, so
            // that the reader sees each file as soon as the walk meets it.
            lock.lock();
            const bool none = waiting_.empty();
            lock.unlock();
            if (none)
                out_.Flush();
        } catch (...) {
            // The lock is free here, as WriteBatch and Flush both run without it.
            lock.lock();
            error_ = std::current_exception();
            idle_ = true;
            changed_.notify_all();
            return;
        }
        lock.lock();
        idle_ = true;
        changed_.notify_all();
    }
}

} // namespace cli
