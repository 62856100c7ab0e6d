#pragma once
// Files of one folder, in its listing's order, whose times are still to be
// read and whose Rows are still to be made: the work a walk read ahead
// shares out among its threads. Several threads may take its files at once,
// a run at a time, each with a maker of its own; what each file gives is
// kept at the file's place, so the batch holds the folder's order whoever
// did the work.

#include "scan/FileDates.h"
#include "scan/Listing.h"
#include "scan/RowMaker.h"
#include "scan/Rows.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace scan {

class FileBatch {
public:
    // At most this many files, and this many bytes of their names.
    static constexpr std::size_t kMostFiles = 256;
    static constexpr std::size_t kMostNameBytes = 16384;

    // What a thread brings to the work: its maker (nullptr: only the times
    // are read) and room for a path.
    struct Hands {
        RowMaker* maker = nullptr;
        std::string fullPath;
    };

    struct File {
        uint32_t nameAt = 0, nameLen = 0; // in Names(), each name NUL-terminated
        uint32_t marks = 0;
        bool isLink = false;
    };
    struct Times {
        bool read = false;
        FileTimes times;
    };

    // The files of folder, whose listing reads their times (nullptr where
    // they come with the listing), filled from names, a scratch area of
    // kMostNameBytes. keepTimes keeps each file's times, for those who read
    // them later (and to hold what came with the listing); Rows made need
    // them only while they are made.
    FileBatch(std::string folder, std::shared_ptr<FolderListing> listing, char* names, bool keepTimes);

    bool Empty() const { return files_.empty(); }
    // Room for one more file of this name.
    bool HasRoomFor(std::string_view name) const
    {
        return files_.size() < kMostFiles && namesUsed_ + name.size() + 1 <= kMostNameBytes;
    }
    // Appends a file.
    void Add(const FolderEntry& e);
    // The times of the file last added, where they come with the listing.
    Times& LastTimes() { return times_.back(); }
    // Reads its times and makes its Row now, on the thread that lists (a
    // walk read in its own order); false when that raised an error, which
    // then stands at this file.
    bool DoNow(std::size_t file, Hands& hands);
    // What is being raised stands at this file.
    void FailAt(std::size_t file) { Failed(file); }
    // Done filling: the names are copied out of the scratch area, so that
    // the Rows can point into them until the batch goes. The files then
    // wait to be taken.
    void Seal(bool makesRows);

    // Takes runs of files until none is left, reading their times and
    // making their Rows. Any number of threads at once.
    void Take(Hands& hands);
    // No file is left to take; those taken may still be under way.
    bool AllTaken() const { return next_.load(std::memory_order_relaxed) >= files_.size(); }
    // Leaves whatever has not been taken, for a walk called off.
    void Drop() { next_.store(files_.size(), std::memory_order_relaxed); }

    // Once every taker has left: how many files stand before the first
    // whose times or Row raised an error (all of them when none did), and
    // that error.
    std::size_t Good() const { return failedAt_ == SIZE_MAX ? files_.size() : failedAt_; }
    std::exception_ptr Error() const { return error_; }

    const std::string& Folder() const { return folder_; }
    std::size_t Size() const { return files_.size(); }
    const File& FileAt(std::size_t i) const { return files_[i]; }
    const Times& TimesAt(std::size_t i) const { return times_[i]; }
    std::string_view NameOf(const File& f) const { return {names_ + f.nameAt, f.nameLen}; }
    // The Rows made, whose captions point into the batch's names.
    const Row* Rows() const { return rows_.data(); }
    // Its folder's listing, held until its times are read.
    std::shared_ptr<FolderListing> TakeListing() { return std::move(listing_); }

    // The engine's own, under its lock: threads inside Take, and whether it
    // waits for takers.
    int readers = 0;
    bool waiting = false;

private:
    void Do(std::size_t file, Hands& hands);
    void Failed(std::size_t file);

    std::string folder_;
    std::shared_ptr<FolderListing> listing_;
    bool keepTimes_;
    std::vector<File> files_;
    std::vector<Times> times_; // where kept
    char* names_; // the scratch area, then what Seal copied
    std::size_t namesUsed_ = 0;
    std::vector<Row> rows_;
    std::unique_ptr<char[]> kept_; // the names, once sealed
    std::atomic<std::size_t> next_{0};
    std::mutex failMutex_;
    std::size_t failedAt_ = SIZE_MAX;
    std::exception_ptr error_;
};

} // namespace scan
