#pragma once
// What a walk lists and how: a folder's entries with their marks, an open
// listing of one folder, the source that enters the root (local disk,
// network share), how it may be read ahead of the walk, and the options a
// walk runs with. Both the walk and the read-ahead that serves it speak
// these.

#include "scan/FileDates.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace scan {

class IgnoreGate;

// Attribute marks, with the values the Windows file system gives them.
enum EntryMark : uint32_t {
    kMarkHidden = 0x02,
    kMarkSystem = 0x04,
    kMarkVolume = 0x08,
    kMarkFolder = 0x10,
};
// An entry carrying any of these never reaches the walk.
constexpr uint32_t kFilteredMarks = kMarkHidden | kMarkSystem | kMarkVolume;

struct FolderEntry {
    std::string_view name; // valid until the listing's next Next()
    uint32_t marks = 0;
    bool isLink = false;   // a symbolic link, which the shell calls a "Shortcut"
};

// What tells one folder from another, for the walk's check for links back
// into its own descent; not known (and never equal) where known is false.
struct FolderId {
    uint64_t device = 0, inode = 0;
    bool known = false;
    friend bool operator==(const FolderId&, const FolderId&) = default;
};

// One open enumeration of a folder's entries.
class FolderListing {
public:
    virtual ~FolderListing() = default;
    // The next entry in the file system's order; false at the end. Throws
    // EInOutError when the enumeration fails part-way (the server went away,
    // the disk failed): that ends the walk, as a folder that cannot be
    // entered does.
    virtual bool Next(FolderEntry& entry) = 0;
    // Enters the subfolder of a folder entry, whose folder path is path.
    // Throws EInOutError when it cannot be entered; nullptr when it is not
    // to be walked (the read-ahead's listings say so for a link back into
    // the descent).
    virtual std::unique_ptr<FolderListing> Enter(const FolderEntry& entry, const std::string& path) = 0;
    // A file entry's times; false when the file itself cannot be read (it is
    // gone since it was listed). A link whose target is gone gives true,
    // with every time absent.
    virtual bool ReadTimes(const FolderEntry& entry, const std::string& fullPath, FileTimes& out) = 0;
    // The folder itself, for the check for links back into the descent.
    virtual FolderId Id() const { return {}; }
    // Whether its calls wait on a network (or a program's answers), so that
    // only how long they take tells a slow one; false for a local disk,
    // whose waits show as reads from the device.
    virtual bool WaitsOnNetwork() const { return true; }
};

// Raised by a reader's Enter when its own connection could not list the
// folder (a server that turns more connections away, one that went): the
// walk lists that folder on its own, whose word stands as the serial walk's,
// and the reader's thread gives up. What the reader met stands where the one
// reader reads in the walk's own order.
struct ReaderGaveUp {
    std::exception_ptr error;
};

// Enters subfolders on one thread of a read-ahead, for a source whose
// listings can be entered only through a connection of that thread's own
// (a share's client library). One per thread.
class FolderReader {
public:
    virtual ~FolderReader() = default;
    // As parent.Enter(entry, path) would, on this reader's own connection;
    // parent is a listing of the same source.
    virtual std::unique_ptr<FolderListing> Enter(FolderListing& parent, const FolderEntry& entry,
                                                 const std::string& path) = 0;
    // Called from another thread when the walk is over: a call under way may
    // end early, with an error nobody will read.
    virtual void Abort() {}
};

// How a source's folders are read ahead of the walk (scan::OrderedReadAhead).
struct ReadAheadShape {
    // Threads listing ahead while listings come back fast, and at most once
    // they are slow (0: the source is not read ahead at all).
    int narrow = 0, wide = 0;
    // At most once listings wait on a network, where threads mostly sleep
    // on their replies (0: as wide as wide).
    int wideOverNetwork = 0;
    // At most while the folders listed are small (a few dozen entries):
    // their threads would wait on each other more than they list
    // (0: as narrow).
    int narrowForSmallFolders = 0;
    // Folders listed and not yet reached by the walk, at most.
    std::size_t foldersAhead = 64;
    // A listing counts as slow when it waited (a disk, a network) and took
    // longer than this and a little per entry; two in a row widen the
    // read-ahead. Zero reads wide from the start.
    std::chrono::microseconds slowListing{1000};
    std::chrono::microseconds slowPerEntry{10};
    // The files' times cost a call each, apart from the listing (a statx),
    // and are read with their Rows, on any thread; otherwise they come with
    // the listing and are read as each entry is listed.
    bool timesApart = false;
};

class FolderSource {
public:
    virtual ~FolderSource() = default;
    // The folder separator of the paths this source walks.
    virtual char Separator() const = 0;
    // Enters the root folder; throws EInOutError when it cannot be entered.
    virtual std::unique_ptr<FolderListing> EnterRoot(const std::string& root) = 0;
    // True when its listings may be entered and read on another thread than
    // the one that entered the root; ReadTimes must then also allow several
    // threads at once on different entries of one listing, and a listing may
    // be closed on any of them.
    virtual bool ListsOnAnyThread() const { return false; }
    // How the walk may read it ahead.
    virtual ReadAheadShape ReadAhead() const { return {}; }
    // A reader for one more thread of the read-ahead; nullptr where no more
    // can be had, and for a source that lists on any thread, which needs none.
    virtual std::unique_ptr<FolderReader> NewReader() { return nullptr; }
};

// Thrown out of the walk when a stop is asked for.
struct WalkCancelled {};

// A test seam run for every entry a folder's enumeration yields, with the
// folder's path and the entry's name, before the walk looks at the entry:
// lets tests change the tree between listing and row.
using WalkHook = std::function<void(const std::string& folder, std::string_view name)>;

struct WalkOptions {
    const IgnoreGate* gate = nullptr;             // nullptr lets every file through
    std::stop_token stop;                         // looked at at every entry
    // With read-ahead the folders are then read in the walk's own order on
    // one thread, where it runs before the entry is looked at (its times
    // read, the folder it names entered).
    WalkHook afterListing;
    // Lets a source that can be read ahead have its listings and times read
    // on threads of their own; the visitor still sees the serial walk's
    // sequence, errors included, on the calling thread.
    bool readAhead = true;
    // Test seam: runs before the read-ahead starts each thread of its own;
    // a std::system_error it throws is a thread that could not be started.
    std::function<void()> beforeThreadStart;
};

} // namespace scan
