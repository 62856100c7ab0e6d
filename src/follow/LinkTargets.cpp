/*
 * Keeps each link's target in one map and finds links from the target through two reverse indexes,
 * one by folder key and name, one by folder key alone. Set and Erase change these together with a
 * count of links per target folder. When that count falls to zero the folder's key is handed to
 * the unwatch callback.
 */
#include "follow/LinkTargets.h"

#include "follow/AccessTimes.h"

#include <algorithm>

namespace follow {

// A file name cannot hold a zero byte, so the last one in the id marks where the key ends: key
// "ab" with name "c" stays apart from "a" with "bc".
std::string LinkTargets::TargetId(const std::string& key, const std::string& name)
{
    std::string id = key;
    id.push_back('\0');
    id.append(name);
    return id;
}

void LinkTargets::Set(const Link& link, std::optional<std::pair<std::string, std::string>> target, uint32_t readFrom)
{
    const auto it = links_.find(link);
    // The indexes hold links, not times, so an unchanged target needs only its new readFrom.
    if (it != links_.end() && target && it->second.key == target->first && it->second.name == target->second) {
        it->second.readFrom = readFrom;
        return;
    }
    // The new target's folder is counted before the old one lets go: where
    // both are one folder, it stays watched throughout.
    if (target)
        ++keyUses_[target->first];
    Erase(link);
    if (!target)
        return;
    Target t{std::move(target->first), std::move(target->second), readFrom};
    byTarget_[TargetId(t.key, t.name)].push_back(link);
    byKey_[t.key].push_back(link);
    links_.emplace(link, std::move(t));
}

uint32_t LinkTargets::EarliestReadInto(const std::string& key) const
{
    uint32_t earliest = kNeverMoves;
    if (const auto it = byKey_.find(key); it != byKey_.end())
        for (const Link& link : it->second)
            earliest = std::min(earliest, links_.at(link).readFrom);
    return earliest;
}

void LinkTargets::Erase(const Link& link)
{
    const auto it = links_.find(link);
    if (it == links_.end())
        return;
    const Target& t = it->second;
    const auto by = byTarget_.find(TargetId(t.key, t.name));
    if (by != byTarget_.end()) {
        std::erase(by->second, link);
        if (by->second.empty())
            byTarget_.erase(by);
    }
    if (const auto into = byKey_.find(t.key); into != byKey_.end()) {
        std::erase(into->second, link);
        if (into->second.empty())
            byKey_.erase(into);
    }
    const auto uses = keyUses_.find(t.key);
    if (uses != keyUses_.end() && --uses->second == 0) {
        // The key is copied because t dies with the map entry. The callback comes last, as it may
        // ask Uses, which must already say no.
        const std::string key = t.key;
        keyUses_.erase(uses);
        links_.erase(it);
        unwatch_(key);
        return;
    }
    links_.erase(it);
}

void LinkTargets::EraseFolder(uint32_t folder, const std::function<bool(const std::string&)>& keep)
{
    // Gathered first, since Erase would invalidate the iterator of the walk.
    std::vector<Link> of;
    for (auto it = links_.lower_bound({folder, std::string()}); it != links_.end() && it->first.first == folder; ++it)
        if (!keep || !keep(it->first.second))
            of.push_back(it->first);
    for (const Link& link : of)
        Erase(link);
}

void LinkTargets::LinksTo(const std::string& key, const std::string& name, bool access, int64_t now,
                          std::vector<Link>& out) const
{
    if (!keyUses_.count(key))
        return; // no link leads into that folder: the usual case, told without a copy of the name
    const auto by = byTarget_.find(TargetId(key, name));
    if (by == byTarget_.end())
        return;
    for (const Link& link : by->second) {
        // With readFrom 500, a read at 499 is passed over and one at 500 is told; other changes
        // skip this test.
        if (access) {
            const uint32_t from = links_.at(link).readFrom;
            if (from == kNeverMoves || now < int64_t(from))
                continue;
        }
        out.push_back(link);
    }
}

} // namespace follow
