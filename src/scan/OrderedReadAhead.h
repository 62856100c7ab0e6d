#pragma once
// Reading a walk ahead: its folders are listed on threads of their own and
// handed to the walk strictly in its depth-first order, so that the listings
// and times of the folders to come overlap with the Rows being made of the
// files before them.
//
// A bounded window of folders is in flight. Each folder the walk will come
// to is keyed by its place in the walk, and the threads always take the
// first one waiting, so what the walk needs next is listed first; the walk
// lists a folder itself when no thread has taken it yet. A folder's files go
// in batches (scan::FileBatch) whose times are read, and Rows made, by its
// lister and by any thread with nothing else to do, so that a folder of
// many files is shared out too; a folder's records are handed over once its
// batches are done. While listings come back fast (a warm disk) the source's
// narrow count of threads reads (for the local disk, one a core); once two
// listings in a row waited long (a mount over a network, a cold disk) it
// widens, up to the source's wide count of folders listed at once; many
// fast listings in a row narrow it again. A thread that cannot be started
// leaves it as wide as it is.
//
// Given the walk's row builder (RowsAhead), its threads make the Rows
// themselves, each with a maker of its own, and the walk's thread only
// hands them on in its order.
//
// The walk sees exactly the serial walk's sequence: the same entries in the
// same order, every error (a folder that cannot be entered, a listing that
// fails midway, a hook's exception, a file's times) where the serial walk
// meets it, no folder entered twice, and a cancel as a prefix of it. The
// folders held open stay within a share of the process's descriptor limit:
// a listing that finds none free waits for the walk instead of failing, and
// "Too many open files" stands only where the walk's own step meets it with
// nothing else held but its descent.
//
// With a hook (WalkOptions::afterListing) the folders are read on one
// thread in the walk's own order, the hook and each file's times before the
// next entry, as serially.

#include "scan/Listing.h"
#include "scan/RowMaker.h"

#include <memory>
#include <string>

namespace scan {

class OrderedReadAhead {
public:
    // The read-ahead of a walk of source whose root (already entered, at the
    // folder path rootPath) is root, or nullptr where the walk is not read
    // ahead: the source says so, or no reader could be had for a hook. The
    // options' gate and afterListing then run on its threads, in the serial
    // walk's order for each folder; the gate's files are left out. With
    // rows, the Rows are made on its threads where rows gives them makers.
    static std::unique_ptr<OrderedReadAhead> For(FolderSource& source, std::unique_ptr<FolderListing>& root,
                                                 const std::string& rootPath, const WalkOptions& options,
                                                 RowsAhead* rows = nullptr);
    // Stops its threads once their calls return, and waits for them.
    ~OrderedReadAhead();
    OrderedReadAhead(const OrderedReadAhead&) = delete;
    OrderedReadAhead& operator=(const OrderedReadAhead&) = delete;

    // The root as the walk sees it: entries, subfolders, times and errors as
    // the serial walk meets them. Entering a subfolder yields its listing
    // the same way, or nullptr for a folder not to be walked.
    FolderListing& Root();
    // Whether it makes the Rows; then HandOverRows is the walk, on its
    // thread: every Row to the builder in the walk's order, and each error
    // raised where the serial walk meets it.
    bool MakesRows() const;
    void HandOverRows();

    class Engine;

private:
    explicit OrderedReadAhead(std::unique_ptr<Engine> engine);
    std::unique_ptr<Engine> engine_;
};

} // namespace scan
