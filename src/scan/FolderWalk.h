#pragma once
// The depth-first walk below a root folder. The enumeration of a folder's
// entries comes from a FolderSource (local disk, network share); the order,
// the filter, the errors and what is done with each file are this walk's.

#include "scan/Listing.h"

#include <string>

namespace scan {

class RowsAhead;

// What the walk hands each file that passed the ignore gate to.
class FileVisitor {
public:
    virtual ~FileVisitor() = default;
    virtual void OnFile(FolderListing& listing, const FolderEntry& entry, const std::string& folder,
                        const std::string& fullPath) = 0;
    // A visitor that makes a Row of each file (the row builder) lets a walk
    // read ahead make the Rows on its listing threads instead.
    virtual RowsAhead* Ahead() { return nullptr; }
};

// The walk itself: walks folder (a folder path ending with the source's
// separator) and every folder below it on the calling thread, handing each
// file to the visitor. The window runs it through TfrmMain::SearchForFiles,
// which adds the thread and the login retry.
void SearchForFiles(FolderSource& source, const std::string& folder, FileVisitor& visitor,
                    const WalkOptions& options = {});

} // namespace scan
