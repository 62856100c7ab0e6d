#pragma once
// Reading a walk ahead: a second thread lists the folders in the walk's own
// depth-first order and the walk takes what it met in that order, so that
// listing and times of the files to come overlap with the Rows being made of
// the files before them. Without a hook the files' times are read in batches
// by a third thread, by the walk when it comes to a batch not yet read, and
// by the lister when too many batches wait.

#include "scan/Listing.h"

#include <memory>
#include <string>

namespace scan {

class ReadAhead {
public:
    // Starts reading below root (already entered, at the folder path
    // rootPath) on a thread of its own. The options' gate and afterListing
    // run there, in the serial walk's order; the gate's files are left out.
    ReadAhead(std::unique_ptr<FolderListing> root, std::string rootPath, char separator,
              const WalkOptions& options);
    // Stops the reading thread and waits for it.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The root as the walk sees it: entries, subfolders, times and the errors
    // exactly as a serial walk would meet them, an error where the serial walk
    // would raise it. Entering a subfolder yields its listing the same way.
    FolderListing& Root();

private:
    class Queue;
    class Reader;
    class Listing;
    std::unique_ptr<Queue> queue_;
    std::unique_ptr<Reader> reader_;
    std::unique_ptr<FolderListing> rootListing_;
};

} // namespace scan
