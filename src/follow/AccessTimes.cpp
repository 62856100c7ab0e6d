/*
 * Works out from which second on a read may move a file's last access, and keeps that second for
 * each file of a folder. MountAccessUpdates tells how the folder's mount treats accesses,
 * ReadMovesAccessFrom turns that and a file's times into a second, and ReadTimes stores it in a
 * vector sorted by name hash. Lookups search by halves, so after Restart and the Adds, Done must
 * run before Set, Erase or MayMove. Whatever cannot be told counts as "may move".
 */
#include "follow/AccessTimes.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace follow {

namespace {

constexpr int64_t kDay = 24 * 60 * 60;
// A hash two names of one listing share: those files are read again at every read.
constexpr uint32_t kShared = 1;

bool NotAfter(const scan::FileTime& a, const scan::FileTime& b)
{
    return a.sec < b.sec || (a.sec == b.sec && a.nsec <= b.nsec);
}

} // namespace

uint32_t ReadMovesAccessFrom(const scan::FileTimes& times, AccessUpdates updates)
{
    switch (updates) {
    case AccessUpdates::Never: return kNeverMoves;
    case AccessUpdates::Strict: return 0;
    case AccessUpdates::Relative: break;
    }
    // An access equal to the last write counts as not after it: accessed and modified both at 1000
    // s and 0 ns give 0.
    const scan::FileTime& a = times.accessed;
    if (!a.present || (times.modified.present && NotAfter(a, times.modified))
        || (times.changed.present && NotAfter(a, times.changed)))
        return 0;
    // As the kernel has it: a day or more since the last access.
    const int64_t from = a.sec + kDay;
    // An access at 1,700,000,000 gives 1,700,086,400. The bounds keep a computed second apart from
    // 0, kShared and kNeverMoves, which have meanings of their own.
    return uint32_t(std::clamp<int64_t>(from, kShared + 1, int64_t(kNeverMoves) - 1));
}

// "noatime" decides wherever it stands, "relatime" only if no "noatime" follows, and options with
// neither mean Strict: "rw,relatime" gives Relative, "rw" gives Strict.
AccessUpdates MountAccessUpdates::FromOptions(std::string_view options)
{
    AccessUpdates way = AccessUpdates::Strict;
    while (!options.empty()) {
        const std::size_t comma = options.find(',');
        const std::string_view option = options.substr(0, comma);
        if (option == "noatime")
            return AccessUpdates::Never;
        if (option == "relatime")
            way = AccessUpdates::Relative;
        options = comma == std::string_view::npos ? std::string_view{} : options.substr(comma + 1);
    }
    return way;
}

void MountAccessUpdates::Read()
{
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) {
        // mount id, parent id, device, root, mount point, mount options, ...
        std::istringstream fields(line);
        uint64_t id = 0;
        std::string parent, device, root, point, options;
        if (fields >> id >> parent >> device >> root >> point >> options)
            byMount_[id] = FromOptions(options);
    }
}

AccessUpdates MountAccessUpdates::Of(int dirfd)
{
    struct statx sx {};
    // The empty path with AT_EMPTY_PATH asks about dirfd itself. A kernel that does not know the
    // mount id can succeed without filling it in, hence the look at stx_mask.
    if (statx(dirfd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID))
        return AccessUpdates::Strict;
    auto it = byMount_.find(sx.stx_mnt_id);
    if (it == byMount_.end()) {
        Read();
        it = byMount_.find(sx.stx_mnt_id);
    }
    // A mount still missing after the second look is not remembered, so the next call reads the
    // file again.
    return it == byMount_.end() ? AccessUpdates::Strict : it->second;
}

uint32_t ReadTimes::HashOf(std::string_view name)
{
    const uint64_t h = std::hash<std::string_view>{}(name);
    return uint32_t(h ^ (h >> 32));
}

void ReadTimes::Set(std::string_view name, uint32_t from)
{
    const uint64_t e = Entry(HashOf(name), from);
    // Clearing the low half leaves the smallest entry this hash could have, so the search lands on
    // the hash whatever time is stored with it.
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), e & ~uint64_t(UINT32_MAX));
    if (it != entries_.end() && (*it >> 32) == (e >> 32)) {
        // A shared mark stays, since one name's new time says nothing about the other's.
        if (uint32_t(*it) != kShared)
            *it = e;
        return;
    }
    entries_.insert(it, e);
}

// Erasing a shared entry forgets the other name as well; MayMove then answers true for both.
void ReadTimes::Erase(std::string_view name)
{
    const uint64_t key = Entry(HashOf(name), 0);
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key);
    if (it != entries_.end() && (*it >> 32) == (key >> 32))
        entries_.erase(it);
}

bool ReadTimes::MayMove(std::string_view name, int64_t now) const
{
    const uint64_t key = Entry(HashOf(name), 0);
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key);
    if (it == entries_.end() || (*it >> 32) != (key >> 32))
        return true;
    const uint32_t from = uint32_t(*it);
    return from != kNeverMoves && now >= int64_t(from);
}

uint32_t ReadTimes::Earliest() const
{
    // kNeverMoves is the largest value, so it is also the answer for no entries; a shared entry
    // brings the result down to 1.
    uint32_t earliest = kNeverMoves;
    for (uint64_t e : entries_)
        earliest = std::min(earliest, uint32_t(e));
    return earliest;
}

// Sorting puts equal hashes side by side, and each such run shrinks to one entry marked kShared:
// hash 5 with times 100 and 200 becomes hash 5 with 1, a second long past, so MayMove says true.
void ReadTimes::Done()
{
    std::sort(entries_.begin(), entries_.end());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (kept > 0 && (entries_[kept - 1] >> 32) == (entries_[i] >> 32)) {
            entries_[kept - 1] = Entry(uint32_t(entries_[i] >> 32), kShared);
            continue;
        }
        entries_[kept++] = entries_[i];
    }
    entries_.resize(kept);
    // Memory is given back only when well over half is spare: with 100 entries kept, from a
    // capacity of 217 on.
    if (entries_.capacity() > 2 * kept + 16)
        entries_.shrink_to_fit();
}

} // namespace follow
