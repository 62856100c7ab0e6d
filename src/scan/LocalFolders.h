#pragma once
// Folders on a local (or kernel-mounted) file system. Folders are opened by
// their paths relative to the folder above them; the process's current
// folder is never changed.

#include "scan/Listing.h"

#include <sys/types.h>

namespace scan {

class LocalFolderSource : public FolderSource {
public:
    // Read ahead by a thread a core while listings come back fast (four
    // while the folders are small); up to 16 folders at once while they
    // read a cold disk, 64 while they wait on a network (a mount).
    static ReadAheadShape DefaultShape();

    explicit LocalFolderSource(ReadAheadShape shape = DefaultShape()) : shape_(shape) {}
    char Separator() const override { return '/'; }
    std::unique_ptr<FolderListing> EnterRoot(const std::string& root) override;
    bool ListsOnAnyThread() const override { return true; }
    ReadAheadShape ReadAhead() const override { return shape_; }

private:
    ReadAheadShape shape_;
};

// The pieces of the local walk, for whoever must see one folder or one
// entry exactly as the walk sees it (following changes does).

// A folder opened as the walk enters it.
struct LocalFolder {
    int fd = -1;           // the caller's to close; O_PATH when it can be searched but not read
    bool readable = false; // a folder that can be entered but not read lists nothing
    dev_t dev = 0;
    ino_t ino = 0;
    bool kernelObjects = false; // proc, sysfs and their kin, where links are system entries
    bool network = false;       // a mount over a network or of a program's (FUSE)
};

// Opens name below dirfd (AT_FDCWD and the path itself for a root) with the
// errors that entering it gives (EInOutError); path is its folder path.
LocalFolder OpenLocalFolder(int dirfd, const char* name, const std::string& path);

// Gives e the marks the walk gives name in the open folder dirfd, from the
// type its listing gave (DT_UNKNOWN when not known: the entry is looked at).
// False when the entry is gone, which the walk lists as a file without times.
bool MarkLocalEntry(int dirfd, bool kernelObjects, const char* name, unsigned char type, FolderEntry& e);

// A file entry's times as the walk reads them; false when it is gone.
bool ReadLocalTimes(int dirfd, const FolderEntry& e, FileTimes& out);

// Lets the process keep as many files open as it may: the walk keeps one
// folder open per level, and a tree as deep as paths allow has over two
// thousand levels. For a program's start.
void RaiseOpenFileLimit();

} // namespace scan
