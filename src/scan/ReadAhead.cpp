#include "scan/ReadAhead.h"

#include "scan/IgnoreList.h"

#include <algorithm>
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

struct TimesBatch;
class TimesPool;

struct Chunk {
    std::vector<Record> records;
    std::string names;
    std::exception_ptr error;
    // The batches reading times of this chunk's files, in walk order; the
    // walk takes the chunk once they are done.
    std::vector<std::unique_ptr<TimesBatch>> batches;
    TimesPool* pool = nullptr;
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
// Batches waiting at most before the reader reads the oldest itself: each
// keeps its folder open.
constexpr std::size_t kMaxWaitingBatches = 64;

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
// a file being read: the reader lists on, and the walk reads what it needs
// itself when the helper has not come to it yet.
class TimesPool {
public:
    TimesPool() : thread_([this] { Run(); }) {}
    ~TimesPool()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            // Times nobody will take any more.
            for (TimesBatch* b : waiting_) {
                b->next.store(b->items.size(), std::memory_order_relaxed);
                b->waiting = false;
            }
            waiting_.clear();
        }
        posted_.notify_one();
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

private:
    void Run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            posted_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
            if (stop_)
                return;
            Read(*waiting_.front(), lock);
        }
    }

    // Called and returns with the lock held.
    void Read(TimesBatch& batch, std::unique_lock<std::mutex>& lock)
    {
        ++batch.readers;
        lock.unlock();
        batch.Take();
        lock.lock();
        if (batch.waiting) {
            // All its files are taken: nobody new comes into it.
            batch.waiting = false;
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &batch));
        }
        if (--batch.readers == 0) {
            // Read to the end: its folder closes now, not with its chunk, so
            // that a walk far behind keeps few folders open.
            batch.listing.reset();
            left_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable posted_, left_;
    std::deque<TimesBatch*> waiting_;
    bool stop_ = false;
    std::jthread thread_;
};

// Once its times are in, a chunk holds what the serial walk meets: an error
// reading times ends it at its file, with nothing after.
void Complete(Chunk& chunk)
{
    for (const auto& b : chunk.batches)
        chunk.pool->Finish(*b);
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

} // namespace

class ReadAhead::Queue {
public:
    void Push(std::unique_ptr<Chunk> chunk)
    {
        {
            std::unique_lock lock(mutex_);
            drained_.wait(lock, [&] { return stop_ || chunks_.size() < kMaxChunksAhead; });
            // Kept even then: the pool may still be reading its times.
            chunks_.push_back(std::move(chunk));
            // The walk has something to take: no more chunks go early until
            // it waits again, however long it takes to wake up.
            waiting_.store(false, std::memory_order_relaxed);
            if (stop_)
                throw ReaderStopped{};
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
            Complete(*next);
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
          gate_(options.gate), stop_(options.stop), afterListing_(options.afterListing),
          chunk_(NewChunk())
    {
        // A hook sees each file's times read before the next entry is
        // listed, as in the serial walk; only without one are they put off.
        if (!afterListing_)
            pool_ = std::make_unique<TimesPool>();
        thread_ = std::jthread([this] { Run(); });
    }

    ~Reader()
    {
        queue_.Stop();
        thread_.join();
        // Before the chunks whose times it may still be reading.
        pool_.reset();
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
    }

    void Folder(std::shared_ptr<FolderListing> listing, std::string& path)
    {
        try {
            Entries(listing, path);
        } catch (const ReaderStopped&) {
            throw;
        } catch (...) {
            // The files before the error keep their times.
            HandOver();
            throw;
        }
        HandOver();
    }

    void Entries(const std::shared_ptr<FolderListing>& shared, std::string& path)
    {
        FolderListing& listing = *shared;
        FolderEntry e;
        for (;;) {
            if (queue_.Stopped())
                throw ReaderStopped{};
            if (stop_.stop_requested()) {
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
                HandOver(); // the files before go on while the folder is walked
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
            if (pool_) {
                EmitEntry(e);
                PutOff(shared, path, e);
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

    // A chunk goes out before it is full when the walk waits for it.
    bool Early() const { return queue_.WalkWaits(); }

    // The file entry just emitted gets its times later.
    void PutOff(const std::shared_ptr<FolderListing>& listing, const std::string& path, const FolderEntry& e)
    {
        TimesBatch& b = *filling_;
        if (b.Empty()) {
            b.listing = listing;
            b.folder = path;
            b.records = chunk_->records.data();
        }
        b.items.push_back({static_cast<uint32_t>(chunk_->records.size() - 1), static_cast<uint32_t>(b.names.size()),
                           static_cast<uint32_t>(e.name.size())});
        b.names.append(e.name);
        b.names.push_back('\0');
        if (b.items.size() >= kTimesBatch)
            HandOver();
    }

    // Gives the files put off to the pool, with the chunk their records are
    // in; the reader reads the oldest batches itself only when too many wait.
    void HandOver()
    {
        if (!pool_ || filling_->Empty())
            return;
        pool_->Post(*filling_);
        chunk_->batches.push_back(std::exchange(filling_, std::make_unique<TimesBatch>()));
        while (pool_->Waiting() > kMaxWaitingBatches)
            pool_->HelpOldest();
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
        HandOver();
        if (chunk_->records.empty())
            return;
        chunk_->pool = pool_.get();
        queue_.Push(std::exchange(chunk_, NewChunk()));
    }

    Queue& queue_;
    std::unique_ptr<FolderListing> root_;
    std::string rootPath_;
    char sep_;
    const IgnoreGate* gate_;
    std::stop_token stop_;
    std::function<void(const std::string&, std::string_view)> afterListing_;
    std::unique_ptr<Chunk> chunk_;
    std::string fullPath_;
    // The files put off and not yet handed over.
    std::unique_ptr<TimesBatch> filling_ = std::make_unique<TimesBatch>();
    std::unique_ptr<TimesPool> pool_;
    std::jthread thread_;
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
