#pragma once
// Lists the folders of a depth-first walk ahead of it on a few threads,
// each with a lister of its own, and hands them to the walk in its order.
// Whatever the walk needs next is listed first: the folders waiting are
// taken in depth-first order, so the one the walk will enter next is
// always at the head. At most a set number of folders are held ahead of
// the walk; the one it waits for is listed on its own thread if no thread
// has taken it yet. A folder that could not be listed keeps its error until
// the walk gets there, so the walk meets every entry and error in the order
// a serial walk would.

#include "scan/FileDates.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shares {

// One folder as its listing brought it.
struct ListedFolder {
    static constexpr std::size_t kNoSubfolder = ~std::size_t(0);
    struct Entry {
        std::string name;
        uint32_t marks = 0;
        scan::FileTimes times;
        std::size_t subfolder = kNoSubfolder; // in subfolders, for a folder the walk goes into
    };
    int error = 0;       // the errno when the folder could not be listed
    uint64_t fileId = 0; // the folder's own file id; 0 when not known
    std::vector<Entry> entries;
    std::vector<std::string> subfolders; // what the lister lists them by
};

// Lists folders on one thread; each thread has its own.
class FolderLister {
public:
    virtual ~FolderLister() = default;
    virtual ListedFolder List(const std::string& where) = 0;
    // Called from another thread when the walk is over: a List under way
    // may end early, with an error nobody will read.
    virtual void Abort() {}
};

class OrderedReadAhead {
public:
    // nullptr when no lister can be had on the calling thread.
    using MakeLister = std::function<std::unique_ptr<FolderLister>()>;

    struct Folder {
        ListedFolder listed;
        bool onDescent = false; // its file id is that of a folder above it: not to be walked

    private:
        friend class OrderedReadAhead;
        enum class State { Waiting, Listing, Listed };
        std::string where;
        std::vector<uint32_t> order; // its place in the walk: depth-first order is this order
        // Not owned: a folder holds its children, and the walk the folders
        // it is in, so a walk that ends early frees all it listed.
        std::weak_ptr<Folder> parent;
        std::vector<std::shared_ptr<Folder>> children;
        State state = State::Waiting;
        bool ahead = false; // listed by a thread and not yet handed to the walk
    };

    // own lists on the walk's thread; threads more list ahead (0: none, a
    // serial walk), holding at most maxAhead folders the walk has not had.
    // On a fast link their hand-over costs more than it saves: they start
    // only once two of the walk's own listings in a row took longer than
    // slowListing and a little per entry (zero starts them at once).
    OrderedReadAhead(std::unique_ptr<FolderLister> own, MakeLister makeLister, int threads, std::size_t maxAhead,
                     std::chrono::microseconds slowListing = std::chrono::microseconds(0));
    // Stops the threads once their calls return.
    ~OrderedReadAhead();
    OrderedReadAhead(const OrderedReadAhead&) = delete;
    OrderedReadAhead& operator=(const OrderedReadAhead&) = delete;

    // Lists the root on the walk's thread; the others start from it.
    std::shared_ptr<Folder> Root(const std::string& where);
    // The subfolder of parent's entry that names it, listed; waits for it.
    std::shared_ptr<Folder> Subfolder(const std::shared_ptr<Folder>& parent, const ListedFolder::Entry& entry);

private:
    ListedFolder ListOwn(const std::string& where);
    void Listed(const std::shared_ptr<Folder>& folder, ListedFolder listed); // with mutex_ held
    void StartThreads();                                                    // with mutex_ held
    void Work();

    std::unique_ptr<FolderLister> own_;
    MakeLister makeLister_;
    const int maxThreads_;
    const std::size_t maxAhead_;
    const std::chrono::microseconds slowListing_;
    int slowInRow_ = 0;   // the walk's own listings, on its thread only
    bool slowLink_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::vector<uint32_t>, std::shared_ptr<Folder>> waiting_; // by their place in the walk
    std::size_t ahead_ = 0;
    bool stop_ = false;
    std::vector<std::jthread> threads_;
    std::vector<FolderLister*> listers_; // the threads', while they have them
};

} // namespace shares
