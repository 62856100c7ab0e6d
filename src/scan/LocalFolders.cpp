#include "scan/LocalFolders.h"

#include "scan/Errors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace scan {

namespace {

// What one getdents64 call may bring.
constexpr std::size_t kListingBuffer = 32768;

uint32_t MarksOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return kMarkFolder;
    if (S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode))
        return kMarkSystem;
    return 0;
}

// What a file system is, from its f_type: the kernel's own object trees
// (proc, sysfs and their kin) link every object to its neighbours, and
// following those links never ends, so their links count as system
// entries, as the kernel's objects are; and one over a network (or a
// program's answers) makes every call wait for them.
struct FsKind {
    bool kernelObjects = false;
    bool network = false;
};

FsKind KindOfFs(int fd)
{
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0)
        return {};
    switch (static_cast<uint32_t>(fs.f_type)) {
    case 0x9fa0u:     // proc
    case 0x62656572u: // sysfs
    case 0x64626720u: // debugfs
    case 0x74726163u: // tracefs
    case 0x73636673u: // securityfs
    case 0xf97cff8cu: // selinuxfs
    case 0x43415d53u: // smackfs
    case 0x27e0ebu:   // cgroup
    case 0x63677270u: // cgroup2
    case 0xcafe4a11u: // bpf
    case 0x62656570u: // configfs
    case 0x6165676cu: // pstore
    case 0xde5e81e4u: // efivarfs
    case 0x42494e4du: // binfmt_misc
    case 0x65735543u: // fusectl
    case 0x6e736673u: // nsfs
        return {true, false};
    case 0x6969u:     // nfs
    case 0x517bu:     // smb
    case 0xff534d42u: // cifs
    case 0xfe534d42u: // smb2
    case 0x65735546u: // fuse (sshfs, the desktop's own mounts and their kin)
    case 0x01021997u: // 9p
    case 0x00c36400u: // ceph
    case 0x5346414fu: // afs
    case 0x73757245u: // coda
    case 0x0bd00bd0u: // lustre
    case 0x20030528u: // orangefs
        return {false, true};
    default:
        return {};
    }
}

int OpenAt(int dirfd, const char* path, int flags)
{
    int fd;
    do
        fd = openat(dirfd, path, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens name below dirfd as a folder to walk, with the errors that changing
// the current folder to path (chdir) would give. parentDevice, where known,
// spares a folder on its parent's file system the question of its kind.
LocalFolder OpenFolder(int dirfd, std::string_view name, const std::string& path, const dev_t* parentDevice,
                       FsKind parentKind)
{
    if (path.size() + 1 > PATH_MAX)
        throw InOutErrorForErrno(ENAMETOOLONG);
    // Through "name/.": looking up "." in it needs search permission, as
    // entering it would, so the open itself is the check.
    std::string at(name);
    if (at.empty() || at.back() != '/')
        at.push_back('/');
    at.push_back('.');
    int fd = OpenAt(dirfd, at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    const bool readable = fd >= 0;
    if (!readable) {
        if (errno != EACCES)
            throw InOutErrorForErrno(errno);
        // Perhaps searchable but not readable: that folder lists nothing.
        fd = OpenAt(dirfd, at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            throw InOutErrorForErrno(errno);
    }
    // A folder's device and number never change: what the kernel holds
    // serves, and a network file system is not asked again.
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &sx) != 0) {
        const int err = errno;
        close(fd);
        throw InOutErrorForErrno(err);
    }
    LocalFolder folder;
    folder.fd = fd;
    folder.readable = readable;
    folder.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    folder.ino = sx.stx_ino;
    // Only a folder on another file system than its parent's can be of
    // another kind.
    const FsKind kind = parentDevice && *parentDevice == folder.dev ? parentKind : KindOfFs(fd);
    folder.kernelObjects = kind.kernelObjects;
    folder.network = kind.network;
    return folder;
}

// Looks at an entry the listing could not type, or a link: what it is, and
// for a link what it leads to. False when it is gone.
bool Resolve(int dirfd, bool kernelObjects, FolderEntry& e, const char* name, bool knownLink)
{
    struct stat st {};
    if (!knownLink) {
        if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno != ENOENT && errno != ENOTDIR;
        if (!S_ISLNK(st.st_mode)) {
            e.marks = MarksOfMode(st.st_mode);
            return true;
        }
        if (kernelObjects) {
            e.marks = kMarkSystem;
            return true;
        }
    }
    e.isLink = true;
    // A dangling link stays a file.
    if (fstatat(dirfd, name, &st, 0) == 0)
        e.marks = MarksOfMode(st.st_mode);
    return true;
}

class LocalListing : public FolderListing {
public:
    // Takes ownership of the folder's fd.
    explicit LocalListing(const LocalFolder& folder)
        : fd_(folder.fd), readable_(folder.readable), id_{folder.dev, folder.ino, true},
          kernelObjects_(folder.kernelObjects), network_(folder.network)
    {
    }

    ~LocalListing() override { close(fd_); }

    bool Next(FolderEntry& e) override
    {
        if (!readable_)
            return false;
        if (at_ == filled_ && !Fill())
            return false;
        const auto* d = reinterpret_cast<const struct dirent64*>(buffer_.get() + at_);
        at_ += d->d_reclen;
        e.name = d->d_name;
        // An entry gone since it was listed stays a file, whose times cannot be read.
        MarkLocalEntry(fd_, kernelObjects_, d->d_name, d->d_type, e);
        return true;
    }

    std::unique_ptr<FolderListing> Enter(const FolderEntry& e, const std::string& path) override
    {
        return Open(fd_, e.name, path, this);
    }

    bool ReadTimes(const FolderEntry& e, const std::string&, FileTimes& out) override
    {
        return ReadLocalTimes(fd_, e, out);
    }

    FolderId Id() const override { return id_; }
    bool WaitsOnNetwork() const override { return network_; }

    // Opens name below dirfd (the path itself for the root) as a folder to
    // walk, below parent (nullptr for the root).
    static std::unique_ptr<FolderListing> Open(int dirfd, std::string_view name, const std::string& path,
                                               const LocalListing* parent)
    {
        const LocalFolder folder = OpenFolder(dirfd, name, path, parent ? &parent->id_.device : nullptr,
                                              parent ? FsKind{parent->kernelObjects_, parent->network_} : FsKind{});
        return std::make_unique<LocalListing>(folder);
    }

private:
    // Reads the next part of the listing; false at its end. A read that
    // fails part-way is an error of the walk's.
    bool Fill()
    {
        if (ended_)
            return false;
        if (!buffer_)
            buffer_ = std::make_unique<char[]>(kListingBuffer);
        ssize_t n;
        do
            n = getdents64(fd_, buffer_.get(), kListingBuffer);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            throw InOutErrorForErrno(errno);
        at_ = 0;
        filled_ = static_cast<std::size_t>(n);
        if (n == 0) {
            // Held until the walk leaves the folder: only the descriptor.
            ended_ = true;
            buffer_.reset();
            return false;
        }
        return true;
    }

    int fd_;
    bool readable_;
    FolderId id_;
    bool kernelObjects_;
    bool network_;
    std::unique_ptr<char[]> buffer_;
    std::size_t at_ = 0, filled_ = 0;
    bool ended_ = false;
};

// The cores this process may run on (taskset and the like narrow them),
// each a listing thread while listings come back fast. Past a few dozen
// the kernel's own locks keep more from doing more.
int ListingCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
    return std::clamp(cores, 1, 32);
}

} // namespace

ReadAheadShape LocalFolderSource::DefaultShape()
{
    ReadAheadShape s;
    s.narrow = ListingCores();
    // A cold disk keeps many requests in flight with 16 threads; more only
    // wait on each other (cold, 100,000 folders of ten files: 3.0 s on 16
    // threads, 5.5 s on 24, 12.2 s on 64).
    s.wide = 16;
    s.wideOverNetwork = 64;
    // Small folders hand over more than they list: on 8 cores, 100,000
    // folders of ten files each took 1.8 s on four threads, 4.9 s on eight
    // and 12.8 s on 64, where 10,000 folders of 100 files took 0.96, 0.77
    // and 2.3 s.
    s.narrowForSmallFolders = 4;
    s.foldersAhead = 256;
    s.slowListing = std::chrono::microseconds(1000);
    s.slowPerEntry = std::chrono::microseconds(10);
    s.timesApart = true;
    return s;
}

std::unique_ptr<FolderListing> LocalFolderSource::EnterRoot(const std::string& root)
{
    return LocalListing::Open(AT_FDCWD, root, root, nullptr);
}

LocalFolder OpenLocalFolder(int dirfd, const char* name, const std::string& path)
{
    return OpenFolder(dirfd, name, path, nullptr, FsKind{});
}

bool MarkLocalEntry(int dirfd, bool kernelObjects, const char* name, unsigned char type, FolderEntry& e)
{
    e.marks = 0;
    e.isLink = false;
    // A leading dot hides an entry; nothing more need be learnt of it.
    if (name[0] == '.') {
        e.marks = kMarkHidden;
        return true;
    }
    switch (type) {
    case DT_REG: return true;
    case DT_DIR: e.marks = kMarkFolder; return true;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK: e.marks = kMarkSystem; return true;
    case DT_LNK:
        if (kernelObjects) {
            e.marks = kMarkSystem;
            return true;
        }
        return Resolve(dirfd, kernelObjects, e, name, true);
    default: return Resolve(dirfd, kernelObjects, e, name, false);
    }
}

bool ReadLocalTimes(int dirfd, const FolderEntry& e, FileTimes& out)
{
    // e.name is a whole entry name, NUL-terminated.
    if (ReadFileTimesAt(dirfd, e.name.data(), out))
        return true;
    // A link whose target is gone is still there, only without times.
    struct stat st {};
    return e.isLink && fstatat(dirfd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void RaiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace scan
