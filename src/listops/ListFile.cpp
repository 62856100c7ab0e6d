#include "listops/ListFile.h"

#include "listops/KeyPlacement.h"
#include "scan/Errors.h"
#include "scan/Stopped.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace listops {

namespace {

// Lines made at once (by all cores) and written before the next are made.
constexpr std::size_t kChunk = std::size_t(1) << 16;

[[noreturn]] void Fail(const std::string& target, int error)
{
    throw scan::Exception("The list could not be saved as " + target + ": " + std::system_category().message(error)
                          + ".");
}

// The temporary file beside the target: gone again unless kept.
struct TempFile {
    std::string path;
    int fd = -1;
    ~TempFile()
    {
        if (fd >= 0)
            close(fd);
        if (!path.empty())
            unlink(path.c_str());
    }
};

// Makes it hidden and of a name no other file has, in the target's folder,
// so that the rename stays within one file system.
void Open(const std::string& target, TempFile& temp)
{
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::mt19937_64 rng{std::random_device{}()};
    for (int tries = 0;; ++tries) {
        char suffix[20];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
        const std::string path = folder + "." + name + "." + suffix + ".part";
        // The same permissions as any new file of the user's (umask).
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp.path = path;
            temp.fd = fd;
            break;
        }
        if (errno != EEXIST || tries == 100)
            Fail(target, errno);
    }
    // A file saved over keeps its own permissions.
    struct stat was{};
    if (stat(target.c_str(), &was) == 0 && S_ISREG(was.st_mode))
        fchmod(temp.fd, was.st_mode & 07777);
}

void WriteAll(const std::string& target, int fd, const std::string& bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(target, errno);
        at += std::size_t(n);
    }
}

// Makes the lines chunk by chunk on every core, handing each chunk's text
// to take in order, and progress the lines made so far.
void MakeInChunks(const ListLines& lines, const std::function<void(const std::string&)>& take,
                  const std::function<void(std::size_t)>& progress, const std::stop_token& stop)
{
    const int parts = PartsFor(lines.count);
    std::vector<std::function<void(std::size_t, std::string&)>> makers;
    for (int p = 0; p < parts; ++p)
        makers.push_back(lines.maker());
    std::vector<std::string> made(static_cast<std::size_t>(parts));
    for (std::size_t first = 0; first < lines.count; first += kChunk) {
        scan::ThrowIfStopped(stop);
        const std::size_t end = std::min(lines.count, first + kChunk);
        InParts(end - first, parts, [&](int p, std::size_t from, std::size_t to) {
            std::string& out = made[std::size_t(p)];
            out.clear();
            for (std::size_t k = first + from; k < first + to; ++k)
                makers[std::size_t(p)](k, out);
        });
        for (const std::string& part : made)
            take(part);
        if (progress)
            progress(end);
    }
    scan::ThrowIfStopped(stop);
}

} // namespace

std::string ListText(const ListLines& lines, const std::stop_token& stop)
{
    std::string text = lines.header;
    MakeInChunks(lines, [&](const std::string& part) { text += part; }, nullptr, stop);
    return text;
}

void SaveListFile(const std::string& path, const ListLines& lines, const std::function<void(std::size_t)>& progress,
                  const std::stop_token& stop)
{
    TempFile temp;
    Open(path, temp);
    WriteAll(path, temp.fd, lines.header);
    MakeInChunks(lines, [&](const std::string& part) { WriteAll(path, temp.fd, part); }, progress, stop);
    // On the disk before it takes the target's place: a failure after the
    // rename would leave the target empty.
    if (fsync(temp.fd) != 0)
        Fail(path, errno);
    const int fd = std::exchange(temp.fd, -1);
    if (close(fd) != 0)
        Fail(path, errno);
    if (rename(temp.path.c_str(), path.c_str()) != 0)
        Fail(path, errno);
    temp.path.clear();
    // The rename itself on the disk as well.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

} // namespace listops
