#pragma once
// What a walk lists and how: a folder's entries with their marks, an open
// listing of one folder, the source that enters the root (local disk,
// network share), and the options a walk runs with. Both the walk and the
// read-ahead that serves it speak these.

#include "scan/FileDates.h"

#include <cstdint>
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

// One open enumeration of a folder's entries.
class FolderListing {
public:
    virtual ~FolderListing() = default;
    // The next entry in the file system's order; false at the end or when the
    // enumeration fails part-way (neither is an error).
    virtual bool Next(FolderEntry& entry) = 0;
    // Enters the subfolder of a folder entry, whose folder path is path.
    // Throws EInOutError when it cannot be entered; nullptr when it is a
    // folder already on the current descent, which is not walked again.
    virtual std::unique_ptr<FolderListing> Enter(const FolderEntry& entry, const std::string& path) = 0;
    // A file entry's times; false when the file itself cannot be read (it is
    // gone since it was listed). A link whose target is gone gives true,
    // with every time absent.
    virtual bool ReadTimes(const FolderEntry& entry, const std::string& fullPath, FileTimes& out) = 0;
};

class FolderSource {
public:
    virtual ~FolderSource() = default;
    // The folder separator of the paths this source walks.
    virtual char Separator() const = 0;
    // Enters the root folder; throws EInOutError when it cannot be entered.
    virtual std::unique_ptr<FolderListing> EnterRoot(const std::string& root) = 0;
    // True when its listings may be read on another thread than the one that
    // entered the root, so that the walk can read ahead; ReadTimes must then
    // also allow several threads at once on different entries of one
    // listing, and a listing may be closed on any of them.
    virtual bool ListsOnAnyThread() const { return false; }
};

// Thrown out of the walk when a stop is asked for.
struct WalkCancelled {};

// A test seam run on the walk's thread for every entry a folder's enumeration
// yields, with the folder's path and the entry's name, before the walk looks
// at the entry: lets tests change the tree between listing and row.
using WalkHook = std::function<void(const std::string& folder, std::string_view name)>;

struct WalkOptions {
    const IgnoreGate* gate = nullptr;             // nullptr lets every file through
    std::stop_token stop;                         // looked at at every entry
    // With read-ahead it runs on the reading thread, still before the
    // entry's times are read.
    WalkHook afterListing;
    // Lets a source that lists on any thread have its listings and times read
    // ahead on a second thread; the visitor still sees the serial walk's
    // sequence, errors included, on the calling thread.
    bool readAhead = true;
};

} // namespace scan
