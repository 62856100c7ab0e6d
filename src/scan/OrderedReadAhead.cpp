#include "scan/OrderedReadAhead.h"

#include "scan/Errors.h"
#include "scan/Stopped.h"
#include "scan/IgnoreList.h"
#include "scan/WalkRules.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <dirent.h>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <utility>
#include <vector>

namespace scan {

namespace ahead {

using Clock = std::chrono::steady_clock;

// Records handed over in one go, at most.
constexpr std::size_t kChunkRecords = 512;
// Records handed over early when the walk waits for them.
constexpr std::size_t kEagerRecords = 32;
// Records read ahead at most, so that a walk slower than its reading stays
// small; the folder the walk waits for may always go on.
constexpr std::size_t kMaxRecordsAhead = 32768;
// Files whose times are read in one batch at most.
constexpr std::size_t kTimesBatch = 256;
// Batches waiting at most before the lister reads the oldest itself: each
// keeps its folder open.
constexpr std::size_t kMaxWaitingBatches = 64;
// Listings in a row that widen the reading (slow ones) or narrow it again.
constexpr int kSlowInRow = 2;
constexpr int kFastInRow = 32;
// Folders held open at most, whatever the descriptor limit allows.
constexpr std::size_t kMostHeld = 256;

// One step of the serial walk in a folder, as its lister met it.
struct Record {
    enum Kind : uint8_t {
        kFile,   // a file the gate let through, with its times
        kFolder, // a folder entry; its folder is the child numbered child
        kEnd,    // the end of the folder's listing
        kFail,   // the serial walk raises the chunk's error here
    };
    Kind kind = kFile;
    bool isLink = false;
    bool timesRead = false;
    uint32_t marks = 0;
    uint32_t nameAt = 0, nameLen = 0;
    uint32_t child = 0;
    FileTimes times;
};

struct TimesBatch;
class TimesPool;

// Records of one folder, handed to the walk in one go.
struct Chunk {
    std::vector<Record> records;
    std::string names;
    std::exception_ptr error; // what its kFail record raises
    // The batches reading times of its files, in walk order; the walk takes
    // the chunk once they are done.
    std::vector<std::unique_ptr<TimesBatch>> batches;
};

// The files of one folder whose times are still to be read, and what
// reading them raised.
struct TimesBatch {
    struct Item {
        uint32_t record; // in the chunk being filled
        uint32_t nameAt, nameLen;
    };
    // Open until the last batch reading from it is read.
    std::shared_ptr<FolderListing> listing;
    std::string folder;
    Record* records = nullptr;
    std::vector<Item> items;
    std::string names; // each NUL-terminated, as a listing's own names are
    std::atomic<std::size_t> next{0};
    // Under the pool's lock: threads inside Take, and whether it still waits.
    int readers = 0;
    bool waiting = false;
    // The first item in walk order whose times raised an error.
    std::size_t failedAt = SIZE_MAX;
    std::exception_ptr error;
    std::mutex failMutex;

    bool Empty() const { return items.empty(); }

    // Reads times until none is left; several threads may be in here at once.
    void Take()
    {
        std::string fullPath;
        for (;;) {
            const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= items.size())
                return;
            const Item& it = items[k];
            Record& r = records[it.record];
            FolderEntry e;
            e.name = std::string_view(names.data() + it.nameAt, it.nameLen);
            e.marks = r.marks;
            e.isLink = r.isLink;
            fullPath.assign(folder).append(e.name);
            try {
                FileTimes times;
                r.timesRead = listing->ReadTimes(e, fullPath, times);
                r.times = times;
            } catch (...) {
                std::lock_guard lock(failMutex);
                if (k < failedAt) {
                    failedAt = k;
                    error = std::current_exception();
                }
            }
        }
    }
};

// The batches whose times are still to be read, oldest first, and a helper
// thread that reads them: the kernel's path lookup is most of the walk's
// cost, and so it runs on both cores. Nobody waits for anybody here but for
// a file being read: the lister lists on, and the walk reads what it needs
// itself when the helper has not come to it yet.
class TimesPool {
public:
    TimesPool() : thread_([this](std::stop_token stop) { Run(stop); }) {}
    ~TimesPool()
    {
        {
            std::lock_guard lock(mutex_);
            // Times nobody will take any more.
            for (TimesBatch* b : waiting_) {
                b->next.store(b->items.size(), std::memory_order_relaxed);
                b->waiting = false;
            }
            waiting_.clear();
        }
        thread_.request_stop();
        thread_.join();
    }

    void Post(TimesBatch& batch)
    {
        std::size_t waiting;
        {
            std::lock_guard lock(mutex_);
            batch.waiting = true;
            waiting_.push_back(&batch);
            waiting = waiting_.size();
        }
        if (waiting == 1)
            posted_.notify_one();
    }

    std::size_t Waiting()
    {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }

    // Reads some of the oldest batch waiting.
    void HelpOldest()
    {
        std::unique_lock lock(mutex_);
        if (!waiting_.empty())
            Read(*waiting_.front(), lock);
    }

    // Reads what is left of the batch and returns once nobody is inside it.
    void Finish(TimesBatch& batch)
    {
        std::unique_lock lock(mutex_);
        if (batch.waiting)
            Read(batch, lock);
        left_.wait(lock, [&] { return batch.readers == 0; });
    }

    // Reads every batch waiting and returns once nobody is inside one.
    void FinishAll()
    {
        std::unique_lock lock(mutex_);
        while (!waiting_.empty())
            Read(*waiting_.front(), lock);
        left_.wait(lock, [&] { return busy_ == 0; });
    }

private:
    void Run(std::stop_token stop)
    {
        std::unique_lock lock(mutex_);
        while (posted_.wait(lock, stop, [&] { return !waiting_.empty(); }))
            Read(*waiting_.front(), lock);
    }

    // Called and returns with the lock held.
    void Read(TimesBatch& batch, std::unique_lock<std::mutex>& lock)
    {
        ++batch.readers;
        ++busy_;
        lock.unlock();
        batch.Take();
        lock.lock();
        if (batch.waiting) {
            // All its files are taken: nobody new comes into it.
            batch.waiting = false;
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &batch));
        }
        --busy_;
        if (--batch.readers == 0) {
            // Read to the end: its folder closes now, not with its chunk, so
            // that a walk far behind keeps few folders open.
            batch.listing.reset();
            left_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any posted_;
    std::condition_variable left_;
    std::deque<TimesBatch*> waiting_;
    int busy_ = 0;
    std::jthread thread_;
};

// Once its times are in, a chunk holds what the serial walk meets: an error
// reading times ends it at its file, with nothing after.
void Complete(Chunk& chunk, TimesPool* pool)
{
    if (chunk.batches.empty())
        return;
    for (const auto& b : chunk.batches)
        pool->Finish(*b);
    for (const auto& b : chunk.batches) {
        if (b->error) {
            chunk.records.resize(b->items[b->failedAt].record);
            chunk.records.emplace_back().kind = Record::kFail;
            chunk.error = b->error;
            break;
        }
    }
    chunk.batches.clear();
}

// One folder of the walk, from the moment its parent's listing names it
// until the walk has left it.
struct Node {
    enum class State : uint8_t {
        Waiting, // named by its parent's listing, not opened yet
        Opening, // a thread is entering it
        Open,    // entered: its listing is read and handed over
        Done,    // not to be walked (a link back into the descent), or it could not be entered
    };
    Node* parent = nullptr;
    std::vector<uint32_t> key; // its place in the walk: depth-first order is this order
    // Its entry in the parent's listing, for entering it.
    std::string name;
    uint32_t marks = 0;
    bool isLink = false;
    std::string path;
    State state = State::Waiting;
    bool ahead = false; // taken by a reading thread and not yet reached by the walk
    bool skip = false;
    std::exception_ptr openError;
    FolderId id;
    // Open until the walk leaves it, as the serial walk holds every folder
    // of its descent; the batches reading its times hold it too.
    std::shared_ptr<FolderListing> listing;
    bool listed = false; // its listing has ended, the last chunk handed over
    std::deque<std::unique_ptr<Chunk>> chunks; // handed over, not yet taken by the walk
    std::vector<std::unique_ptr<Node>> children;
};

// What a thread that lists brings to it.
struct Lister {
    FolderReader* reader = nullptr; // nullptr: the listing's own Enter
    std::optional<IgnoreGate> gate; // each thread's own: a gate keeps a buffer
    bool forWalk = false;           // the walk's own thread: it never waits for room
    std::string fullPath;
};

// Half the descriptors this process has free, and never more than kMostHeld.
std::size_t DescriptorBudget()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 16;
    if (limit.rlim_cur == RLIM_INFINITY)
        return kMostHeld;
    std::size_t open = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* d = readdir(fds))
            open += d->d_name[0] != '.';
        closedir(fds);
        open = open > 0 ? open - 1 : 0; // the one just used to count
    } else {
        return 16;
    }
    const std::size_t most = std::size_t(limit.rlim_cur);
    const std::size_t free = most > open ? most - open : 0;
    return std::clamp<std::size_t>(free / 2, 1, kMostHeld);
}

long VoluntaryWaits()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

bool TooManyOpenFiles(const EInOutError& e)
{
    return e.ErrorCode == InOutCodeForErrno(EMFILE);
}

} // namespace ahead

using namespace ahead;

class OrderedReadAhead::Engine {
public:
    Engine(FolderSource& source, std::unique_ptr<FolderListing> root, const std::string& rootPath,
           const WalkOptions& options, std::unique_ptr<FolderReader> inlineReader);
    ~Engine();

    FolderListing& Root() { return *rootReplay_; }

    // The walk's side, on its own thread.
    const Record& NextRecord(Node& n, std::unique_ptr<Chunk>& current, std::size_t& at);
    std::unique_ptr<FolderListing> EnterChild(Node& parent, uint32_t index);
    void Leave(Node& n);

private:
    class Replay;
    enum class Opened { Listing, Nothing, PutBack };

    void Work(std::size_t index, std::stop_token stop);
    void RunInline(std::stop_token stop);
    bool CanTake() const;  // with mutex_ held
    void WakeTaker();      // with mutex_ held
    void Widen(std::size_t width); // with mutex_ held
    void StartThreads();                   // with mutex_ held
    void Stop();

    Opened Open(Node& n, Lister& l);
    std::shared_ptr<FolderListing> ListingOf(Node& n, Lister& l);
    std::shared_ptr<FolderListing> Reopen(Node& n, Lister& l); // with reopenMutex_ held
    std::shared_ptr<FolderListing> Hold(std::unique_ptr<FolderListing> listing); // with mutex_ held
    void Released();
    bool Squeeze(Node& n);
    void PutBack(Node& n);
    void AwaitRoomToOpen(Node& c);

    // When a folder's reading began, entering included, for telling slow
    // listings from fast ones.
    struct Began {
        Clock::time_point at;
        long waits; // the thread's voluntary context switches so far
        static Began Now() { return {Clock::now(), VoluntaryWaits()}; }
    };
    // Lists n, already entered; inline enters and lists its subfolders where
    // they are met. False when the reading ended there (an error, a stop).
    bool List(Node& n, Lister& l, bool putOff, bool inlineChildren, Began began);
    void ListHere(Node& n, Began began);
    void Publish(Node& n, std::unique_ptr<Chunk>& chunk, std::unique_ptr<TimesBatch>& filling, Lister& l,
                 bool last);
    void HandOver(Chunk& chunk, std::unique_ptr<TimesBatch>& filling);
    void NoteListing(Began began, std::size_t entries); // with mutex_ held

    FolderSource& source_;
    const ReadAheadShape shape_;
    const char sep_;
    const std::string rootPath_;
    const IgnoreGate* gate_;
    const std::stop_token stop_;
    const WalkHook hook_;
    const bool inline_;
    std::unique_ptr<FolderReader> inlineReader_;
    Lister walkLister_;

    std::mutex mutex_;
    std::mutex reopenMutex_;
    std::condition_variable walkCv_;       // the walk waits for a folder
    // The threads wait for a folder to take, while the width leaves them
    // out, or for room to hand a folder's records over.
    std::condition_variable_any takeCv_, parkCv_;
    std::condition_variable roomCv_;
    std::map<std::vector<uint32_t>, Node*> waiting_;
    std::size_t ahead_ = 0;       // folders taken by threads, not yet reached by the walk
    std::size_t recordsAhead_ = 0; // handed over, not yet taken by the walk
    int inFlight_ = 0;            // threads inside a folder
    int takers_ = 0, roomWaiters_ = 0; // threads waiting on takeCv_, on roomCv_
    std::size_t held_ = 0;        // listings open
    std::size_t budget_;          // listings the threads may hold open at once
    bool rootTaken_ = false;
    bool squeezing_ = false;
    bool stopping_ = false;
    std::atomic<bool> halt_{false}; // stopping_, for a look without the lock
    std::size_t width_;
    int slowInRow_ = 0, fastInRow_ = 0;
    std::atomic<Node*> walkWaitsOn_{nullptr};
    std::vector<FolderReader*> readers_; // the threads', while they have them
    std::vector<std::jthread> threads_;
    std::unique_ptr<TimesPool> pool_;
    std::vector<std::unique_ptr<Chunk>> kept_; // left by a lister that was stopped

    std::unique_ptr<Node> root_;
    std::unique_ptr<FolderListing> rootReplay_;
    std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

// A folder as the walk sees it, replayed from what its lister met.
class OrderedReadAhead::Engine::Replay : public FolderListing {
public:
    Replay(Engine& engine, Node& node) : engine_(engine), node_(node) {}
    ~Replay() override
    {
        // Only a folder walked to its end is left for good: after an error
        // or a stop its subfolders may still be being read.
        if (ended_)
            engine_.Leave(node_);
    }

    bool Next(FolderEntry& e) override
    {
        const Record& r = engine_.NextRecord(node_, chunk_, at_);
        last_ = &r;
        switch (r.kind) {
        case Record::kFile:
        case Record::kFolder:
            e.name = std::string_view(chunk_->names.data() + r.nameAt, r.nameLen);
            e.marks = r.marks;
            e.isLink = r.isLink;
            return true;
        case Record::kEnd: ended_ = true; return false;
        case Record::kFail: std::rethrow_exception(chunk_->error);
        }
        throw std::logic_error("read-ahead out of step with the walk");
    }

    std::unique_ptr<FolderListing> Enter(const FolderEntry&, const std::string&) override
    {
        if (!last_ || last_->kind != Record::kFolder)
            throw std::logic_error("read-ahead out of step with the walk");
        return engine_.EnterChild(node_, last_->child);
    }

    bool ReadTimes(const FolderEntry&, const std::string&, FileTimes& out) override
    {
        if (!last_ || last_->kind != Record::kFile) {
            out = FileTimes{};
            return false;
        }
        out = last_->times;
        return last_->timesRead;
    }

private:
    Engine& engine_;
    Node& node_;
    std::unique_ptr<Chunk> chunk_;
    std::size_t at_ = 0;
    const Record* last_ = nullptr;
    bool ended_ = false;
};

OrderedReadAhead::Engine::Engine(FolderSource& source, std::unique_ptr<FolderListing> root,
                                 const std::string& rootPath, const WalkOptions& options,
                                 std::unique_ptr<FolderReader> inlineReader)
    : source_(source), shape_(source.ReadAhead()), sep_(source.Separator()), rootPath_(rootPath),
      gate_(options.gate), stop_(options.stop), hook_(options.afterListing), inline_(bool(options.afterListing)),
      inlineReader_(std::move(inlineReader)), budget_(DescriptorBudget()),
      width_(std::size_t(shape_.slowListing.count() <= 0 ? shape_.wide : shape_.narrow))
{
    walkLister_.forWalk = true;
    if (gate_)
        walkLister_.gate = *gate_;
    root_ = std::make_unique<Node>();
    root_->path = rootPath;
    root_->state = Node::State::Open;
    {
        std::lock_guard lock(mutex_);
        root_->id = root->Id();
        root_->listing = Hold(std::move(root));
    }
    rootReplay_ = std::make_unique<Replay>(*this, *root_);
    // A hook sees each file's times read before the next entry is listed,
    // as in the serial walk; only without one are they put off.
    if (!inline_ && shape_.timesApart && shape_.narrow > 0)
        pool_ = std::make_unique<TimesPool>();
    if (stop_.stop_possible())
        onStop_.emplace(stop_, [this] { Stop(); });
    std::lock_guard lock(mutex_);
    if (inline_) {
        rootTaken_ = true;
        threads_.emplace_back([this](std::stop_token stop) { RunInline(stop); });
    } else {
        StartThreads();
    }
}

OrderedReadAhead::Engine::~Engine()
{
    onStop_.reset();
    Stop();
    for (std::jthread& t : threads_)
        t.join();
    // Before the chunks whose times it may still be reading.
    pool_.reset();
    inlineReader_.reset();
}

void OrderedReadAhead::Engine::Stop()
{
    std::lock_guard lock(mutex_);
    stopping_ = true;
    halt_ = true;
    // A thread waiting on a server that says nothing is not waited for.
    for (FolderReader* r : readers_)
        r->Abort();
    if (inlineReader_)
        inlineReader_->Abort();
    for (std::jthread& t : threads_)
        t.request_stop();
    walkCv_.notify_all();
    takeCv_.notify_all();
    parkCv_.notify_all();
    roomCv_.notify_all();
}

std::shared_ptr<FolderListing> OrderedReadAhead::Engine::Hold(std::unique_ptr<FolderListing> listing)
{
    ++held_;
    return std::shared_ptr<FolderListing>(listing.release(), [this](FolderListing* l) {
        delete l;
        Released();
    });
}

void OrderedReadAhead::Engine::Released()
{
    std::lock_guard lock(mutex_);
    --held_;
    WakeTaker();
    if (roomWaiters_ > 0)
        roomCv_.notify_all();
    if (squeezing_)
        walkCv_.notify_all();
}

bool OrderedReadAhead::Engine::CanTake() const
{
    if (squeezing_ || ahead_ >= shape_.foldersAhead || held_ >= budget_)
        return false;
    return !rootTaken_ || !waiting_.empty();
}

void OrderedReadAhead::Engine::WakeTaker()
{
    // Any thread waiting to take may take what there is: one is enough,
    // and it wakes the next if more is left.
    if (takers_ > 0)
        takeCv_.notify_one();
}

void OrderedReadAhead::Engine::Widen(std::size_t width)
{
    width_ = width;
    StartThreads();
    parkCv_.notify_all();
    takeCv_.notify_all(); // those the width now leaves out go to wait apart
}

void OrderedReadAhead::Engine::StartThreads()
{
    if (stopping_)
        return;
    // One more thread for each folder waiting, up to the width.
    const std::size_t wanted = std::min(width_, waiting_.size() + (rootTaken_ ? 0 : 1) + std::size_t(inFlight_));
    while (threads_.size() < wanted) {
        const std::size_t index = threads_.size();
        threads_.emplace_back([this, index](std::stop_token stop) { Work(index, stop); });
    }
}

void OrderedReadAhead::Engine::Work(std::size_t index, std::stop_token stop)
{
    std::unique_ptr<FolderReader> own;
    if (!source_.ListsOnAnyThread()) {
        own = source_.NewReader();
        if (!own)
            return; // the walk lists what this thread would have
    }
    Lister l;
    l.reader = own.get();
    if (gate_)
        l.gate = *gate_;
    std::unique_lock lock(mutex_);
    if (own) {
        if (stopping_)
            own->Abort();
        readers_.push_back(own.get());
    }
    while (!stopping_) {
        if (index >= width_) {
            parkCv_.wait(lock, stop, [&] { return stopping_ || index < width_; });
            continue;
        }
        ++takers_;
        const bool go = takeCv_.wait(lock, stop, [&] { return stopping_ || index >= width_ || CanTake(); });
        --takers_;
        if (!go || stopping_)
            break;
        if (index >= width_)
            continue;
        Node* n;
        const bool root = !rootTaken_;
        if (root) {
            rootTaken_ = true;
            n = root_.get();
        } else {
            auto first = waiting_.begin();
            n = first->second;
            waiting_.erase(first);
            n->state = Node::State::Opening;
            n->ahead = true;
            ++ahead_;
        }
        ++inFlight_;
        if (CanTake())
            WakeTaker();
        const bool putOff = pool_ && width_ <= std::size_t(shape_.narrow);
        lock.unlock();
        try {
            const Began began = Began::Now();
            if (root || Open(*n, l) == Opened::Listing)
                List(*n, l, putOff, false, began);
        } catch (const Stopped&) {
            lock.lock();
            --inFlight_;
            break;
        }
        lock.lock();
        --inFlight_;
        if (squeezing_)
            walkCv_.notify_all();
    }
    std::erase(readers_, own.get());
    lock.unlock();
    own.reset(); // its connection ends on the thread that made it
}

void OrderedReadAhead::Engine::RunInline(std::stop_token)
{
    Lister l;
    l.reader = inlineReader_.get();
    if (gate_)
        l.gate = *gate_;
    try {
        List(*root_, l, false, true, {});
    } catch (const Stopped&) {
    }
}

OrderedReadAhead::Engine::Opened OrderedReadAhead::Engine::Open(Node& n, Lister& l)
{
    std::unique_ptr<FolderListing> child;
    std::exception_ptr error;
    std::shared_ptr<FolderListing> parent;
    for (bool squeezed = false;;) {
        try {
            parent = ListingOf(*n.parent, l);
            const FolderEntry e{n.name, n.marks, n.isLink};
            child = l.reader ? l.reader->Enter(*parent, e, n.path) : parent->Enter(e, n.path);
        } catch (const EInOutError& x) {
            // Reading in the walk's own order, the one reader stands where
            // the serial walk would: its limit is the walk's.
            if (TooManyOpenFiles(x) && !inline_) {
                // Work done ahead gives way: the walk comes to it later.
                if (!l.forWalk) {
                    parent.reset();
                    PutBack(n);
                    return Opened::PutBack;
                }
                if (!squeezed) {
                    squeezed = true;
                    parent.reset();
                    if (Squeeze(n))
                        continue;
                }
            }
            error = std::current_exception();
        } catch (...) {
            error = std::current_exception();
        }
        break;
    }
    FolderId id;
    bool skip = false;
    if (child) {
        id = child->Id();
        for (const Node* up = n.parent; up && !skip; up = up->parent)
            skip = LeadsBackInto(id, up->id);
        if (skip)
            child.reset();
    } else if (!error) {
        skip = true;
    }
    std::lock_guard lock(mutex_);
    if (child)
        n.listing = Hold(std::move(child));
    n.id = id;
    n.skip = skip;
    n.openError = error;
    n.state = n.listing ? Node::State::Open : Node::State::Done;
    if (walkWaitsOn_.load(std::memory_order_relaxed) == &n)
        walkCv_.notify_all();
    // From here on the walk may have it; this thread only lists it.
    return n.listing ? Opened::Listing : Opened::Nothing;
}

std::shared_ptr<FolderListing> OrderedReadAhead::Engine::ListingOf(Node& n, Lister& l)
{
    {
        std::lock_guard lock(mutex_);
        if (n.listing)
            return n.listing;
    }
    std::lock_guard reopen(reopenMutex_);
    return Reopen(n, l);
}

std::shared_ptr<FolderListing> OrderedReadAhead::Engine::Reopen(Node& n, Lister& l)
{
    // A folder given up to free its descriptor for the walk: entered again,
    // from the nearest folder above it still open.
    {
        std::lock_guard lock(mutex_);
        if (n.listing)
            return n.listing;
    }
    std::unique_ptr<FolderListing> again;
    if (!n.parent) {
        again = source_.EnterRoot(rootPath_);
    } else {
        std::shared_ptr<FolderListing> up = Reopen(*n.parent, l);
        const FolderEntry e{n.name, n.marks, n.isLink};
        again = l.reader ? l.reader->Enter(*up, e, n.path) : up->Enter(e, n.path);
    }
    // Not the folder it was: it went away meanwhile.
    if (!again || again->Id() != n.id)
        throw InOutErrorForErrno(ENOENT);
    std::lock_guard lock(mutex_);
    n.listing = Hold(std::move(again));
    return n.listing;
}

void OrderedReadAhead::Engine::AwaitRoomToOpen(Node& c)
{
    // The one reader of a walk in its own order keeps to the window and to
    // the descriptors too, but never keeps the walk waiting for it.
    std::unique_lock lock(mutex_);
    ++roomWaiters_;
    roomCv_.wait(lock, [&] {
        return stopping_ || (held_ < budget_ && ahead_ < shape_.foldersAhead)
               || walkWaitsOn_.load(std::memory_order_relaxed) == &c;
    });
    --roomWaiters_;
    if (stopping_)
        throw Stopped{};
    if (walkWaitsOn_.load(std::memory_order_relaxed) != &c) {
        c.ahead = true;
        ++ahead_;
    }
}

void OrderedReadAhead::Engine::PutBack(Node& n)
{
    std::lock_guard lock(mutex_);
    n.state = Node::State::Waiting;
    waiting_.emplace(n.key, &n);
    if (n.ahead) {
        n.ahead = false;
        --ahead_;
    }
    // Narrower from now on: this many were too many.
    budget_ = std::max<std::size_t>(1, std::min(budget_, held_ > 1 ? held_ - 1 : 1));
    if (walkWaitsOn_.load(std::memory_order_relaxed) == &n)
        walkCv_.notify_all();
}

bool OrderedReadAhead::Engine::Squeeze(Node& n)
{
    // The walk's own step found no descriptor free. Whatever is held beyond
    // its descent is given up, and it tries once more; only then is the
    // error the serial walk's.
    std::vector<std::shared_ptr<FolderListing>> drop;
    {
        std::unique_lock lock(mutex_);
        std::size_t descent = 0;
        for (const Node* up = n.parent; up; up = up->parent)
            descent += up->listing != nullptr;
        if (held_ <= descent)
            return false;
        squeezing_ = true;
        roomCv_.notify_all();
        walkCv_.wait(lock, [&] { return stopping_ || inFlight_ == 0; });
    }
    if (pool_)
        pool_->FinishAll();
    {
        std::lock_guard lock(mutex_);
        squeezing_ = false;
        WakeTaker();
        if (stopping_)
            throw WalkCancelled{};
        std::vector<Node*> onDescent;
        for (Node* up = n.parent; up; up = up->parent)
            onDescent.push_back(up);
        std::vector<Node*> todo{root_.get()};
        while (!todo.empty()) {
            Node* m = todo.back();
            todo.pop_back();
            if (m->listing && m->listed && std::find(onDescent.begin(), onDescent.end(), m) == onDescent.end())
                drop.push_back(std::move(m->listing));
            for (const auto& c : m->children)
                if (c)
                    todo.push_back(c.get());
        }
        budget_ = std::max<std::size_t>(1, budget_ / 2);
    }
    drop.clear();
    return true;
}

bool OrderedReadAhead::Engine::List(Node& n, Lister& l, bool putOff, bool inlineChildren, Began began)
{
    FolderListing& listing = *n.listing;
    auto chunk = std::make_unique<Chunk>();
    chunk->records.reserve(kChunkRecords);
    std::unique_ptr<TimesBatch> filling = std::make_unique<TimesBatch>();
    std::size_t entries = 0;
    auto emit = [&](Record::Kind kind) -> Record& {
        if (chunk->records.size() >= kChunkRecords
            || (chunk->records.size() >= kEagerRecords && walkWaitsOn_.load(std::memory_order_relaxed) == &n))
            Publish(n, chunk, filling, l, false);
        Record& r = chunk->records.emplace_back();
        r.kind = kind;
        return r;
    };
    auto emitEntry = [&](Record::Kind kind, const FolderEntry& e) -> Record& {
        Record& r = emit(kind);
        r.marks = e.marks;
        r.isLink = e.isLink;
        r.nameAt = static_cast<uint32_t>(chunk->names.size());
        r.nameLen = static_cast<uint32_t>(e.name.size());
        chunk->names.append(e.name);
        return r;
    };
    auto fail = [&](std::exception_ptr error) {
        emit(Record::kFail);
        chunk->error = std::move(error);
    };
    bool goOn = true;
    FolderEntry e;
    for (;;) {
        if (halt_.load(std::memory_order_relaxed) || stop_.stop_requested()) {
            if (inlineChildren)
                return false; // the walk sees the stop itself
            if (l.forWalk)
                throw WalkCancelled{};
            // Kept till the end: the pool may still be reading its times.
            std::lock_guard lock(mutex_);
            kept_.push_back(std::move(chunk));
            throw Stopped{};
        }
        bool more;
        try {
            more = listing.Next(e);
        } catch (...) {
            fail(std::current_exception());
            goOn = false;
            break;
        }
        if (!more) {
            emit(Record::kEnd);
            break;
        }
        ++entries;
        if (hook_) {
            try {
                hook_(n.path, e.name);
            } catch (...) {
                fail(std::current_exception());
                goOn = false;
                break;
            }
        }
        const EntryRole role = RoleOf(e);
        if (role == EntryRole::Passed)
            continue;
        if (role == EntryRole::Folder) {
            auto child = std::make_unique<Node>();
            child->parent = &n;
            child->key = n.key;
            child->name.assign(e.name);
            child->marks = e.marks;
            child->isLink = e.isLink;
            child->path.reserve(n.path.size() + e.name.size() + 1);
            child->path.assign(n.path).append(e.name).push_back(sep_);
            Record& r = emitEntry(Record::kFolder, e);
            Node* c = child.get();
            {
                std::lock_guard lock(mutex_);
                r.child = static_cast<uint32_t>(n.children.size());
                child->key.push_back(r.child);
                n.children.push_back(std::move(child));
                if (inlineChildren) {
                    c->state = Node::State::Opening; // this thread's, before the walk may see it
                } else {
                    waiting_.emplace(c->key, c);
                    if (threads_.size() < width_)
                        StartThreads();
                    WakeTaker();
                }
            }
            if (inlineChildren) {
                // The walk must reach the folder before the reading goes into it.
                Publish(n, chunk, filling, l, false);
                AwaitRoomToOpen(*c);
                if (Open(*c, l) == Opened::Listing) {
                    if (!List(*c, l, false, true, {}))
                        return false;
                } else if (c->openError) {
                    return false; // the walk ends there
                }
            }
            continue;
        }
        l.fullPath.assign(n.path).append(e.name);
        if (l.gate && l.gate->IsIgnored(l.fullPath))
            continue;
        Record& r = emitEntry(Record::kFile, e);
        if (putOff) {
            TimesBatch& b = *filling;
            if (b.Empty()) {
                b.listing = n.listing;
                b.folder = n.path;
                b.records = chunk->records.data();
            }
            b.items.push_back({static_cast<uint32_t>(chunk->records.size() - 1),
                               static_cast<uint32_t>(b.names.size()), static_cast<uint32_t>(e.name.size())});
            b.names.append(e.name);
            b.names.push_back('\0');
            if (b.items.size() >= kTimesBatch)
                HandOver(*chunk, filling);
            continue;
        }
        try {
            FileTimes times;
            r.timesRead = listing.ReadTimes(e, l.fullPath, times);
            r.times = times;
        } catch (...) {
            chunk->records.pop_back();
            fail(std::current_exception());
            goOn = false;
            break;
        }
    }
    if (!inline_) {
        // Counted by whoever lists it last, under the same lock.
        std::lock_guard lock(mutex_);
        NoteListing(began, entries);
    }
    Publish(n, chunk, filling, l, true);
    return goOn;
}

void OrderedReadAhead::Engine::NoteListing(Began began, std::size_t entries)
{
    if (shape_.wide <= shape_.narrow || shape_.slowListing.count() <= 0)
        return;
    // Waited, not merely kept from a core by the machine's other work.
    const auto took = Clock::now() - began.at;
    const bool slow = took > shape_.slowListing + shape_.slowPerEntry * static_cast<long>(entries)
                      && VoluntaryWaits() > began.waits;
    if (slow) {
        fastInRow_ = 0;
        if (++slowInRow_ >= kSlowInRow && width_ < std::size_t(shape_.wide))
            Widen(std::size_t(shape_.wide));
    } else {
        slowInRow_ = 0;
        if (++fastInRow_ >= kFastInRow && width_ > std::size_t(shape_.narrow))
            Widen(std::size_t(shape_.narrow));
    }
}

void OrderedReadAhead::Engine::HandOver(Chunk& chunk, std::unique_ptr<TimesBatch>& filling)
{
    if (!pool_ || filling->Empty())
        return;
    pool_->Post(*filling);
    chunk.batches.push_back(std::exchange(filling, std::make_unique<TimesBatch>()));
    while (pool_->Waiting() > kMaxWaitingBatches)
        pool_->HelpOldest();
}

void OrderedReadAhead::Engine::Publish(Node& n, std::unique_ptr<Chunk>& chunk, std::unique_ptr<TimesBatch>& filling,
                                       Lister& l, bool last)
{
    HandOver(*chunk, filling);
    if (chunk->records.empty() && !last)
        return;
    bool stopped;
    {
        std::unique_lock lock(mutex_);
        if (!l.forWalk) {
            ++roomWaiters_;
            roomCv_.wait(lock, [&] {
                return stopping_ || squeezing_ || recordsAhead_ < kMaxRecordsAhead
                       || walkWaitsOn_.load(std::memory_order_relaxed) == &n;
            });
            --roomWaiters_;
        }
        // Kept even when stopping: the pool may still be reading its times.
        recordsAhead_ += chunk->records.size();
        n.chunks.push_back(std::exchange(chunk, nullptr));
        stopped = stopping_;
        // With the last chunk, the last this thread does with the folder:
        // from here on the walk may leave it at any time.
        if (last)
            n.listed = true;
        if (walkWaitsOn_.load(std::memory_order_relaxed) == &n)
            walkCv_.notify_all();
    }
    if (stopped && !l.forWalk)
        throw Stopped{};
    if (!last) {
        chunk = std::make_unique<Chunk>();
        chunk->records.reserve(kChunkRecords);
    }
}

void OrderedReadAhead::Engine::ListHere(Node& n, Began began)
{
    // Nobody had taken it: the walk lists it itself, whole, rather than wait.
    List(n, walkLister_, false, false, began);
}

const Record& OrderedReadAhead::Engine::NextRecord(Node& n, std::unique_ptr<Chunk>& current, std::size_t& at)
{
    if (!current || at == current->records.size()) {
        std::unique_ptr<Chunk> next;
        {
            std::unique_lock lock(mutex_);
            if (&n == root_.get() && !rootTaken_) {
                rootTaken_ = true;
                lock.unlock();
                ListHere(n, Began::Now());
                lock.lock();
            }
            if (n.chunks.empty()) {
                walkWaitsOn_.store(&n, std::memory_order_relaxed);
                if (roomWaiters_ > 0)
                    roomCv_.notify_all(); // a lister held back for room may go on with it
                walkCv_.wait(lock, [&] { return stopping_ || !n.chunks.empty(); });
                walkWaitsOn_.store(nullptr, std::memory_order_relaxed);
                if (n.chunks.empty())
                    throw WalkCancelled{};
            }
            next = std::move(n.chunks.front());
            n.chunks.pop_front();
            recordsAhead_ -= next->records.size();
            if (roomWaiters_ > 0 && recordsAhead_ < kMaxRecordsAhead)
                roomCv_.notify_all();
        }
        Complete(*next, pool_.get());
        current = std::move(next); // the chunk before goes here, outside the lock
        at = 0;
    }
    return current->records[at++];
}

std::unique_ptr<FolderListing> OrderedReadAhead::Engine::EnterChild(Node& parent, uint32_t index)
{
    std::unique_lock lock(mutex_);
    Node& c = *parent.children.at(index);
    if (c.ahead) {
        c.ahead = false;
        --ahead_;
        WakeTaker();
        if (roomWaiters_ > 0)
            roomCv_.notify_all();
    }
    for (;;) {
        if (c.state == Node::State::Waiting) {
            // No thread has it yet: the walk enters it itself rather than wait.
            waiting_.erase(c.key);
            c.state = Node::State::Opening;
            lock.unlock();
            const Began began = Began::Now();
            if (Open(c, walkLister_) == Opened::Listing)
                ListHere(c, began);
            lock.lock();
            break;
        }
        if (c.state != Node::State::Opening)
            break;
        walkWaitsOn_.store(&c, std::memory_order_relaxed);
        if (roomWaiters_ > 0)
            roomCv_.notify_all(); // the reader held back may enter it now
        walkCv_.wait(lock, [&] { return stopping_ || c.state != Node::State::Opening; });
        walkWaitsOn_.store(nullptr, std::memory_order_relaxed);
        if (c.state == Node::State::Opening)
            throw WalkCancelled{};
    }
    if (c.openError)
        std::rethrow_exception(c.openError);
    if (c.skip)
        return nullptr;
    return std::make_unique<Replay>(*this, c);
}

void OrderedReadAhead::Engine::Leave(Node& n)
{
    if (!n.parent)
        return; // the root stays until the read-ahead ends
    // Closed here, outside the lock, as the serial walk closes a folder
    // it leaves.
    std::unique_ptr<Node> gone;
    std::lock_guard lock(mutex_);
    gone = std::move(n.parent->children[n.key.back()]);
}

std::unique_ptr<OrderedReadAhead> OrderedReadAhead::For(FolderSource& source, std::unique_ptr<FolderListing>& root,
                                                        const std::string& rootPath, const WalkOptions& options)
{
    const ReadAheadShape shape = source.ReadAhead();
    if (shape.wide <= 0)
        return nullptr;
    std::unique_ptr<FolderReader> inlineReader;
    if (options.afterListing && !source.ListsOnAnyThread()) {
        inlineReader = source.NewReader();
        if (!inlineReader)
            return nullptr;
    }
    return std::unique_ptr<OrderedReadAhead>(new OrderedReadAhead(
        std::make_unique<Engine>(source, std::move(root), rootPath, options, std::move(inlineReader))));
}

OrderedReadAhead::OrderedReadAhead(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

OrderedReadAhead::~OrderedReadAhead() = default;

FolderListing& OrderedReadAhead::Root()
{
    return engine_->Root();
}

} // namespace scan
