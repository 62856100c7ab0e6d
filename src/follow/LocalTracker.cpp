#include "follow/LocalTracker.h"

#include "follow/ChangeWriter.h"
#include "follow/FollowedFolders.h"
#include "follow/LinkTargets.h"
#include "scan/Errors.h"
#include "scan/LocalFolders.h"
#include "scan/RowBuilder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <queue>
#include <sys/stat.h>
#include <set>
#include <unistd.h>
#include <unordered_set>

namespace follow {

namespace {

// How long the kernel may go on telling before the re-reads begin anyway.
constexpr std::chrono::milliseconds kGatherAtMost{150};
// A long read of the tree reads the kernel's word every so many folders,
// so that the queue never runs over with what came meanwhile.
constexpr int kFoldersBetweenDrains = 64;
// A queue that ran over has the whole tree read again, but not more often
// than this, nor more than a fifth of the time: a tree that changes faster
// than the queue is read costs a share of a core, not all of it.
constexpr std::chrono::seconds kFullReadsApartAtLeast{1};
constexpr int kFullReadSpacing = 4;

// What the kernel has told and is still to be read again.
struct Work {
    bool root = false; // the root itself changed: is it still there, can it still be read?
    std::map<uint32_t, std::set<std::string>> entries;
    std::set<LinkTargets::Link> links;
    bool Empty() const { return !root && entries.empty() && links.empty(); }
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

// Where a link to a file leads: the folder its target lies in (its path,
// all links in it resolved) and the target's name there.
std::optional<std::pair<std::string, std::string>> LinkTargetOf(const std::string& linkPath)
{
    char resolved[PATH_MAX];
    std::string target;
    if (realpath(linkPath.c_str(), resolved)) {
        target = resolved;
    } else {
        // Dangling: its folder may be there, and the target come later.
        char text[PATH_MAX];
        const ssize_t n = readlink(linkPath.c_str(), text, sizeof text - 1);
        if (n <= 0)
            return std::nullopt;
        target.assign(text, std::size_t(n));
        if (target.front() != '/')
            target = linkPath.substr(0, linkPath.rfind('/') + 1) + target;
        const std::size_t cut = target.rfind('/');
        const std::string folder = target.substr(0, cut == 0 ? 1 : cut);
        if (!realpath(folder.c_str(), resolved))
            return std::nullopt;
        target = std::string(resolved) + (resolved[1] ? "/" : "") + target.substr(cut + 1);
    }
    const std::size_t cut = target.rfind('/');
    if (cut == std::string::npos || cut + 1 >= target.size())
        return std::nullopt;
    return std::make_pair(cut == 0 ? std::string("/") : target.substr(0, cut), target.substr(cut + 1));
}

class Tracker {
public:
    Tracker(FollowJob& job, ChangeQueue& queue, std::stop_token stop, int wake)
        : job_(job), stop_(stop), wake_(wake), watch_(job.watch),
          writer_(job.root, '/', *job.shell, job.separators, queue, std::move(stop)),
          links_([this](const std::string& key) { UnwatchIfUnused(key); })
    {
    }

    void Begin(std::unique_ptr<RowIndex> index)
    {
        lastEmptied_ = Moment::Now();
        if (index) {
            for (std::string& cell : index->FolderCells())
                listedCells_.insert(std::move(cell));
        }
        writer_.SetIndex(std::move(index));
        if (job_.since && job_.since->ClockKeptSince())
            since_ = job_.since->Before(1);
        FollowRoot();
        // The list's folders the walk no longer meets (gone, or no longer
        // to be entered) lose their Rows.
        for (const std::string& cell : listedCells_)
            if (folders_.ByCell(cell) == kNoFolder && !rootGone_)
                Emit(Step::GoneBelow, cell, {});
        std::unordered_set<std::string>().swap(listedCells_); // needed no more
        since_.reset();
        Deliver(true);
    }

    void Loop()
    {
        while (!stop_.stop_requested()) {
            if (pending_.Empty() && !FullReadDue())
                WaitForEvents(MsUntilWake());
            if (stop_.stop_requested())
                return;
            WakeReads();
            GatherBurst();
            if (stop_.stop_requested())
                return;
            Work work = std::move(pending_);
            pending_ = Work{};
            if (FullReadDue()) {
                FullRead(); // covers whatever work there was
            } else if (!work.Empty()) {
                Process(work);
            } else {
                continue; // nothing of the folders followed
            }
            Deliver(true);
            if (pending_.Empty())
                folders_.Recycle();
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
            return n > 0 && !stop_.stop_requested();
        }
    }

    // Reads what the kernel told into pending_, until a burst is over.
    void GatherBurst()
    {
        const auto until = std::chrono::steady_clock::now() + kGatherAtMost;
        for (;;) {
            if (job_.beforeRead)
                job_.beforeRead();
            const std::size_t told = Drain();
            if (stop_.stop_requested())
                return;
            const auto left = until - std::chrono::steady_clock::now();
            if (told == 0 || left <= std::chrono::milliseconds(0))
                return;
            const auto wait = std::min<std::chrono::milliseconds>(
                job_.gather, std::chrono::duration_cast<std::chrono::milliseconds>(left));
            if (!WaitForEvents(int(wait.count())))
                return;
        }
    }

    // Takes what the kernel has told so far into pending_; how many events.
    std::size_t Drain()
    {
        const Moment at = Moment::Now();
        events_.clear();
        watch_.Read(events_);
        bool overflow = false;
        const int64_t now = at.sec;
        for (const KernelEvent& e : events_) {
            if (e.kind == KernelEvent::Overflow)
                overflow = true;
            else
                Note(e, now);
        }
        if (overflow)
            WantFullRead();
        else
            lastEmptied_ = at;
        return events_.size();
    }

    void Note(const KernelEvent& e, int64_t now)
    {
        const bool access = e.kind == KernelEvent::Access;
        if (access && e.name[0] == '.')
            return; // hidden: in no Row
        if (e.kind == KernelEvent::Entry || access)
            links_.LinksTo(e.key, e.name, access, now, linksFound_);
        for (LinkTargets::Link& link : linksFound_)
            pending_.links.insert(std::move(link));
        linksFound_.clear();
        const std::vector<uint32_t>* ids = folders_.ByKey(e.key);
        if (!ids) {
            // A folder that cannot be entered tells its own changes by its key.
            if (e.kind == KernelEvent::FolderChanged)
                if (auto closed = folders_.NotEnteredByKey(e.key))
                    pending_.entries[closed->first].insert(closed->second);
            return; // of no folder followed (a whole file system's, or one gone)
        }
        for (uint32_t id : *ids) {
            const FollowedFolder& folder = folders_[id];
            switch (e.kind) {
            case KernelEvent::Access:
                if (folder.reads.MayMove(e.name, now))
                    pending_.entries[id].insert(e.name);
                break;
            case KernelEvent::Entry: pending_.entries[id].insert(e.name); break;
            case KernelEvent::FolderGone:
            case KernelEvent::FolderChanged:
                if (folder.parent == kNoFolder)
                    pending_.root = true;
                else
                    pending_.entries[folder.parent].insert(folders_.NameOf(id));
                break;
            case KernelEvent::Overflow: break;
            }
        }
    }

    // Whatever came after the queue was last emptied may be lost: the files
    // changed since then are read again, with the whole tree.
    void WantFullRead()
    {
        ++overflows_;
        if (!fullReadWanted_ || lastEmptied_.sec < fullReadSince_.sec)
            fullReadSince_ = lastEmptied_;
        fullReadWanted_ = true;
        if (!lastEmptied_.ClockKeptSince())
            fullReadSinceKnown_ = false;
    }

    bool FullReadDue() const { return fullReadWanted_ && std::chrono::steady_clock::now() >= nextFullRead_; }

    int MsUntilFullRead() const
    {
        if (!fullReadWanted_)
            return -1;
        const auto left = nextFullRead_ - std::chrono::steady_clock::now();
        return int(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }

    // How long to wait for the kernel: until a full read is due or reads
    // must be told again somewhere (-1: no limit).
    int MsUntilWake() const
    {
        int ms = MsUntilFullRead();
        const uint32_t wake = std::min(wakes_.empty() ? kNeverMoves : wakes_.top().first,
                                       linkWakes_.empty() ? kNeverMoves : linkWakes_.top().first);
        if (wake != kNeverMoves) {
            const int64_t left = (int64_t(wake) - Moment::Now().sec) * 1000;
            const int wakeMs = int(std::clamp<int64_t>(left, 0, INT32_MAX));
            ms = ms < 0 ? wakeMs : std::min(ms, wakeMs);
        }
        return ms;
    }

    void FullRead()
    {
        const auto began = std::chrono::steady_clock::now();
        if (fullReadSinceKnown_)
            since_ = fullReadSince_.Before(1);
        fullReadWanted_ = false;
        fullReadSinceKnown_ = true;
        if (root_ != kNoFolder)
            RecheckRoot(true);
        since_.reset();
        const auto took = std::chrono::steady_clock::now() - began;
        nextFullRead_ = std::chrono::steady_clock::now()
                      + std::max<std::chrono::steady_clock::duration>(kFullReadsApartAtLeast, took * kFullReadSpacing);
    }

    void Process(const Work& work)
    {
        if (root_ == kNoFolder)
            return;
        if ((work.root || rootClosed_) && !RecheckRoot())
            return;
        for (const auto& [id, names] : work.entries)
            if (folders_[id].live)
                ReadEntries(id, names);
        RecheckLinks(work.links);
    }

    // The root itself changed (or, whole, everything below it may have):
    // false when it is gone or cannot be entered.
    bool RecheckRoot(bool whole = false)
    {
        OpenFolder f;
        try {
            f.f = scan::OpenLocalFolder(AT_FDCWD, job_.root.c_str(), job_.root);
        } catch (const scan::EInOutError& error) {
            struct stat st {};
            if (stat(job_.root.c_str(), &st) == 0 && st.st_dev == folders_[root_].dev && st.st_ino == folders_[root_].ino)
                CloseRoot(error.what());
            else
                RootGone();
            return false;
        }
        if (!SameFolder(root_, f.f)) {
            RootGone();
            return false;
        }
        if (rootClosed_) {
            // Open again: everything in it comes back, as a refresh would list it.
            rootClosed_.reset();
            ReadFolder(root_, f, false);
        } else if (whole || f.f.readable != folders_[root_].readable) {
            ReadFolder(root_, f, true);
        }
        return true;
    }

    // The root is there but cannot be entered: nothing in it is listed, and
    // it stays watched, so that its opening again is told.
    void CloseRoot(std::string why)
    {
        for (uint32_t child : std::vector<uint32_t>(folders_[root_].children))
            DropFolder(child);
        links_.EraseFolder(root_);
        folders_[root_].reads.Free();
        rootClosed_ = std::move(why);
        Emit(Step::GoneBelow, "/", {});
    }

    // The links a change touched: their Rows show their targets' times.
    void RecheckLinks(const std::set<LinkTargets::Link>& links)
    {
        uint32_t openId = kNoFolder;
        std::optional<OpenFolder> f;
        bool open = false;
        for (const auto& [id, name] : links) {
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
            const std::string path = PathOf(id);
            if (!job_.gate.IsIgnored(path + name))
                folders_[id].reads.Set(name, AddRow(id, f->f.fd, e, path, path + name, false));
        }
    }

    // --- the folders ---------------------------------------------------------

    std::string PathOf(uint32_t id) const { return job_.root + folders_[id].cell.substr(1); }

    uint32_t NewFolder(uint32_t parent, std::string cell, const scan::LocalFolder& f)
    {
        const uint32_t id = folders_.Add(parent, std::move(cell), f.dev, f.ino);
        FollowedFolder& folder = folders_[id];
        folder.readable = f.readable;
        // A mount's way with last accesses is asked where a mount may begin.
        folder.updates = parent != kNoFolder && folders_[parent].dev == f.dev ? folders_[parent].updates
                                                                              : mounts_.Of(f.fd);
        // Watched before it is listed: whatever changes after the listing is told.
        if (auto key = watch_.Watch(f.fd))
            folders_.SetKey(id, std::move(*key));
        if (!folder.key.starts_with('F'))
            folder.handle = FolderHandle(f.fd).value_or(std::string());
        return id;
    }

    // The folder and all below it are followed no more.
    void DropFolder(uint32_t id)
    {
        DropLinksBelow(id);
        folders_.Drop(id, [this](const std::string& key) { UnwatchIfUnused(key); });
    }

    void DropLinksBelow(uint32_t id)
    {
        links_.EraseFolder(id);
        for (uint32_t child : folders_[id].children)
            DropLinksBelow(child);
    }

    void UnwatchIfUnused(const std::string& key)
    {
        if (!folders_.ByKey(key) && !links_.Uses(key))
            watch_.Unwatch(key);
    }

    void DropChild(uint32_t id, const std::string& name)
    {
        const uint32_t child = folders_.Child(id, name);
        if (child == kNoFolder)
            return;
        const std::string cell = folders_[child].cell;
        DropFolder(child);
        Emit(Step::GoneBelow, cell, {});
    }

    // Whether the open folder f is followed folder id, and not another
    // that was given its number since.
    bool SameFolder(uint32_t id, const scan::LocalFolder& f) const
    {
        const FollowedFolder& folder = folders_[id];
        if (folder.dev != f.dev || folder.ino != f.ino)
            return false;
        const std::string& handle = folder.Handle();
        return handle.empty() || FolderHandle(f.fd) == handle;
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
        return SameFolder(id, out.f);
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
        root_ = NewFolder(kNoFolder, "/", f.f);
        ReadFolder(root_, f, false);
    }

    void RootGone()
    {
        if (root_ != kNoFolder)
            DropFolder(root_);
        root_ = kNoFolder;
        rootGone_ = true;
        Emit(Step::GoneBelow, "/", {});
    }

    // Reads folder id, open as f, and every folder below it. A folder new
    // to the follower gives all its files; one read again, and one of the
    // list when following begins, only those that may have changed since.
    void ReadFolder(uint32_t id, OpenFolder& f, bool again)
    {
        CheckStop();
        if (++foldersSinceDrain_ >= kFoldersBetweenDrains) {
            foldersSinceDrain_ = 0;
            Drain();
        }
        folders_[id].readable = f.f.readable;
        const std::string cell = folders_[id].cell;
        const bool listed = again || listedCells_.count(cell) > 0;
        std::vector<std::string> names;
        std::vector<std::string> subfolders;
        ListFiles(id, f, listed, names, subfolders);
        if (listed) {
            // The Rows this folder had that it no longer holds go.
            Emit(Step::Holds, cell, std::move(names));
        }
        // Folders followed that are no longer there go with all below them.
        if (again) {
            const std::set<std::string> present(subfolders.begin(), subfolders.end());
            for (uint32_t child : std::vector<uint32_t>(folders_[id].children))
                if (const std::string name = folders_.NameOf(child); !present.count(name))
                    DropChild(id, name);
        }
        for (const std::string& name : subfolders)
            EnterSubfolder(id, f.f.fd, name, again);
        if (writer_.Full())
            Deliver(false);
    }

    // The files of folder id, open as f: their Rows, their names where the
    // folder was listed before, the folders to enter.
    void ListFiles(uint32_t id, OpenFolder& f, bool listed, std::vector<std::string>& names,
                   std::vector<std::string>& subfolders)
    {
        const std::string path = PathOf(id);
        ReadTimes& reads = folders_[id].reads;
        reads.Restart();
        std::set<std::string> linksSeen;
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
            if (e.marks & scan::kMarkFolder) {
                subfolders.emplace_back(name);
                continue;
            }
            fullPath.assign(path).append(name);
            if ((e.marks & scan::kFilteredMarks) || job_.gate.IsIgnored(fullPath)) {
                if (!(e.marks & scan::kMarkHidden))
                    reads.Add(name, kNeverMoves); // in no Row, whatever reads it
                continue;
            }
            if (listed)
                names.emplace_back(name);
            if (e.isLink)
                linksSeen.emplace(name);
            reads.Add(name, AddRow(id, f.f.fd, e, path, fullPath, listed));
        }
        reads.Done();
        links_.EraseFolder(id, [&](const std::string& link) { return linksSeen.count(link) > 0; });
        SettleReads(folders_[id].key, f.f.fd, {});
    }

    void EnterSubfolder(uint32_t id, int dirfd, const std::string& name, bool again)
    {
        const std::string path = PathOf(id) + name + "/";
        OpenFolder sub;
        const uint32_t existing = folders_.Child(id, name);
        try {
            sub.f = scan::OpenLocalFolder(dirfd, name.c_str(), path);
        } catch (const scan::EInOutError& error) {
            // One a refresh could not enter (it would stop there): nothing
            // in it is listed, and its own changes are listened for.
            DropChild(id, name);
            folders_.CannotEnter(id, name, error.what(), watch_.KeyOf(dirfd, name.c_str()));
            return;
        }
        folders_.CanEnter(id, name);
        if (existing != kNoFolder) {
            const FollowedFolder& folder = folders_[existing];
            if (SameFolder(existing, sub.f)) {
                // Read again when asked, or when it can be read otherwise than before.
                if (again || folder.readable != sub.f.readable)
                    ReadFolder(existing, sub, true);
                return;
            }
            // Another folder by the same name: the old one's Rows go.
            DropChild(id, name);
        }
        if (folders_.BackIntoDescent(id, sub.f.dev, sub.f.ino))
            return;
        const uint32_t child = NewFolder(id, folders_[id].cell + name + "/", sub.f);
        ReadFolder(child, sub, false);
    }

    // Reads one entry of folder id again.
    void ReadEntry(uint32_t id, const std::string& name) { ReadEntries(id, {name}); }

    // Reads entries of folder id again, the folder opened once for all.
    void ReadEntries(uint32_t id, const std::set<std::string>& names)
    {
        CheckStop();
        OpenFolder f;
        if (!OpenAgain(id, f)) {
            // The folder itself went or was replaced: its parent says what it is now.
            if (id == root_)
                RootGone();
            else if (folders_[id].live && folders_[id].parent != kNoFolder)
                ReadEntry(folders_[id].parent, folders_.NameOf(id));
            return;
        }
        TellReadsFirst(id, f.f.fd);
        for (const std::string& name : names) {
            CheckStop();
            if (folders_[id].live)
                ReadEntryIn(id, f, name);
        }
        if (folders_[id].live)
            SettleReads(folders_[id].key, f.f.fd, {});
    }

    void ReadEntryIn(uint32_t id, OpenFolder& f, const std::string& name)
    {
        const std::string cell = folders_[id].cell;
        const std::string path = PathOf(id);
        ReadTimes& reads = folders_[id].reads;
        scan::FolderEntry e;
        e.name = name;
        const bool present = scan::MarkLocalEntry(f.f.fd, f.f.kernelObjects, name.c_str(), DT_UNKNOWN, e);
        links_.Erase({id, name});
        if (!present || !f.f.readable || (e.marks & scan::kFilteredMarks) || name == "." || name == "..") {
            DropChild(id, name);
            folders_.CanEnter(id, name);
            reads.Erase(name);
            Emit(Step::Gone, cell, {name});
            return;
        }
        if (e.marks & scan::kMarkFolder) {
            // A file of that name that was listed is a folder now.
            reads.Erase(name);
            Emit(Step::Gone, cell, {name});
            EnterSubfolder(id, f.f.fd, name, false);
            return;
        }
        DropChild(id, name);
        folders_.CanEnter(id, name);
        const std::string fullPath = path + name;
        if (job_.gate.IsIgnored(fullPath)) {
            reads.Set(name, kNeverMoves);
            Emit(Step::Gone, cell, {name});
            return;
        }
        reads.Set(name, AddRow(id, f.f.fd, e, path, fullPath, false));
    }

    // The Row of a file, as the walk's row builder makes it; nothing when
    // it cannot have changed since the list was current. Returns from when
    // a read of it may move its last access.
    uint32_t AddRow(uint32_t id, int dirfd, const scan::FolderEntry& e, const std::string& folderPath,
                    const std::string& fullPath, bool mayBeUnchanged)
    {
        scan::FileTimes times;
        const bool read = scan::ReadLocalTimes(dirfd, e, times);
        const uint32_t readFrom = read ? ReadMovesAccessFrom(times, folders_[id].updates) : 0;
        if (e.isLink)
            FollowLinkTarget({id, std::string(e.name)}, fullPath, readFrom);
        if (mayBeUnchanged && since_ && read && Before(times.changed, *since_) && Before(times.accessed, *since_))
            return readFrom;
        try {
            writer_.Rows().AddFileRow(folderPath, e.name, scan::FileFacts{e.isLink, e.name, read && times.executable},
                                      times, read, fullPath);
        } catch (const scan::EConvertError&) {
            // A time past the year 9999: a refresh would stop at it; no Row.
        }
        return readFrom;
    }

    // The link's target, by the key and name the kernel tells a change of
    // it by, its folder watched for it (it may lie outside the tree).
    void FollowLinkTarget(const LinkTargets::Link& link, const std::string& linkPath, uint32_t readFrom)
    {
        std::optional<std::pair<std::string, std::string>> target = LinkTargetOf(linkPath);
        OpenFolder folder;
        std::optional<std::string> key;
        if (target) {
            try {
                folder.f = scan::OpenLocalFolder(AT_FDCWD, target->first.c_str(), target->first + "/");
                key = watch_.Watch(folder.f.fd);
            } catch (const scan::EInOutError&) {
            }
        }
        if (!key) {
            links_.Set(link, std::nullopt, readFrom);
            return;
        }
        const std::string path = target->first;
        links_.Set(link, std::make_pair(*key, std::move(target->second)), readFrom);
        SettleReads(*key, folder.f.fd, path);
    }

    static bool Before(const scan::FileTime& t, const Moment& m)
    {
        return t.present && (t.sec < m.sec || (t.sec == m.sec && t.nsec < m.nsec));
    }

    // --- reads told only where they can move a last access -----------------

    // The earliest second from which a read in the folder of key may move a
    // file's last access, for the folders it is and the links into it.
    uint32_t EarliestRead(const std::string& key) const
    {
        uint32_t earliest = links_.EarliestReadInto(key);
        if (const std::vector<uint32_t>* ids = folders_.ByKey(key))
            for (uint32_t id : *ids)
                earliest = std::min(earliest, folders_[id].reads.Earliest());
        return earliest;
    }

    // Has the kernel tell the reads in the folder of key (open as dirfd)
    // while one can move a last access there, and not otherwise, and wakes
    // when one can again (relatime's day).
    void SettleReads(const std::string& key, int dirfd, const std::string& path)
    {
        if (key.empty())
            return;
        const uint32_t earliest = EarliestRead(key);
        // A second's grace, as the wall clock and the kernel's may differ by one.
        const bool tell = earliest != kNeverMoves && int64_t(earliest) <= Moment::Now().sec + 1;
        const uint32_t wake = tell || earliest == kNeverMoves ? 0 : earliest - 1;
        if (const std::vector<uint32_t>* ids = folders_.ByKey(key)) {
            if (tell != folders_[ids->front()].readsTold)
                watch_.AskReads(key, dirfd, tell);
            for (uint32_t id : *ids) {
                folders_[id].readsTold = tell;
                if (wake && folders_[id].readsWake != wake)
                    wakes_.emplace(wake, id);
                folders_[id].readsWake = wake;
            }
            return;
        }
        LinkFolderReads& folder = linkFolders_[key];
        if (tell != folder.told)
            watch_.AskReads(key, dirfd, tell);
        folder.told = tell;
        folder.path = path;
        if (wake && folder.wake != wake)
            linkWakes_.emplace(wake, key);
        folder.wake = wake;
    }

    // Before a folder whose reads are not told is read again: a file there
    // may be hot now, and its reads from now on are to be told.
    void TellReadsFirst(uint32_t id, int dirfd)
    {
        const std::string& key = folders_[id].key;
        if (key.empty() || folders_[id].readsTold)
            return;
        watch_.AskReads(key, dirfd, true);
        if (const std::vector<uint32_t>* ids = folders_.ByKey(key))
            for (uint32_t other : *ids)
                folders_[other].readsTold = true;
    }

    // Where a day has passed since files' last accesses, a read moves them
    // again: their reads are told again.
    void WakeReads()
    {
        const int64_t now = Moment::Now().sec;
        while (!wakes_.empty() && int64_t(wakes_.top().first) <= now) {
            const auto [wake, id] = wakes_.top();
            wakes_.pop();
            FollowedFolder& folder = folders_[id];
            if (!folder.live || folder.readsTold || folder.readsWake != wake)
                continue; // a wake given up since
            OpenFolder f;
            if (OpenAgain(id, f)) {
                TellReadsFirst(id, f.f.fd);
                folder.readsWake = 0;
            }
        }
        while (!linkWakes_.empty() && int64_t(linkWakes_.top().first) <= now) {
            const auto [wake, key] = linkWakes_.top();
            linkWakes_.pop();
            const auto it = linkFolders_.find(key);
            if (it == linkFolders_.end() || it->second.told || it->second.wake != wake || !links_.Uses(key))
                continue;
            const int fd = open(it->second.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) {
                watch_.AskReads(key, fd, true);
                close(fd);
            }
            it->second.told = true;
            it->second.wake = 0;
        }
    }

    // --- what goes to the window ---------------------------------------------

    void Emit(Step::Kind kind, const std::string& folder, std::vector<std::string> names)
    {
        writer_.Emit(kind, folder, std::move(names));
    }

    void Deliver(bool caughtUp)
    {
        Coverage c;
        c.folders = folders_.Live();
        c.followed = folders_.Watched();
        c.budgetSpent = watch_.BudgetSpent() && c.followed < c.folders;
        c.rootGone = rootGone_;
        c.held = watch_.Holding();
        c.overflows = overflows_;
        FollowedFolders::NotEntered closed = folders_.NotEnteredNow();
        if (rootClosed_)
            closed = {1, "/", *rootClosed_};
        c.notEntered = closed.count;
        c.firstNotEntered = closed.first;
        c.notEnteredWhy = closed.why;
        writer_.Send(c, caughtUp && pending_.Empty() && !fullReadWanted_);
    }

    void CheckStop() const { writer_.CheckStop(); }

    FollowJob& job_;
    std::stop_token stop_;
    int wake_;
    KernelWatch watch_;
    ChangeWriter writer_;
    MountAccessUpdates mounts_;
    FollowedFolders folders_;
    LinkTargets links_;
    std::unordered_set<std::string> listedCells_;
    Work pending_;
    std::vector<KernelEvent> events_;
    std::vector<LinkTargets::Link> linksFound_;
    int foldersSinceDrain_ = 0;
    uint32_t root_ = kNoFolder;
    bool rootGone_ = false;
    std::optional<std::string> rootClosed_; // why the root, still there, cannot be entered
    int overflows_ = 0;
    std::optional<Moment> since_;
    Moment lastEmptied_;
    bool fullReadWanted_ = false;
    bool fullReadSinceKnown_ = true;
    Moment fullReadSince_;
    std::chrono::steady_clock::time_point nextFullRead_{};
    // When reads must be told again: folders by id, and the folders only
    // links lead to by key.
    using Wake = std::pair<uint32_t, uint32_t>;
    std::priority_queue<Wake, std::vector<Wake>, std::greater<>> wakes_;
    struct LinkFolderReads {
        bool told = true;
        uint32_t wake = 0;
        std::string path;
    };
    std::unordered_map<std::string, LinkFolderReads> linkFolders_;
    using LinkWake = std::pair<uint32_t, std::string>;
    std::priority_queue<LinkWake, std::vector<LinkWake>, std::greater<>> linkWakes_;
};

} // namespace

void FollowLocal(FollowJob& job, ChangeQueue& queue, std::stop_token stop, int wake, std::unique_ptr<RowIndex> index)
{
    Tracker tracker(job, queue, std::move(stop), wake);
    tracker.Begin(std::move(index));
    tracker.Loop();
}

} // namespace follow
