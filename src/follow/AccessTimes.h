#pragma once
// When a read of a file can move its last access, so that a read that
// cannot is not answered with a re-read. With relatime (the usual mount
// option) the kernel moves a file's last access only when it is not after
// the file's last write or change, or is a day old; with strictatime at
// every read; with noatime never. Searching, backing up, indexing or
// building a followed tree reads every file in it, again and again: after
// the first read, these rules say nothing moved.

#include "scan/FileDates.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace follow {

enum class AccessUpdates : uint8_t { Relative, Strict, Never };

// The seconds of the wall clock from which on a read may move the last
// access of a file with these times: 0 at once, kNeverMoves never.
constexpr uint32_t kNeverMoves = UINT32_MAX;
uint32_t ReadMovesAccessFrom(const scan::FileTimes& times, AccessUpdates updates);

// Each mount's way with last accesses, by the id statx gives (STATX_MNT_ID),
// from /proc/self/mountinfo: read once, and again for a mount not seen.
class MountAccessUpdates {
public:
    explicit MountAccessUpdates(std::string mountInfo = "/proc/self/mountinfo") : path_(std::move(mountInfo)) {}
    // The way of the mount the open folder dirfd lies on; Strict (every read
    // may move it) where that cannot be told.
    AccessUpdates Of(int dirfd);
    // The way a mountinfo line's options give.
    static AccessUpdates FromOptions(std::string_view options);

private:
    void Read();
    std::string path_;
    std::map<uint64_t, AccessUpdates> byMount_;
};

// One folder's files by when a read of each may move its last access, kept
// as a hash of the name and those seconds in 8 bytes a file: names that
// share a hash keep the earlier time, so that a read is never passed over
// wrongly, only now and then answered for nothing.
class ReadTimes {
public:
    void Set(std::string_view name, uint32_t from);
    void Erase(std::string_view name);
    // Whether a read of name at the wall clock's second now may have moved
    // its last access; true for a name not known.
    bool MayMove(std::string_view name, int64_t now) const;
    // Made anew from one listing of the folder: Add each file, then Done.
    void Restart() { entries_.clear(); }
    void Add(std::string_view name, uint32_t from) { entries_.push_back(Entry(HashOf(name), from)); }
    void Done();
    void Free() { std::vector<uint64_t>().swap(entries_); }
    // The earliest second from which a read of one of the files may move
    // its last access (kNeverMoves: none ever).
    uint32_t Earliest() const;
    std::size_t size() const { return entries_.size(); }

private:
    static uint32_t HashOf(std::string_view name);
    static uint64_t Entry(uint32_t hash, uint32_t from) { return uint64_t(hash) << 32 | from; }
    std::vector<uint64_t> entries_; // by hash, each hash once
};

} // namespace follow
