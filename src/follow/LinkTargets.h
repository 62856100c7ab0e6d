#pragma once
// The links to files that a local following lists, by what they lead to.
// A link's Row shows its target's times, and the kernel tells a change of
// the target by the target's folder and name alone: so each link is found
// from its target, and only the links a change touches are read again.
// The target's folder is watched for that (it may lie outside the tree).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace follow {

class LinkTargets {
public:
    using Link = std::pair<uint32_t, std::string>; // folder id, link name

    // unwatch is called with a target folder's key once no link leads there.
    explicit LinkTargets(std::function<void(const std::string& key)> unwatch) : unwatch_(std::move(unwatch)) {}

    // Link name of folder leads to entry targetName of the folder whose
    // events carry targetKey (nothing: to no folder that can be watched);
    // a read of the target may move its last access from readFrom on.
    void Set(const Link& link, std::optional<std::pair<std::string, std::string>> target, uint32_t readFrom);
    void Erase(const Link& link);
    // Every link of folder goes, but those keep holds to.
    void EraseFolder(uint32_t folder, const std::function<bool(const std::string& name)>& keep = {});
    // The links whose target is entry name of the folder of key; for a
    // read of it (access), only those whose target's last access a read at
    // now may move.
    void LinksTo(const std::string& key, const std::string& name, bool access, int64_t now,
                 std::vector<Link>& out) const;
    // Whether some link leads into the folder of key.
    bool Uses(const std::string& key) const { return keyUses_.count(key) > 0; }
    // The earliest second from which a read of a file some link leads to in
    // the folder of key may move its last access (kNeverMoves: none).
    uint32_t EarliestReadInto(const std::string& key) const;
    std::size_t size() const { return links_.size(); }

private:
    struct Target {
        std::string key, name;
        uint32_t readFrom = 0;
    };
    static std::string TargetId(const std::string& key, const std::string& name);

    std::function<void(const std::string&)> unwatch_;
    std::map<Link, Target> links_;
    std::unordered_map<std::string, std::vector<Link>> byTarget_;
    std::unordered_map<std::string, std::size_t> keyUses_;
    std::unordered_map<std::string, std::vector<Link>> byKey_; // the links into each folder
};

} // namespace follow
