#include "scan/LocalFolders.h"

#include "scan/Errors.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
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

// The kernel's own object trees (proc, sysfs and their kin) link every
// object to its neighbours: following those links never ends. Their links
// count as system entries, as the kernel's objects are; f_type tells them.
bool IsKernelObjectFs(int fd)
{
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0)
        return false;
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
        return true;
    default:
        return false;
    }
}

class LocalListing : public FolderListing {
public:
    // Takes ownership of fd; a folder that can be entered but not read
    // (readable false) lists nothing.
    LocalListing(int fd, bool readable, FolderId id, bool kernelObjects)
        : fd_(fd), readable_(readable), id_(id), kernelObjects_(kernelObjects)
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
        e.marks = 0;
        e.isLink = false;
        // A leading dot hides an entry; nothing more need be learnt of it.
        if (d->d_name[0] == '.') {
            e.marks = kMarkHidden;
            return true;
        }
        switch (d->d_type) {
        case DT_REG: break;
        case DT_DIR: e.marks = kMarkFolder; break;
        case DT_FIFO:
        case DT_SOCK:
        case DT_CHR:
        case DT_BLK: e.marks = kMarkSystem; break;
        case DT_LNK:
            if (kernelObjects_)
                e.marks = kMarkSystem;
            else
                Resolve(e, d->d_name, true);
            break;
        default: Resolve(e, d->d_name, false); break;
        }
        return true;
    }

    std::unique_ptr<FolderListing> Enter(const FolderEntry& e, const std::string& path) override
    {
        return Open(fd_, e.name, path, this);
    }

    bool ReadTimes(const FolderEntry& e, const std::string&, FileTimes& out) override
    {
        // e.name is a whole entry name, NUL-terminated in the listing.
        if (ReadFileTimesAt(fd_, e.name.data(), out))
            return true;
        // A link whose target is gone is still there, only without times.
        struct stat st {};
        return e.isLink && fstatat(fd_, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    FolderId Id() const override { return id_; }

    // Opens name below dirfd (the path itself for the root) as a folder to
    // walk. It fails with the errors that changing the current folder to
    // path (chdir) would give.
    static std::unique_ptr<FolderListing> Open(int dirfd, std::string_view name, const std::string& path,
                                               const LocalListing* parent)
    {
        if (path.size() + 1 > PATH_MAX)
            throw InOutErrorForErrno(ENAMETOOLONG);
        // Through "name/.": looking up "." in it needs search permission,
        // as entering it would, so the open itself is the check.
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
        const FolderId id{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, true};
        // Only a folder on another file system than its parent's can be of
        // another kind.
        const bool kernelObjects =
            parent && parent->id_.device == id.device ? parent->kernelObjects_ : IsKernelObjectFs(fd);
        return std::make_unique<LocalListing>(fd, readable, id, kernelObjects);
    }

private:
    static int OpenAt(int dirfd, const char* path, int flags)
    {
        int fd;
        do
            fd = openat(dirfd, path, flags);
        while (fd < 0 && errno == EINTR);
        return fd;
    }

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

    void Resolve(FolderEntry& e, const char* name, bool knownLink)
    {
        struct stat st {};
        if (!knownLink) {
            if (fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return; // gone since it was listed: a file whose times are unreadable
            if (!S_ISLNK(st.st_mode)) {
                e.marks = MarksOfMode(st.st_mode);
                return;
            }
            if (kernelObjects_) {
                e.marks = kMarkSystem;
                return;
            }
        }
        e.isLink = true;
        // A dangling link stays a file.
        if (fstatat(fd_, name, &st, 0) == 0)
            e.marks = MarksOfMode(st.st_mode);
    }

    int fd_;
    bool readable_;
    FolderId id_;
    bool kernelObjects_;
    std::unique_ptr<char[]> buffer_;
    std::size_t at_ = 0, filled_ = 0;
    bool ended_ = false;
};

} // namespace

ReadAheadShape LocalFolderSource::DefaultShape()
{
    ReadAheadShape s;
    s.narrow = 1;
    s.wide = 48;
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

} // namespace scan
