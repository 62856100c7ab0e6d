#pragma once
// A slow file system of the tests' own: folders, files and links kept in
// memory, mounted with FUSE on a temp folder, every request answered a set
// time after it came (a network's round trip; many may be under way at
// once), and faults on demand: a listing that fails with a given errno after
// so many entries, and a stall that holds every request until it is
// released. It counts the requests of each kind it answered.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct fuse_session;

namespace testing_support {

class SlowFuse {
public:
    struct Options {
        std::chrono::microseconds delay{0}; // before each answer
        // How long the kernel may keep what it was told of a name and of
        // an inode's attributes; 0 asks again every time.
        double entryTimeout = 0, attrTimeout = 0;
    };

    explicit SlowFuse(Options options);
    SlowFuse() : SlowFuse(Options{}) {}
    // Releases a stall, answers what is left and unmounts.
    ~SlowFuse();
    SlowFuse(const SlowFuse&) = delete;
    SlowFuse& operator=(const SlowFuse&) = delete;

    // Empty when it is mounted; otherwise what kept it from mounting.
    const std::string& Error() const { return error_; }
    // It could not be mounted because this machine has no FUSE for this
    // user (no /dev/fuse, or not one this user may open): a test skips.
    bool Unavailable() const { return unavailable_; }
    // The mount point, ending with "/".
    const std::string& Root() const { return root_; }
    std::string operator/(std::string_view rel) const { return root_ + std::string(rel); }

    // The tree, by paths below the root; what a request finds is what is
    // there when it comes. Each entry as "ls -lF" shows it: "a.txt" a file,
    // "Sub/" a folder, "up -> .." a symbolic link.
    void Make(std::initializer_list<std::string_view> entries);
    void Dir(std::string_view rel);
    void File(std::string_view rel);
    void Link(std::string_view target, std::string_view rel);
    // Last access and last write, in seconds since 1970 UTC: a change on
    // the server's side.
    void Times(std::string_view rel, int64_t atime, int64_t mtime);

    // The listing of folder rel fails with err after that many entries
    // ("." and ".." not counted).
    void FailListing(std::string_view rel, std::size_t after, int err);
    // Once this many requests wait together (a walk that lists many folders
    // at once), none is answered until Release().
    void StallOnceWaiting(std::size_t waiting);
    // A stall has begun and holds this many requests.
    std::size_t Held() const;
    void Release();

    // Requests of a kind answered so far: "lookup", "getattr", "opendir",
    // "readdir", "releasedir", "statfs", "readlink".
    uint64_t Count(const std::string& kind) const;
    // The most requests under way at once.
    std::size_t MostUnderWay() const;
    void ResetCounts();

    struct Tree;

private:
    void Loop();
    void Replies();

    Options options_;
    std::string error_, root_, mountDir_;
    bool unavailable_ = false;
    std::unique_ptr<Tree> tree_;
    fuse_session* session_ = nullptr;
    std::thread loop_, replies_;
};

} // namespace testing_support
