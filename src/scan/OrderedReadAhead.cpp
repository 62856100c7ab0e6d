#include "scan/OrderedReadAhead.h"

#include "scan/Errors.h"
#include "scan/FileBatch.h"
#include "scan/IgnoreList.h"
#include "scan/RowMaker.h"
#include "scan/Stopped.h"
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
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace scan {

namespace ahead {

using Clock = std::chrono::steady_clock;

// Files handed over in one go at most, and records besides them.
constexpr std::size_t kChunkFiles = 2048;
constexpr std::size_t kChunkRecords = 512;
// Files handed over early when the walk waits for them.
constexpr std::size_t kEagerFiles = 32;
// Files read ahead at most, so that a walk slower than its reading stays
// small; the folder the walk waits for may always go on.
constexpr std::size_t kMaxFilesAhead = 32768;
// Listings in a row that widen the reading (slow ones) or narrow it again.
constexpr int kSlowInRow = 2;
constexpr int kFastInRow = 32;
// The entries a listing has, on average of the last few, below which
// folders count as small, and above which they no longer do.
constexpr double kSmallFolders = 32, kLargeFolders = 64;
// Folders held open at most, whatever the descriptor limit allows.
constexpr std::size_t kMostHeld = 256;

// One step of the serial walk in a folder, as its lister met it.
struct Record {
    enum Kind : uint8_t {
        kFiles,  // files the gate let through: a batch of the chunk's, of which count stand
        kFolder, // a folder entry; its folder is the child numbered index
        kEnd,    // the end of the folder's listing
        kFail,   // the serial walk raises the chunk's error here
    };
    Kind kind = kFiles;
    bool isLink = false;
    uint32_t marks = 0;
    uint32_t nameAt = 0, nameLen = 0; // a folder's name, in the chunk's names
    uint32_t index = 0;
    uint32_t count = 0;
};

// Records of one folder, handed to the walk in one go, with the files'
// times read and their Rows made.
struct Chunk {
    std::vector<Record> records;
    std::string names;
    std::exception_ptr error; // what its kFail record raises
    std::vector<std::unique_ptr<FileBatch>> batches;
    std::size_t files = 0;
};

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
    // How long entering it and its listing's first read took, whether the
    // thread waited in them, and whether it read the disk: tells slow
    // listings from fast ones.
    Clock::duration took{};
    bool waited = false, readDisk = false;
    bool network = true; // its listing's WaitsOnNetwork
    // Handed over; the walk has taken those before the first it has not.
    std::vector<std::unique_ptr<Chunk>> chunks;
    std::size_t chunksTaken = 0;
    bool HasChunk() const { return chunksTaken < chunks.size(); }
    std::unique_ptr<Chunk> TakeChunk()
    {
        std::unique_ptr<Chunk> c = std::move(chunks[chunksTaken++]);
        if (chunksTaken == chunks.size()) {
            chunks.clear();
            chunksTaken = 0;
        }
        return c;
    }
    std::vector<std::unique_ptr<Node>> children;
};

// What a thread that lists brings to it.
struct Lister {
    FolderReader* reader = nullptr; // nullptr: the listing's own Enter
    std::optional<IgnoreGate> gate; // each thread's own: a gate keeps a buffer
    bool forWalk = false;           // the walk's own thread: it never waits for room
    std::unique_ptr<RowMaker> ownMaker;
    FileBatch::Hands hands;          // its maker, where Rows are made ahead
    std::unique_ptr<char[]> names;   // where the batch being filled keeps its names
    std::string fullPath;

    char* Names()
    {
        if (!names)
            names = std::make_unique<char[]>(FileBatch::kMostNameBytes);
        return names.get();
    }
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

// The calling thread's context switches so far that it waited for (a disk,
// a network, a lock), and the reads from a device it made.
struct Switches {
    long waited = 0, read = 0;
    static Switches Now()
    {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return {u.ru_nvcsw, u.ru_inblock};
    }
};

bool TooManyOpenFiles(const EInOutError& e)
{
    return e.ErrorCode == InOutCodeForErrno(EMFILE);
}

} // namespace ahead

using namespace ahead;

class OrderedReadAhead::Engine {
public:
    Engine(FolderSource& source, std::unique_ptr<FolderListing> root, const std::string& rootPath,
           const WalkOptions& options, RowsAhead* rows, std::unique_ptr<FolderReader> inlineReader);
    ~Engine();

    FolderListing& Root() { return *rootReplay_; }
    bool MakesRows() const { return rows_ != nullptr; }
    void HandOverRows() { HandOver(*root_); }

    // The walk's side, on its own thread.
    const Record& NextRecord(Node& n, std::unique_ptr<Chunk>& current, std::size_t& at);
    // The child's node to walk, nullptr for one not to be walked; raises
    // the error entering it met.
    Node* EnterNode(Node& parent, uint32_t index);
    void Leave(Node& n);

private:
    class Replay;
    enum class Opened { Listing, Nothing, PutBack, GaveUp };

    // Times a call of the source's for telling slow listings from fast ones.
    template <class Call>
    static auto Timed(Node& n, Call call)
    {
        struct Add {
            Node& n;
            Clock::time_point at = Clock::now();
            Switches before = Switches::Now();
            ~Add()
            {
                const Switches after = Switches::Now();
                n.took += Clock::now() - at;
                n.waited = n.waited || after.waited > before.waited;
                n.readDisk = n.readDisk || after.read > before.read;
            }
        } add{n};
        return call();
    }
    // A folder's reading under way: what it hands over next, and the batch
    // of files it fills.
    struct Filling {
        Node& n;
        Lister& l;
        std::unique_ptr<Chunk> chunk;
        std::unique_ptr<FileBatch> batch;
        std::size_t entries = 0;
    };

    // The threads.
    void Work(std::size_t index, std::stop_token stop);
    bool Equip(Lister& l, std::unique_ptr<FolderReader>& own);
    bool TakeFolder(Lister& l, std::unique_lock<std::mutex>& lock);
    void RunInline(std::stop_token stop);
    bool CanTake() const;          // with mutex_ held
    void WakeTaker();              // with mutex_ held
    void Widen(std::size_t width); // with mutex_ held
    void StartThreads();           // with mutex_ held
    void Stop();

    // Entering folders, within the descriptors there are.
    Opened Open(Node& n, Lister& l);
    std::shared_ptr<FolderListing> ListingOf(Node& n, Lister& l);
    std::shared_ptr<FolderListing> Reopen(Node& n, Lister& l); // with reopenMutex_ held
    std::shared_ptr<FolderListing> Hold(std::unique_ptr<FolderListing> listing); // with mutex_ held
    void Released();
    bool Squeeze(Node& n);
    // Work done ahead gives way, the folder to be taken again later, or
    // by the walk alone.
    void PutBack(Node& n, bool forTheWalk = false);
    void AwaitRoomToOpen(Node& c);

    // Listing a folder, entered: its records handed over in chunks, each
    // once its files' times are read and Rows made. Reading inline enters
    // and lists its subfolders where they are met. False when the reading
    // ended there (an error, a stop).
    bool List(Node& n, Lister& l, bool inlineChildren);
    // How a folder's reading ended: its end or its error recorded and yet
    // to be handed over, or everything handed over already (the reading
    // went into a subfolder that ended the walk, or was stopped).
    enum class Read { Listed, Failed, Done };
    Read ReadEntries(Filling& f, bool inlineChildren);
    bool AddFolder(Filling& f, const FolderEntry& e, bool inlineChildren);
    bool AddFile(Filling& f, const FolderEntry& e);
    Record& Emit(Filling& f, Record::Kind kind);
    void Fail(Filling& f, std::exception_ptr error);
    // The batch being filled, its files next in the chunk; more says others
    // follow it in the folder.
    void Seal(Filling& f, bool more = false);
    bool Publish(Filling& f, bool last);
    bool Complete(Filling& f);
    void KeepOnStop(Filling& f);
    void ListHere(Node& n);
    // What a folder's listing showed of the source's speed.
    struct Listed {
        Clock::duration took;
        bool waited, readDisk, network;
        std::size_t entries;
    };
    void NoteListing(const Listed& listed); // with mutex_ held

    // Files whose times and Rows wait for a thread.
    void Post(FileBatch& b);
    void ReadBatch(FileBatch& b, Lister& l, std::unique_lock<std::mutex>& lock);
    void FinishBatch(FileBatch& b, Lister& l);

    // The Rows handed on in the walk's order, on its thread.
    void HandOver(Node& n);
    std::unique_ptr<Chunk> NextChunk(Node& n);
    void AwaitChunk(Node& n, std::unique_lock<std::mutex>& lock);

    FolderSource& source_;
    const ReadAheadShape shape_;
    const char sep_;
    const std::string rootPath_;
    const IgnoreGate* gate_;
    const std::stop_token stop_;
    const WalkHook hook_;
    const std::function<void()> beforeThreadStart_;
    RowsAhead* const rows_;
    bool inline_;
    std::unique_ptr<FolderReader> inlineReader_;
    Lister walkLister_;

    std::mutex mutex_;
    std::mutex reopenMutex_;
    std::condition_variable walkCv_; // the walk waits for a folder
    // The threads wait for a folder or files to take, while the width
    // leaves them out, or for room to hand a folder's records over.
    std::condition_variable_any takeCv_, parkCv_;
    std::condition_variable roomCv_;
    std::condition_variable leftCv_; // a batch's last reader has left
    std::map<std::vector<uint32_t>, Node*> waiting_;
    std::deque<FileBatch*> waitingBatches_;
    std::size_t ahead_ = 0;          // folders taken by threads, not yet reached by the walk
    std::size_t filesAhead_ = 0;     // handed over, not yet taken by the walk
    int inFlight_ = 0;               // threads inside a folder
    int takers_ = 0, roomWaiters_ = 0; // threads waiting on takeCv_, on roomCv_
    std::size_t held_ = 0;           // listings open
    std::size_t budget_;             // listings the threads may hold open at once
    bool rootTaken_ = false;
    bool squeezing_ = false;
    bool stopping_ = false;
    bool noMoreThreads_ = false;     // one could not be started
    std::atomic<bool> halt_{false};  // stopping_, for a look without the lock
    std::size_t width_;
    int slowInRow_ = 0, fastInRow_ = 0;
    double entriesSeen_ = kLargeFolders; // entries a listing, of the last few
    bool smallFolders_ = false;
    std::atomic<Node*> walkWaitsOn_{nullptr};
    std::vector<FolderReader*> readers_; // the threads', while they have them
    std::vector<std::jthread> threads_;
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
        for (;;) {
            if (batch_ && file_ < count_) {
                const FileBatch::File& f = batch_->FileAt(file_++);
                e.name = batch_->NameOf(f);
                e.marks = f.marks;
                e.isLink = f.isLink;
                return true;
            }
            batch_ = nullptr;
            folder_ = false;
            const Record& r = engine_.NextRecord(node_, chunk_, at_);
            switch (r.kind) {
            case Record::kFiles:
                batch_ = chunk_->batches[r.index].get();
                file_ = 0;
                count_ = r.count;
                continue;
            case Record::kFolder:
                e.name = std::string_view(chunk_->names.data() + r.nameAt, r.nameLen);
                e.marks = r.marks;
                e.isLink = r.isLink;
                folder_ = true;
                child_ = r.index;
                return true;
            case Record::kEnd: ended_ = true; return false;
            case Record::kFail: std::rethrow_exception(chunk_->error);
            }
        }
    }

    std::unique_ptr<FolderListing> Enter(const FolderEntry&, const std::string&) override
    {
        if (!folder_)
            throw std::logic_error("read-ahead out of step with the walk");
        Node* child = engine_.EnterNode(node_, child_);
        return child ? std::make_unique<Replay>(engine_, *child) : nullptr;
    }

    bool ReadTimes(const FolderEntry&, const std::string&, FileTimes& out) override
    {
        if (!batch_ || file_ == 0) {
            out = FileTimes{};
            return false;
        }
        const FileBatch::Times& t = batch_->TimesAt(file_ - 1);
        out = t.times;
        return t.read;
    }

private:
    Engine& engine_;
    Node& node_;
    std::unique_ptr<Chunk> chunk_;
    std::size_t at_ = 0;
    const FileBatch* batch_ = nullptr; // the files of the record under way
    std::size_t file_ = 0, count_ = 0;
    bool folder_ = false; // the last entry is a folder, the child numbered child_
    uint32_t child_ = 0;
    bool ended_ = false;
};

OrderedReadAhead::Engine::Engine(FolderSource& source, std::unique_ptr<FolderListing> root,
                                 const std::string& rootPath, const WalkOptions& options, RowsAhead* rows,
                                 std::unique_ptr<FolderReader> inlineReader)
    : source_(source), shape_(source.ReadAhead()), sep_(source.Separator()), rootPath_(rootPath),
      gate_(options.gate), stop_(options.stop), hook_(options.afterListing),
      beforeThreadStart_(options.beforeThreadStart), rows_(rows), inline_(bool(options.afterListing)),
      inlineReader_(std::move(inlineReader)), budget_(DescriptorBudget()),
      width_(std::size_t(shape_.slowListing.count() <= 0 ? shape_.wide : shape_.narrow))
{
    walkLister_.forWalk = true;
    if (gate_)
        walkLister_.gate = *gate_;
    if (rows_)
        walkLister_.hands.maker = &rows_->WalkMaker();
    root_ = std::make_unique<Node>();
    root_->path = rootPath;
    root_->state = Node::State::Open;
    {
        std::lock_guard lock(mutex_);
        root_->id = root->Id();
        root_->network = root->WaitsOnNetwork();
        root_->listing = Hold(std::move(root));
    }
    rootReplay_ = std::make_unique<Replay>(*this, *root_);
    if (stop_.stop_possible())
        onStop_.emplace(stop_, [this] { Stop(); });
    std::lock_guard lock(mutex_);
    if (inline_) {
        // Without a thread for it, the walk reads each folder itself as it
        // comes to it: its own order all the same.
        try {
            if (beforeThreadStart_)
                beforeThreadStart_();
            threads_.emplace_back([this](std::stop_token stop) { RunInline(stop); });
            rootTaken_ = true;
        } catch (const std::system_error&) {
            inline_ = false;
            noMoreThreads_ = true;
        }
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
    inlineReader_.reset();
}

void OrderedReadAhead::Engine::Stop()
{
    std::lock_guard lock(mutex_);
    stopping_ = true;
    halt_ = true;
    // Files nobody will take any more.
    for (FileBatch* b : waitingBatches_) {
        b->Drop();
        b->waiting = false;
    }
    waitingBatches_.clear();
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
    leftCv_.notify_all();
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
    if (stopping_ || noMoreThreads_)
        return;
    // One more thread for each folder waiting, up to the width; each with a
    // reader of its own (a helper process, a socket to it) holds a
    // descriptor too.
    std::size_t wanted = std::min(width_, waiting_.size() + (rootTaken_ ? 0 : 1) + std::size_t(inFlight_));
    if (!source_.ListsOnAnyThread())
        wanted = std::min(wanted, budget_);
    while (threads_.size() < wanted) {
        // A thread that cannot be had (the limit of processes, memory) leaves
        // the walk as wide as it is: the walk lists what nobody has taken.
        try {
            if (beforeThreadStart_)
                beforeThreadStart_();
            const std::size_t index = threads_.size();
            threads_.emplace_back([this, index](std::stop_token stop) { Work(index, stop); });
        } catch (const std::system_error&) {
            noMoreThreads_ = true;
            return;
        }
    }
}

bool OrderedReadAhead::Engine::Equip(Lister& l, std::unique_ptr<FolderReader>& own)
{
    if (!source_.ListsOnAnyThread()) {
        own = source_.NewReader();
        if (!own)
            return false; // the walk lists what this thread would have
    }
    l.reader = own.get();
    if (gate_)
        l.gate = *gate_;
    if (rows_) {
        l.ownMaker = rows_->MakerForThread();
        if (!l.ownMaker)
            return false;
        l.hands.maker = l.ownMaker.get();
    }
    return true;
}

void OrderedReadAhead::Engine::Work(std::size_t index, std::stop_token stop)
{
    Lister l;
    std::unique_ptr<FolderReader> own;
    if (!Equip(l, own))
        return;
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
        const bool go = takeCv_.wait(lock, stop, [&] {
            return stopping_ || index >= width_ || !waitingBatches_.empty() || CanTake();
        });
        --takers_;
        if (!go || stopping_)
            break;
        if (index >= width_)
            continue;
        // Files of a folder under way first: the walk comes to them sooner.
        if (!waitingBatches_.empty()) {
            ReadBatch(*waitingBatches_.front(), l, lock);
            continue;
        }
        if (!TakeFolder(l, lock))
            break;
    }
    std::erase(readers_, own.get());
    lock.unlock();
    own.reset(); // its connection ends on the thread that made it
}

bool OrderedReadAhead::Engine::TakeFolder(Lister& l, std::unique_lock<std::mutex>& lock)
{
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
    lock.unlock();
    bool stopped = false;
    try {
        const Opened opened = root ? Opened::Listing : Open(*n, l);
        if (opened == Opened::Listing)
            List(*n, l, false);
        stopped = opened == Opened::GaveUp;
    } catch (const Stopped&) {
        stopped = true;
    }
    lock.lock();
    --inFlight_;
    if (squeezing_)
        walkCv_.notify_all();
    return !stopped;
}

void OrderedReadAhead::Engine::RunInline(std::stop_token)
{
    Lister l;
    l.reader = inlineReader_.get();
    if (gate_)
        l.gate = *gate_;
    if (rows_) {
        l.ownMaker = rows_->MakerForThread();
        l.hands.maker = l.ownMaker ? l.ownMaker.get() : &rows_->WalkMaker();
    }
    try {
        List(*root_, l, true);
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
            child = Timed(n, [&] { return l.reader ? l.reader->Enter(*parent, e, n.path) : parent->Enter(e, n.path); });
        } catch (const ReaderGaveUp& gaveUp) {
            // Its connection could not list it: the walk's own lists it, and
            // this thread gives up. In the walk's own order the one reader's
            // word stands.
            if (!inline_) {
                parent.reset();
                PutBack(n, true);
                return Opened::GaveUp;
            }
            error = gaveUp.error;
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
    if (child)
        n.network = child->WaitsOnNetwork();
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

void OrderedReadAhead::Engine::PutBack(Node& n, bool forTheWalk)
{
    std::lock_guard lock(mutex_);
    n.state = Node::State::Waiting;
    if (!forTheWalk)
        waiting_.emplace(n.key, &n);
    if (n.ahead) {
        n.ahead = false;
        --ahead_;
    }
    // Narrower from now on: this many were too many.
    if (!forTheWalk)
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

bool OrderedReadAhead::Engine::List(Node& n, Lister& l, bool inlineChildren)
{
    Filling f{n, l, std::make_unique<Chunk>(), nullptr};
    try {
        const Read read = ReadEntries(f, inlineChildren);
        // Once its last records are handed over the walk may leave it: what
        // its listing showed is taken first.
        const Listed listed{n.took, n.waited, n.readDisk, n.network, f.entries};
        const bool whole = read != Read::Done && Publish(f, true) && read == Read::Listed;
        if (!inline_) {
            // Counted by whoever lists it last, under the same lock.
            std::lock_guard lock(mutex_);
            NoteListing(listed);
        }
        return whole;
    } catch (...) {
        KeepOnStop(f);
        throw;
    }
}

OrderedReadAhead::Engine::Read OrderedReadAhead::Engine::ReadEntries(Filling& f, bool inlineChildren)
{
    FolderEntry e;
    for (;;) {
        if (halt_.load(std::memory_order_relaxed) || stop_.stop_requested()) {
            if (inlineChildren)
                return Read::Done; // the walk sees the stop itself
            if (f.l.forWalk)
                throw WalkCancelled{};
            throw Stopped{};
        }
        const std::size_t files = f.chunk->files + (f.batch ? f.batch->Size() : 0);
        if ((files >= kChunkFiles || f.chunk->records.size() >= kChunkRecords
             || (files >= kEagerFiles && walkWaitsOn_.load(std::memory_order_relaxed) == &f.n))
            && !Publish(f, false))
            return Read::Done;
        bool more;
        try {
            more = f.entries == 0 ? Timed(f.n, [&] { return f.n.listing->Next(e); }) : f.n.listing->Next(e);
        } catch (...) {
            Fail(f, std::current_exception());
            return Read::Failed;
        }
        if (!more) {
            Seal(f);
            Emit(f, Record::kEnd);
            return Read::Listed;
        }
        ++f.entries;
        if (hook_) {
            try {
                hook_(f.n.path, e.name);
            } catch (...) {
                Fail(f, std::current_exception());
                return Read::Failed;
            }
        }
        switch (RoleOf(e)) {
        case EntryRole::Passed: break;
        case EntryRole::Folder:
            if (!AddFolder(f, e, inlineChildren))
                return Read::Done;
            break;
        case EntryRole::File:
            if (!AddFile(f, e))
                return Read::Failed;
            break;
        }
    }
}

bool OrderedReadAhead::Engine::AddFolder(Filling& f, const FolderEntry& e, bool inlineChildren)
{
    Node& n = f.n;
    Seal(f); // the files before it come first
    auto child = std::make_unique<Node>();
    child->parent = &n;
    child->key = n.key;
    child->name.assign(e.name);
    child->marks = e.marks;
    child->isLink = e.isLink;
    child->path.reserve(n.path.size() + e.name.size() + 1);
    child->path.assign(n.path).append(e.name).push_back(sep_);
    Record& r = Emit(f, Record::kFolder);
    r.marks = e.marks;
    r.isLink = e.isLink;
    r.nameAt = static_cast<uint32_t>(f.chunk->names.size());
    r.nameLen = static_cast<uint32_t>(e.name.size());
    f.chunk->names.append(e.name);
    Node* c = child.get();
    {
        std::lock_guard lock(mutex_);
        r.index = static_cast<uint32_t>(n.children.size());
        child->key.push_back(r.index);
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
    if (!inlineChildren)
        return true;
    // The walk must reach the folder before the reading goes into it.
    if (!Publish(f, false))
        return false;
    AwaitRoomToOpen(*c);
    if (Open(*c, f.l) == Opened::Listing)
        return List(*c, f.l, true);
    return !c->openError; // an error ends the walk there
}

bool OrderedReadAhead::Engine::AddFile(Filling& f, const FolderEntry& e)
{
    Lister& l = f.l;
    l.fullPath.assign(f.n.path).append(e.name);
    if (l.gate && l.gate->IsIgnored(l.fullPath))
        return true;
    if (f.batch && !f.batch->HasRoomFor(e.name))
        Seal(f, true);
    if (!f.batch)
        f.batch = std::make_unique<FileBatch>(f.n.path, shape_.timesApart ? f.n.listing : nullptr, l.Names(),
                                              !rows_ || !shape_.timesApart);
    FileBatch& b = *f.batch;
    const std::size_t at = b.Size();
    b.Add(e);
    if (!shape_.timesApart) {
        // They come with the listing: read while the entry is its own.
        FileBatch::Times& t = b.LastTimes();
        try {
            t.read = f.n.listing->ReadTimes(e, l.fullPath, t.times);
        } catch (...) {
            b.FailAt(at);
            return false;
        }
    }
    // Read in the walk's own order, each file is done before the next entry.
    return !inline_ || b.DoNow(at, l.hands);
}

Record& OrderedReadAhead::Engine::Emit(Filling& f, Record::Kind kind)
{
    Record& r = f.chunk->records.emplace_back();
    r.kind = kind;
    return r;
}

void OrderedReadAhead::Engine::Fail(Filling& f, std::exception_ptr error)
{
    Seal(f);
    Emit(f, Record::kFail);
    f.chunk->error = std::move(error);
}

void OrderedReadAhead::Engine::Seal(Filling& f, bool more)
{
    if (!f.batch)
        return;
    std::unique_ptr<FileBatch> batch = std::move(f.batch);
    if (batch->Empty())
        return;
    batch->Seal(rows_ != nullptr);
    Record& r = Emit(f, Record::kFiles);
    r.index = static_cast<uint32_t>(f.chunk->batches.size());
    r.count = static_cast<uint32_t>(batch->Size());
    f.chunk->files += batch->Size();
    // A folder of many files: others may take these while this thread lists
    // on. The last of a run of files is this thread's own, done at once.
    if (more) {
        Post(*batch);
    } else {
        batch->Take(f.l.hands);
        batch->TakeListing(); // read: what a walk far behind holds open is its descent
    }
    f.chunk->batches.push_back(std::move(batch));
}

bool OrderedReadAhead::Engine::Complete(Filling& f)
{
    Chunk& chunk = *f.chunk;
    for (const auto& b : chunk.batches) {
        FinishBatch(*b, f.l);
        b->TakeListing();
    }
    // A file whose times or Row raised an error ends the folder there: the
    // serial walk meets nothing after it.
    for (std::size_t at = 0; at < chunk.records.size(); ++at) {
        Record& r = chunk.records[at];
        if (r.kind != Record::kFiles)
            continue;
        const FileBatch& b = *chunk.batches[r.index];
        if (b.Good() == b.Size())
            continue;
        chunk.files -= r.count - b.Good();
        r.count = static_cast<uint32_t>(b.Good());
        chunk.records.resize(at + 1);
        chunk.records.emplace_back().kind = Record::kFail;
        chunk.error = b.Error();
        return false;
    }
    return true;
}

bool OrderedReadAhead::Engine::Publish(Filling& f, bool last)
{
    Seal(f);
    if (f.chunk->records.empty() && !last)
        return true;
    const bool whole = Complete(f);
    last = last || !whole;
    Node& n = f.n;
    bool stopped;
    {
        std::unique_lock lock(mutex_);
        if (!f.l.forWalk) {
            ++roomWaiters_;
            roomCv_.wait(lock, [&] {
                return stopping_ || squeezing_ || filesAhead_ < kMaxFilesAhead
                       || walkWaitsOn_.load(std::memory_order_relaxed) == &n;
            });
            --roomWaiters_;
        }
        // Kept even when stopping: it may hold a folder still open.
        filesAhead_ += f.chunk->files;
        n.chunks.push_back(std::move(f.chunk));
        stopped = stopping_;
        // With the last chunk, the last this thread does with the folder:
        // from here on the walk may leave it at any time.
        if (last)
            n.listed = true;
        if (walkWaitsOn_.load(std::memory_order_relaxed) == &n)
            walkCv_.notify_all();
    }
    if (stopped && !f.l.forWalk)
        throw Stopped{};
    if (!last)
        f.chunk = std::make_unique<Chunk>();
    return whole;
}

void OrderedReadAhead::Engine::KeepOnStop(Filling& f)
{
    // Its files may still be being read by others: kept till the end. The
    // batch being filled is nobody else's, and goes as the reading unwinds.
    std::lock_guard lock(mutex_);
    if (f.chunk)
        kept_.push_back(std::move(f.chunk));
}

void OrderedReadAhead::Engine::NoteListing(const Listed& n)
{
    const int wide = n.network && shape_.wideOverNetwork > 0 ? shape_.wideOverNetwork : shape_.wide;
    if ((wide <= shape_.narrow && shape_.narrowForSmallFolders <= 0) || shape_.slowListing.count() <= 0)
        return;
    // Over a network: long, and waited (not merely kept from a core by the
    // machine's other work). On a disk: read from it, as nothing warm is;
    // how long it took there tells as much of this process's own locks and
    // of the machine's load.
    const bool slow = n.network ? n.took > shape_.slowListing + shape_.slowPerEntry * static_cast<long>(n.entries)
                                      && n.waited
                                : n.readDisk;
    entriesSeen_ += (double(n.entries) - entriesSeen_) / 16;
    smallFolders_ = smallFolders_ ? entriesSeen_ < kLargeFolders : entriesSeen_ < kSmallFolders;
    if (slow) {
        fastInRow_ = 0;
        if (++slowInRow_ >= kSlowInRow && width_ < std::size_t(wide))
            Widen(std::size_t(wide));
        return;
    }
    slowInRow_ = 0;
    const std::size_t narrow = std::size_t(smallFolders_ && shape_.narrowForSmallFolders > 0
                                               ? std::min(shape_.narrow, shape_.narrowForSmallFolders)
                                               : shape_.narrow);
    if (width_ > std::size_t(shape_.narrow) ? ++fastInRow_ >= kFastInRow : width_ != narrow)
        Widen(narrow);
}

void OrderedReadAhead::Engine::ListHere(Node& n)
{
    // Nobody had taken it: the walk lists it itself, whole, rather than wait.
    List(n, walkLister_, false);
}

void OrderedReadAhead::Engine::Post(FileBatch& b)
{
    std::lock_guard lock(mutex_);
    b.waiting = true;
    waitingBatches_.push_back(&b);
    WakeTaker();
}

void OrderedReadAhead::Engine::ReadBatch(FileBatch& b, Lister& l, std::unique_lock<std::mutex>& lock)
{
    ++b.readers;
    // A long batch is for more than one.
    if (b.waiting && b.Size() > 64)
        WakeTaker();
    lock.unlock();
    b.Take(l.hands);
    lock.lock();
    if (b.waiting) {
        // All its files are taken: nobody new comes into it.
        b.waiting = false;
        waitingBatches_.erase(std::find(waitingBatches_.begin(), waitingBatches_.end(), &b));
    }
    if (--b.readers > 0)
        return;
    leftCv_.notify_all();
    // Read to the end: its folder closes now, not with its chunk, so that a
    // walk far behind keeps few folders open. Outside the lock, which
    // closing takes.
    if (std::shared_ptr<FolderListing> done = b.TakeListing()) {
        lock.unlock();
        done.reset();
        lock.lock();
    }
}

void OrderedReadAhead::Engine::FinishBatch(FileBatch& b, Lister& l)
{
    std::unique_lock lock(mutex_);
    if (b.waiting)
        ReadBatch(b, l, lock);
    leftCv_.wait(lock, [&] { return b.readers == 0; });
}

const Record& OrderedReadAhead::Engine::NextRecord(Node& n, std::unique_ptr<Chunk>& current, std::size_t& at)
{
    if (!current || at == current->records.size()) {
        std::unique_ptr<Chunk> next = NextChunk(n);
        current = std::move(next); // the chunk before goes here, outside the lock
        at = 0;
    }
    return current->records[at++];
}

std::unique_ptr<Chunk> OrderedReadAhead::Engine::NextChunk(Node& n)
{
    std::unique_lock lock(mutex_);
    if (&n == root_.get() && !rootTaken_) {
        rootTaken_ = true;
        lock.unlock();
        ListHere(n);
        lock.lock();
    }
    if (!n.HasChunk())
        AwaitChunk(n, lock);
    std::unique_ptr<Chunk> next = n.TakeChunk();
    filesAhead_ -= next->files;
    if (roomWaiters_ > 0 && filesAhead_ < kMaxFilesAhead)
        roomCv_.notify_all();
    return next;
}

void OrderedReadAhead::Engine::AwaitChunk(Node& n, std::unique_lock<std::mutex>& lock)
{
    const auto ready = [&] { return stopping_ || n.HasChunk(); };
    for (;;) {
        walkWaitsOn_.store(&n, std::memory_order_relaxed);
        if (roomWaiters_ > 0)
            roomCv_.notify_all(); // a lister held back for room may go on with it
        // Rows held long enough go out while the walk waits on.
        const RowsAhead::Clock::time_point due = rows_ ? rows_->DueAt() : RowsAhead::Clock::time_point::max();
        bool came = true;
        if (due == RowsAhead::Clock::time_point::max())
            walkCv_.wait(lock, ready);
        else
            came = walkCv_.wait_until(lock, due, ready);
        walkWaitsOn_.store(nullptr, std::memory_order_relaxed);
        if (came)
            break;
        lock.unlock();
        rows_->Flush();
        lock.lock();
    }
    if (!n.HasChunk())
        throw WalkCancelled{};
}

Node* OrderedReadAhead::Engine::EnterNode(Node& parent, uint32_t index)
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
            if (Open(c, walkLister_) == Opened::Listing)
                ListHere(c);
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
    return c.skip ? nullptr : &c;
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

void OrderedReadAhead::Engine::HandOver(Node& n)
{
    std::unique_ptr<Chunk> chunk;
    std::size_t at = 0;
    for (;;) {
        if (stop_.stop_requested())
            throw WalkCancelled{};
        const Record& r = NextRecord(n, chunk, at);
        switch (r.kind) {
        case Record::kFiles: {
            FileBatch& b = *chunk->batches[r.index];
            rows_->TakeRows(b.Folder(), b.Rows(), r.count);
            break;
        }
        case Record::kFolder:
            if (Node* child = EnterNode(n, r.index))
                HandOver(*child);
            break;
        case Record::kEnd:
            // Only a folder walked to its end is left for good: after an
            // error or a stop its subfolders may still be being read.
            chunk.reset();
            Leave(n);
            return;
        case Record::kFail: std::rethrow_exception(chunk->error);
        }
    }
}

std::unique_ptr<OrderedReadAhead> OrderedReadAhead::For(FolderSource& source, std::unique_ptr<FolderListing>& root,
                                                        const std::string& rootPath, const WalkOptions& options,
                                                        RowsAhead* rows)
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
    // The Rows are made on the listing threads only where each can have a
    // maker of its own.
    if (rows && !rows->MakerForThread())
        rows = nullptr;
    return std::unique_ptr<OrderedReadAhead>(new OrderedReadAhead(
        std::make_unique<Engine>(source, std::move(root), rootPath, options, rows, std::move(inlineReader))));
}

OrderedReadAhead::OrderedReadAhead(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

OrderedReadAhead::~OrderedReadAhead() = default;

FolderListing& OrderedReadAhead::Root()
{
    return engine_->Root();
}

bool OrderedReadAhead::MakesRows() const
{
    return engine_->MakesRows();
}

void OrderedReadAhead::HandOverRows()
{
    engine_->HandOverRows();
}

} // namespace scan
