#include "follow/LocalTracker.h"

#include "follow/ChangeWriter.h"
#include "scan/Errors.h"
#include "scan/LocalFolders.h"
#include "scan/RowBuilder.h"

#include <cerrno>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace follow {

namespace {

constexpr uint32_t kNone = ~uint32_t(0);
// How long the kernel may go on telling before the re-reads begin anyway.
constexpr std::chrono::milliseconds kGatherAtMost{150};

// A followed folder.
struct Folder {
    std::string cell; // "/" for the root, "/a/b/" below it
    uint32_t parent = kNone;
    std::vector<uint32_t> children;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string key; // empty when not watched
    bool live = false;
};

// What the kernel has told and is still to be read again.
struct Work {
    bool everything = false;
    bool root = false;
    std::map<uint32_t, std::set<std::string>> entries;
    bool Empty() const { return !everything && !root && entries.empty(); }
};

// Closes a folder opened for a read.
struct OpenFolder {
    scan::LocalFolder f;
    DIR* dir = nullptr;
    ~OpenFolder()
    {
        if (dir)
            closedir(dir);
        else if (f.fd >= 0)
            close(f.fd);
    }
};

class Tracker {
public:
    Tracker(FollowJob& job, ChangeQueue& queue, std::stop_token stop, int wake)
        : job_(job), stop_(stop), wake_(wake), watch_(job.watch),
          writer_(job.root, '/', *job.shell, job.separators, queue, std::move(stop))
    {
    }

    void Begin(std::unique_ptr<RowIndex> index)
    {
        began_ = Moment::Now();
        if (index) {
            for (std::string& cell : index->FolderCells())
                listedCells_.insert(std::move(cell));
        }
        writer_.SetIndex(std::move(index));
        if (job_.since && job_.since->ClockKeptSince())
            since_ = job_.since->Before(1);
        catchingUp_ = true;
        FollowRoot();
        // The list's folders the walk no longer meets (gone, or no longer
        // to be entered) lose their Rows.
        for (const std::string& cell : listedCells_)
            if (!byCell_.count(cell) && !rootGone_)
                Emit(Step::GoneBelow, cell, {});
        std::unordered_set<std::string>().swap(listedCells_); // needed no more
        catchingUp_ = false;
        since_.reset();
        Deliver(true);
    }

    void Loop()
    {
        // Whatever changed since the walk began is told or was met by it.
        std::optional<Moment> lastRead = began_;
        while (!stop_.stop_requested()) {
            WaitForEvents(-1);
            if (stop_.stop_requested())
                return;
            // Gather what a burst brings before reading anything again.
            const auto until = std::chrono::steady_clock::now() + kGatherAtMost;
            Work work;
            std::optional<Moment> firstRead;
            for (;;) {
                if (job_.beforeRead)
                    job_.beforeRead();
                const Moment readAt = Moment::Now();
                if (!firstRead)
                    firstRead = readAt;
                std::vector<KernelEvent> events;
                watch_.Read(events);
                for (const KernelEvent& e : events)
                    Note(e, work);
                if (stop_.stop_requested())
                    return;
                const auto left = until - std::chrono::steady_clock::now();
                if (events.empty() || left <= std::chrono::milliseconds(0))
                    break;
                const auto wait = std::min<std::chrono::milliseconds>(
                    job_.gather, std::chrono::duration_cast<std::chrono::milliseconds>(left));
                if (!WaitForEvents(int(wait.count())))
                    break;
            }
            if (work.Empty())
                continue; // nothing of the folders followed
            if (work.everything) {
                // Whatever came after the last read that emptied the queue
                // may be lost: files changed since then are read again.
                if (lastRead && lastRead->ClockKeptSince())
                    since_ = lastRead->Before(1);
            }
            lastRead = firstRead;
            Process(work);
            since_.reset();
            Deliver(true);
        }
    }

private:
    // --- the kernel's word ---------------------------------------------------

    // False when nothing came within timeoutMs (-1: no limit) or on stop.
    bool WaitForEvents(int timeoutMs)
    {
        std::vector<pollfd> fds{{wake_, POLLIN, 0}};
        for (int fd : watch_.Fds())
            fds.push_back({fd, POLLIN, 0});
        for (;;) {
            const int n = poll(fds.data(), fds.size(), timeoutMs);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || stop_.stop_requested())
                return false;
            return true;
        }
    }

    void Note(const KernelEvent& e, Work& work)
    {
        if (e.kind == KernelEvent::Overflow) {
            work.everything = true;
            ++overflows_;
            return;
        }
        const auto it = byKey_.find(e.key);
        if (it == byKey_.end())
            return; // of no folder followed (a whole file system's, or one gone)
        for (uint32_t id : it->second) {
            if (e.kind == KernelEvent::Entry) {
                work.entries[id].insert(e.name);
            } else if (id == root_) {
                work.root = true;
            } else if (folders_[id].parent != kNone) {
                work.entries[folders_[id].parent].insert(NameOf(id));
            }
        }
    }

    void Process(const Work& work)
    {
        ProcessNow(work);
        RecycleIds();
    }

    void ProcessNow(const Work& work)
    {
        if (root_ == kNone)
            return;
        if (work.everything || work.root) {
            OpenFolder f;
            if (!OpenAgain(root_, f)) {
                RootGone();
                return;
            }
            if (work.everything) {
                ReadFolder(root_, f, true);
                return;
            }
        }
        for (const auto& [id, names] : work.entries)
            for (const std::string& name : names)
                if (folders_[id].live)
                    ReadEntry(id, name);
        RecheckLinks();
    }

    // A link's Row shows its target's times, and a change of the target
    // tells of the target alone: after every change the links' times are
    // looked at again.
    void RecheckLinks()
    {
        uint32_t openId = kNone;
        std::optional<OpenFolder> f;
        bool open = false;
        for (auto it = links_.begin(); it != links_.end();) {
            const auto [id, name] = it->first;
            const LinkTimes seen = it->second;
            ++it; // AddRow may write this entry again, never another
            if (id != openId) {
                f.emplace();
                openId = id;
                open = folders_[id].live && OpenAgain(id, *f);
            }
            if (!open)
                continue;
            scan::FolderEntry e;
            e.name = name;
            if (!scan::MarkLocalEntry(f->f.fd, f->f.kernelObjects, name.c_str(), DT_UNKNOWN, e) || !e.isLink
                || (e.marks & (scan::kFilteredMarks | scan::kMarkFolder)))
                continue;
            scan::FileTimes times;
            scan::ReadLocalTimes(f->f.fd, e, times);
            if (Same(times.changed, seen.changed) && Same(times.accessed, seen.accessed))
                continue;
            const std::string path = PathOf(id);
            AddRow(id, f->f.fd, e, path, path + name, false);
        }
    }

    static bool Same(const scan::FileTime& a, const scan::FileTime& b)
    {
        return a.present == b.present && a.sec == b.sec && a.nsec == b.nsec;
    }

    // --- the folders ---------------------------------------------------------

    std::string PathOf(uint32_t id) const { return job_.root + folders_[id].cell.substr(1); }

    std::string NameOf(uint32_t id) const
    {
        const std::string& cell = folders_[id].cell;
        const std::size_t end = cell.size() - 1;
        const std::size_t start = cell.rfind('/', end - 1) + 1;
        return cell.substr(start, end - start);
    }

    uint32_t NewFolder(uint32_t parent, std::string cell, const scan::LocalFolder& f)
    {
        uint32_t id;
        if (!freeIds_.empty()) {
            id = freeIds_.back();
            freeIds_.pop_back();
        } else {
            id = uint32_t(folders_.size());
            folders_.emplace_back();
        }
        Folder& folder = folders_[id];
        folder.cell = std::move(cell);
        folder.parent = parent;
        folder.children.clear();
        folder.dev = f.dev;
        folder.ino = f.ino;
        folder.live = true;
        folder.key.clear();
        byCell_[folder.cell] = id;
        if (parent != kNone)
            folders_[parent].children.push_back(id);
        // Watched before it is listed: whatever changes after the listing is told.
        if (auto key = watch_.Watch(f.fd, f.dev)) {
            folder.key = std::move(*key);
            byKey_[folder.key].push_back(id);
            ++followed_;
        }
        ++live_;
        return id;
    }

    // The folder and all below it are followed no more.
    void DropFolder(uint32_t id)
    {
        Folder& folder = folders_[id];
        if (!folder.live)
            return;
        for (uint32_t child : std::vector<uint32_t>(folder.children))
            DropFolder(child);
        if (!folder.key.empty()) {
            auto it = byKey_.find(folder.key);
            if (it != byKey_.end()) {
                std::erase(it->second, id);
                if (it->second.empty()) {
                    byKey_.erase(it);
                    watch_.Unwatch(folder.key);
                }
            }
            --followed_;
        }
        if (folder.parent != kNone)
            std::erase(folders_[folder.parent].children, id);
        links_.erase(links_.lower_bound({id, std::string()}), links_.lower_bound({id + 1, std::string()}));
        byCell_.erase(folder.cell);
        folder.live = false;
        folder.children.clear();
        --live_;
        // Not reused before the work that may still name it is done.
        retiredIds_.push_back(id);
    }

    void RecycleIds()
    {
        freeIds_.insert(freeIds_.end(), retiredIds_.begin(), retiredIds_.end());
        retiredIds_.clear();
    }

    // The followed child of id with that name.
    uint32_t ChildNamed(uint32_t id, const std::string& name) const
    {
        const auto it = byCell_.find(folders_[id].cell + name + "/");
        return it == byCell_.end() ? kNone : it->second;
    }

    // A folder the descent already passes through: walking it would never end.
    bool BackIntoDescent(uint32_t parent, const scan::LocalFolder& f) const
    {
        for (uint32_t up = parent; up != kNone; up = folders_[up].parent)
            if (folders_[up].dev == f.dev && folders_[up].ino == f.ino)
                return true;
        return false;
    }

    // Opens a followed folder by its path; false when the path no longer
    // leads to it.
    bool OpenAgain(uint32_t id, OpenFolder& out)
    {
        const std::string path = PathOf(id);
        try {
            out.f = scan::OpenLocalFolder(AT_FDCWD, path.c_str(), path);
        } catch (const scan::EInOutError&) {
            return false;
        }
        return out.f.dev == folders_[id].dev && out.f.ino == folders_[id].ino;
    }

    void FollowRoot()
    {
        OpenFolder f;
        try {
            f.f = scan::OpenLocalFolder(AT_FDCWD, job_.root.c_str(), job_.root);
        } catch (const scan::EInOutError&) {
            RootGone();
            return;
        }
        root_ = NewFolder(kNone, "/", f.f);
        ReadFolder(root_, f, false);
    }

    void RootGone()
    {
        if (root_ != kNone)
            DropFolder(root_);
        root_ = kNone;
        rootGone_ = true;
        Emit(Step::GoneBelow, "/", {});
    }

    // Reads folder id, open as f, and every folder below it. A folder new
    // to the follower gives all its files; one read again, and one of the
    // list when following begins, only those that may have changed since.
    void ReadFolder(uint32_t id, OpenFolder& f, bool again)
    {
        CheckStop();
        const std::string cell = folders_[id].cell;
        const std::string path = PathOf(id);
        const bool listed = again || listedCells_.count(cell) > 0;
        std::vector<std::string> names;
        std::vector<std::string> subfolders;
        if (f.f.readable) {
            f.dir = fdopendir(f.f.fd);
            if (!f.dir) {
                close(f.f.fd);
                f.f.fd = -1;
            }
        }
        std::string fullPath;
        while (f.dir) {
            errno = 0;
            dirent* d = readdir(f.dir);
            if (!d)
                break;
            CheckStop();
            const std::string_view name = d->d_name;
            if (name == "." || name == "..")
                continue;
            scan::FolderEntry e;
            e.name = name;
            scan::MarkLocalEntry(f.f.fd, f.f.kernelObjects, d->d_name, d->d_type, e);
            if (e.marks & scan::kFilteredMarks)
                continue;
            if (e.marks & scan::kMarkFolder) {
                subfolders.emplace_back(name);
                continue;
            }
            fullPath.assign(path).append(name);
            if (job_.gate.IsIgnored(fullPath))
                continue;
            if (listed)
                names.emplace_back(name);
            AddRow(id, f.f.fd, e, path, fullPath, listed);
        }
        if (listed) {
            // The Rows this folder had that it no longer holds go.
            Emit(Step::Holds, cell, std::move(names));
        }
        // Folders followed that are no longer there go with all below them.
        if (again) {
            std::set<std::string> present(subfolders.begin(), subfolders.end());
            for (uint32_t child : std::vector<uint32_t>(folders_[id].children)) {
                if (!present.count(NameOf(child))) {
                    const std::string childCell = folders_[child].cell;
                    DropFolder(child);
                    Emit(Step::GoneBelow, childCell, {});
                }
            }
        }
        for (const std::string& name : subfolders)
            EnterSubfolder(id, f.f.fd, name, again);
        if (writer_.Full())
            Deliver(false);
    }

    void EnterSubfolder(uint32_t id, int dirfd, const std::string& name, bool again)
    {
        const std::string path = PathOf(id) + name + "/";
        OpenFolder sub;
        const uint32_t existing = ChildNamed(id, name);
        try {
            sub.f = scan::OpenLocalFolder(dirfd, name.c_str(), path);
        } catch (const scan::EInOutError&) {
            // One a refresh could not enter: nothing in it is listed.
            if (existing != kNone) {
                DropFolder(existing);
                Emit(Step::GoneBelow, folders_[id].cell + name + "/", {});
            }
            return;
        }
        if (existing != kNone) {
            if (folders_[existing].dev == sub.f.dev && folders_[existing].ino == sub.f.ino) {
                if (again)
                    ReadFolder(existing, sub, true);
                return;
            }
            // Another folder by the same name: the old one's Rows go.
            DropFolder(existing);
            Emit(Step::GoneBelow, folders_[id].cell + name + "/", {});
        }
        if (BackIntoDescent(id, sub.f))
            return;
        const uint32_t child = NewFolder(id, folders_[id].cell + name + "/", sub.f);
        ReadFolder(child, sub, false);
    }

    // Reads one entry of folder id again.
    void ReadEntry(uint32_t id, const std::string& name)
    {
        CheckStop();
        OpenFolder f;
        if (!OpenAgain(id, f)) {
            // The folder itself went or was replaced: its parent says what it is now.
            if (id == root_)
                RootGone();
            else if (folders_[id].live && folders_[id].parent != kNone)
                ReadEntry(folders_[id].parent, NameOf(id));
            return;
        }
        const std::string cell = folders_[id].cell;
        const std::string path = PathOf(id);
        scan::FolderEntry e;
        e.name = name;
        const bool present = scan::MarkLocalEntry(f.f.fd, f.f.kernelObjects, name.c_str(), DT_UNKNOWN, e);
        const uint32_t child = ChildNamed(id, name);
        auto dropChild = [&] {
            if (child != kNone) {
                DropFolder(child);
                Emit(Step::GoneBelow, cell + name + "/", {});
            }
        };
        links_.erase({id, name});
        if (!present || (e.marks & scan::kFilteredMarks) || name == "." || name == "..") {
            dropChild();
            Emit(Step::Gone, cell, {name});
            return;
        }
        if (e.marks & scan::kMarkFolder) {
            // A file of that name that was listed is a folder now.
            Emit(Step::Gone, cell, {name});
            EnterSubfolder(id, f.f.fd, name, false);
            return;
        }
        dropChild();
        const std::string fullPath = path + name;
        if (job_.gate.IsIgnored(fullPath)) {
            Emit(Step::Gone, cell, {name});
            return;
        }
        AddRow(id, f.f.fd, e, path, fullPath, false);
    }

    // The Row of a file, as the walk's row builder makes it; nothing when
    // it cannot have changed since the list was current.
    void AddRow(uint32_t id, int dirfd, const scan::FolderEntry& e, const std::string& folderPath,
                const std::string& fullPath, bool mayBeUnchanged)
    {
        scan::FileTimes times;
        const bool read = scan::ReadLocalTimes(dirfd, e, times);
        if (e.isLink)
            links_[{id, std::string(e.name)}] = {times.changed, times.accessed};
        if (mayBeUnchanged && since_ && read && Before(times.changed, *since_) && Before(times.accessed, *since_))
            return;
        try {
            writer_.Rows().AddFileRow(folderPath, e.name, scan::FileFacts{e.isLink, e.name, read && times.executable},
                                 times, read, fullPath);
        } catch (const scan::EConvertError&) {
            // A time past the year 9999: a refresh would stop at it; no Row.
        }
    }

    static bool Before(const scan::FileTime& t, const Moment& m)
    {
        return t.present && (t.sec < m.sec || (t.sec == m.sec && t.nsec < m.nsec));
    }

    // --- what goes to the window ---------------------------------------------

    void Emit(Step::Kind kind, const std::string& folder, std::vector<std::string> names)
    {
        writer_.Emit(kind, folder, std::move(names));
    }

    void Deliver(bool caughtUp)
    {
        Coverage c;
        c.folders = live_;
        c.followed = followed_;
        c.budgetSpent = watch_.BudgetSpent() && followed_ < live_;
        c.rootGone = rootGone_;
        c.held = watch_.Holding();
        c.overflows = overflows_;
        writer_.Send(c, caughtUp && !catchingUp_);
    }

    void CheckStop() const { writer_.CheckStop(); }

    FollowJob& job_;
    std::stop_token stop_;
    int wake_;
    KernelWatch watch_;
    ChangeWriter writer_;

    std::deque<Folder> folders_; // in blocks: byCell_ views their cells
    std::vector<uint32_t> freeIds_, retiredIds_;
    std::unordered_map<std::string_view, uint32_t> byCell_;
    std::unordered_map<std::string, std::vector<uint32_t>> byKey_;
    std::unordered_set<std::string> listedCells_;
    // Links to files listed, with their targets' times as last seen.
    struct LinkTimes {
        scan::FileTime changed, accessed;
    };
    std::map<std::pair<uint32_t, std::string>, LinkTimes> links_;
    uint32_t root_ = kNone;
    bool rootGone_ = false;
    std::size_t live_ = 0, followed_ = 0;
    int overflows_ = 0;
    std::optional<Moment> since_;
    std::optional<Moment> began_;
    bool catchingUp_ = false;
};

} // namespace

void FollowLocal(FollowJob& job, ChangeQueue& queue, std::stop_token stop, int wake, std::unique_ptr<RowIndex> index)
{
    Tracker tracker(job, queue, std::move(stop), wake);
    tracker.Begin(std::move(index));
    tracker.Loop();
}

} // namespace follow
