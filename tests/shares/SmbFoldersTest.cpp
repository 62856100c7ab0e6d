// The walk on a real share: smbd started by the test, the backend driven
// directly with the fake shell, as the core tests drive the local one.

#include "support/SambaServer.h"
#include "support/SlowLink.h"
#include "support/TempTree.h"

#include "scan/Errors.h"
#include "scan/RowBuilder.h"
#include "roots/FolderSources.h"
#include "shares/ListerProcess.h"
#include "shares/SmbFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <ctime>
#include <iostream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;
using shares::SmbFolderSource;

namespace {

using Clock = std::chrono::steady_clock;

struct ShareOutcome {
    std::vector<RowText> rows;
    std::optional<std::string> error;
    int code = 0;
    bool refused = false;
    bool cancelled = false;
};

// A walk's options, and the port UNC roots are reached on, which the
// root's parse takes.
struct WalkSettings : SmbFolderSource::Options {
    uint16_t uncPort = 0;
};

ShareOutcome WalkShare(const std::string& text, const WalkSettings& options,
                       const scan::WalkOptions& walkOptions = {})
{
    roots::RootSpec parsed = roots::ParseRoot(text, options.uncPort, nullptr);
    parsed.EndWithSeparator();
    const std::string& root = parsed.text;
    FakeShell shell;
    CollectingSink sink;
    scan::RowBuilder builder(root, parsed.separator, shell, {}, sink);
    auto source = roots::FolderSourceFor(parsed, options);
    ShareOutcome out;
    try {
        scan::SearchForFiles(*source, root, builder, walkOptions);
    } catch (const scan::EInOutError& e) {
        out.error = e.what();
        out.code = e.ErrorCode;
        out.refused = dynamic_cast<const shares::ShareRefused*>(&e) != nullptr;
    } catch (const scan::WalkCancelled&) {
        out.cancelled = true;
    }
    builder.Flush();
    out.rows = sink.Texts();
    return out;
}

std::vector<RowText> Sorted(std::vector<RowText> rows)
{
    std::sort(rows.begin(), rows.end(), [](const RowText& a, const RowText& b) {
        return std::tie(a.folder, a.caption) < std::tie(b.folder, b.caption);
    });
    return rows;
}

std::string DateOf(int y, int mo, int d, int h, int mi, int s)
{
    return DateTextOfUtc(y, mo, d, h, mi, s);
}

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// What smbd logged since before: it writes each line before it answers, so
// what a walk caused is there once the walk's own connection shows.
std::string LogSince(const SambaServer& server, std::size_t before)
{
    return server.LogOnceItHolds(before, "connect to service Shared");
}

class ShareWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SambaServer::Runnable())
            GTEST_SKIP() << SambaServer::kNeedsRoot;
        ASSERT_EQ(server.Error(), "") << "the test server did not start";
    }

    WalkSettings Options()
    {
        WalkSettings o;
        o.uncPort = server.Port();
        o.counts = &counts;
        return o;
    }

    // A walk through link that lists each folder itself, and one that may
    // hand folders to helper listers.
    struct SerialAndParallel {
        WalkSettings serial, parallel;
    };
    SerialAndParallel ThroughLink(const SlowLink& link)
    {
        SerialAndParallel s{Options(), {}};
        s.serial.uncPort = link.Port();
        s.parallel = s.serial;
        s.parallel.listerProgram = "/proc/self/exe";
        return s;
    }

    std::string Unc(const std::string& rest) const { return "\\\\127.0.0.1\\" + rest; }
    std::string Url(const std::string& rest) const
    {
        return "smb://127.0.0.1:" + std::to_string(server.Port()) + "/" + rest;
    }

    // A tree made through the server, so that it stores each file's marks
    // and creation time as a Windows server would.
    void MakeMarkedTree()
    {
        const std::string p = server.Payload();
        server.MustClient(SambaServer::kGuestShare,
                          "mkdir Sub; mkdir Sub\\Deeper; mkdir Empty; mkdir HidDir; mkdir SysDir; "
                          "put " + p + " top.txt; put " + p + " .dotfile; put " + p + " ro.txt; "
                          "put " + p + " \"Sub\\a b%.txt\"; put " + p + " \"Sub\\Deeper\\\xC3\xBCn\xC3\xAF.txt\"; "
                          "put " + p + " hidden.txt; put " + p + " system.txt; "
                          "put " + p + " HidDir\\inside.txt; put " + p + " SysDir\\inside.txt; "
                          "put " + p + " Sub\\Deeper\\hidden-too.txt; "
                          "setmode hidden.txt +h; setmode system.txt +s; setmode HidDir +h; setmode SysDir +s; "
                          "setmode Sub\\Deeper\\hidden-too.txt +h; setmode ro.txt +r; "
                          "utimes top.txt 21:03:05-14:07:31 21:03:07-18:45:59 21:03:06-09:00:00 -1; "
                          "utimes .dotfile 19:01:02-03:04:05 19:01:04-03:04:05 19:01:03-03:04:05 -1; "
                          "utimes \"Sub\\a b%.txt\" 20:12:31-23:59:59 22:02:28-12:00:00 21:06:15-07:30:00 -1; "
                          "utimes \"Sub\\Deeper\\\xC3\xBCn\xC3\xAF.txt\" 18:07:01-00:00:00 18:07:03-00:00:00 "
                          "18:07:02-00:00:00 -1; "
                          "utimes ro.txt 17:05:05-05:05:05 17:05:07-05:05:05 17:05:06-05:05:05 -1");
    }

    SambaServer server;
    shares::SmbRequestCounts counts;
};

TEST_F(ShareWalk, UncAndSmbRootsListTheSameRowsWithTheServersMarksAndTimes)
{
    MakeMarkedTree();
    const ShareOutcome unc = WalkShare(Unc("Shared\\"), Options());
    const ShareOutcome url = WalkShare(Url("Shared/"), Options());
    ASSERT_FALSE(unc.error) << *unc.error;
    ASSERT_FALSE(url.error) << *url.error;

    const std::vector<RowText> want{
        // A leading dot hides nothing on a share; a read-only mark neither.
        {".dotfile", "\\", DateOf(2019, 1, 2, 3, 4, 5), DateOf(2019, 1, 3, 3, 4, 5), DateOf(2019, 1, 4, 3, 4, 5)},
        {"ro.txt", "\\", DateOf(2017, 5, 5, 5, 5, 5), DateOf(2017, 5, 6, 5, 5, 5), DateOf(2017, 5, 7, 5, 5, 5)},
        {"top.txt", "\\", DateOf(2021, 3, 5, 14, 7, 31), DateOf(2021, 3, 6, 9, 0, 0), DateOf(2021, 3, 7, 18, 45, 59)},
        {"a b%.txt", "\\Sub\\", DateOf(2020, 12, 31, 23, 59, 59), DateOf(2021, 6, 15, 7, 30, 0),
         DateOf(2022, 2, 28, 12, 0, 0)},
        {"\xC3\xBCn\xC3\xAF.txt", "\\Sub\\Deeper\\", DateOf(2018, 7, 1, 0, 0, 0), DateOf(2018, 7, 2, 0, 0, 0),
         DateOf(2018, 7, 3, 0, 0, 0)},
    };
    EXPECT_EQ(Sorted(unc.rows), want);

    // The same Rows in the same order; only the separator differs.
    ASSERT_EQ(url.rows.size(), unc.rows.size());
    for (std::size_t i = 0; i < unc.rows.size(); ++i) {
        RowText r = unc.rows[i];
        std::replace(r.folder.begin(), r.folder.end(), '\\', '/');
        EXPECT_EQ(url.rows[i], r);
    }
}

TEST_F(ShareWalk, RootsThatCannotBeEnteredGiveTheLocalErrors)
{
    MakeMarkedTree();
    struct Case {
        std::string root;
        std::string message;
        int code;
        bool refused;
    } cases[] = {
        {Unc("NoSuchShare\\"), "Invalid filename", 3, false},
        {Unc("Shared\\NoSuchFolder\\"), "Invalid filename", 3, false},
        {Unc("Shared\\top.txt\\"), "Invalid filename", 3, false},
        {Url("Shared/Sub/NoSuchFolder/"), "Invalid filename", 3, false},
        {Url("NoSuchShare/"), "Invalid filename", 3, false},
        // The anonymous login is turned away, never made a guest one.
        {Unc("Locked\\"), "File access denied", 5, true},
        {Url("Locked/"), "File access denied", 5, true},
        // A user without a password is turned away before the server is asked.
        {"smb://" + std::string(SambaServer::kUser) + "@127.0.0.1:" + std::to_string(server.Port()) + "/Locked/",
         "File access denied", 5, true},
        {"smb://" + std::string(SambaServer::kUser) + ":wrong@127.0.0.1:" + std::to_string(server.Port()) +
             "/Locked/",
         "File access denied", 5, true},
    };
    for (const Case& c : cases) {
        const ShareOutcome out = WalkShare(c.root, Options());
        EXPECT_TRUE(out.rows.empty()) << c.root;
        ASSERT_TRUE(out.error) << c.root;
        EXPECT_EQ(*out.error, c.message) << c.root;
        EXPECT_EQ(out.code, c.code) << c.root;
        EXPECT_EQ(out.refused, c.refused) << c.root;
    }

    // A wrong password given as a login is refused the same way.
    WalkSettings wrong = Options();
    wrong.login = shares::ShareLogin("", SambaServer::kUser, "not-" + server.Password());
    const ShareOutcome out = WalkShare(Unc("Locked\\"), wrong);
    EXPECT_EQ(out.error.value_or(""), "File access denied");
    EXPECT_TRUE(out.refused);
}

TEST_F(ShareWalk, RootsWithoutAShareOrWithABadPortNeverReachTheNetwork)
{
    for (const std::string& root : {Unc(""), std::string("\\\\127.0.0.1"), std::string("smb://127.0.0.1/"),
                                    std::string("smb://"), std::string("smb://127.0.0.1:99999/Shared/")}) {
        const ShareOutcome out = WalkShare(root, Options());
        EXPECT_EQ(out.error.value_or(""), "Invalid filename") << root;
        EXPECT_EQ(out.code, 3) << root;
    }
    EXPECT_EQ(counts.contexts.load(), 0u);
    EXPECT_EQ(counts.folderOpens.load(), 0u);
}

TEST_F(ShareWalk, HostileRootsAreRefusedWithTheirOwnErrorsAndGuestLogsInAsGuest)
{
    server.MustClient(SambaServer::kGuestShare, "mkdir odd; mkdir odd\\x; put " + server.Payload() +
                                                    " odd\\seen.txt; put " + server.Payload() + " odd\\x\\below.txt");
    const std::string port = std::to_string(server.Port());
    struct Case {
        std::string root;
        std::string message; // empty: the walk lists odd's files
        bool refused;
    } cases[] = {
        // An escaped NUL would cut the name short and list another folder.
        {"smb://127.0.0.1:" + port + "/Shared/odd%00x/", "Invalid filename", false},
        {"smb://127.0.0.1:" + port + "/Shar%00ed/odd/", "Invalid filename", false},
        {"smb://127.0.0.1%00.evil:" + port + "/Shared/odd/", "Invalid filename", false},
        {"smb://a%00b@127.0.0.1:" + port + "/Shared/odd/", "Invalid filename", false},
        // The guest login, whatever the case of its name; a share that takes
        // no guests refuses it as it refuses any login.
        {"smb://guest@127.0.0.1:" + port + "/Shared/odd/", "", false},
        {"smb://GuEsT@127.0.0.1:" + port + "/Shared/odd/", "", false},
        {"smb://guest@127.0.0.1:" + port + "/Locked/", "File access denied", true},
        // An IPv6 literal reaches the same server on ::1.
        {"smb://[::1]:" + port + "/Shared/odd/", "", false},
        {"smb://guest@[::1]:" + port + "/Shared/odd/", "", false},
    };
    for (const Case& c : cases) {
        counts.contexts = 0;
        const ShareOutcome out = WalkShare(c.root, Options());
        if (c.message.empty()) {
            ASSERT_FALSE(out.error) << c.root << ": " << *out.error;
            std::vector<std::string> names;
            for (const RowText& r : out.rows)
                names.push_back(r.folder + r.caption);
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"/seen.txt", "/x/below.txt"})) << c.root;
        } else {
            EXPECT_TRUE(out.rows.empty()) << c.root;
            EXPECT_EQ(out.error.value_or(""), c.message) << c.root;
            EXPECT_EQ(out.refused, c.refused) << c.root;
            if (c.message == "Invalid filename") {
                EXPECT_EQ(counts.contexts.load(), 0u) << c.root << " reached the network";
            }
        }
    }
}

TEST_F(ShareWalk, ALoginTheShareAcceptsListsItAndTheUrlsUserIsUsedAsGiven)
{
    server.MustClient(SambaServer::kLockedShare,
                      "mkdir Inner; put " + server.Payload() + " secret.txt; put " + server.Payload() +
                          " Inner\\deep.txt",
                      true);
    WalkSettings login = Options();
    login.login = shares::ShareLogin("", SambaServer::kUser, server.Password());
    const ShareOutcome unc = WalkShare(Unc("Locked\\"), login);
    ASSERT_FALSE(unc.error) << *unc.error;
    std::vector<std::string> names;
    for (const RowText& r : Sorted(unc.rows))
        names.push_back(r.folder + r.caption);
    EXPECT_EQ(names, (std::vector<std::string>{"\\secret.txt", "\\Inner\\deep.txt"}));

    // The user and password an smb:// root carries.
    const std::string withPassword = "smb://" + std::string(SambaServer::kUser) + ":" + server.Password() +
                                     "@127.0.0.1:" + std::to_string(server.Port()) + "/Locked/";
    const ShareOutcome url = WalkShare(withPassword, Options());
    ASSERT_FALSE(url.error) << *url.error;
    EXPECT_EQ(url.rows.size(), 2u);

    // A remembered password for the user the root names.
    const std::string named =
        "smb://" + std::string(SambaServer::kUser) + "@127.0.0.1:" + std::to_string(server.Port()) + "/Locked/";
    const ShareOutcome remembered = WalkShare(named, login);
    ASSERT_FALSE(remembered.error) << *remembered.error;
    EXPECT_EQ(remembered.rows.size(), 2u);
}

TEST_F(ShareWalk, AClosedPortAnswers111AtOnce)
{
    WalkSettings o = Options();
    o.uncPort = SambaServer::ClosedPort();
    const auto start = Clock::now();
    const ShareOutcome out = WalkShare(Unc("Shared\\"), o);
    const auto took = Clock::now() - start;
    EXPECT_EQ(out.error.value_or(""), "I/O error 111");
    EXPECT_EQ(out.code, 111);
    EXPECT_FALSE(out.refused);
    EXPECT_LT(took, std::chrono::seconds(10)); // a hang guard, not a speed measure
    EXPECT_EQ(counts.folderOpens.load(), 1u);  // the root, once: no retry per entry
}

TEST_F(ShareWalk, AServerThatNeverAnswersTimesOut)
{
    // Takes the connection and says nothing.
    const SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    WalkSettings o = Options();
    o.uncPort = silent.Port();
    o.timeoutMs = 1000;
    const auto start = Clock::now();
    const ShareOutcome out = WalkShare(Unc("Shared\\"), o);
    const auto took = Clock::now() - start;
    EXPECT_EQ(out.error.value_or(""), "I/O error 110");
    EXPECT_LT(took, std::chrono::seconds(15));
}

TEST_F(ShareWalk, AFolderDeniedBelowTheRootEndsTheWalkAsLocallyWithoutAskingForALogin)
{
    server.MustClient(SambaServer::kGuestShare,
                      "mkdir Walled; put " + server.Payload() + " Walled\\only.txt");
    // Made beside the server: the guest may not list a folder only root may.
    const std::string closed = server.ShareDir(SambaServer::kGuestShare) + "Walled/Closed";
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    ASSERT_EQ(chmod(closed.c_str(), 0700), 0);
    const ShareOutcome out = WalkShare(Unc("Shared\\Walled\\"), Options());
    EXPECT_EQ(out.error.value_or(""), "File access denied");
    EXPECT_EQ(out.code, 5);
    EXPECT_FALSE(out.refused); // only a refusal at the root is the share's
    for (const RowText& r : out.rows)
        EXPECT_EQ(r.caption, "only.txt");
}

TEST_F(ShareWalk, ALinkBackUpTheTreeIsNotWalkedAgain)
{
    server.MustClient(SambaServer::kGuestShare, "mkdir Loop; put " + server.Payload() + " Loop\\once.txt");
    const std::string back = server.ShareDir(SambaServer::kGuestShare) + "Loop/back";
    ASSERT_EQ(symlink("..", back.c_str()), 0);
    const ShareOutcome out = WalkShare(Unc("Shared\\Loop\\"), Options());
    ASSERT_FALSE(out.error) << *out.error;
    std::vector<std::string> names;
    for (const RowText& r : out.rows)
        names.push_back(r.folder + r.caption);
    // "back" is the folder above the root: its own files, then Loop again,
    // which is on the descent.
    EXPECT_EQ(std::count(names.begin(), names.end(), "\\once.txt"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "\\back\\Loop\\once.txt"), 0);
}

TEST_F(ShareWalk, TheCancelFlagStopsTheWalkAtTheNextEntry)
{
    server.MakeManyFiles("Many", 400, 100);
    std::stop_source stop;
    std::atomic<int> listed{0};
    scan::WalkOptions w;
    w.stop = stop.get_token();
    w.afterListing = [&](const std::string&, std::string_view) {
        if (++listed == 50)
            stop.request_stop();
    };
    const ShareOutcome out = WalkShare(Unc("Shared\\Many\\"), Options(), w);
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(listed.load(), 50);
    EXPECT_LT(counts.folderOpens.load(), 5u);
}

// The folders listed ahead by helper processes reach the walk in its own
// order: the same Rows in the same order as a walk that lists each folder
// when it enters it, and the same error at the same place.
TEST_F(ShareWalk, TheParallelWalkGivesExactlyTheSerialWalksRowsAndErrors)
{
    server.MakeManyFiles("Many", 1200, 10);
    server.MakeManyFiles("Many/d5/Deep", 60, 4);
    server.MakeManyFiles("Many/d5/Deep/d3/Deeper", 30, 3);
    const std::string share = server.ShareDir(SambaServer::kGuestShare);
    ASSERT_EQ(symlink("..", (share + "Many/d7/back").c_str()), 0); // a link back up to the root
    const SlowLink link(server.Port(), SlowLink::Options{std::chrono::milliseconds(1)});
    ASSERT_NE(link.Port(), 0);

    auto [serial, parallel] = ThroughLink(link);
    parallel.listingThreads = 8;
    parallel.slowListingMs = 0; // whatever the link

    const std::string root = Unc("Shared\\Many\\");
    const ShareOutcome one = WalkShare(root, serial);
    const std::size_t logBefore = server.Log().size();
    const uint64_t opensBefore = counts.folderOpens.load();
    const ShareOutcome many = WalkShare(root, parallel);
    ASSERT_FALSE(one.error) << *one.error;
    ASSERT_FALSE(many.error) << *many.error;
    EXPECT_EQ(one.rows.size(), 1200u + 60u + 30u); // "back" is the root again, not walked twice
    EXPECT_EQ(many.rows, one.rows);
    EXPECT_EQ(counts.folderOpens.load() - opensBefore, opensBefore); // each folder once, as serially
    EXPECT_GT(counts.contexts.load(), 2u);                           // the walk's own and helpers'
    EXPECT_EQ(Count(LogSince(server, logBefore), "opened file"), 0u); // still no file opened

    // A folder midway that cannot be entered ends both walks there.
    const std::string closed = share + "Many/d61/Closed";
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    ASSERT_EQ(chmod(closed.c_str(), 0700), 0);
    const ShareOutcome oneFails = WalkShare(root, serial);
    const ShareOutcome manyFail = WalkShare(root, parallel);
    EXPECT_EQ(oneFails.error.value_or(""), "File access denied");
    EXPECT_EQ(manyFail.error.value_or(""), "File access denied");
    EXPECT_GT(oneFails.rows.size(), 0u);
    EXPECT_LT(oneFails.rows.size(), one.rows.size());
    EXPECT_EQ(manyFail.rows, oneFails.rows);
}

// A server that lets only three connect to a share at once turns the other
// helpers away: the walk lists their folders on its own connection, and
// the Rows are the serial walk's, without an error.
TEST_F(ShareWalk, HelpersTheServerTurnsAwayLeaveTheirFoldersToTheWalk)
{
    server.MakeManyFiles("Many", 600, 10);
    const SlowLink link(server.Port(), SlowLink::Options{std::chrono::milliseconds(1)});
    ASSERT_NE(link.Port(), 0);
    auto [serial, parallel] = ThroughLink(link);
    parallel.listingThreads = 8;
    parallel.slowListingMs = 0;
    const ShareOutcome one = WalkShare(Unc("Shared\\Many\\"), serial);
    const std::size_t logBefore = server.Log().size();
    const ShareOutcome few = WalkShare(Unc("Few\\Many\\"), parallel);
    ASSERT_FALSE(one.error) << *one.error;
    ASSERT_FALSE(few.error) << *few.error;
    EXPECT_EQ(few.rows.size(), 600u);
    EXPECT_EQ(few.rows, one.rows);
    EXPECT_GT(Count(server.Log().substr(logBefore), "Max connections"), 0u) << "no helper was turned away";
}

// A helper hatched from one process of the program's own lists a folder as
// one started from the program file does, lists on once its hatchery is
// gone, and ends when asked.
TEST_F(ShareWalk, HatchedHelpersListAsStartedOnesDoAndEndWhenAsked)
{
    server.MakeManyFiles("Many", 30, 10);
    const std::string url = Url("Shared/Many/d1/");
    auto names = [](const shares::ListedFolder& f) {
        std::vector<std::string> out;
        for (const auto& e : f.entries)
            out.push_back(e.name);
        std::sort(out.begin(), out.end());
        return out;
    };
    shares::ListerProcess started("/proc/self/exe", {}, 5000, nullptr);
    auto hatchery = std::make_unique<shares::ListerHatchery>("/proc/self/exe");
    ASSERT_TRUE(hatchery->Started());
    shares::ListerProcess hatched(*hatchery, {}, 5000, nullptr);
    ASSERT_TRUE(hatched.Started());
    const shares::ListedFolder one = started.List(url);
    ASSERT_EQ(one.error, 0);
    EXPECT_EQ(names(hatched.List(url)), names(one));
    hatchery.reset();
    EXPECT_EQ(names(hatched.List(url)), names(one)); // its helpers live on
    const pid_t pid = hatched.Pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "not a child of this process";
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(process, 0);
    hatched.Abort();
    EXPECT_NE(hatched.List(url).error, 0);
    // It ends: its descriptor turns readable (a hang guard, not a clock).
    pollfd ended{process, POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, 60000), 1);
    close(process);
}

// On a link with a real round trip the walk's own first listings show it,
// and the helpers start; the Rows are still the serial walk's.
TEST_F(ShareWalk, TheHelpersStartOnceTheLinkShowsItselfSlow)
{
    server.MakeManyFiles("Many", 120, 6);
    const SlowLink link(server.Port(), SlowLink::Options{std::chrono::milliseconds(5)});
    ASSERT_NE(link.Port(), 0);
    const auto [serial, parallel] = ThroughLink(link);
    const std::string root = Unc("Shared\\Many\\");
    const ShareOutcome one = WalkShare(root, serial);
    const uint64_t contextsBefore = counts.contexts.load();
    const ShareOutcome many = WalkShare(root, parallel);
    ASSERT_FALSE(many.error) << *many.error;
    EXPECT_EQ(many.rows.size(), 120u);
    EXPECT_EQ(many.rows, one.rows);
    EXPECT_GT(counts.contexts.load() - contextsBefore, 1u); // the walk's own and at least one helper's
}

// Also prints the time a refresh of a few thousand files takes, beside
// smbclient's "recurse; ls" of the same folder; figures only.
TEST_F(ShareWalk, TimesComeFromTheListingWithoutARequestPerFile)
{
    constexpr std::size_t kFiles = 3000, kPerFolder = 500;
    server.MakeManyFiles("Many", kFiles, kPerFolder);
    const std::size_t logBefore = server.Log().size();

    const auto start = Clock::now();
    const ShareOutcome out = WalkShare(Unc("Shared\\Many\\"), Options());
    const double walkMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(out.rows.size(), kFiles);
    const std::string zero = scan::DateText(0, {});
    for (const RowText& r : out.rows) {
        EXPECT_NE(r.modified, zero) << r.caption;
        EXPECT_NE(r.accessed, zero) << r.caption;
    }

    // One open per folder: the root and its six subfolders.
    EXPECT_EQ(counts.contexts.load(), 1u);
    EXPECT_EQ(counts.folderOpens.load(), 1u + kFiles / kPerFolder);
    // smbd logs every file it opens at level 3; a listing opens none.
    const std::string log = LogSince(server, logBefore);
    EXPECT_EQ(Count(log, "opened file"), 0u);
    EXPECT_GT(Count(log, "connect to service Shared"), 0u); // the log is the one the walk wrote to

    const auto cstart = Clock::now();
    const ProcessResult ls = server.Client(SambaServer::kGuestShare, "cd Many; recurse; ls");
    const double lsMs = std::chrono::duration<double, std::milli>(Clock::now() - cstart).count();
    EXPECT_EQ(ls.status, 0) << ls.output;
    std::cout << "[ figures ] share walk of " << kFiles << " files in " << kFiles / kPerFolder
              << " folders: " << walkMs << " ms; smbclient 'recurse; ls' of the same: " << lsMs
              << " ms (a process start included)\n";
}

} // namespace
