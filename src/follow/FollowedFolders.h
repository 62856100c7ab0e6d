#pragma once
// What a local following remembers of the folders it follows: each by an
// id, with its Folder cell, its place in the tree, its identity, the key
// its kernel events carry and its files' read times; found by cell and by
// key. The folders that cannot be entered are kept apart, by cell, so that
// the entry can say which, and by the key their own changes are told by,
// so that one made enterable again is read. No reading of the disk here.

#include "follow/AccessTimes.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace follow {

constexpr uint32_t kNoFolder = ~uint32_t(0);

struct FollowedFolder {
    std::string cell; // "/" for the root, "/a/b/" below it
    uint32_t parent = kNoFolder;
    std::vector<uint32_t> children;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string key; // empty when not watched
    // Where the key is not its handle (follow/KernelWatch::FolderHandle),
    // the handle: a folder removed and another made by its name may be
    // given its number again.
    std::string handle;
    const std::string& Handle() const { return key.starts_with('F') ? key : handle; }
    bool readable = false;
    bool live = false;
    AccessUpdates updates = AccessUpdates::Strict;
    ReadTimes reads;
    // Whether the kernel tells the reads of its files now (it does from
    // the watch on), and the wall clock's second from which it must again.
    bool readsTold = true;
    uint32_t readsWake = 0;
};

class FollowedFolders {
public:
    // A folder now followed below parent (kNoFolder for the root).
    uint32_t Add(uint32_t parent, std::string cell, dev_t dev, ino_t ino);
    void SetKey(uint32_t id, std::string key);
    FollowedFolder& operator[](uint32_t id) { return folders_[id]; }
    const FollowedFolder& operator[](uint32_t id) const { return folders_[id]; }

    // The folder and all below it are followed no more; unwatch is called
    // with each key no folder carries any more. Its id is not given out
    // again before Recycle.
    void Drop(uint32_t id, const std::function<void(const std::string& key)>& unwatch);
    void Recycle();

    uint32_t ByCell(std::string_view cell) const;
    const std::vector<uint32_t>* ByKey(const std::string& key) const;
    // The followed child of id with that name.
    uint32_t Child(uint32_t id, std::string_view name) const;
    std::string NameOf(uint32_t id) const;
    // A folder the descent to parent already passes through: walking it would never end.
    bool BackIntoDescent(uint32_t parent, dev_t dev, ino_t ino) const;

    std::size_t Live() const { return live_; }
    std::size_t Watched() const { return watched_; }

    // Folder name of parent cannot be entered (why says so, as a refresh
    // would); key, where known, is what its own changes are told by.
    void CannotEnter(uint32_t parent, const std::string& name, std::string why, std::optional<std::string> key);
    // It can be entered again, or is gone.
    void CanEnter(uint32_t parent, const std::string& name);
    // The folder that cannot be entered whose own changes key tells of.
    std::optional<std::pair<uint32_t, std::string>> NotEnteredByKey(const std::string& key) const;
    struct NotEntered {
        std::size_t count = 0;
        std::string first; // its Folder cell, the first by cell
        std::string why;
    };
    NotEntered NotEnteredNow() const;

private:
    struct Closed {
        std::string why;
        std::string key;
    };
    void ForgetNotEnteredBelow(const std::string& cell);

    std::deque<FollowedFolder> folders_; // in blocks: byCell_ views their cells
    std::vector<uint32_t> freeIds_, retiredIds_;
    std::unordered_map<std::string_view, uint32_t> byCell_;
    std::unordered_map<std::string, std::vector<uint32_t>> byKey_;
    std::map<std::string, Closed> notEntered_; // by cell
    std::unordered_map<std::string, std::string> notEnteredByKey_; // key -> cell
    std::size_t live_ = 0, watched_ = 0;
};

} // namespace follow
