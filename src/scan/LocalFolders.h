#pragma once
// Folders on a local (or kernel-mounted) file system. Folders are opened by
// their paths relative to the folder above them; the process's current
// folder is never changed.

#include "scan/Listing.h"

namespace scan {

class LocalFolderSource : public FolderSource {
public:
    // Read ahead by one lister, the files' times by a helper beside it, while
    // listings come back fast; up to 48 folders at once, each with its
    // files' times, once they wait (a mount over a network, a cold disk).
    static ReadAheadShape DefaultShape();

    explicit LocalFolderSource(ReadAheadShape shape = DefaultShape()) : shape_(shape) {}
    char Separator() const override { return '/'; }
    std::unique_ptr<FolderListing> EnterRoot(const std::string& root) override;
    bool ListsOnAnyThread() const override { return true; }
    ReadAheadShape ReadAhead() const override { return shape_; }

private:
    ReadAheadShape shape_;
};

} // namespace scan
