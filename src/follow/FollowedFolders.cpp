/*
 * Keeps the tree of followed folders in slots numbered by id, with maps that lead from a cell or a
 * kernel key to those ids. Add fills a slot and SetKey then enters its key; Drop takes a whole
 * subtree out of the maps again, and Recycle later frees the ids for Add. Folders that cannot be
 * entered have no id: they stand in a map sorted by cell, with a second map from key to cell that
 * must change along with it.
 */
#include "follow/FollowedFolders.h"

#include <algorithm>

namespace follow {

uint32_t FollowedFolders::Add(uint32_t parent, std::string cell, dev_t dev, ino_t ino)
{
    uint32_t id;
    if (!freeIds_.empty()) {
        id = freeIds_.back();
        freeIds_.pop_back();
    } else {
        id = uint32_t(folders_.size());
        folders_.emplace_back();
    }
    // The reference and the view put in byCell_ stay good as folders_ grows, since a deque does
    // not move its elements when one is added at the end. A cell must not be changed while byCell_
    // holds it.
    FollowedFolder& folder = folders_[id];
    folder = FollowedFolder{};
    folder.cell = std::move(cell);
    folder.parent = parent;
    folder.dev = dev;
    folder.ino = ino;
    folder.live = true;
    byCell_[folder.cell] = id;
    if (parent != kNoFolder) {
        folders_[parent].children.push_back(id);
        // A folder that is followed can be entered, so an earlier note that it could not is taken
        // back.
        CanEnter(parent, NameOf(id));
    }
    ++live_;
    return id;
}

// Call it once for an added folder, with a key that is not empty: Drop lowers watched_ only where
// a key is set. Several ids may share one key, and each counts as watched.
void FollowedFolders::SetKey(uint32_t id, std::string key)
{
    FollowedFolder& folder = folders_[id];
    folder.key = std::move(key);
    byKey_[folder.key].push_back(id);
    ++watched_;
}

void FollowedFolders::Drop(uint32_t id, const std::function<void(const std::string& key)>& unwatch)
{
    FollowedFolder& folder = folders_[id];
    if (!folder.live)
        return;
    // Goes over a copy, because each child's Drop erases that child from folder.children.
    for (uint32_t child : std::vector<uint32_t>(folder.children))
        Drop(child, unwatch);
    if (!folder.key.empty()) {
        const auto it = byKey_.find(folder.key);
        if (it != byKey_.end()) {
            std::erase(it->second, id);
            // Another folder may still carry the same key, so the watch ends only with the last of
            // them.
            if (it->second.empty()) {
                byKey_.erase(it);
                unwatch(folder.key);
            }
        }
        --watched_;
    }
    if (folder.parent != kNoFolder)
        std::erase(folders_[folder.parent].children, id);
    ForgetNotEnteredBelow(folder.cell);
    // Must come before the slot is used again: the map's key is a view of this cell, which Add
    // overwrites.
    byCell_.erase(folder.cell);
    folder.live = false;
    std::vector<uint32_t>().swap(folder.children);
    folder.reads.Free();
    std::string().swap(folder.key);
    std::string().swap(folder.handle);
    --live_;
    // Not given out again before the work that may still name it is done.
    retiredIds_.push_back(id);
}

void FollowedFolders::Recycle()
{
    // To be called once no pending work holds a dropped id; otherwise that id could come to mean a
    // different folder.
    freeIds_.insert(freeIds_.end(), retiredIds_.begin(), retiredIds_.end());
    retiredIds_.clear();
}

uint32_t FollowedFolders::ByCell(std::string_view cell) const
{
    const auto it = byCell_.find(cell);
    return it == byCell_.end() ? kNoFolder : it->second;
}

const std::vector<uint32_t>* FollowedFolders::ByKey(const std::string& key) const
{
    const auto it = byKey_.find(key);
    return it == byKey_.end() ? nullptr : &it->second;
}

uint32_t FollowedFolders::Child(uint32_t id, std::string_view name) const
{
    std::string cell = folders_[id].cell;
    cell.append(name).push_back('/');
    return ByCell(cell);
}

std::string FollowedFolders::NameOf(uint32_t id) const
{
    const std::string& cell = folders_[id].cell;
    const std::size_t end = cell.size() - 1;
    // For "/a/b/" end is 4, the search from 3 back finds the slash at 2, and the name is the one
    // character from 3: "b".
    const std::size_t start = cell.rfind('/', end - 1) + 1;
    return cell.substr(start, end - start);
}

bool FollowedFolders::BackIntoDescent(uint32_t parent, dev_t dev, ino_t ino) const
{
    // Starts with parent itself and goes up to the root. Device and inode are compared together,
    // as an inode number is unique only within its file system. A link in "/a/b/" that leads to
    // "/a/" is found on the second step.
    for (uint32_t up = parent; up != kNoFolder; up = folders_[up].parent)
        if (folders_[up].dev == dev && folders_[up].ino == ino)
            return true;
    return false;
}

void FollowedFolders::CannotEnter(uint32_t parent, const std::string& name, std::string why,
                                  std::optional<std::string> key)
{
    const std::string cell = folders_[parent].cell + name + "/";
    Closed& closed = notEntered_[cell];
    // A folder noted before may now come with another key or none, so its old key is removed first
    // and does not go on leading here.
    if (!closed.key.empty())
        notEnteredByKey_.erase(closed.key);
    closed.why = std::move(why);
    closed.key = key.value_or(std::string());
    if (key)
        notEnteredByKey_[*key] = cell;
}

void FollowedFolders::CanEnter(uint32_t parent, const std::string& name)
{
    if (notEntered_.empty())
        return;
    const auto it = notEntered_.find(folders_[parent].cell + name + "/");
    if (it == notEntered_.end())
        return;
    if (!it->second.key.empty())
        notEnteredByKey_.erase(it->second.key);
    notEntered_.erase(it);
}

void FollowedFolders::ForgetNotEnteredBelow(const std::string& cell)
{
    // Cells with the same beginning stand side by side in the sorted map, so the loop can end at
    // the first that differs. The closing slash keeps "/ab/" out when "/a/" is dropped.
    for (auto it = notEntered_.lower_bound(cell); it != notEntered_.end() && it->first.starts_with(cell);) {
        if (!it->second.key.empty())
            notEnteredByKey_.erase(it->second.key);
        it = notEntered_.erase(it);
    }
}

std::optional<std::pair<uint32_t, std::string>> FollowedFolders::NotEnteredByKey(const std::string& key) const
{
    const auto it = notEnteredByKey_.find(key);
    if (it == notEnteredByKey_.end())
        return std::nullopt;
    const std::string& cell = it->second;
    const std::size_t end = cell.size() - 1;
    const std::size_t start = cell.rfind('/', end - 1) + 1;
    // The cell "/a/b/" is split into the parent's cell "/a/" and the name "b"; there is no answer
    // when the parent is not followed.
    const uint32_t parent = ByCell(std::string_view(cell).substr(0, start));
    if (parent == kNoFolder)
        return std::nullopt;
    return std::make_pair(parent, cell.substr(start, end - start));
}

FollowedFolders::NotEntered FollowedFolders::NotEnteredNow() const
{
    NotEntered n;
    n.count = notEntered_.size();
    if (!notEntered_.empty()) {
        n.first = notEntered_.begin()->first;
        n.why = notEntered_.begin()->second.why;
    }
    return n;
}

} // namespace follow
