// What the Follow Changes entry says as things stand, case by case.

#include "livelist/FollowEntry.h"

#include <gtest/gtest.h>

namespace {

using livelist::FollowFacts;

// Gives only the two counts. What else a case needs, such as a spent budget or a folder not
// entered, it sets on the result itself.
follow::Coverage Covered(std::size_t folders, std::size_t followed)
{
    follow::Coverage c;
    c.folders = folders;
    c.followed = followed;
    return c;
}

TEST(FollowEntry, SaysWhatIsFollowedWhatIsNotAndWhy)
{
    // The facts each case copies and then alters. No coverage is set here, so a case must assign
    // covered before it reaches through it with the arrow.
    FollowFacts following;
    following.listed = true;
    following.ticked = true;
    following.following = true;

    struct Case {
        const char* what;
        FollowFacts facts;
        const char* text;
        // Pieces the tip must contain, in no set order; the rest of its wording is left open.
        std::vector<const char*> tipHas;
        bool enabled = true;
    };
    std::vector<Case> cases;
    {
        Case c{"all followed", following, "Follow Changes", {"Keeps the list current"}};
        c.facts.covered = Covered(5, 5);
        cases.push_back(c);
    }
    {
        // Both counts show in the text with a comma between thousands: 12000 of 40000 reads as
        // 12,000 of 40,000.
        Case c{"the budget spent", following, "Follow Changes (12,000 of 40,000 folders)",
               {"12,000 of the 40,000 folders", "quarter"}};
        c.facts.covered = Covered(40000, 12000);
        c.facts.covered->budgetSpent = true;
        cases.push_back(c);
    }
    {
        // All 10 folders are followed, so the text carries no count; the 3 held by watches show in
        // the tip alone.
        Case c{"inotify as the last resort", following, "Follow Changes", {"3 of the folders", "inotify watches"}};
        c.facts.covered = Covered(10, 10);
        c.facts.covered->held.watches = 3;
        cases.push_back(c);
    }
    {
        // The reason is given without a full stop, and the tip adds one inside the brackets.
        Case c{"a folder that cannot be entered", following, "Follow Changes (1 folder cannot be entered)",
               {"“/Private/” cannot be entered (File access denied.)", "a refresh would stop there"}};
        c.facts.covered = Covered(4, 4);
        c.facts.covered->notEntered = 1;
        c.facts.covered->firstNotEntered = "/Private/";
        c.facts.covered->notEnteredWhy = "File access denied";
        cases.push_back(c);
    }
    {
        // One folder is named and the others are counted: 3 not entered less the first leaves 2,
        // in the plural.
        Case c{"several", following, "Follow Changes (3 folders cannot be entered)", {"nor can 2 other folders"}};
        c.facts.covered = Covered(4, 4);
        c.facts.covered->notEntered = 3;
        c.facts.covered->firstNotEntered = "/A/";
        c.facts.covered->notEnteredWhy = "File access denied";
        cases.push_back(c);
    }
    {
        // A first folder of "/" is the root itself, which the tip calls "The folder" instead of
        // quoting a path.
        Case c{"the root closed", following, "Follow Changes (1 folder cannot be entered)",
               {"The folder cannot be entered (File access denied.)", "until it can be again"}};
        c.facts.covered = Covered(1, 1);
        c.facts.covered->notEntered = 1;
        c.facts.covered->firstNotEntered = "/";
        c.facts.covered->notEnteredWhy = "File access denied";
        cases.push_back(c);
    }
    {
        Case c{"the root gone", following, "Follow Changes", {"can no longer be entered", "next refresh"}};
        c.facts.covered = Covered(0, 0);
        c.facts.covered->rootGone = true;
        cases.push_back(c);
    }
    {
        Case c{"stopped on its own", following, "Follow Changes", {"Following stopped: The disk said no.", "tick"}};
        c.facts.following = false;
        c.facts.ticked = false;
        c.facts.ended = "The disk said no";
        cases.push_back(c);
    }
    {
        // Still ticked, as in the common facts, yet this is the one case that expects a disabled
        // entry.
        Case c{"a folder that names no share", following, "Follow Changes", {"no share"}, false};
        c.facts.following = false;
        c.facts.local = false;
        c.facts.followable = false;
        cases.push_back(c);
    }
    {
        // Ticked but not following, with no ended reason: this is what sets it apart from
        // following that stopped on its own.
        Case c{"ticked before a refresh ran through", following, "Follow Changes", {"next refresh"}};
        c.facts.following = false;
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const livelist::FollowLook look = livelist::LookOfFollowEntry(c.facts);
        EXPECT_EQ(look.text.toStdString(), c.text);
        // The expected pieces hold curly quotes, so they are read as UTF-8.
        for (const char* part : c.tipHas)
            EXPECT_TRUE(look.tip.contains(QString::fromUtf8(part))) << look.tip.toStdString();
        EXPECT_EQ(look.enabled, c.enabled);
    }
}

} // namespace
