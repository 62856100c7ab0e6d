// Reading ahead: the listing and the times read on threads of their own
// while the walk goes on, giving exactly the serial walk's sequence.

#include "support/ScriptedSource.h"

#include "scan/Errors.h"
#include "scan/FolderWalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <ostream>
#include <string>
#include <vector>

using namespace scan;
using namespace testing_support;

namespace {

// What a walk handed its visitor, with each file's times as the listing gave
// them, and how it ended.
struct Sequence {
    std::vector<std::string> files;
    // Stays "done" when the walk returns normally; Walked overwrites it on a cancel or an error,
    // so walks with the same files but different ends compare unequal.
    std::string end = "done";
    friend bool operator==(const Sequence&, const Sequence&) = default;
};

std::ostream& operator<<(std::ostream& os, const Sequence& s)
{
    for (const auto& f : s.files)
        os << f << "; ";
    return os << "end: " << s.end;
}

struct SequenceRecorder : FileVisitor {
    Sequence seq;
    // Compared with the bare name, so the first folder holding such a file ends the walk: "f500"
    // is met in F6 with its 582 files, as F5 has 485.
    std::string failAt; // the visitor raises an error at this file, as a Row can
    void OnFile(FolderListing& listing, const FolderEntry& e, const std::string&, const std::string& full) override
    {
        FileTimes t;
        const bool read = listing.ReadTimes(e, full, t);
        // The file is recorded before failAt is checked, so the one that raises the error still
        // counts as delivered; one whose ReadTimes throws is not recorded.
        seq.files.push_back(full + (read ? " @" + std::to_string(t.modified.sec) : " unread"));
        if (!failAt.empty() && e.name == failAt)
            throw EConvertError("Invalid argument to date encode");
    }
};

// Runs one walk and returns what the visitor saw. An exception becomes the text in Sequence::end,
// so two walks that fail alike can be compared with a plain equality.
Sequence Walked(ScriptedSource& src, const std::string& root, bool readAhead, WalkOptions opts = {},
                const std::string& failAt = {})
{
    src.anyThread = readAhead;
    opts.readAhead = readAhead;
    SequenceRecorder rec;
    rec.failAt = failAt;
    try {
        SearchForFiles(src, root, rec, opts);
    } catch (const WalkCancelled&) {
        rec.seq.end = "cancelled";
    } catch (const std::exception& e) {
        rec.seq.end = e.what();
    }
    // Checked after the catch clauses, so cancelled and failed walks too must have closed what
    // they opened by the time SearchForFiles has unwound.
    EXPECT_EQ(src.open, 0) << "an enumeration left open";
    return rec.seq;
}

// A tree of many folders whose listings cross the reader's hand-over sizes.
ScriptedSource WideTree()
{
    ScriptedSource src;
    auto& root = src.folders["/w/"];
    for (int f = 0; f < 12; ++f) {
        const std::string name = "F" + std::to_string(f);
        root.push_back({"r" + std::to_string(f), 0});
        root.push_back({name, kMarkFolder});
        auto& sub = src.folders["/w/" + name + "/"];
        // Sizes rise from 0 in F0 and 97 in F1 to 679 in F7, then wrap: 8 * 97 = 776 leaves 76 for
        // F8.
        const int files = f * 97 % 700;
        for (int i = 0; i < files; ++i)
            sub.push_back({(i % 13 == 0 ? "u" : "f") + std::to_string(i), i % 50 == 7 ? kMarkHidden : 0u});
        // G comes after the files, so each subfolder's last file lies one level deeper, and
        // /w/F11/G/deep ends the whole walk.
        sub.push_back({"G", kMarkFolder});
        src.folders["/w/" + name + "/G/"] = {{"deep", 0}, {".", kMarkFolder}};
    }
    return src;
}

} // namespace

TEST(ReadAhead, DeliversTheSerialWalksSequenceWithItsErrors)
{
    struct Case {
        const char* what;
        std::function<void(ScriptedSource&)> change;
        std::string failAt;
    } cases[] = {
        {"the whole tree", [](ScriptedSource&) {}, ""},
        {"a subfolder that cannot be entered ends it midway",
         [](ScriptedSource& s) { s.denied.insert("/w/F7/"); }, ""},
        {"a missing subfolder at the very end", [](ScriptedSource& s) { s.folders.erase("/w/F11/G/"); }, ""},
        {"a Row that raises an error stops the reading", [](ScriptedSource&) {}, "f500"},
        {"reading a file's times raises an error", [](ScriptedSource& s) { s.timesFailAt = "/w/F9/f333"; }, ""},
        {"reading the last file's times raises an error",
         [](ScriptedSource& s) { s.timesFailAt = "/w/F11/G/deep"; }, ""},
    };
    for (const auto& c : cases) {
        ScriptedSource src = WideTree();
        c.change(src);
        const Sequence serial = Walked(src, "/w/", false, {}, c.failAt);
        const Sequence ahead = Walked(src, "/w/", true, {}, c.failAt);
        EXPECT_EQ(ahead, serial) << c.what;
        EXPECT_GT(serial.files.size(), 100u) << c.what;
    }
}

TEST(ReadAhead, TheHookRunsForEveryEntryInOrderAndItsErrorStandsWhereTheSerialWalkMeetsIt)
{
    // The empty name matches no entry and lets the walk finish. The others stop it at a file first
    // met in F4, which has 388 files, at a folder's own entry, and one level below F0.
    for (const std::string stopAt : {"", "f300", "F9", "deep"}) {
        std::vector<std::string> hooked[2];
        Sequence seq[2];
        for (int ahead = 0; ahead < 2; ++ahead) {
            ScriptedSource src = WideTree();
            WalkOptions opts;
            opts.afterListing = [&, ahead](const std::string& folder, std::string_view name) {
                hooked[ahead].push_back(folder + std::string(name));
                if (name == stopAt)
                    throw EInOutError(5, "File access denied");
            };
            seq[ahead] = Walked(src, "/w/", ahead == 1, opts);
        }
        EXPECT_EQ(seq[1], seq[0]) << stopAt;
        EXPECT_EQ(hooked[1], hooked[0]) << stopAt;
        EXPECT_EQ(seq[0].end, stopAt.empty() ? "done" : "File access denied");
    }
}

TEST(ReadAhead, ACancelEndsTheWalkWithAPrefixOfTheSerialSequence)
{
    ScriptedSource src = WideTree();
    const Sequence serial = Walked(src, "/w/", false);
    for (std::size_t after : {std::size_t(0), std::size_t(40), std::size_t(1500)}) {
        std::stop_source stop;
        std::atomic<std::size_t> listed{0};
        WalkOptions opts;
        opts.stop = stop.get_token();
        opts.afterListing = [&](const std::string&, std::string_view) {
            // With after at 0 the first entry already cancels; with 1500 the 1501st does, well
            // before the tree's more than 3600 files are listed.
            if (++listed > after)
                stop.request_stop();
        };
        const Sequence ahead = Walked(src, "/w/", true, opts);
        EXPECT_EQ(ahead.end, "cancelled") << after;
        // How many files were delivered depends on timing. The size check must come first and stop
        // the test, because std::equal reads as many serial entries as ahead has.
        ASSERT_LE(ahead.files.size(), serial.files.size());
        EXPECT_TRUE(std::equal(ahead.files.begin(), ahead.files.end(), serial.files.begin())) << after;
    }
}

TEST(ReadAhead, AnErrorAtAnyPlaceOfALongListingStandsWhereTheSerialWalkMeetsIt)
{
    // Every place, so that some fall on the edges where the reading is handed over.
    ScriptedSource src;
    for (int i = 0; i < 1100; ++i)
        src.folders["/f/"].push_back({"f" + std::to_string(i), 0});
    // The step widens with the position: 1 up to 400, 2 up to 800, then 3, which limits the number
    // of walks.
    for (int stop = 0; stop < 1100; stop += 1 + stop / 400) {
        const std::string stopAt = "f" + std::to_string(stop);
        WalkOptions opts;
        opts.afterListing = [&](const std::string&, std::string_view name) {
            if (name == stopAt)
                throw EInOutError(5, "File access denied");
        };
        const Sequence ahead = Walked(src, "/f/", true, opts);
        ASSERT_EQ(ahead.end, "File access denied") << stopAt;
        // All files before the failing entry must have been delivered, though the hook may raise
        // its error ahead of the visitor; at stop 0 there are none.
        ASSERT_EQ(ahead.files.size(), std::size_t(stop)) << stopAt;
    }
}

TEST(ReadAhead, AnErrorReadingTimesAtAnyPlaceStandsWhereTheSerialWalkMeetsIt)
{
    // Without a hook the times are read in batches on two threads; every
    // place, so that some fall on the edges of batches and hand-overs.
    ScriptedSource src;
    for (int i = 0; i < 1100; ++i)
        src.folders["/f/"].push_back({"f" + std::to_string(i), 0});
    // S sits between f299 and f300, so an error at f300 or later must wait until the 40 files of S
    // have been delivered.
    src.folders["/f/"].insert(src.folders["/f/"].begin() + 300, {"S", kMarkFolder});
    for (int i = 0; i < 40; ++i)
        src.folders["/f/S/"].push_back({"s" + std::to_string(i), 0});
    for (int stop = 0; stop < 1100; stop += 1 + stop / 300) {
        src.timesFailAt = "/f/f" + std::to_string(stop);
        const Sequence serial = Walked(src, "/f/", false);
        const Sequence ahead = Walked(src, "/f/", true);
        ASSERT_EQ(ahead, serial) << src.timesFailAt;
        ASSERT_EQ(ahead.end, "File access denied") << src.timesFailAt;
    }
}

TEST(ReadAhead, AFolderIsClosedOnceItsTimesAreReadWhileTheWalkIsFarBehind)
{
    // Many small folders, and a walk held at its first file until the
    // reader has listed thousands of folders ahead of it.
    ScriptedSource src;
    for (int f = 0; f < 3000; ++f) {
        const std::string name = "d" + std::to_string(f);
        src.folders["/m/"].push_back({name, kMarkFolder});
        src.folders["/m/" + name + "/"].push_back({"x", 0});
    }
    std::latch farAhead(1);
    src.onOpen = [&](int created) {
        // Equality, not a minimum, so the latch is counted down once; counting a std::latch below
        // zero is undefined.
        if (created == 2000)
            farAhead.count_down();
    };
    // Blocks inside its first OnFile until the 2000th enumeration is opened. The reader has to go
    // on without the visitor, or this wait would not end.
    struct Held : FileVisitor {
        std::latch* until = nullptr;
        std::vector<std::string> files;
        void OnFile(FolderListing& listing, const FolderEntry& e, const std::string&, const std::string& full) override
        {
            if (files.empty())
                until->wait();
            FileTimes t;
            EXPECT_TRUE(listing.ReadTimes(e, full, t)) << full;
            files.push_back(full);
        }
    } held;
    held.until = &farAhead;
    src.anyThread = true;
    WalkOptions opts;
    opts.readAhead = true;
    SearchForFiles(src, "/m/", held, opts);
    ASSERT_EQ(held.files.size(), 3000u);
    EXPECT_EQ(held.files.back(), "/m/d2999/x");
    // Some 2000 folders were opened before the first file was taken, so fewer than 200 open at
    // once shows that closing does not wait for the visitor.
    EXPECT_LT(src.maxOpen.load(), 200);
    EXPECT_EQ(src.open.load(), 0);
}
