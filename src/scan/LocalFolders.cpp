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
    // Takes ownership of the folder's fd.
    LocalListing(const LocalFolder& folder, DIR* dir, const LocalListing* parent)
        : fd_(folder.fd), dir_(dir), dev_(folder.dev), ino_(folder.ino), parent_(parent),
          kernelObjects_(folder.kernelObjects)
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
        // An entry gone since it was listed stays a file, whose times cannot be read.
        MarkLocalEntry(fd_, kernelObjects_, d->d_name, d->d_type, e);
        return true;
    }

    std::unique_ptr<FolderListing> Enter(const FolderEntry& e, const std::string& path) override
    {
        // e.name is a whole entry name, NUL-terminated in the dirent.
        return Open(fd_, e.name.data(), path, this);
    }

    bool ReadTimes(const FolderEntry& e, const std::string&, FileTimes& out) override
    {
        return ReadLocalTimes(fd_, e, out);
    }

    // Opens name below dirfd (or the path itself for the root) as a folder
    // to walk, or nullptr for a link back into the descent.
    static std::unique_ptr<FolderListing> Open(int dirfd, const char* name, const std::string& path,
                                               const LocalListing* parent)
    {
        const LocalFolder folder = OpenLocalFolder(dirfd, name, path);
        for (const LocalListing* up = parent; up; up = up->parent_) {
            if (up->dev_ == folder.dev && up->ino_ == folder.ino) {
                close(folder.fd);
                return nullptr; // a link back into the descent: walking it would never end
            }
        }
        DIR* dir = nullptr;
        if (folder.readable) {
            dir = fdopendir(folder.fd);
            if (!dir) {
                const int err = errno;
                close(folder.fd);
                throw InOutErrorForErrno(err);
            }
        }
        return std::make_unique<LocalListing>(folder, dir, parent);
    }

private:
    int fd_;
    DIR* dir_;
    dev_t dev_;
    ino_t ino_;
    const LocalListing* parent_;
    bool kernelObjects_;
};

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

} // namespace

std::unique_ptr<FolderListing> LocalFolderSource::EnterRoot(const std::string& root)
{
    return LocalListing::Open(AT_FDCWD, root.c_str(), root, nullptr);
}

LocalFolder OpenLocalFolder(int dirfd, const char* name, const std::string& path)
{
    if (path.size() + 1 > PATH_MAX)
        throw InOutErrorForErrno(ENAMETOOLONG);
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    const bool readable = fd >= 0;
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
    LocalFolder folder;
    folder.fd = fd;
    folder.readable = readable;
    folder.dev = st.st_dev;
    folder.ino = st.st_ino;
    folder.kernelObjects = IsKernelObjectFs(fd);
    return folder;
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

} // namespace scan
