// Trees a user may really have: odd names, loops of links, special files,
// huge and deep folders, permissions, vanishing entries, extreme times.
// Each walk is compared whole against the independent oracle.
#include "support/TempTree.h"

#include "scan/Errors.h"
#include "scan/LocalFolders.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <map>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace testing_support;

namespace {

std::map<std::string, int> Counts(const std::vector<RowText>& rows)
{
    std::map<std::string, int> n;
    for (const auto& r : rows)
        ++n[r.folder + r.caption];
    return n;
}

void ExpectSameAsOracle(const std::string& root)
{
    const WalkOutcome got = WalkLocal(root);
    const WalkOutcome want = OracleWalk(root);
    EXPECT_EQ(got.error, want.error);
    EXPECT_EQ(got.rows.size(), want.rows.size());
    EXPECT_EQ(got.rows, want.rows);
    for (const auto& [path, n] : Counts(got.rows))
        EXPECT_EQ(n, 1) << "listed twice: " << path;
}

// Makes a chain of folders named d below root, opened one from another so
// that no path ever grows too long to make; returns the chain's depth.
int MakeChain(const std::string& root, std::size_t pathLimit, int maxDepth = 1 << 20)
{
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    std::size_t length = root.size();
    int depth = 0;
    while (length + 2 <= pathLimit && depth < maxDepth) {
        if (mkdirat(fd, "d", 0755) != 0)
            break;
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        // One file at every level, so the Rows show how far the walk got.
        const int f = openat(next, "f", O_WRONLY | O_CREAT, 0644);
        close(f);
        close(fd);
        fd = next;
        length += 2;
        ++depth;
    }
    close(fd);
    return depth;
}

} // namespace

TEST(HostileTree, OddNamesAreListedOnceEachWithTheirBytes)
{
    TempDir t;
    const std::string names[] = {"new\nline", "tab\there", "back\\slash", "co:lon", "\"double\"", "'single'",
                                 "$(x)", "`id`", "-leading", "--", " lead space", "trail space ", "semi;colon",
                                 "\xff\xfe\xfd", "\xc3\x28 bad utf8", "caf\xc3\xa9", std::string(255, 'L'),
                                 "*?[glob]", "100%", "a|b"};
    for (const auto& n : names) {
        t.File(n);
        t.Dir("dir " + n.substr(0, 200));
        t.File("dir " + n.substr(0, 200) + "/" + n);
    }
    ExpectSameAsOracle(t.path());
    EXPECT_EQ(WalkLocal(t.path()).rows.size(), 2 * std::size(names));
}

TEST(HostileTree, LinksInEveryShapeNeitherLoopNorDoubleAnything)
{
    TempDir outside;
    outside.Make({"o/", "o/out.txt"});
    TempDir t;
    t.Make({"A/", "A/deep/", "A/deep/er/", "A/deep/er/x.txt", "B/", "B/b.txt",
            "self -> .",                  // a link to the folder it stands in
            "A/deep/er/root -> ../../..", // back to the root from far below
            "A/toB -> ../B", "B/toA -> ../A", // folders that link to each other
            "via-self -> self",           // a link to a link to the folder itself
            "outside -> " + outside / "o",
            "to-file -> B/b.txt", "to-to-file -> to-file", "dangling -> nowhere",
            "loop1 -> loop2", "loop2 -> loop1", // links that only point at each other
            "pipe|", "to-pipe -> pipe"});       // a link to a special file is special too
    ExpectSameAsOracle(t.path());
    // A link to a folder is walked unless it leads back into the descent; a
    // link that leads to no folder is a file, and one that leads nowhere has
    // no times to read.
    const WalkOutcome got = WalkLocal(t.path());
    EXPECT_EQ(ListedPaths(got.rows), "/A/deep/er/x.txt, /A/toB/b.txt, /B/b.txt, /B/toA/deep/er/x.txt, /dangling, "
                                     "/loop1, /loop2, /outside/out.txt, /to-file, /to-to-file");
    for (const auto& r : got.rows) {
        if (r.caption == "dangling" || r.caption == "loop1") {
            EXPECT_EQ(r.modified, "30/12/1899 00:00") << r.caption;
        }
    }
}

TEST(HostileTree, SpecialFilesAreLeftOut)
{
    TempDir t;
    t.Make({"fifo|", "sock=", "plain"});
    // Device nodes count as system files too; only root may make them.
    const bool devices = mknod((t / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0
                         && mknod((t / "loop").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0;
    ExpectSameAsOracle(t.path());
    EXPECT_EQ(ListedPaths(WalkLocal(t.path()).rows), "/plain");
    if (!devices)
        GTEST_SKIP() << "cannot make device nodes here; the FIFO and the socket were checked";
}

TEST(HostileTree, AFolderOfAHundredThousandEntries)
{
    TempDir t;
    t.Dir("big");
    const int dir = open((t / "big").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 100000; ++i) {
        const int f = openat(dir, ("e" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
        close(f);
    }
    close(dir);
    ExpectSameAsOracle(t.path());
    EXPECT_EQ(WalkLocal(t.path()).rows.size(), 100000u);
}

TEST(HostileTree, AChainAsDeepAsPathsAllowEndsWithPathTooLong)
{
    // The walk keeps one folder open per level; let it have them all.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t saved = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 2300)
        GTEST_SKIP() << "the open-file limit is below the deepest chain";

    TempDir t;
    const int depth = MakeChain(t.path(), PATH_MAX + 2);
    ASSERT_GT(depth, 1000);
    const WalkOutcome got = WalkLocal(t.path());
    // Every level whose folder path fits is listed, then the error.
    const int fits = int((PATH_MAX - 1 - t.path().size()) / 2);
    EXPECT_EQ(got.error, "I/O error " + std::to_string(ENAMETOOLONG));
    EXPECT_EQ(int(got.rows.size()), std::min(fits, depth));
    for (std::size_t i = 0; i < got.rows.size(); ++i) {
        ASSERT_EQ(got.rows[i].caption, "f");
        ASSERT_EQ(got.rows[i].folder.size(), std::min<std::size_t>(2 * (i + 1) + 1, 999));
    }
    limit.rlim_cur = saved;
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(HostileTree, RunningOutOfOpenFilesEndsTheWalkWithItsError)
{
    TempDir t;
    MakeChain(t.path(), PATH_MAX, 200);
    const std::string got = RunAsNobody([&] {
        rlimit low{40, 40};
        setrlimit(RLIMIT_NOFILE, &low);
        const WalkOutcome w = WalkLocal(t.path());
        return w.error.value_or("none") + " rows=" + std::to_string(w.rows.size());
    });
    EXPECT_EQ(got.substr(0, got.find(" rows=")), "Too many open files");
    const int rows = std::stoi(got.substr(got.find("rows=") + 5));
    EXPECT_GT(rows, 20);
    EXPECT_LT(rows, 40);
}

TEST(HostileTree, PermissionsSeenByAnUnprivilegedUser)
{
    TempDir t;
    t.Make({"a/", "a/1", "a/noread/", "a/noread/hidden-by-mode", "a/nosearch/", "a/nosearch/never",
            "a/unreadable-file", "z/", "z/after"});
    t.Mode("a/noread", 0311);   // may be searched, not read: contributes nothing
    t.Mode("a/nosearch", 0644); // may be read, not searched: cannot be entered
    t.Mode("a/unreadable-file", 0);
    const std::string got = RunAsNobody([&] {
        const WalkOutcome w = WalkLocal(t.path());
        const WalkOutcome o = OracleWalk(t.path());
        return (w.rows == o.rows && w.error == o.error ? "same " : "differ ") + w.error.value_or("none") + ": "
               + ListedPaths(w.rows);
    });
    EXPECT_EQ(got.substr(0, got.find(':')), "same File access denied") << got;
    EXPECT_EQ(got.find("never"), std::string::npos) << got;
    EXPECT_EQ(got.find("hidden-by-mode"), std::string::npos) << got;
}

TEST(HostileTree, ExtremeTimesOnTmpfs)
{
    const std::string base = WritableTmpfs();
    if (base.empty())
        GTEST_SKIP() << "no writable tmpfs";
    TempDir t(base);
    const std::pair<const char*, int64_t> times[] = {
        {"epoch", 0}, {"before-1601", -11644473600 - 86400}, {"y1601", -11644473600}, {"before-1899", -2209161600 - 3600},
        {"y1899", -2209161600}, {"y9999", 253402300799}, {"negative-ns", -1},
    };
    for (auto [name, sec] : times) {
        t.File(name);
        t.Times(name, sec, sec, 999999999);
    }
    ExpectSameAsOracle(t.path());
    t.Dir("zz");
    t.File("zz/y10000");
    t.Times("zz/y10000", 253402300800 + 86400 * 2, 0);
    const WalkOutcome got = WalkLocal(t.path());
    EXPECT_EQ(got.error, "Invalid argument to date encode");
    EXPECT_EQ(got.rows, OracleWalk(t.path()).rows);
}

namespace {

// Folders side by side below root, each with files of its own; made with
// openat so that thousands take little time.
void MakeFlat(const std::string& root, int folders, int filesEach, int subfoldersEach = 0)
{
    const int top = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int f = 0; f < folders; ++f) {
        const std::string name = "d" + std::to_string(f);
        mkdirat(top, name.c_str(), 0755);
        const int dir = openat(top, name.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < filesEach; ++i)
            close(openat(dir, ("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644));
        for (int s = 0; s < subfoldersEach; ++s) {
            const std::string sub = "s" + std::to_string(s);
            mkdirat(dir, sub.c_str(), 0755);
            const int inner = openat(dir, sub.c_str(), O_RDONLY | O_DIRECTORY);
            for (int i = 0; i < filesEach; ++i)
                close(openat(inner, ("g" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644));
            close(inner);
        }
        close(dir);
    }
    close(top);
}

// The local disk's shape, read wide from the start or never.
scan::ReadAheadShape ShapeOf(bool wide)
{
    scan::ReadAheadShape s = scan::LocalFolderSource::DefaultShape();
    s.slowListing = std::chrono::microseconds(wide ? 0 : 1000000000);
    return s;
}

std::string Outcome(const WalkOutcome& w)
{
    return w.error.value_or("no error") + ", " + std::to_string(w.rows.size()) + " rows";
}

} // namespace

TEST(HostileTree, ALowDescriptorLimitNarrowsTheReadAheadInsteadOfFailing)
{
    // A serial walk needs two or three descriptors here; the folders read
    // ahead of it must make do with what the limit leaves.
    TempDir t;
    MakeFlat(t.path(), 2000, 1);
    for (const bool wide : {false, true}) {
        const std::string got = RunInChild([&] {
            rlimit low{40, 40};
            setrlimit(RLIMIT_NOFILE, &low);
            const scan::ReadAheadShape shape = ShapeOf(wide);
            return Outcome(WalkLocal(t.path(), nullptr, {}, nullptr, &shape));
        });
        EXPECT_EQ(got, "no error, 2000 rows") << (wide ? "wide" : "narrow");
    }
}

TEST(HostileTree, DescriptorsTakenMidwayLeaveTheReadAheadTheSerialWalksRows)
{
    // At its first file the walk finds all but three descriptors taken by
    // something else in the process: enough for the serial walk's descent,
    // not for the folders read ahead, which give theirs up.
    TempDir t;
    MakeFlat(t.path(), 60, 2, 3);
    auto walk = [&](bool readAhead, bool wide) {
        return RunInChild([&] {
            rlimit low{64, 64};
            setrlimit(RLIMIT_NOFILE, &low);
            bool taken = false;
            const scan::ReadAheadShape shape = ShapeOf(wide);
            scan::WalkOptions options;
            options.readAhead = readAhead;
            const WalkOutcome w = WalkLocal(t.path(), nullptr, {}, &options, &shape, [&] {
                if (std::exchange(taken, true))
                    return;
                std::vector<int> fds;
                for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                    fds.push_back(fd);
                for (int i = 0; i < 3 && !fds.empty(); ++i, fds.pop_back())
                    close(fds.back());
            });
            return Outcome(w) + ": " + ListedPaths(w.rows);
        });
    };
    const std::string serial = walk(false, false);
    EXPECT_EQ(serial.substr(0, serial.find(':')), "no error, 480 rows");
    EXPECT_EQ(walk(true, false), serial) << "narrow";
    EXPECT_EQ(walk(true, true), serial) << "wide";
}

TEST(HostileTree, ALimitOfProcessesNarrowsTheWalkInsteadOfEndingIt)
{
    // Not one thread can be started beside the walk's own (the limit counts
    // the user's threads): the walk lists and makes every Row itself.
    TempDir t;
    MakeFlat(t.path(), 200, 20, 2);
    const WalkOutcome oracle = OracleWalk(t.path());
    const auto limited = [&] {
        rlimit none{1, 1};
        setrlimit(RLIMIT_NPROC, &none);
        std::string started;
        try {
            std::jthread([] {}).join();
            started = "a thread started anyway; ";
        } catch (const std::system_error&) {
        }
        const WalkOutcome w = WalkLocal(t.path());
        return started + Outcome(w) + ": " + ListedPaths(w.rows);
    };
    // The limit binds every user but root.
    const std::string got = geteuid() == 0 ? RunAsNobody(limited) : RunInChild(limited);
    EXPECT_EQ(got, Outcome(oracle) + ": " + ListedPaths(oracle.rows));
}
