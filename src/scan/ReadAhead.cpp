#include "scan/ReadAhead.h"

#include "scan/IgnoreList.h"

#include <atomic>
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
                Folder(*root_, path);
                root_.reset();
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

    void Folder(FolderListing& listing, std::string& path)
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
                const std::size_t len = path.size();
                path.append(e.name);
                path.push_back(sep_);
                if (auto child = listing.Enter(e, path)) {
                    Emit(Record::kDescend);
                    Folder(*child, path);
                } else {
                    Emit(Record::kSkip);
                }
                path.resize(len);
                continue;
            }
            fullPath_.assign(path).append(e.name);
            if (gate_ && gate_->IsIgnored(fullPath_))
                continue;
            FileTimes times;
            const bool read = listing.ReadTimes(e, fullPath_, times);
            Record& r = EmitEntry(e);
            r.times = times;
            r.timesRead = read;
        }
        Emit(Record::kEnd);
        if (queue_.WalkWaits())
            Publish();
    }

    Record& Emit(Record::Kind kind)
    {
        if (chunk_->records.size() >= kChunkRecords
            || (chunk_->records.size() >= kEagerRecords && queue_.WalkWaits()))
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
