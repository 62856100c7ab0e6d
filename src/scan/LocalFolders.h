#pragma once
// Folders on a local (or kernel-mounted) file system. Folders are opened by
// their paths relative to the folder above them; the process's current
// folder is never changed.

#include "scan/Listing.h"

namespace scan {

class LocalFolderSource : public FolderSource {
public:
    char Separator() const override { return '/'; }
    std::unique_ptr<FolderListing> EnterRoot(const std::string& root) override;
    bool ListsOnAnyThread() const override { return true; }
};

} // namespace scan
