#include "scan/LocalFolders.h"

#include "scan/Errors.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace scan {

namespace {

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
    // Takes ownership of fd; dir may be null for a folder that can be entered
    // but not read, which lists nothing.
    LocalListing(int fd, DIR* dir, dev_t dev, ino_t ino, const LocalListing* parent)
        : fd_(fd), dir_(dir), dev_(dev), ino_(ino), parent_(parent), kernelObjects_(IsKernelObjectFs(fd))
    {
    }

    ~LocalListing() override
    {
        if (dir_)
            closedir(dir_); // closes fd_ too
        else if (fd_ >= 0)
            close(fd_);
    }

    bool Next(FolderEntry& e) override
    {
        if (!dir_)
            return false;
        errno = 0;
        struct dirent* d = readdir(dir_);
        if (!d)
            return false;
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
        // e.name is a whole entry name, NUL-terminated in the dirent.
        return Open(fd_, e.name.data(), path, this);
    }

    bool ReadTimes(const FolderEntry& e, const std::string&, FileTimes& out) override
    {
        // e.name is a whole entry name, NUL-terminated in the dirent.
        if (ReadFileTimesAt(fd_, e.name.data(), out))
            return true;
        // A link whose target is gone is still there, only without times.
        struct stat st {};
        return e.isLink && fstatat(fd_, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    // Opens name below dirfd (or the path itself for the root) as a folder
    // to walk. It fails with the errors that changing the current folder to
    // path (chdir) would give.
    static std::unique_ptr<FolderListing> Open(int dirfd, const char* name, const std::string& path,
                                               const LocalListing* parent)
    {
        if (path.size() + 1 > PATH_MAX)
            throw InOutErrorForErrno(ENAMETOOLONG);
        int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        bool readable = fd >= 0;
        if (!readable) {
            const int err = errno;
            if (err != EACCES)
                throw InOutErrorForErrno(err);
            // Perhaps searchable but not readable: that folder lists nothing.
            fd = openat(dirfd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                throw InOutErrorForErrno(errno);
        }
        // Entering needs search permission, as a change of folder would.
        const int probe = openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (probe < 0) {
            const int err = errno;
            close(fd);
            throw InOutErrorForErrno(err);
        }
        close(probe);
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            const int err = errno;
            close(fd);
            throw InOutErrorForErrno(err);
        }
        for (const LocalListing* up = parent; up; up = up->parent_) {
            if (up->dev_ == st.st_dev && up->ino_ == st.st_ino) {
                close(fd);
                return nullptr; // a link back into the descent: walking it would never end
            }
        }
        DIR* dir = nullptr;
        if (readable) {
            dir = fdopendir(fd);
            if (!dir) {
                const int err = errno;
                close(fd);
                throw InOutErrorForErrno(err);
            }
        }
        return std::make_unique<LocalListing>(fd, dir, st.st_dev, st.st_ino, parent);
    }

private:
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
    DIR* dir_;
    dev_t dev_;
    ino_t ino_;
    const LocalListing* parent_;
    bool kernelObjects_;
};

} // namespace

std::unique_ptr<FolderListing> LocalFolderSource::EnterRoot(const std::string& root)
{
    return LocalListing::Open(AT_FDCWD, root.c_str(), root, nullptr);
}

} // namespace scan
