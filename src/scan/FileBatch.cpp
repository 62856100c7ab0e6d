/*
 * Collects one folder's files, then lets several threads fill in their times and Rows by index.
 * One thread adds the files, may finish some on the spot, and seals the batch; takers then claim
 * runs through an atomic counter. Sealing sizes the Rows beforehand, so takers write to separate
 * elements without a lock and only the error record needs the mutex.
 */
#include "scan/FileBatch.h"

#include <algorithm>
#include <cstring>

namespace scan {

namespace {

// Files a thread takes at once: neighbours in the batch are written by one
// thread, not side by side by several.
constexpr std::size_t kRun = 16;

} // namespace

FileBatch::FileBatch(std::string folder, std::shared_ptr<FolderListing> listing, char* names, bool keepTimes)
    : folder_(std::move(folder)), listing_(std::move(listing)), keepTimes_(keepTimes), names_(names)
{
    files_.reserve(kMostFiles);
    if (keepTimes_)
        times_.reserve(kMostFiles);
}

void FileBatch::Add(const FolderEntry& e)
{
    if (keepTimes_)
        times_.emplace_back();
    File& f = files_.emplace_back();
    f.nameAt = static_cast<uint32_t>(namesUsed_);
    f.nameLen = static_cast<uint32_t>(e.name.size());
    f.marks = e.marks;
    f.isLink = e.isLink;
    // No limit is checked here: the caller asks HasRoomFor first, which counts the NUL too.
    std::memcpy(names_ + namesUsed_, e.name.data(), e.name.size());
    names_[namesUsed_ + e.name.size()] = '\0';
    namesUsed_ += e.name.size() + 1;
}

void FileBatch::Do(std::size_t file, Hands& hands)
{
    const File& f = files_[file];
    const std::string_view name = NameOf(f);
    hands.fullPath.assign(folder_).append(name);
    Times read;
    Times& t = keepTimes_ ? times_[file] : read;
    if (listing_)
        t.read = listing_->ReadTimes(FolderEntry{name, f.marks, f.isLink}, hands.fullPath, t.times);
    if (!hands.maker)
        return;
    RowMaker::Made made;
    hands.maker->Make(name, FileFacts{f.isLink, name, t.read && t.times.executable}, t.times, t.read, hands.fullPath,
                      made);
    Row& r = rows_[file];
    r = made.row;
    r.text = made.caption.data();
    r.cells = 4;
}

void FileBatch::Failed(std::size_t file)
{
    std::lock_guard lock(failMutex_);
    // The lowest index wins whichever thread reports first: errors at 35 and then 20 leave 20.
    if (file < failedAt_) {
        failedAt_ = file;
        error_ = std::current_exception();
    }
}

bool FileBatch::DoNow(std::size_t file, Hands& hands)
{
    if (hands.maker && rows_.size() <= file)
        rows_.resize(file + 1);
    try {
        Do(file, hands);
    } catch (...) {
        Failed(file);
        return false;
    }
    next_.store(file + 1, std::memory_order_relaxed);
    return true;
}

void FileBatch::Seal(bool makesRows)
{
    // Exactly the names' size: the store keeps it as long as the Rows.
    auto kept = std::make_unique<char[]>(std::max<std::size_t>(namesUsed_, 1));
    std::memcpy(kept.get(), names_, namesUsed_);
    // Captions are moved by offset: one 12 bytes into the scratch area ends up 12 bytes into the
    // copy.
    const char* const scratch = names_;
    names_ = kept.get();
    // Rows made while it was filled point into the scratch area.
    for (Row& r : rows_)
        if (r.text)
            r.text = names_ + (r.text - scratch);
    kept_ = std::move(kept);
    if (makesRows)
        rows_.resize(files_.size());
}

void FileBatch::Take(Hands& hands)
{
    for (;;) {
        // With 40 files and none done yet, the runs start at 0, 16 and 32, the last cut to 8.
        // Further calls push the counter past the end, hence the >= test.
        const std::size_t first = next_.fetch_add(kRun, std::memory_order_relaxed);
        if (first >= files_.size())
            return;
        const std::size_t end = std::min(first + kRun, files_.size());
        for (std::size_t k = first; k < end; ++k) {
            try {
                Do(k, hands);
            } catch (...) {
                // Only this run ends: an error at 20 skips 21 to 31, while 32 onward may still be
                // made, and Good() then gives 20.
                Failed(k);
                break; // what follows it stands after its error
            }
        }
    }
}

} // namespace scan
