#include "follow/KernelWatch.h"

#include "follow/WatchBudget.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#ifndef AT_HANDLE_FID
#define AT_HANDLE_FID 0x200 // Linux 6.5: the handle fanotify reports, also where it cannot be opened
#endif

namespace follow {

namespace {

// Every change a Row can show, and the folders' own: entries coming, going
// and moving (FAN_ONDIR for folders too), writes, times and permissions (a
// folder's own ATTRIB tells that it may now be entered, or no longer),
// reads, which move a file's last access (touch -a reports as one), and a
// folder's going. A folder's reads are of no Row: they are ignored (below).
constexpr uint64_t kFanotifyMask = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_MODIFY
                                 | FAN_ATTRIB | FAN_CLOSE_WRITE | FAN_ACCESS | FAN_DELETE_SELF | FAN_MOVE_SELF
                                 | FAN_ONDIR;
constexpr uint64_t kFanotifyEntryMask = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO;
// What a followed folder's own mark ignores: reads of the folder itself,
// the follower's listings among them, which would otherwise fill the queue
// at every reading of the tree.
constexpr uint64_t kIgnoredOnFolders = FAN_ACCESS | FAN_ONDIR;

constexpr uint32_t kInotifyMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB
                                | IN_CLOSE_WRITE | IN_ACCESS | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR
                                | IN_EXCL_UNLINK;
constexpr uint32_t kInotifyEntryMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// A folder's key: the file system's id and the folder's handle on it, so
// that equal handles on two file systems stay apart.
std::string KeyOfHandle(const fsid_t& fsid, int type, const unsigned char* bytes, unsigned size)
{
    std::string key(1, 'F');
    key.append(reinterpret_cast<const char*>(&fsid), sizeof fsid);
    key.append(reinterpret_cast<const char*>(&type), sizeof type);
    key.append(reinterpret_cast<const char*>(bytes), size);
    return key;
}

std::string KeyOfWd(int wd)
{
    std::string key(1, 'I');
    key.append(reinterpret_cast<const char*>(&wd), sizeof wd);
    return key;
}

// The path of an open descriptor, for the calls that take a path.
std::string FdPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

KernelWatch::KernelWatch(Options options) : options_(std::move(options)) {}

KernelWatch::~KernelWatch()
{
    if (fanotify_ >= 0)
        close(fanotify_);
    if (inotify_ >= 0)
        close(inotify_);
}

long KernelWatch::FanotifyBudget()
{
    if (!fanotifyBudget_)
        fanotifyBudget_ = options_.fanotifyMarks ? *options_.fanotifyMarks
                                                 : BudgetOf(UseOf(Pool::FanotifyMarks, geteuid()));
    return *fanotifyBudget_;
}

long KernelWatch::InotifyBudget()
{
    if (!inotifyBudget_)
        inotifyBudget_ = options_.inotifyWatches ? *options_.inotifyWatches
                                                 : BudgetOf(UseOf(Pool::InotifyWatches, geteuid()));
    return *inotifyBudget_;
}

bool KernelWatch::Uses(Watching way) const
{
    switch (way) {
    case Watching::FanotifyFolders: return held_.folderMarks > 0;
    case Watching::Inotify: return held_.watches > 0;
    }
    return false;
}

std::optional<std::string> FolderHandle(int dirfd)
{
    // A file handle is its header and up to MAX_HANDLE_SZ bytes after it.
    alignas(file_handle) unsigned char buf[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto* fh = reinterpret_cast<file_handle*>(buf);
    int mountId = 0;
    fh->handle_bytes = MAX_HANDLE_SZ;
    if (name_to_handle_at(dirfd, "", fh, &mountId, AT_EMPTY_PATH | AT_HANDLE_FID) != 0) {
        if (errno != EINVAL)
            return std::nullopt;
        fh->handle_bytes = MAX_HANDLE_SZ;
        if (name_to_handle_at(dirfd, "", fh, &mountId, AT_EMPTY_PATH) != 0)
            return std::nullopt;
    }
    struct statfs fs {};
    if (fstatfs(dirfd, &fs) != 0)
        return std::nullopt;
    return KeyOfHandle(fs.f_fsid, fh->handle_type, buf + sizeof(file_handle), fh->handle_bytes);
}

std::optional<std::string> KernelWatch::FanotifyKey(int dirfd) const
{
    return FolderHandle(dirfd);
}

std::optional<std::string> KernelWatch::KeyOf(int dirfd, const char* name) const
{
    if (fanotify_ < 0)
        return std::nullopt;
    // A path alone needs no permission on the folder itself; a link leads
    // to the folder it names, as the walk follows it.
    const int fd = openat(dirfd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> key = FanotifyKey(fd);
    close(fd);
    return key;
}

std::optional<std::string> KernelWatch::Watch(int dirfd)
{
    for (Watching way : options_.ways) {
        switch (way) {
        case Watching::FanotifyFolders:
            if (OpenFanotify())
                if (auto key = FanotifyKey(dirfd); key && WatchFolderMark(dirfd, *key))
                    return key;
            break;
        case Watching::Inotify:
            if (auto key = WatchInotify(dirfd))
                return key;
            break;
        }
    }
    return std::nullopt;
}

bool KernelWatch::OpenFanotify()
{
    if (!fanotifyTried_) {
        fanotifyTried_ = true;
        // No unlimited queue: an overflow is read again, a queue without end
        // is memory taken. With the thread of each event (privileged only),
        // this thread's own can be told apart from every other's.
        constexpr unsigned kFlags = FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME;
        fanotify_ = fanotify_init(kFlags | FAN_REPORT_TID, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
        if (fanotify_ >= 0)
            self_ = gettid();
        else
            fanotify_ = fanotify_init(kFlags, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    }
    return fanotify_ >= 0;
}

bool KernelWatch::WatchFolderMark(int dirfd, const std::string& key)
{
    if (marked_.count(key))
        return true; // the same folder by another path (a link to it)
    if (held_.folderMarks >= FanotifyBudget()) {
        budgetSpent_ = true;
        return false;
    }
    if (fanotify_mark(fanotify_, FAN_MARK_ADD, kFanotifyMask | FAN_EVENT_ON_CHILD, dirfd, nullptr) != 0) {
        // Out of marks (others took what the budget counted on), or a file
        // system that cannot tell changes by handle.
        if (errno == ENOSPC)
            budgetSpent_ = true;
        return false;
    }
    // Before Linux 6.0 this is refused, and the reads are passed over as they are read.
    fanotify_mark(fanotify_, FAN_MARK_ADD | FAN_MARK_IGNORE_SURV, kIgnoredOnFolders, dirfd, nullptr);
    marked_.insert(key);
    ++held_.folderMarks;
    return true;
}

std::optional<std::string> KernelWatch::WatchInotify(int dirfd)
{
    if (!inotifyTried_) {
        inotifyTried_ = true;
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    if (inotify_ < 0)
        return std::nullopt;
    if (held_.watches >= InotifyBudget()) {
        budgetSpent_ = true;
        return std::nullopt;
    }
    // By the descriptor's path, so that the watch is on the folder opened,
    // whatever its path names by now.
    const int wd = inotify_add_watch(inotify_, FdPath(dirfd).c_str(), kInotifyMask);
    if (wd < 0) {
        if (errno == ENOSPC)
            budgetSpent_ = true;
        return std::nullopt;
    }
    if (wds_.insert(wd).second)
        ++held_.watches;
    return KeyOfWd(wd);
}

void KernelWatch::Unwatch(const std::string& key)
{
    if (key.size() != 1 + sizeof(int) || key[0] != 'I')
        return;
    int wd;
    std::memcpy(&wd, key.data() + 1, sizeof wd);
    if (wds_.erase(wd)) {
        inotify_rm_watch(inotify_, wd);
        --held_.watches;
    }
}

void KernelWatch::AskReads(const std::string& key, int dirfd, bool tell)
{
    if (key.starts_with('F') && fanotify_ >= 0) {
        fanotify_mark(fanotify_, tell ? FAN_MARK_ADD : FAN_MARK_REMOVE, FAN_ACCESS, dirfd, nullptr);
    } else if (key.starts_with('I') && inotify_ >= 0) {
        // The watch of the same folder, its mask replaced.
        inotify_add_watch(inotify_, FdPath(dirfd).c_str(), tell ? kInotifyMask : kInotifyMask & ~uint32_t(IN_ACCESS));
    }
}

std::vector<int> KernelWatch::Fds() const
{
    std::vector<int> fds;
    if (fanotify_ >= 0)
        fds.push_back(fanotify_);
    if (inotify_ >= 0)
        fds.push_back(inotify_);
    return fds;
}

void KernelWatch::Read(std::vector<KernelEvent>& out)
{
    if (fanotify_ >= 0)
        ReadFanotify(out);
    if (inotify_ >= 0)
        ReadInotify(out);
}

void KernelWatch::ReadFanotify(std::vector<KernelEvent>& out)
{
    alignas(fanotify_event_metadata) char buf[64 * 1024];
    for (;;) {
        const ssize_t len = read(fanotify_, buf, sizeof buf);
        if (len <= 0)
            return; // EAGAIN: nothing more now
        // A record with a name is as long as the name makes it, so the next
        // one may stand at any byte: each is copied out before it is read.
        for (ssize_t at = 0; at + ssize_t(sizeof(fanotify_event_metadata)) <= len;) {
            fanotify_event_metadata m;
            std::memcpy(&m, buf + at, sizeof m);
            if (m.event_len < sizeof m || at + ssize_t(m.event_len) > len)
                break;
            const char* record = buf + at;
            at += ssize_t(m.event_len);
            if (m.vers != FANOTIFY_METADATA_VERSION)
                continue;
            if (m.mask & FAN_Q_OVERFLOW) {
                out.push_back({KernelEvent::Overflow, {}, {}});
                continue;
            }
            ReadFanotifyRecord(m.mask, m.pid, record + m.metadata_len, record + m.event_len, out);
        }
    }
}

void KernelWatch::ReadFanotifyRecord(uint64_t mask, int pid, const char* info, const char* end,
                                     std::vector<KernelEvent>& out)
{
    while (info + sizeof(fanotify_event_info_header) <= end) {
        fanotify_event_info_header hdr;
        std::memcpy(&hdr, info, sizeof hdr);
        if (hdr.len == 0 || info + hdr.len > end)
            return;
        if (hdr.info_type != FAN_EVENT_INFO_TYPE_DFID_NAME && hdr.info_type != FAN_EVENT_INFO_TYPE_DFID) {
            info += hdr.len;
            continue;
        }
        fsid_t fsid;
        std::memcpy(&fsid, info + offsetof(fanotify_event_info_fid, fsid), sizeof fsid);
        const char* handle = info + offsetof(fanotify_event_info_fid, handle);
        file_handle fh;
        std::memcpy(&fh, handle, sizeof fh);
        const auto* bytes = reinterpret_cast<const unsigned char*>(handle) + sizeof(file_handle);
        KernelEvent e;
        e.key = KeyOfHandle(fsid, fh.handle_type, bytes, fh.handle_bytes);
        if (hdr.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME)
            e.name = reinterpret_cast<const char*>(bytes + fh.handle_bytes);
        const bool onFolder = mask & FAN_ONDIR;
        if (e.name.empty() || e.name == ".") {
            // Of a folder itself: its going, and its permissions, matter;
            // its reads and its own times are in no Row.
            e.name.clear();
            if (mask & (FAN_DELETE_SELF | FAN_MOVE_SELF)) {
                if ((mask & FAN_DELETE_SELF) && marked_.erase(e.key))
                    --held_.folderMarks; // the kernel ends a removed folder's mark
                e.kind = KernelEvent::FolderGone;
            } else if (mask & FAN_ATTRIB) {
                e.kind = KernelEvent::FolderChanged;
            } else {
                return;
            }
        } else if (onFolder) {
            if (!(mask & (kFanotifyEntryMask | FAN_ATTRIB)))
                return; // a subfolder read or written: nothing of a Row
            e.kind = KernelEvent::Entry;
        } else if ((mask & ~uint64_t(FAN_ONDIR)) == FAN_ACCESS) {
            if (self_ != 0 && pid == self_)
                return; // the follower's own: it reads times, never a file's bytes
            e.kind = KernelEvent::Access;
        } else {
            e.kind = KernelEvent::Entry;
        }
        out.push_back(std::move(e));
        return;
    }
}

void KernelWatch::ReadInotify(std::vector<KernelEvent>& out)
{
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        const ssize_t len = read(inotify_, buf, sizeof buf);
        if (len <= 0)
            return;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= len;) {
            inotify_event e;
            std::memcpy(&e, buf + at, sizeof e);
            const char* name = buf + at + sizeof(inotify_event);
            at += ssize_t(sizeof(inotify_event) + e.len);
            if (e.mask & IN_Q_OVERFLOW) {
                out.push_back({KernelEvent::Overflow, {}, {}});
                continue;
            }
            if (e.mask & IN_IGNORED) {
                // Ended by us or by the folder's going, which its parent tells.
                if (wds_.erase(e.wd))
                    --held_.watches;
                continue;
            }
            if (e.len == 0 || name[0] == 0) {
                if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                    out.push_back({KernelEvent::FolderGone, KeyOfWd(e.wd), {}});
                else if (e.mask & IN_ATTRIB)
                    out.push_back({KernelEvent::FolderChanged, KeyOfWd(e.wd), {}});
                continue; // a folder's own reads, the follower's listings among them
            }
            KernelEvent::Kind kind = KernelEvent::Entry;
            if (e.mask & IN_ISDIR) {
                if (!(e.mask & (kInotifyEntryMask | IN_ATTRIB)))
                    continue;
            } else if ((e.mask & ~uint32_t(IN_ISDIR)) == IN_ACCESS) {
                kind = KernelEvent::Access;
            }
            out.push_back({kind, KeyOfWd(e.wd), std::string(name)});
        }
    }
}

} // namespace follow
