#include "scan/ReadAhead.h"

#include "scan/IgnoreList.h"

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace scan {

namespace {

// What the reader met, one step of the serial walk each.
struct Record {
    enum Kind : uint8_t {
        kEntry,   // an entry the walk looks at (a file with its times, or a folder)
        kEnd,     // the end of the current folder's listing
        kDescend, // the folder entry just before was entered; its listing follows
        kSkip,    // the folder entry just before is not walked (a link back up)
        kFail,    // the serial walk raises the chunk's error here
        kStop,    // the walk was cancelled
    };
    Kind kind = kEntry;
    bool isLink = false;
    bool timesRead = false;
    uint32_t marks = 0;
    uint32_t nameAt = 0, nameLen = 0;
    FileTimes times;
};

struct Chunk {
    std::vector<Record> records;
    std::string names;
    std::exception_ptr error;
};

// Thrown inside the reader when nobody waits for it any more.
struct ReaderStopped {};

constexpr std::size_t kChunkRecords = 512;
// Records handed over early when the walk waits for them.
constexpr std::size_t kEagerRecords = 32;
// Chunks read ahead at most, so that a walk slower than its reading stays small.
constexpr std::size_t kMaxChunksAhead = 64;
// Files whose times are read in one batch at most.
constexpr std::size_t kTimesBatch = 256;

// The files of one folder whose times are still to be read, and what
// reading them raised.
struct TimesBatch {
    struct Item {
        uint32_t record; // in the chunk being filled
        uint32_t nameAt, nameLen;
    };
    FolderListing* listing = nullptr;
    // A listing that has ended, kept open until its times are read.
    std::unique_ptr<FolderListing> ended;
    std::string folder;
    Record* records = nullptr;
    std::vector<Item> items;
    std::string names; // each NUL-terminated, as a listing's own names are
    std::atomic<std::size_t> next{0};
    // The first item in walk order whose times raised an error.
    std::size_t failedAt = SIZE_MAX;
    std::exception_ptr error;
    std::mutex failMutex;

    bool Empty() const { return items.empty(); }
    void Clear()
    {
        listing = nullptr;
        ended.reset();
        items.clear();
        names.clear();
        next.store(0, std::memory_order_relaxed);
        failedAt = SIZE_MAX;
        error = nullptr;
    }

    // Reads times until none is left; both threads may be in here at once.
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

// Reads the times of a folder's files while the reader lists on: the
// kernel's path lookup is most of the walk's cost, and so it runs on both
// cores. One batch at a time; the reader helps with it when it comes back.
class TimesHelper {
public:
    TimesHelper() : thread_([this] { Run(); }) {}
    ~TimesHelper()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        posted_.notify_one();
        thread_.join();
    }

    void Post(TimesBatch& batch)
    {
        {
            std::lock_guard lock(mutex_);
            batch_ = &batch;
        }
        posted_.notify_one();
    }

    // Reads what is left of the posted batch and returns once the helper is
    // out of it.
    void Collect(TimesBatch& batch)
    {
        batch.Take();
        std::unique_lock lock(mutex_);
        left_.wait(lock, [&] { return !active_; });
        batch_ = nullptr;
    }

private:
    void Run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            posted_.wait(lock, [&] {
                return stop_ || (batch_ && batch_->next.load(std::memory_order_relaxed) < batch_->items.size());
            });
            if (stop_)
                return;
            TimesBatch& batch = *batch_;
            active_ = true;
            lock.unlock();
            batch.Take();
            lock.lock();
            active_ = false;
            left_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable posted_, left_;
    TimesBatch* batch_ = nullptr;
    bool active_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace

class ReadAhead::Queue {
public:
    void Push(std::unique_ptr<Chunk> chunk)
    {
        {
            std::unique_lock lock(mutex_);
            drained_.wait(lock, [&] { return stop_ || chunks_.size() < kMaxChunksAhead; });
            if (stop_)
                throw ReaderStopped{};
            chunks_.push_back(std::move(chunk));
        }
        filled_.notify_one();
    }

    // The next record; valid until the one after the next is taken.
    const Record& Pop()
    {
        if (!current_ || at_ == current_->records.size()) {
            std::unique_ptr<Chunk> next;
            {
                std::unique_lock lock(mutex_);
                if (chunks_.empty()) {
                    waiting_.store(true, std::memory_order_relaxed);
                    filled_.wait(lock, [&] { return !chunks_.empty(); });
                    waiting_.store(false, std::memory_order_relaxed);
                }
                next = std::move(chunks_.front());
                chunks_.pop_front();
            }
            drained_.notify_one();
            // The entry before stays readable while its folder is entered.
            previous_ = std::move(current_);
            current_ = std::move(next);
            at_ = 0;
        }
        last_ = &current_->records[at_++];
        return *last_;
    }

    std::string_view NameOf(const Record& r) const { return {current_->names.data() + r.nameAt, r.nameLen}; }
    [[noreturn]] void RaiseError() const { std::rethrow_exception(current_->error); }
    const Record* Last() const { return last_; }

    bool WalkWaits() const { return waiting_.load(std::memory_order_relaxed); }
    bool Stopped() const { return stopFlag_.load(std::memory_order_relaxed); }

    void Stop()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopFlag_ = true;
        drained_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable filled_, drained_;
    std::deque<std::unique_ptr<Chunk>> chunks_;
    bool stop_ = false;
    std::atomic<bool> stopFlag_{false};
    std::atomic<bool> waiting_{false};
    // The walk's side.
    std::unique_ptr<Chunk> current_, previous_;
    std::size_t at_ = 0;
    const Record* last_ = nullptr;
};

// The serial walk's steps, done ahead on a thread of its own.
class ReadAhead::Reader {
public:
    Reader(Queue& queue, std::unique_ptr<FolderListing> root, std::string rootPath, char separator,
           const WalkOptions& options)
        : queue_(queue), root_(std::move(root)), rootPath_(std::move(rootPath)), sep_(separator),
          gate_(options.gate), cancel_(options.cancel), afterListing_(options.afterListing),
          chunk_(NewChunk())
    {
        // A hook sees each file's times read before the next entry is
        // listed, as in the serial walk; only without one are they put off.
        if (!afterListing_)
            helper_ = std::make_unique<TimesHelper>();
        thread_ = std::thread([this] { Run(); });
    }

    ~Reader()
    {
        queue_.Stop();
        thread_.join();
    }

private:
    static std::unique_ptr<Chunk> NewChunk()
    {
        auto c = std::make_unique<Chunk>();
        c->records.reserve(kChunkRecords);
        c->names.reserve(kChunkRecords * 24);
        return c;
    }

    void Run()
    {
        try {
            try {
                std::string path = rootPath_;
                path.reserve(4096);
                Folder(std::move(root_), path);
                Publish();
            } catch (const ReaderStopped&) {
                throw;
            } catch (...) {
                // Where the serial walk would have raised it.
                Emit(Record::kFail);
                chunk_->error = std::current_exception(); // the chunk the record went into
                Publish();
            }
        } catch (const ReaderStopped&) {
        }
        Drop();
    }

    void Folder(std::unique_ptr<FolderListing> listing, std::string& path)
    {
        try {
            Entries(*listing, path);
        } catch (const ReaderStopped&) {
            Drop();
            throw;
        } catch (...) {
            // The files before the error keep their times; the listing they
            // are read from closes with this frame.
            ReadAllTimes();
            throw;
        }
        HandOver(std::move(listing));
    }

    void Entries(FolderListing& listing, std::string& path)
    {
        FolderEntry e;
        for (;;) {
            if (queue_.Stopped())
                throw ReaderStopped{};
            if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
                Emit(Record::kStop);
                Publish();
                throw ReaderStopped{};
            }
            if (!listing.Next(e))
                break;
            if (afterListing_)
                afterListing_(path, e.name);
            if ((e.marks & kFilteredMarks) != 0 || e.name == "." || e.name == "..")
                continue;
            if (e.marks & kMarkFolder) {
                EmitEntry(e).timesRead = false;
                HandOver(nullptr); // the files before go on while the folder is walked
                const std::size_t len = path.size();
                path.append(e.name);
                path.push_back(sep_);
                if (auto child = listing.Enter(e, path)) {
                    Emit(Record::kDescend);
                    Folder(std::move(child), path);
                } else {
                    Emit(Record::kSkip);
                }
                path.resize(len);
                continue;
            }
            fullPath_.assign(path).append(e.name);
            if (gate_ && gate_->IsIgnored(fullPath_))
                continue;
            if (helper_) {
                EmitEntry(e);
                PutOff(listing, path, e);
                continue;
            }
            FileTimes times;
            const bool read = listing.ReadTimes(e, fullPath_, times);
            Record& r = EmitEntry(e);
            r.times = times;
            r.timesRead = read;
        }
        Emit(Record::kEnd);
        if (Early())
            Publish();
    }

    // A chunk goes out before it is full when the walk waits for it, but
    // only while no times are being read: handing over waits for them.
    bool Early() const { return queue_.WalkWaits() && !postedOut_ && filling_->Empty(); }

    // The file entry just emitted gets its times later.
    void PutOff(FolderListing& listing, const std::string& path, const FolderEntry& e)
    {
        TimesBatch& b = *filling_;
        if (b.Empty()) {
            b.listing = &listing;
            b.folder = path;
            b.records = chunk_->records.data();
        }
        b.items.push_back({static_cast<uint32_t>(chunk_->records.size() - 1), static_cast<uint32_t>(b.names.size()),
                           static_cast<uint32_t>(e.name.size())});
        b.names.append(e.name);
        b.names.push_back('\0');
        if (b.items.size() >= kTimesBatch)
            HandOver(nullptr);
    }

    // Gives the files put off to the helper, once the batch before is done;
    // a listing that has ended closes once no batch reads from it.
    void HandOver(std::unique_ptr<FolderListing> ended)
    {
        if (!helper_)
            return;
        if (filling_->Empty()) {
            if (ended)
                CollectPosted();
            return;
        }
        CollectPosted();
        std::swap(filling_, posted_);
        posted_->ended = std::move(ended);
        postedOut_ = true;
        helper_->Post(*posted_);
    }

    void CollectPosted()
    {
        if (!postedOut_)
            return;
        helper_->Collect(*posted_);
        postedOut_ = false;
        if (posted_->error) {
            // It stands where the serial walk meets it: nothing after it stays.
            const std::exception_ptr error = posted_->error;
            chunk_->records.resize(posted_->items[posted_->failedAt].record);
            posted_->Clear();
            filling_->Clear();
            std::rethrow_exception(error);
        }
        posted_->Clear();
    }

    // Every record in the chunk being filled has its times.
    void ReadAllTimes()
    {
        HandOver(nullptr);
        CollectPosted();
    }

    // Lets the helper go of any batch; their times are not wanted.
    void Drop()
    {
        if (postedOut_) {
            posted_->next.store(posted_->items.size());
            helper_->Collect(*posted_);
            postedOut_ = false;
        }
        posted_->Clear();
        filling_->Clear();
    }

    Record& Emit(Record::Kind kind)
    {
        if (chunk_->records.size() >= kChunkRecords || (chunk_->records.size() >= kEagerRecords && Early()))
            Publish();
        Record& r = chunk_->records.emplace_back();
        r.kind = kind;
        return r;
    }

    Record& EmitEntry(const FolderEntry& e)
    {
        Record& r = Emit(Record::kEntry);
        r.marks = e.marks;
        r.isLink = e.isLink;
        r.nameAt = static_cast<uint32_t>(chunk_->names.size());
        r.nameLen = static_cast<uint32_t>(e.name.size());
        chunk_->names.append(e.name);
        return r;
    }

    void Publish()
    {
        ReadAllTimes();
        if (chunk_->records.empty())
            return;
        queue_.Push(std::exchange(chunk_, NewChunk()));
    }

    Queue& queue_;
    std::unique_ptr<FolderListing> root_;
    std::string rootPath_;
    char sep_;
    const IgnoreGate* gate_;
    const std::atomic<bool>* cancel_;
    std::function<void(const std::string&, std::string_view)> afterListing_;
    std::unique_ptr<Chunk> chunk_;
    std::string fullPath_;
    std::unique_ptr<TimesHelper> helper_;
    // The files put off, and the batch the helper reads, if postedOut_.
    std::unique_ptr<TimesBatch> filling_ = std::make_unique<TimesBatch>();
    std::unique_ptr<TimesBatch> posted_ = std::make_unique<TimesBatch>();
    bool postedOut_ = false;
    std::thread thread_;
};

// A folder as the walk sees it, replayed from what the reader met.
class ReadAhead::Listing : public FolderListing {
public:
    explicit Listing(Queue& queue) : queue_(queue) {}

    bool Next(FolderEntry& e) override
    {
        const Record& r = queue_.Pop();
        switch (r.kind) {
        case Record::kEntry:
            e.name = queue_.NameOf(r);
            e.marks = r.marks;
            e.isLink = r.isLink;
            return true;
        case Record::kEnd: return false;
        default: return Unexpected(r);
        }
    }

    std::unique_ptr<FolderListing> Enter(const FolderEntry&, const std::string&) override
    {
        const Record& r = queue_.Pop();
        switch (r.kind) {
        case Record::kDescend: return std::make_unique<Listing>(queue_);
        case Record::kSkip: return nullptr;
        default: Unexpected(r);
        }
    }

    bool ReadTimes(const FolderEntry&, const std::string&, FileTimes& out) override
    {
        const Record* r = queue_.Last();
        if (!r || r->kind != Record::kEntry) {
            out = FileTimes{};
            return false;
        }
        out = r->times;
        return r->timesRead;
    }

private:
    [[noreturn]] bool Unexpected(const Record& r)
    {
        if (r.kind == Record::kFail)
            queue_.RaiseError();
        if (r.kind == Record::kStop)
            throw WalkCancelled{};
        throw std::logic_error("read-ahead out of step with the walk");
    }

    Queue& queue_;
};

ReadAhead::ReadAhead(std::unique_ptr<FolderListing> root, std::string rootPath, char separator,
                     const WalkOptions& options)
    : queue_(std::make_unique<Queue>()),
      reader_(std::make_unique<Reader>(*queue_, std::move(root), std::move(rootPath), separator, options)),
      rootListing_(std::make_unique<Listing>(*queue_))
{
}

ReadAhead::~ReadAhead() = default;

FolderListing& ReadAhead::Root()
{
    return *rootListing_;
}

} // namespace scan
