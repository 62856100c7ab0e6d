#pragma once
// What the Follow Changes entry says as things stand: its text, its tooltip
// (which a screen reader reads as its description) and whether it can be
// ticked. It tells the truth: what is followed, what is not and why, and
// why following stopped when it stopped on its own.

#include "follow/Changes.h"

#include <QString>

#include <optional>

namespace livelist {

struct FollowFacts {
    bool listed = false;      // a refresh has set the list's folder
    bool local = true;        // that folder is on this computer (or a mount)
    bool followable = true;   // a local folder, or a share whose server tells changes
    bool ticked = false;
    bool following = false;
    std::optional<follow::Coverage> covered; // once the follower has said
    QString ended;            // why following last stopped on its own, until ticked again
};

struct FollowLook {
    QString text;
    QString tip;
    bool enabled = true;
    bool operator==(const FollowLook&) const = default;
};

FollowLook LookOfFollowEntry(const FollowFacts& facts);

} // namespace livelist
