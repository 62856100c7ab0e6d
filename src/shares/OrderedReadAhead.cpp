#include "shares/OrderedReadAhead.h"

namespace shares {

namespace {
// What a listing may take per entry on a fast link before it counts as slow.
constexpr std::chrono::microseconds kPerEntry(40);
constexpr int kSlowInRow = 2;
} // namespace

OrderedReadAhead::OrderedReadAhead(std::unique_ptr<FolderLister> own, MakeLister makeLister, int threads,
                                   std::size_t maxAhead, std::chrono::microseconds slowListing)
    : own_(std::move(own)), makeLister_(std::move(makeLister)), maxThreads_(std::max(0, threads)),
      maxAhead_(std::max<std::size_t>(1, maxAhead)), slowListing_(slowListing),
      slowLink_(slowListing.count() <= 0)
{
}

ListedFolder OrderedReadAhead::ListOwn(const std::string& where)
{
    const auto start = std::chrono::steady_clock::now();
    ListedFolder listed = own_->List(where);
    if (!slowLink_) {
        const auto took = std::chrono::steady_clock::now() - start;
        if (took > slowListing_ + kPerEntry * static_cast<long>(listed.entries.size()))
            ++slowInRow_;
        else
            slowInRow_ = 0;
        if (slowInRow_ == kSlowInRow) {
            std::lock_guard lock(mutex_);
            slowLink_ = true;
            StartThreads();
        }
    }
    return listed;
}

OrderedReadAhead::~OrderedReadAhead()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        waiting_.clear();
        // A thread waiting on a server that says nothing is not waited for.
        for (FolderLister* lister : listers_)
            lister->Abort();
    }
    changed_.notify_all();
    for (std::jthread& t : threads_)
        t.join();
}

std::shared_ptr<OrderedReadAhead::Folder> OrderedReadAhead::Root(const std::string& where)
{
    auto root = std::make_shared<Folder>();
    root->where = where;
    root->state = Folder::State::Listing;
    ListedFolder listed = ListOwn(where);
    std::lock_guard lock(mutex_);
    Listed(root, std::move(listed));
    return root;
}

std::shared_ptr<OrderedReadAhead::Folder> OrderedReadAhead::Subfolder(const std::shared_ptr<Folder>& parent,
                                                                      const ListedFolder::Entry& entry)
{
    std::unique_lock lock(mutex_);
    if (entry.subfolder >= parent->children.size())
        return nullptr;
    std::shared_ptr<Folder> folder = parent->children[entry.subfolder];
    if (folder->state == Folder::State::Waiting) {
        // No thread has it yet: the walk lists it itself rather than wait.
        waiting_.erase(folder->order);
        folder->state = Folder::State::Listing;
        lock.unlock();
        ListedFolder listed = ListOwn(folder->where);
        lock.lock();
        Listed(folder, std::move(listed));
    } else {
        changed_.wait(lock, [&] { return folder->state == Folder::State::Listed; });
    }
    if (folder->ahead) {
        folder->ahead = false;
        --ahead_;
        changed_.notify_all();
    }
    // Its place is taken by the folders below it, held by it from now on.
    parent->children[entry.subfolder].reset();
    return folder;
}

void OrderedReadAhead::Listed(const std::shared_ptr<Folder>& folder, ListedFolder listed)
{
    folder->listed = std::move(listed);
    folder->state = Folder::State::Listed;
    const ListedFolder& l = folder->listed;
    // A folder whose parent is gone is one the walk has passed by: it will
    // not be walked, so its descent needs no looking at.
    if (l.fileId != 0)
        for (std::shared_ptr<const Folder> up = folder->parent.lock(); up; up = up->parent.lock())
            if (up->listed.fileId == l.fileId)
                folder->onDescent = true;
    if (l.error == 0 && !folder->onDescent && !stop_) {
        folder->children.reserve(l.subfolders.size());
        for (std::size_t i = 0; i < l.subfolders.size(); ++i) {
            auto child = std::make_shared<Folder>();
            child->where = l.subfolders[i];
            child->order = folder->order;
            child->order.push_back(static_cast<uint32_t>(i));
            child->parent = folder;
            folder->children.push_back(child);
            if (maxThreads_ > 0)
                waiting_.emplace(child->order, std::move(child));
        }
        if (!l.subfolders.empty())
            StartThreads();
    }
    changed_.notify_all();
}

void OrderedReadAhead::StartThreads()
{
    if (!slowLink_)
        return;
    // One more thread for each folder waiting, up to the most there may be.
    while (static_cast<int>(threads_.size()) < maxThreads_ && threads_.size() < waiting_.size())
        threads_.emplace_back([this] { Work(); });
}

void OrderedReadAhead::Work()
{
    std::unique_ptr<FolderLister> lister = makeLister_ ? makeLister_() : nullptr;
    if (!lister)
        return; // the walk lists what this thread would have
    std::unique_lock lock(mutex_);
    if (stop_)
        lister->Abort();
    listers_.push_back(lister.get());
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || (!waiting_.empty() && ahead_ < maxAhead_); });
        if (stop_)
            break;
        auto first = waiting_.begin();
        std::shared_ptr<Folder> folder = std::move(first->second);
        waiting_.erase(first);
        folder->state = Folder::State::Listing;
        folder->ahead = true;
        ++ahead_;
        lock.unlock();
        ListedFolder listed = lister->List(folder->where);
        lock.lock();
        Listed(folder, std::move(listed));
    }
    std::erase(listers_, lister.get());
    lock.unlock();
    lister.reset(); // its connection ends on the thread that made it
}

} // namespace shares
