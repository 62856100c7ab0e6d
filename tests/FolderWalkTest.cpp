/*
 * Checks the folder walk for what it hands its visitor, in which order, and how it ends. A source
 * held in memory gives exact control over entries, marks and errors, while trees made on the local
 * disk, and /proc, exercise the real file system. The tests of reading ahead run one tree serially
 * and then with reading ahead, and compare the files, their times and the closing error, so the
 * serial walk is the measure for the other. Counters in the scripted source show that listings are
 * closed however a walk ends.
 */
#include "TempTree.h"

#include "scan/Errors.h"
#include "scan/FolderWalk.h"
#include "scan/LocalFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace scan;
using namespace testing_support;

namespace {

// A scripted tree: each folder's entries in a fixed enumeration order, so
// the walk's order and filter can be checked exactly.
struct ScriptEntry {
    std::string name;
    uint32_t marks = 0;
};

// Listings hold references to this source and to the vectors inside folders, so the source must
// outlive a walk and folders must not be changed while one runs. Paths are keys as a whole and end
// with the separator.
struct ScriptedSource : FolderSource {
    std::map<std::string, std::vector<ScriptEntry>> folders; // by folder path
    std::set<std::string> denied;                            // cannot be entered
    std::string timesFailAt;                                 // a full path
    // A listing may be closed on another thread than the one that opened it.
    struct Count : std::atomic<int> {
        Count() : std::atomic<int>(0) {}
        // An atomic cannot be copied, and without this constructor neither could the source, which
        // WideTree returns by value. The copy takes the count of that moment and is independent
        // afterwards.
        Count(const Count& other) : std::atomic<int>(other.load()) {}
    };
    Count open, maxOpen, created;
    std::function<void(int created)> onOpen; // on the thread that lists

    char sep = '/';
    char Separator() const override { return sep; }
    bool anyThread = false;
    bool ListsOnAnyThread() const override { return anyThread; }

    struct Listing : FolderListing {
        ScriptedSource& src;
        const std::vector<ScriptEntry>& entries;
        std::size_t next = 0;
        Listing(ScriptedSource& s, const std::vector<ScriptEntry>& e) : src(s), entries(e)
        {
            // The number is 1 for the first listing and is handed out once each, even with several
            // threads. The hook gets it before the open count rises.
            const int made = ++src.created;
            if (src.onOpen)
                src.onOpen(made);
            const int now = ++src.open;
            // Raises maxOpen to now unless it is already as high. When the exchange fails, seen is
            // reloaded: with now at 3 and another thread having stored 4 meanwhile, seen becomes 4
            // and the loop ends without lowering the maximum.
            for (int seen = src.maxOpen; seen < now && !src.maxOpen.compare_exchange_weak(seen, now);) {
            }
        }
        ~Listing() override { --src.open; }
        bool Next(FolderEntry& e) override
        {
            if (next >= entries.size())
                return false;
            e.name = entries[next].name;
            e.marks = entries[next].marks;
            ++next;
            return true;
        }
        std::unique_ptr<FolderListing> Enter(const FolderEntry&, const std::string& path) override
        {
            // The path alone decides, so a subfolder is refused or missing by the same rules as a
            // root, and the entry's marks play no part.
            return src.EnterRoot(path);
        }
        // Times made from the path; a name beginning with "u" has none, and
        // reading those of timesFailAt raises an error.
        bool ReadTimes(const FolderEntry& e, const std::string& full, FileTimes& out) override
        {
            // Cleared first, so a caller that reuses its FileTimes does not keep the times of the
            // file before when this returns false.
            out = FileTimes{};
            if (full == src.timesFailAt)
                throw EInOutError(5, "File access denied");
            if (e.name.starts_with("u"))
                return false;
            // The hash of the full path gives the same number for the same path throughout a run,
            // so two walks agree, while times attached to the wrong file would almost surely show
            // up as a difference.
            out.modified = {true, int64_t(std::hash<std::string>{}(full) % 1000000000), 0};
            return true;
        }
    };

    std::unique_ptr<FolderListing> EnterRoot(const std::string& path) override
    {
        // Asked before the lookup, so a denied folder needs no entry in folders. Otherwise it
        // would raise error 3 instead of 5.
        if (denied.count(path))
            throw EInOutError(5, "File access denied");
        auto it = folders.find(path);
        if (it == folders.end())
            throw EInOutError(3, "Invalid filename");
        return std::make_unique<Listing>(*this, it->second);
    }
};

struct Recorder : FileVisitor {
    std::vector<std::string> files; // folder + name
    void OnFile(FolderListing&, const FolderEntry& e, const std::string& folder, const std::string& full) override
    {
        // The folder handed over must already end with the separator, since joining it to the name
        // has to give the full path.
        EXPECT_EQ(full, folder + std::string(e.name));
        files.push_back(full);
    }
};

} // namespace

TEST(Walk, VisitsDepthFirstInEnumerationOrderAndFiltersMarks)
{
    ScriptedSource src;
    src.sep = '\\';
    // Neither "." nor ".." has a listing of its own in folders, so entering one would raise
    // "Invalid filename" and fail the test. The entry "..." is an ordinary folder and must be
    // entered, which tells an exact comparison of the name from a test for leading dots. The marks
    // 0x01 and 0x20 do not keep an entry out.
    src.folders["C:\\Data\\"] = {{".", kMarkFolder},      {"..", kMarkFolder},
                                 {"a.txt", 0x20},           {"Sub", kMarkFolder},
                                 {"c.txt", 0x01},           {"Old", kMarkFolder | kMarkHidden},
                                 {"e.sys", kMarkSystem},    {"vol", kMarkVolume},
                                 {"...", kMarkFolder | 0x01 | 0x20}};
    src.folders["C:\\Data\\Sub\\"] = {{"b.txt", 0}};
    src.folders["C:\\Data\\Old\\"] = {{"d.txt", 0}};
    src.folders["C:\\Data\\...\\"] = {{"f.txt", 0}};
    Recorder rec;
    SearchForFiles(src, "C:\\Data\\", rec);
    EXPECT_EQ(rec.files, (std::vector<std::string>{"C:\\Data\\a.txt", "C:\\Data\\Sub\\b.txt",
                                                   "C:\\Data\\c.txt", "C:\\Data\\...\\f.txt"}));
    EXPECT_EQ(src.open, 0);
}

// The walk takes a, goes down into A for b, into B for c, and is then refused at D. The entries x,
// y and z come after the folders in their listings, so none of them may be visited once the error
// is on its way up.
TEST(Walk, AnErrorInASubfolderEndsTheWalkAndClosesEveryLevel)
{
    ScriptedSource src;
    src.folders["/r/"] = {{"a", 0}, {"A", kMarkFolder}, {"z", 0}};
    src.folders["/r/A/"] = {{"b", 0}, {"B", kMarkFolder}, {"y", 0}};
    src.folders["/r/A/B/"] = {{"c", 0}, {"D", kMarkFolder}, {"x", 0}};
    src.denied.insert("/r/A/B/D/");
    Recorder rec;
    try {
        SearchForFiles(src, "/r/", rec);
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, 5);
        EXPECT_STREQ(e.what(), "File access denied");
    }
    EXPECT_EQ(rec.files, (std::vector<std::string>{"/r/a", "/r/A/b", "/r/A/B/c"}));
    EXPECT_EQ(src.open, 0);
    // These are /r/, A and B. The refusal of D is raised before a Listing is made for it, so it
    // does not count.
    EXPECT_EQ(src.maxOpen, 3); // one enumeration per level of the descent
}

// The visitor raises the flag while it handles a, so b is the next entry and must not reach it.
// The walk ends with WalkCancelled rather than a normal return, which lets a caller tell a stopped
// walk from a complete one.
TEST(Walk, ARaisedCancelFlagStopsAtTheNextEntry)
{
    ScriptedSource src;
    src.folders["/r/"] = {{"a", 0}, {"b", 0}, {"c", 0}};
    std::atomic<bool> cancel{false};
    struct StopAfterFirst : FileVisitor {
        std::atomic<bool>& cancel;
        int seen = 0;
        explicit StopAfterFirst(std::atomic<bool>& c) : cancel(c) {}
        void OnFile(FolderListing&, const FolderEntry&, const std::string&, const std::string&) override
        {
            ++seen;
            cancel = true;
        }
    } visitor(cancel);
    WalkOptions opts;
    opts.cancel = &cancel;
    EXPECT_THROW(SearchForFiles(src, "/r/", visitor, opts), WalkCancelled);
    EXPECT_EQ(visitor.seen, 1);
    EXPECT_EQ(src.open, 0);
}

// --- the local disk -------------------------------------------------------

TEST(LocalWalk, ListsWhatTheOracleListsAndLeavesOutHiddenAndSpecialEntries)
{
    TempDir t;
    // The folder "..." is entered in the scripted tree, where only marks hide an entry. Here its
    // name begins with a dot, which hides it on the local disk, so inside-dots is missing from the
    // expected list just as .Old/d.txt is.
    t.Make({"a.txt", "Sub/", "Sub/b.txt", "c.txt", ".Old/", ".Old/d.txt", ".hidden", ".../", ".../inside-dots",
            "e.fifo|", "f.sock=", "Sub/deeper/", "Sub/deeper/g.bin"});
    const WalkOutcome got = WalkLocal(t.path());
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.rows, OracleWalk(t.path()).rows);
    EXPECT_EQ(ListedPaths(got.rows), "/Sub/b.txt, /Sub/deeper/g.bin, /a.txt, /c.txt");
}

TEST(LocalWalk, ARootThatCannotBeEnteredRaisesItsError)
{
    TempDir t;
    t.File("file");
    // A missing folder and a path that goes through a plain file give the same message. The name
    // of 300 bytes is over the usual limit of 255 and shows that an error number without a text of
    // its own is reported as the number.
    struct Case {
        std::string root;
        const char* message;
    } cases[] = {
        {t / "missing/", "Invalid filename"},
        {t / "file/", "Invalid filename"},
        {t / std::string(300, 'n') + "/", "I/O error 36"}, // a name too long
    };
    for (const auto& c : cases) {
        const WalkOutcome got = WalkLocal(c.root);
        EXPECT_EQ(got.error, c.message) << c.root;
        EXPECT_TRUE(got.rows.empty());
    }
}

TEST(LocalWalk, ARootWithoutSearchPermissionIsDenied)
{
    TempDir t;
    t.Make({"r/", "r/x"});
    // Mode 0644 leaves others the right to read the names in r but not to search it. The walk runs
    // as another user because root would pass the permission check and see no error.
    t.Mode("r", 0644);
    const std::string got = RunAsNobody([&] { return WalkLocal(t / "r/").error.value_or("none"); });
    EXPECT_EQ(got, "File access denied");
}

TEST(LocalWalk, NeverChangesTheCurrentFolderAndTakesARelativeRootFromIt)
{
    TempDir t;
    t.Make({"rel/", "rel/x.txt"});
    char before[4096];
    ASSERT_TRUE(getcwd(before, sizeof before));
    ASSERT_EQ(chdir(t.path().c_str()), 0);
    const WalkOutcome got = WalkLocal("rel/");
    char during[4096];
    ASSERT_TRUE(getcwd(during, sizeof during));
    ASSERT_EQ(chdir(before), 0);
    // getcwd gives no trailing separator, while the root path has one, so it is added for the
    // comparison. The old folder is restored before these checks, so a failed one does not leave
    // the process elsewhere.
    EXPECT_EQ(std::string(during) + "/", t.path());
    EXPECT_EQ(ListedPaths(got.rows), "/x.txt");
}

TEST(LocalWalk, AFileGoneBetweenListingAndRowGetsZeroDatesAndAFolderGoneEndsTheWalk)
{
    TempDir t;
    t.File("vanishing.txt");
    WalkOptions opts;
    // The hook runs after the entry is listed and before its times are read, so the unlink falls
    // exactly between the two. The Row stays, and its unset dates print as 30/12/1899 00:00.
    opts.afterListing = [&](const std::string& folder, std::string_view name) {
        if (name == "vanishing.txt")
            unlink((folder + std::string(name)).c_str());
    };
    WalkOutcome got = WalkLocal(t.path(), nullptr, {}, &opts);
    ASSERT_EQ(got.rows.size(), 1u);
    EXPECT_EQ(got.rows[0], (RowText{"vanishing.txt", "/", "30/12/1899 00:00", "30/12/1899 00:00", "30/12/1899 00:00"}));

    TempDir u;
    u.Dir("gone");
    u.File("gone/x");
    opts.afterListing = [&](const std::string& folder, std::string_view name) {
        if (name == "gone") {
            // rmdir refuses a folder that still has entries, so x goes first. The walk then tries
            // to enter a folder that no longer exists.
            unlink((folder + "gone/x").c_str());
            rmdir((folder + "gone").c_str());
        }
    };
    got = WalkLocal(u.path(), nullptr, {}, &opts);
    EXPECT_EQ(got.error, "Invalid filename");
    EXPECT_TRUE(got.rows.empty());
}

namespace {

// Records and stops the walk when it enters a folder by a link.
struct LinkWatch {
    std::atomic<bool> cancel{false};
    std::set<std::string> seen;
    std::vector<std::string> entered;
    // The returned options point at this object's flag and sets, so the LinkWatch must live until
    // the walk has ended.
    WalkOptions Options(const std::string& root)
    {
        seen.insert(root); // the root itself may be reached by a link
        WalkOptions o;
        o.cancel = &cancel;
        o.afterListing = [this](const std::string& folder, std::string_view) {
            // The hook is called for each entry, but a folder needs looking at only once, at the
            // first entry that comes from it.
            if (!seen.insert(folder).second)
                return;
            struct stat st {};
            // The trailing separator has to go: lstat on "dir/" follows the link and would
            // describe the folder behind it, so S_ISLNK would not hold for any link.
            const std::string path = folder.substr(0, folder.size() - 1);
            if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                entered.push_back(folder);
                cancel = true;
            }
        };
        return o;
    }
};

bool IsMountedAs(const char* path, const char* type)
{
    std::ifstream mounts("/proc/self/mounts");
    std::string device, where, fs;
    std::string rest;
    // Each line starts with the device, the mount point and the type. getline takes the rest, so
    // the next round begins at the next device. If the file cannot be opened the loop does not run
    // and the answer is false.
    while (mounts >> device >> where >> fs && std::getline(mounts, rest))
        if (where == path && fs == type)
            return true;
    return false;
}

} // namespace

namespace {

// --- reading ahead ----------------------------------------------------------

// What a walk handed its visitor, with each file's times as the listing gave
// them, and how it ended.
struct Sequence {
    std::vector<std::string> files;
    std::string end = "done";
    // Compares the ending along with the files, so two walks that deliver the same files but end
    // with different errors count as different.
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
    std::string failAt; // the visitor raises an error at this file, as a Row can
    void OnFile(FolderListing& listing, const FolderEntry& e, const std::string&, const std::string& full) override
    {
        FileTimes t;
        // A raise in here leaves the file out of the record, while the failure at failAt comes
        // after the push and leaves the file in. The two kinds of error can thus be told apart by
        // the last file recorded.
        const bool read = listing.ReadTimes(e, full, t);
        seq.files.push_back(full + (read ? " @" + std::to_string(t.modified.sec) : " unread"));
        if (!failAt.empty() && e.name == failAt)
            throw EConvertError("Invalid argument to date encode");
    }
};

Sequence Walked(ScriptedSource& src, const std::string& root, bool readAhead, WalkOptions opts = {},
                const std::string& failAt = {})
{
    // Both switches move together: the source must allow listing on other threads, and the options
    // must ask for reading ahead. opts is a copy, so the caller's options stay as they were.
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
    // Checked after a normal end, a cancel and an error alike: by the time SearchForFiles returns
    // or throws, whichever thread opened a listing, it must be closed.
    EXPECT_EQ(src.open, 0) << "an enumeration left open";
    return rec.seq;
}

// A tree of many folders whose listings cross the reader's hand-over sizes.
ScriptedSource WideTree()
{
    ScriptedSource src;
    // This reference stays good while the loop adds more folders, because a std::map does not move
    // its elements on insertion.
    auto& root = src.folders["/w/"];
    for (int f = 0; f < 12; ++f) {
        const std::string name = "F" + std::to_string(f);
        root.push_back({"r" + std::to_string(f), 0});
        root.push_back({name, kMarkFolder});
        auto& sub = src.folders["/w/" + name + "/"];
        // Gives folder sizes that jump about: F0 has 0 files, F1 has 97, F7 has 679, and F8 falls
        // back to 76 because 776 wraps at 700. Long and short listings thus follow each other.
        const int files = f * 97 % 700;
        // Every thirteenth name starts with "u" and has no times, and the files at 7, 57, 107 and
        // so on are hidden, so unread times and skipped entries fall at shifting places in a
        // listing.
        for (int i = 0; i < files; ++i)
            sub.push_back({(i % 13 == 0 ? "u" : "f") + std::to_string(i), i % 50 == 7 ? kMarkHidden : 0u});
        sub.push_back({"G", kMarkFolder});
        src.folders["/w/" + name + "/G/"] = {{"deep", 0}, {".", kMarkFolder}};
    }
    return src;
}

} // namespace

TEST(LocalWalk, TheKernelsOwnTreesEndForTheirLinksAreSystemEntries)
{
    if (!IsMountedAs("/proc", "proc"))
        GTEST_SKIP() << "no proc at /proc";
    // This process's own folder: root, cwd, exe and every fd are links.
    LinkWatch self;
    const WalkOptions selfOptions = self.Options("/proc/self/");
    WalkOutcome got;
    try {
        got = WalkLocal("/proc/self/", nullptr, {}, &selfOptions);
    } catch (const WalkCancelled&) {
    }
    EXPECT_EQ(self.entered, std::vector<std::string>{});
    // The message is streamed only when the expectation fails, which is when error holds a value,
    // so the dereference is not reached on an empty one.
    EXPECT_FALSE(got.error) << *got.error;
    std::set<std::string> top;
    for (const RowText& r : got.rows)
        if (r.folder == "/")
            top.insert(r.caption);
    EXPECT_TRUE(top.count("status"));
    for (const char* link : {"root", "cwd", "exe"})
        EXPECT_FALSE(top.count(link)) << link;

    // All of /proc ends too, perhaps early with the error of a folder that
    // cannot be entered (a process gone meanwhile, one the container's root
    // may not look into), never by a walk through a link.
    LinkWatch all;
    const WalkOptions allOptions = all.Options("/proc/");
    try {
        got = WalkLocal("/proc/", nullptr, {}, &allOptions);
    } catch (const WalkCancelled&) {
    }
    EXPECT_EQ(all.entered, std::vector<std::string>{});
    if (got.error) {
        EXPECT_TRUE(*got.error == "Invalid filename" || *got.error == "File access denied") << *got.error;
    }
}

TEST(ReadAhead, DeliversTheSerialWalksSequenceWithItsErrors)
{
    // The name f500 first occurs in F6, which has 582 files, since F5 stops at 485. Denying F7
    // ends the walk after the shorter folders before it, and erasing F11/G takes away the last
    // folder to be entered.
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
        // Keeps the comparison from passing merely because both walks ended at once with nothing
        // to compare.
        EXPECT_GT(serial.files.size(), 100u) << c.what;
    }
}

TEST(ReadAhead, TheHookRunsForEveryEntryInOrderAndItsErrorStandsWhereTheSerialWalkMeetsIt)
{
    for (const std::string stopAt : {"", "f300", "F9", "deep"}) {
        std::vector<std::string> hooked[2];
        Sequence seq[2];
        for (int ahead = 0; ahead < 2; ++ahead) {
            ScriptedSource src = WideTree();
            WalkOptions opts;
            // The empty stopAt matches no name, so that round runs to the end. The name is
            // recorded before the throw, so the failing entry is the last in both lists, and equal
            // lists mean the hook was not called for anything beyond it.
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
        std::atomic<bool> cancel{false};
        std::atomic<std::size_t> listed{0};
        WalkOptions opts;
        opts.cancel = &cancel;
        opts.afterListing = [&](const std::string&, std::string_view) {
            // With after at 0 the first call raises the flag, and with 40 the forty-first. How
            // many files have reached the visitor by then depends on the threads, so only a prefix
            // of the serial files is asked for.
            if (++listed > after)
                cancel = true;
        };
        const Sequence ahead = Walked(src, "/w/", true, opts);
        EXPECT_EQ(ahead.end, "cancelled") << after;
        // Must stop the test if it fails: std::equal with three iterators reads as many serial
        // files as there are in ahead and would run past the end.
        ASSERT_LE(ahead.files.size(), serial.files.size());
        EXPECT_TRUE(std::equal(ahead.files.begin(), ahead.files.end(), serial.files.begin())) << after;
    }
}

TEST(LocalWalk, ReadingAheadListsWhatTheSerialWalkListsWithLinksAndRemovals)
{
    TempDir t;
    t.Dir("A");
    t.File("A/a.txt");
    t.Dir("B");
    for (int i = 0; i < 700; ++i)
        t.File("B/b" + std::to_string(i));
    t.Link("../B", "A/toB");
    t.Link("..", "A/up"); // back into the descent
    t.Link("nowhere", "dangling");
    t.File("vanishing.txt");
    t.Dir("gone");
    t.File("gone/x");
    WalkOptions opts;
    std::vector<std::string> removed;
    // Removes a file between its listing and its Row, and then a folder
    // before it is entered, which ends the walk.
    opts.afterListing = [&](const std::string& folder, std::string_view name) {
        if (name == "vanishing.txt" || name == "gone") {
            removed.push_back(std::string(name));
            // remove takes a folder only when it is empty, so its file goes first.
            if (name == "gone")
                unlink((folder + "gone/x").c_str());
            ASSERT_EQ(remove((folder + std::string(name)).c_str()), 0);
        }
    };
    WalkOutcome got[2];
    for (int ahead = 0; ahead < 2; ++ahead) {
        // What the round before removed comes back.
        if (access((t / "vanishing.txt").c_str(), F_OK) != 0)
            t.File("vanishing.txt");
        if (access((t / "gone").c_str(), F_OK) != 0) {
            t.Dir("gone");
            t.File("gone/x");
        }
        opts.readAhead = ahead == 1;
        got[ahead] = WalkLocal(t.path(), nullptr, {}, &opts);
    }
    EXPECT_EQ(got[1].error, got[0].error);
    EXPECT_EQ(got[1].rows, got[0].rows);
    EXPECT_GT(got[0].rows.size(), 700u);
    EXPECT_EQ(got[0].error, "Invalid filename");
    // A walk that meets gone first ends before vanishing.txt, so a round may remove one name or
    // two. An even total shows that both rounds removed equally many.
    ASSERT_EQ(removed.size() % 2, 0u); // the same names met both times
    for (const auto& r : got[1].rows) {
        if (r.caption == "vanishing.txt" || r.caption == "dangling") {
            EXPECT_EQ(r.modified, "30/12/1899 00:00") << r.caption;
        }
    }
}

TEST(ReadAhead, AnErrorAtAnyPlaceOfALongListingStandsWhereTheSerialWalkMeetsIt)
{
    // Every place, so that some fall on the edges where the reading is handed over.
    ScriptedSource src;
    for (int i = 0; i < 1100; ++i)
        src.folders["/f/"].push_back({"f" + std::to_string(i), 0});
    // The step grows with integer division: each place below 400, each second one below 800, then
    // each third. This keeps the early places dense and the running time bounded.
    for (int stop = 0; stop < 1100; stop += 1 + stop / 400) {
        const std::string stopAt = "f" + std::to_string(stop);
        WalkOptions opts;
        opts.afterListing = [&](const std::string&, std::string_view name) {
            if (name == stopAt)
                throw EInOutError(5, "File access denied");
        };
        const Sequence ahead = Walked(src, "/f/", true, opts);
        ASSERT_EQ(ahead.end, "File access denied") << stopAt;
        // The hook raises before the entry is visited, so a stop at f3 leaves exactly f0, f1 and
        // f2.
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
    // S stands between f299 and f300, so the walk goes down and comes back in the middle of the
    // long listing. A failure at f300 therefore follows 340 files, not 300, which is why the
    // serial walk is compared here instead of a count.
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
        // The root's listing is number 1, so 2000 is reached with 1999 subfolders opened. The
        // exact comparison lets the latch be counted down once; going below zero is undefined.
        if (created == 2000)
            farAhead.count_down();
    };
    struct Held : FileVisitor {
        std::latch* until = nullptr;
        std::vector<std::string> files;
        void OnFile(FolderListing& listing, const FolderEntry& e, const std::string&, const std::string& full) override
        {
            // Only the first file waits. A walk without reading ahead would hang here, because it
            // opens no further folder until OnFile returns.
            if (files.empty())
                until->wait();
            FileTimes t;
            // The times must still be there although the folder's own listing may have been closed
            // long before the walk arrives.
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
    // At least 2000 listings were opened while the walk stood at its first file. Closing them only
    // as the walk passes would put the maximum near that number.
    EXPECT_LT(src.maxOpen.load(), 200);
    EXPECT_EQ(src.open.load(), 0);
}

TEST(LocalWalk, ReadingTimesOnTwoThreadsListsExactlyWhatTheSerialWalkListsWithOddNames)
{
    // No hook, so the times are read on two threads; names of every shape,
    // folders long enough to cross the batches and short ones between.
    TempDir t;
    const std::string odd[] = {"new\nline", "tab\there", "back\\slash", "\xff\xfe not utf-8", "sp ace ",
                               "\xc3\xa9t\xc3\xa9.txt", "*?[].md", std::string(255, 'n'), "-dash", "x.tar.gz"};
    for (int f = 0; f < 6; ++f) {
        // Odd folders end with a byte that is not valid UTF-8 and even ones with a space, so a
        // name that is converted or trimmed on the way would no longer open.
        const std::string dir = "D" + std::to_string(f) + (f % 2 ? "\x80" : " ");
        t.Dir(dir);
        for (int i = 0; i < f * 150; ++i)
            t.File(dir + "/" + odd[i % 10].substr(0, 240) + std::to_string(i));
        t.Dir(dir + "/sub");
        t.File(dir + "/sub/" + odd[f]);
        // One of the times moves by 61 seconds per folder, because a Row shows dates only to the
        // minute and a smaller step could hide a mix-up between folders.
        t.Times(dir + "/sub/" + odd[f], 1500000000 + f, 1600000000 + f * 61, 5);
    }
    for (const auto& name : odd)
        t.File(name);
    t.Link("D1\x80/sub", "toSub");
    t.Link("nowhere", "dangling");
    WalkOutcome got[2];
    for (int ahead = 0; ahead < 2; ++ahead) {
        WalkOptions opts;
        opts.readAhead = ahead == 1;
        got[ahead] = WalkLocal(t.path(), nullptr, {}, &opts);
    }
    EXPECT_FALSE(got[0].error);
    EXPECT_EQ(got[1].error, got[0].error);
    EXPECT_EQ(got[1].rows, got[0].rows);
    // The folders hold 0, 150, 300, 450, 600 and 750 files, which is 150 * 15 = 2250. Six files in
    // the sub folders, ten in the root and one Row for each of the two links make 2268.
    EXPECT_EQ(got[0].rows.size(), std::size_t(150 * 15 + 6 + 10 + 2));
}
