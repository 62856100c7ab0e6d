// Reading ahead: the folders listed and their times read on threads of
// their own, one or many at once, while the walk goes on, giving exactly
// the serial walk's sequence.

#include "support/ScriptedSource.h"
#include "support/SlowFuse.h"
#include "support/TempTree.h"

#include "scan/Errors.h"
#include "scan/FolderWalk.h"
#include "scan/RowBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <latch>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace scan;
using namespace testing_support;

namespace {

// What a walk handed its visitor, with each file's times as the listing gave
// them, and how it ended.
struct Sequence {
    // Each entry is the full path followed by " @" and the modified seconds, or by " unread" when
    // the times could not be read, so comparing two sequences compares the times and the failed
    // reads too.
    std::vector<std::string> files;
    // Stays "done" unless the walk throws: then it becomes "cancelled" or the text of the
    // exception, so two walks are equal only if they also ended the same way.
    std::string end = "done";
    friend bool operator==(const Sequence&, const Sequence&) = default;
};

// Lets a failed comparison print both sequences in full, in the order the files were delivered.
std::ostream& operator<<(std::ostream& os, const Sequence& s)
{
    for (const auto& f : s.files)
        os << f << "; ";
    return os << "end: " << s.end;
}

// Records a file before it throws or asks for a stop, so the file at which either happens is the
// last one in the sequence.
struct SequenceRecorder : FileVisitor {
    Sequence seq;
    std::string failAt;         // the visitor raises an error at this file, as a Row can
    std::size_t stopAfter = 0;  // and asks for a stop after so many files
    // Null when the test wants no stop. It is borrowed from the test, which has to keep it alive
    // until the walk has returned.
    std::stop_source* stop = nullptr;
    void OnFile(FolderListing& listing, const FolderEntry& e, const std::string&, const std::string& full) override
    {
        FileTimes t;
        const bool read = listing.ReadTimes(e, full, t);
        seq.files.push_back(full + (read ? " @" + std::to_string(t.modified.sec) : " unread"));
        // Compared with the bare name, not the full path, so the first file of that name in walk
        // order ends the walk. In the wide tree "f500" exists in both F6 and F7, and the one in F6
        // is met first.
        if (!failAt.empty() && e.name == failAt)
            throw EConvertError("Invalid argument to date encode");
        if (stop && seq.files.size() == stopAfter)
            stop->request_stop();
    }
};

// How the read-ahead reads: one lister with the times beside it, or many
// folders at once from the start.
enum class Width { Narrow, Wide };

std::string NameOf(Width w)
{
    return w == Width::Narrow ? "narrow" : "wide";
}

void Shape(ScriptedSource& src, Width w)
{
    // With a limit of zero any listing counts as slow, so the reading widens from the start. A
    // limit of 1000000 microseconds, one second, is far more than a scripted listing should need,
    // so the reading stays narrow.
    src.shape.slowListing = std::chrono::microseconds(w == Width::Wide ? 0 : 1000000);
}

// Runs one walk, serial or reading ahead, and turns whatever way it ends into a Sequence. The
// options come by value, so setting readAhead here leaves the caller's copy alone; the value
// passed in opts.readAhead is overwritten.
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
        // A cancel has a handler of its own, placed first, so that it is recorded as a fixed word
        // and not confused with the text of an error.
        rec.seq.end = "cancelled";
    } catch (const std::exception& e) {
        rec.seq.end = e.what();
    }
    // Checked however the walk ended: an error or a cancel must also close the folders that were
    // opened ahead and never delivered.
    EXPECT_EQ(src.open, 0) << "an enumeration left open";
    return rec.seq;
}

// A tree of many folders whose listings cross the reader's hand-over sizes,
// with a link back up to the root in one of them.
ScriptedSource WideTree()
{
    ScriptedSource src;
    // This reference stays in use while the loop adds more folders to the same container, so the
    // container has to keep its elements in place on insertion.
    auto& root = src.folders["/w/"];
    // The same id is given to "/w/F3/up/" below, which is what makes the two paths one folder to
    // the walk.
    src.ids["/w/"] = 1;
    for (int f = 0; f < 12; ++f) {
        const std::string name = "F" + std::to_string(f);
        root.push_back({"r" + std::to_string(f), 0});
        root.push_back({name, kMarkFolder});
        auto& sub = src.folders["/w/" + name + "/"];
        // Gives the folders uneven sizes in a fixed pattern: F0 has 0 files, F1 has 97, F7 has
        // 679, and F8 drops back to 76 because 776 wraps at 700.
        const int files = f * 97 % 700;
        for (int i = 0; i < files; ++i) {
            // Names starting with "u" stand for files without times, here at 0, 13, 26 and so on.
            // Files 7, 57, 107 and so on are marked hidden.
            sub.push_back({(i % 13 == 0 ? "u" : "f") + std::to_string(i), i % 50 == 7 ? kMarkHidden : 0u});
            // The hidden folder sits in the middle of the listing, and only where there are more
            // than 40 files, so F0 has none.
            if (i == 40)
                sub.push_back({"Hid", kMarkFolder | kMarkHidden});
        }
        sub.push_back({"G", kMarkFolder});
        // No folder "/w/F0/G/./" is scripted, so a walk that entered the "." entry would ask for a
        // folder that does not exist.
        src.folders["/w/" + name + "/G/"] = {{"deep", 0}, {".", kMarkFolder}};
        src.folders["/w/" + name + "/Hid/"] = {{"never", 0}};
    }
    // The root again, by a link: not walked a second time.
    src.folders["/w/F3/"].push_back({"up", kMarkFolder});
    src.folders["/w/F3/up/"] = root;
    src.ids["/w/F3/up/"] = 1;
    return src;
}

} // namespace

// Each case changes a fresh tree, walks it serially and then reading ahead, and compares the two
// sequences. The serial walk is the reference, so no expected list is written out by hand.
TEST(OrderedReadAhead, DeliversTheSerialWalksSequenceWithItsErrors)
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
        {"a listing that fails part-way, after its subfolders",
         [](ScriptedSource& s) { s.listFailsAfter["/w/"] = 17; }, ""},
        {"a subfolder's listing that fails part-way",
         [](ScriptedSource& s) { s.listFailsAfter["/w/F5/"] = 300; }, ""},
    };
    for (const Width width : {Width::Narrow, Width::Wide}) {
        for (const auto& c : cases) {
            ScriptedSource src = WideTree();
            Shape(src, width);
            c.change(src);
            const Sequence serial = Walked(src, "/w/", false, {}, c.failAt);
            // The counter is never reset between the two walks, so the serial walk's openings are
            // kept and later subtracted. If it opened n folders, the total after both walks has to
            // be 2n.
            const int serialOpens = src.created;
            const Sequence ahead = Walked(src, "/w/", true, {}, c.failAt);
            EXPECT_EQ(ahead, serial) << c.what << ", " << NameOf(width);
            // Guards against a fault that strikes so early that two nearly empty sequences would
            // agree without showing anything.
            EXPECT_GT(serial.files.size(), 100u) << c.what;
            // The openings are compared only for a walk that finished. After an error the
            // read-ahead may already have entered folders the serial walk never reached.
            if (serial.end == "done") {
                EXPECT_EQ(src.created - serialOpens, serialOpens) << "every folder entered once, " << c.what;
            }
        }
    }
}

TEST(OrderedReadAhead, TheHookRunsForEveryEntryInOrderAndItsErrorStandsWhereTheSerialWalkMeetsIt)
{
    // The names cover a file, a folder and a file two levels down, so the hook has to be called
    // for folders as well as files.
    for (const std::string stopAt : {"", "f300", "F9", "deep"}) {
        std::vector<std::string> hooked[2];
        Sequence seq[2];
        for (int ahead = 0; ahead < 2; ++ahead) {
            ScriptedSource src = WideTree();
            WalkOptions opts;
            // The entry is recorded before the throw, so the failing one is the last in the list.
            // The vectors have no lock: calls of the hook must not overlap, and the lists are read
            // only once the walk has returned.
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

// How far a cancelled read-ahead gets depends on timing when the hook asks for the stop, so that
// part accepts any prefix of the serial sequence. When the visitor asks, the length is exact.
TEST(OrderedReadAhead, ACancelEndsTheWalkWithAPrefixOfTheSerialSequence)
{
    ScriptedSource plain = WideTree();
    const Sequence serial = Walked(plain, "/w/", false);
    for (std::size_t after : {std::size_t(0), std::size_t(40), std::size_t(1500)}) {
        // Asked for by the hook, on the reading thread.
        {
            ScriptedSource src = WideTree();
            std::stop_source stop;
            std::atomic<std::size_t> listed{0};
            WalkOptions opts;
            opts.stop = stop.get_token();
            opts.afterListing = [&](const std::string&, std::string_view) {
                // Counts entries, not files, and asks for the stop at entry after + 1: with 40, at
                // the 41st call. Later calls ask again, which has no further effect.
                if (++listed > after)
                    stop.request_stop();
            };
            const Sequence ahead = Walked(src, "/w/", true, opts);
            EXPECT_EQ(ahead.end, "cancelled") << after;
            // Has to hold before the comparison below, because std::equal with three iterators
            // reads as many elements from the serial sequence as the other one has and would run
            // past its end.
            ASSERT_LE(ahead.files.size(), serial.files.size());
            EXPECT_TRUE(std::equal(ahead.files.begin(), ahead.files.end(), serial.files.begin())) << after;
        }
        // Asked for by the walk's own side, with many folders in flight.
        for (const Width width : {Width::Narrow, Width::Wide}) {
            ScriptedSource src = WideTree();
            Shape(src, width);
            // SearchForFiles is called directly here, so the source must be told that other
            // threads may use it, which Walked otherwise does.
            src.anyThread = true;
            std::stop_source stop;
            WalkOptions opts;
            opts.stop = stop.get_token();
            SequenceRecorder rec;
            rec.stop = &stop;
            // The recorder compares after adding a file, so its count is at least 1 and a limit of
            // 0 would never match. The added 1 makes the smallest case stop at the first file.
            rec.stopAfter = after + 1;
            EXPECT_THROW(SearchForFiles(src, "/w/", rec, opts), WalkCancelled) << after;
            EXPECT_EQ(src.open, 0);
            // No file may reach the visitor after it has asked for the stop, however many are
            // already read and waiting.
            EXPECT_EQ(rec.seq.files.size(), after + 1) << NameOf(width);
            EXPECT_TRUE(std::equal(rec.seq.files.begin(), rec.seq.files.end(), serial.files.begin())) << after;
        }
    }
}

TEST(OrderedReadAhead, AnErrorAtAnyPlaceOfALongListingStandsWhereTheSerialWalkMeetsIt)
{
    // Every place, so that some fall on the edges where the reading is
    // handed over: an error of the hook's, and a listing that fails there.
    ScriptedSource src;
    // A subfolder with one file follows f3, f100, f197 and so on up to f1070: 12 folders among
    // 1100 files, 1112 entries in all.
    for (int i = 0; i < 1100; ++i) {
        src.folders["/f/"].push_back({"f" + std::to_string(i), 0});
        if (i % 97 == 3) {
            const std::string sub = "S" + std::to_string(i);
            src.folders["/f/"].push_back({sub, kMarkFolder});
            src.folders["/f/" + sub + "/"] = {{"inside", 0}};
        }
    }
    // Steps by 1 up to 400, by 2 up to 800 and by 3 from there, which keeps the early places dense
    // and the run short.
    for (int stop = 0; stop < 1100; stop += 1 + stop / 400) {
        const std::string stopAt = "f" + std::to_string(stop);
        WalkOptions opts;
        opts.afterListing = [&](const std::string&, std::string_view name) {
            if (name == stopAt)
                throw EInOutError(5, "File access denied");
        };
        const Sequence ahead = Walked(src, "/f/", true, opts);
        ASSERT_EQ(ahead.end, "File access denied") << stopAt;
        // The files before the failing one, plus one "inside" for each subfolder already passed.
        // For f3 that is 3 + 96 / 97 = 3, as S3 comes after f3; for f4 it is 4 + 97 / 97 = 5.
        ASSERT_EQ(ahead.files.size(), std::size_t(stop + (stop + 93) / 97)) << stopAt;
    }
    for (const Width width : {Width::Narrow, Width::Wide}) {
        Shape(src, width);
        // The limit counts entries, folders included, so it runs from 0, a listing that fails at
        // once, up to the last of the 1112.
        for (std::size_t stop = 0; stop < 1112; stop += 1 + stop / 300) {
            src.listFailsAfter["/f/"] = stop;
            const Sequence serial = Walked(src, "/f/", false);
            const Sequence ahead = Walked(src, "/f/", true);
            ASSERT_EQ(ahead, serial) << stop << ", " << NameOf(width);
            ASSERT_EQ(ahead.end, "I/O error 5") << stop;
        }
    }
}

TEST(OrderedReadAhead, AnErrorReadingTimesAtAnyPlaceStandsWhereTheSerialWalkMeetsIt)
{
    // Narrow, the times are read in batches on two threads; wide, each
    // folder's with its listing. Every place, so that some fall on the
    // edges of batches and hand-overs.
    ScriptedSource src;
    for (int i = 0; i < 1100; ++i)
        src.folders["/f/"].push_back({"f" + std::to_string(i), 0});
    // Puts the subfolder between f299 and f300, so its 40 files interrupt the run of files whose
    // times are being read.
    src.folders["/f/"].insert(src.folders["/f/"].begin() + 300, {"S", kMarkFolder});
    for (int i = 0; i < 40; ++i)
        src.folders["/f/S/"].push_back({"s" + std::to_string(i), 0});
    for (const Width width : {Width::Narrow, Width::Wide}) {
        Shape(src, width);
        for (int stop = 0; stop < 1100; stop += 1 + stop / 300) {
            // Replaced in each round, so one source serves them all with a single failing file at
            // a time.
            src.timesFailAt = "/f/f" + std::to_string(stop);
            const Sequence serial = Walked(src, "/f/", false);
            const Sequence ahead = Walked(src, "/f/", true);
            ASSERT_EQ(ahead, serial) << src.timesFailAt << ", " << NameOf(width);
            ASSERT_EQ(ahead.end, "File access denied") << src.timesFailAt;
        }
    }
}

TEST(OrderedReadAhead, AWalkFarBehindHoldsNoMoreFoldersOpenThanItsWindow)
{
    // Many small folders, and a walk held at its first file until the
    // reading has filled its window of folders ahead.
    for (const Width width : {Width::Narrow, Width::Wide}) {
        ScriptedSource src;
        Shape(src, width);
        for (int f = 0; f < 3000; ++f) {
            const std::string name = "d" + std::to_string(f);
            src.folders["/m/"].push_back({name, kMarkFolder});
            src.folders["/m/" + name + "/"].push_back({"x", 0});
        }
        // Taken from the source itself, so the test follows the window if its size changes, as
        // long as it stays below the 3000 folders of the tree.
        const int window = int(src.shape.foldersAhead);
        std::latch farAhead(1);
        src.onOpen = [&](int created) {
            // Equality, not "at least", because a latch of 1 may be counted down only once; going
            // below zero is undefined.
            if (created == window + 1) // the root, and the window's folders
                farAhead.count_down();
        };
        struct Held : FileVisitor {
            std::latch* until = nullptr;
            std::vector<std::string> files;
            void OnFile(FolderListing& listing, const FolderEntry& e, const std::string&,
                        const std::string& full) override
            {
                // Only the first file waits. This needs the read-ahead: a serial walk would have
                // opened just the root and d0 by then, and the wait would never end.
                if (files.empty())
                    until->wait();
                FileTimes t;
                // The times must still be readable through a listing that was opened long before
                // the walk got to it.
                EXPECT_TRUE(listing.ReadTimes(e, full, t)) << full;
                files.push_back(full);
            }
        } held;
        held.until = &farAhead;
        src.anyThread = true;
        SearchForFiles(src, "/m/", held);
        ASSERT_EQ(held.files.size(), 3000u) << NameOf(width);
        EXPECT_EQ(held.files.back(), "/m/d2999/x");
        // The window, the root and the folder the walk is in.
        EXPECT_LE(src.maxOpen.load(), window + 2) << NameOf(width);
        EXPECT_EQ(src.open.load(), 0);
    }
}

namespace {

// A mount whose every request takes a millisecond, as a file system over a
// network does: its listings are slow, and the read-ahead widens.
class OrderedReadAheadOnAMount : public ::testing::Test {
protected:
    OrderedReadAheadOnAMount() : fuse({std::chrono::milliseconds(1)}) {}

    // A skip or a failed assertion here keeps the test body from running, so the body can take a
    // working mount for granted.
    void SetUp() override
    {
        if (fuse.Unavailable())
            GTEST_SKIP() << fuse.Error();
        ASSERT_EQ(fuse.Error(), "");
    }

    SlowFuse fuse;
};

} // namespace

TEST_F(OrderedReadAheadOnAMount, GivesExactlyTheSerialWalksRowsAndErrors)
{
    for (int d = 0; d < 10; ++d) {
        const std::string dir = "d" + std::to_string(d) + "/";
        for (int e = 0; e < 4; ++e)
            for (int f = 0; f < 5; ++f)
                fuse.File(dir + "e" + std::to_string(e) + "/f" + std::to_string(f));
        for (int x = 0; x < 3; ++x)
            fuse.File(dir + "x" + std::to_string(x));
    }
    // Each of d0 to d9 holds 4 * 5 + 3 = 23 files. With the 23 seen again through toD1 and the
    // file top, a full walk gives 230 + 23 + 1 = 254 rows; the hidden folder's file is not among
    // them.
    fuse.Make({".hid/", ".hid/secret", "toD1 -> d1", "d2/e0/up -> ../..", "top"});
    struct Case {
        const char* folder; // whose listing fails, or none
        std::size_t after;
        int err;
    } cases[] = {{nullptr, 0, 0}, {"d3/e2", 2, EIO}, {"d7", 0, ENOTCONN}, {"", 5, ETIMEDOUT}, {"d9/e3", 5, ESTALE}};
    for (const Case& c : cases) {
        const std::string what = c.folder ? std::string("the listing of /") + c.folder + " failing" : "the whole mount";
        if (c.folder)
            fuse.FailListing(c.folder, c.after, c.err);
        WalkOptions serialOptions;
        serialOptions.readAhead = false;
        // Counts are cleared before each of the two walks, so the openings and the highest number
        // of requests under way belong to one walk alone.
        fuse.ResetCounts();
        const WalkOutcome serial = WalkLocal(fuse.Root(), nullptr, {}, &serialOptions);
        const uint64_t serialOpens = fuse.Count("opendir");
        fuse.ResetCounts();
        const WalkOutcome ahead = WalkLocal(fuse.Root());
        EXPECT_EQ(ahead.error, serial.error) << what;
        EXPECT_EQ(ahead.rows, serial.rows) << what;
        if (!c.folder) {
            EXPECT_FALSE(serial.error);
            // The link to d1 walks it again; the one back up to the root does not.
            EXPECT_EQ(serial.rows.size(), 10u * 23u + 23u + 1u);
            EXPECT_EQ(fuse.Count("opendir"), serialOpens) << "each folder entered once";
            // Many folders were listed at once.
            EXPECT_GE(fuse.MostUnderWay(), 8u);
        } else {
            // The fallback text makes a missing error show up as a failed comparison instead of an
            // exception from an empty optional.
            EXPECT_EQ(serial.error.value_or("none"), InOutErrorForErrno(c.err).what()) << what;
        }
        // The mount is shared by all the cases, so the fault is lifted before the next one starts.
        if (c.folder)
            fuse.FailListing(c.folder, SIZE_MAX, 0);
    }
}

namespace {

// What a walk of src gave through the row builder: every Row (its Folder
// index beside its texts) and how the walk ended.
struct Built {
    std::vector<RowText> rows;
    std::vector<uint32_t> folders;
    std::string end = "done";
    bool elsewhere = false; // some Rows were made on another thread than the walk's
    friend bool operator==(const Built& a, const Built& b)
    {
        // The field elsewhere is left out on purpose: a serial walk makes its Rows on its own
        // thread and a read-ahead need not, yet the two results must count as equal.
        return a.rows == b.rows && a.folders == b.folders && a.end == b.end;
    }
};

std::ostream& operator<<(std::ostream& os, const Built& b)
{
    return os << b.rows.size() << " rows, " << b.folders.size() << " folder cells, end: " << b.end;
}

// Does for Rows what Walked does for files: runs the walk through a RowBuilder into a collecting
// sink and records the ending as text.
Built BuildRows(ScriptedSource& src, const std::string& root, bool readAhead, WalkOptions opts = {})
{
    src.anyThread = readAhead;
    opts.readAhead = readAhead;
    FakeShell shell;
    CollectingSink sink;
    RowBuilder builder(root, '/', shell, {}, sink);
    Built out;
    try {
        SearchForFiles(src, root, builder, opts);
    } catch (const WalkCancelled&) {
        out.end = "cancelled";
    } catch (const std::exception& e) {
        out.end = e.what();
    }
    // Runs after the handlers, so the Rows finished before an error or a cancel reach the sink and
    // are compared too.
    builder.Flush();
    EXPECT_EQ(src.open, 0) << "an enumeration left open";
    out.rows = sink.Texts();
    for (std::size_t i = 0; i < sink.store.size(); ++i)
        out.folders.push_back(sink.store.FolderIndex(i));
    // The fake shell notes the threads it was called on. One that differs from the calling thread,
    // which is the walk's, shows that Rows were made elsewhere.
    for (const std::thread::id id : shell.threads)
        out.elsewhere |= id != std::this_thread::get_id();
    return out;
}

// Small folders among the 600 files of one, and one of 300 files only.
ScriptedSource MixedTree()
{
    ScriptedSource src;
    for (int i = 0; i < 600; ++i) {
        src.folders["/f/"].push_back({"f" + std::to_string(i), i % 61 == 5 ? kMarkHidden : 0u});
        if (i % 97 == 3) {
            const std::string sub = "S" + std::to_string(i);
            src.folders["/f/"].push_back({sub, kMarkFolder});
            // The sizes vary from 1 to 7 files: S3 gets 1 + 3 = 4, S100 gets 1 + 2 = 3 and S488
            // gets 1 + 5 = 6.
            for (int k = 0; k < 1 + i % 7; ++k)
                src.folders["/f/" + sub + "/"].push_back({"in" + std::to_string(k), 0});
        }
    }
    src.folders["/f/"].push_back({"Flat", kMarkFolder});
    for (int i = 0; i < 300; ++i)
        src.folders["/f/Flat/"].push_back({(i % 11 == 0 ? "u" : "g") + std::to_string(i), 0});
    return src;
}

} // namespace

TEST(OrderedReadAheadRows, RowsMadeOnTheListingThreadsAreTheSerialWalksWithItsErrorsAtEveryPlace)
{
    // Every place near the edges of runs, batches and hand-overs: a listing
    // that fails there, a file whose times cannot be read, a file whose Row
    // raises an error.
    const std::vector<std::string> places = [] {
        // The ranges leave out their upper end. Files that give no Row or have no times are
        // skipped, because a fault placed on them would not be met; 103 places in /f/ and 45 in
        // Flat remain.
        std::vector<std::string> p;
        for (const auto& [from, to] : {std::pair{0, 40}, {240, 275}, {500, 520}, {590, 600}})
            for (int i = from; i < to; ++i)
                if (i % 61 != 5) // not a hidden one
                    p.push_back("/f/f" + std::to_string(i));
        for (const auto& [from, to] : {std::pair{1, 20}, {250, 270}, {290, 300}})
            for (int i = from; i < to; ++i)
                if (i % 11 != 0) // not one without times
                    p.push_back("/f/Flat/g" + std::to_string(i));
        return p;
    }();
    const std::function<void(ScriptedSource&, const std::string&)> faults[] = {
        [](ScriptedSource& s, const std::string& at) { s.timesFailAt = at; },
        [](ScriptedSource& s, const std::string& at) { s.farFutureAt = at; },
        [](ScriptedSource& s, const std::string& at) {
            // Splits the path after its last slash: "/f/Flat/g12" becomes the folder "/f/Flat/"
            // and the name "g12".
            const std::string folder = at.substr(0, at.rfind('/') + 1);
            const auto& entries = s.folders[folder];
            const std::string name = at.substr(folder.size());
            // The position in the listing differs from the number in the name, since subfolders
            // count too: f4 is at index 5 because S3 follows f3. The listing then fails just
            // before the named file is given.
            for (std::size_t k = 0; k < entries.size(); ++k)
                if (entries[k].name == name)
                    s.listFailsAfter[folder] = k;
        },
    };
    for (const Width width : {Width::Narrow, Width::Wide}) {
        for (const auto& fault : faults) {
            for (const std::string& at : places) {
                ScriptedSource src = MixedTree();
                Shape(src, width);
                fault(src, at);
                const Built serial = BuildRows(src, "/f/", false);
                const Built ahead = BuildRows(src, "/f/", true);
                ASSERT_EQ(ahead, serial) << at << ", " << NameOf(width);
                // Proves that the fault was really met. Without it, a place the walk never reaches
                // would pass as two equal complete walks.
                ASSERT_NE(serial.end, "done") << at << ", fault " << (&fault - faults);
            }
        }
    }
}

TEST(OrderedReadAheadRows, RowsMadeOnTheListingThreadsAreTheSerialWalksInEveryShapeOfTree)
{
    struct Case {
        const char* what;
        std::function<void(ScriptedSource&)> change;
    } cases[] = {
        {"the whole tree", [](ScriptedSource&) {}},
        {"a subfolder that cannot be entered", [](ScriptedSource& s) { s.denied.insert("/w/F7/"); }},
        {"a missing subfolder at the very end", [](ScriptedSource& s) { s.folders.erase("/w/F11/G/"); }},
        {"a subfolder's listing that fails part-way", [](ScriptedSource& s) { s.listFailsAfter["/w/F5/"] = 300; }},
        {"a Row that raises an error", [](ScriptedSource& s) { s.farFutureAt = "/w/F9/f500"; }},
    };
    for (const Width width : {Width::Narrow, Width::Wide}) {
        // Gathered over all the cases of one width, since a single tree may happen to be read
        // without another thread making a Row.
        bool elsewhere = false;
        for (const auto& c : cases) {
            ScriptedSource src = WideTree();
            Shape(src, width);
            c.change(src);
            const Built serial = BuildRows(src, "/w/", false);
            const Built ahead = BuildRows(src, "/w/", true);
            EXPECT_EQ(ahead, serial) << c.what << ", " << NameOf(width);
            EXPECT_GT(serial.rows.size(), 100u) << c.what;
            elsewhere |= ahead.elsewhere;
        }
        EXPECT_TRUE(elsewhere) << "the Rows were all made on the walk's own thread, " << NameOf(width);
    }
}

TEST(OrderedReadAheadRows, WithAHookTheRowsAreMadeInTheWalksOwnOrderAndItsErrorStandsThere)
{
    for (const std::string stopAt : {"", "f300", "S488", "in3", "g250"}) {
        std::vector<std::string> hooked[2];
        Built built[2];
        for (int ahead = 0; ahead < 2; ++ahead) {
            ScriptedSource src = MixedTree();
            // A second error waits at g277 for the runs whose hook does not throw first. The
            // hook's list must then end where the serial one ends, even though the reading could
            // have gone further.
            src.farFutureAt = "/f/Flat/g277";
            WalkOptions opts;
            opts.afterListing = [&, ahead](const std::string& folder, std::string_view name) {
                hooked[ahead].push_back(folder + std::string(name));
                if (name == stopAt)
                    throw EInOutError(5, "File access denied");
            };
            built[ahead] = BuildRows(src, "/f/", ahead == 1, opts);
        }
        EXPECT_EQ(built[1], built[0]) << stopAt;
        EXPECT_EQ(hooked[1], hooked[0]) << stopAt;
    }
}

// The serial walk, made without these options, is the reference: losing threads may cost speed but
// must not change a Row, their order or the ending.
TEST(OrderedReadAheadRows, AThreadThatCannotBeStartedNarrowsTheWalkInsteadOfEndingIt)
{
    // None, some, or only those a listing thread starts as it widens: the
    // walk lists what no thread takes.
    const std::thread::id walk = std::this_thread::get_id();
    struct Case {
        int startsBeforeFailing;
        bool onlyOffTheWalksThread;
        bool hook;
    } cases[] = {{0, false, false}, {1, false, false}, {3, false, false}, {0, true, false}, {2, true, false},
                 {0, false, true}};
    for (const Width width : {Width::Narrow, Width::Wide}) {
        for (const Case& c : cases) {
            ScriptedSource src = WideTree();
            Shape(src, width);
            const Built serial = BuildRows(src, "/w/", false);
            // Atomic because listing threads may start threads of their own, so the hook below can
            // run on several at once.
            std::atomic<int> starts{0};
            WalkOptions opts;
            opts.beforeThreadStart = [&] {
                // Starts made by the walk's own thread go through uncounted in these cases, so the
                // failures fall on threads that a listing thread tries to start.
                if (c.onlyOffTheWalksThread && std::this_thread::get_id() == walk)
                    return;
                // Lets the given number of starts through and fails each later one. With 1, the
                // first sees 0 and passes, the second sees 1 and throws the kind of error
                // std::thread raises when the system has no thread to give.
                if (starts++ >= c.startsBeforeFailing)
                    throw std::system_error(EAGAIN, std::generic_category(), "no thread");
            };
            // The hook does nothing, but its being set makes the Rows follow the walk's own order,
            // and that way of working must also cope without any thread.
            if (c.hook)
                opts.afterListing = [](const std::string&, std::string_view) {};
            const Built ahead = BuildRows(src, "/w/", true, opts);
            EXPECT_EQ(ahead, serial) << c.startsBeforeFailing << (c.onlyOffTheWalksThread ? " off the walk" : "")
                                     << (c.hook ? " with a hook, " : ", ") << NameOf(width);
        }
    }
}
