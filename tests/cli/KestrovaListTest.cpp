// kestrova-list run as a shell runs it: its lines against the tests' own
// oracle of what the window lists, read back by Python's CSV and JSON
// readers; each option; the errors and exit statuses; a reader that goes.

#include "support/CommandRun.h"
#include "support/Process.h"
#include "support/SambaServer.h"
#include "support/SlowFuse.h"
#include "support/SlowLink.h"
#include "support/TempTree.h"
#include "support/ZoneScope.h"

#include "listops/RowSort.h"
#include "roots/FolderSources.h"
#include "scan/FolderWalk.h"
#include "scan/RowBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

namespace {

const std::string kList = KESTROVA_LIST;

CommandResult List(std::vector<std::string> args, CommandOptions options = {})
{
    args.insert(args.begin(), kList);
    options.env.insert(options.env.end(), {"TZ=UTC", "LC_ALL=C.UTF-8"});
    return RunCommand(args, options);
}

// The lines of out, without their ends.
std::vector<std::string> LinesOf(const std::string& out)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = out.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(out.substr(from, end - from));
    return lines;
}

// The first field of each line: the names, for a tree of plain names.
std::string NamesOf(const std::string& out)
{
    std::string names;
    for (const std::string& line : LinesOf(out))
        names += (names.empty() ? "" : ",") + line.substr(0, line.find('\t'));
    return names;
}

// ISO 8601 local time with its offset, from the system's own local time.
std::string IsoOf(int64_t sec)
{
    const time_t t = time_t(sec);
    struct tm local {};
    localtime_r(&t, &local);
    char text[64];
    std::size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long off = local.tm_gmtoff, a = off < 0 ? -off : off;
    n += std::snprintf(text + n, sizeof text - n, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    return std::string(text, n);
}

std::string Hex(std::string_view bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A Row of the oracle with its path and its dates to the second.
struct Expected {
    RowText row;
    std::string path;
    std::string iso[3];
};

std::vector<Expected> Expect(const std::string& root, const scan::DateSeparators& seps)
{
    std::vector<Expected> out;
    for (const RowText& r : OracleWalk(root, seps).rows) {
        Expected e{r, root + r.folder.substr(1) + r.caption, {}};
        struct statx sx {};
        if (statx(AT_FDCWD, e.path.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_ATIME, &sx) == 0) {
            if (sx.stx_mask & STATX_BTIME)
                e.iso[0] = IsoOf(sx.stx_btime.tv_sec);
            e.iso[1] = IsoOf(sx.stx_mtime.tv_sec);
            e.iso[2] = IsoOf(sx.stx_atime.tv_sec);
        }
        out.push_back(std::move(e));
    }
    return out;
}

// The window's order, worked out here: names and folders A to Z with a-z
// as A-Z, dates newest first by the minute they show (read back from the
// day-first text), ties in the walk's order.
int64_t MinuteKey(const std::string& text)
{
    int d = 0, mo = 0, y = 0, h = 0, mi = 0;
    std::sscanf(text.c_str(), "%d%*c%d%*c%d %d%*c%d", &d, &mo, &y, &h, &mi);
    return ((((int64_t(y) * 100 + mo) * 100 + d) * 100 + h) * 100) + mi;
}

bool FoldedLess(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto up = [](char c) { return (unsigned char)(c >= 'a' && c <= 'z' ? c - 32 : c); };
        return up(x) < up(y);
    });
}

std::vector<Expected> InWindowOrder(std::vector<Expected> rows, int column)
{
    std::stable_sort(rows.begin(), rows.end(), [column](const Expected& a, const Expected& b) {
        switch (column) {
        case 0: return FoldedLess(a.row.caption, b.row.caption);
        case 1: return FoldedLess(a.row.folder, b.row.folder);
        case 2: return MinuteKey(a.row.created) > MinuteKey(b.row.created);
        case 4: return MinuteKey(a.row.accessed) > MinuteKey(b.row.accessed);
        default: return MinuteKey(a.row.modified) > MinuteKey(b.row.modified);
        }
    });
    return rows;
}

// What Python's readers make of output, against the rows expected.
std::string ReadBack(const std::string& format, const std::string& output, const std::vector<Expected>& rows,
                     const TempDir& scratch)
{
    const std::string expected = scratch / "expected.txt";
    {
        std::ofstream f(expected);
        for (const Expected& e : rows)
            f << Hex(e.row.caption) << ' ' << Hex(e.row.folder) << ' ' << Hex(e.row.created) << ' '
              << Hex(e.row.modified) << ' ' << Hex(e.row.accessed) << ' ' << Hex(e.iso[0]) << ' ' << Hex(e.iso[1])
              << ' ' << Hex(e.iso[2]) << ' ' << Hex(e.path) << '\n';
    }
    const ProcessResult r = RunProcess({"/usr/bin/python3", KESTROVA_READ_BACK, format, expected}, {}, output);
    return r.status == 0 ? std::string() : "read back: " + std::to_string(r.status) + " " + r.output;
}

} // namespace

// Every format of every order, read back by a CSV and a JSON reader, is the
// window's list of the tree: names that need quoting or escaping, that are
// not UTF-8, or cut short inside a character; dates shown with the
// locale's separators, in both passes through the hour the clocks went
// back over, each to the second with its offset.
TEST(KestrovaList, WritesTheWindowsListInEveryFormatAndOrder)
{
    const ZoneScope zone("Europe/Berlin");
    TempDir t;
    TempDir scratch;
    t.Make({"plain.txt", "Sub/", "Sub/Deeper/", "a,comma.txt", "Sub/q\"uote.txt", "Sub/Deeper/tab\there.txt",
            "=SUM(A1).csv", " blank ", "back\\slash", "Sub/emoji \xf0\x9f\x98\x80.txt", "bad\xff\xfe.bin",
            "cut\xe2\x82.txt", "nl\nname", ".hidden", "pipe|", "link -> plain.txt", "Sub/up -> .."});
    // Distinct modified and accessed minutes, so that each order is told
    // by its dates; two files an hour apart showing the same local time.
    const int64_t fold = 1698539405; // 2023-10-29 02:30:05 CEST; +3600 is 02:30:05 CET
    int k = 0;
    for (const char* name : {"plain.txt", "a,comma.txt", "Sub/q\"uote.txt", "Sub/Deeper/tab\there.txt",
                             "=SUM(A1).csv", " blank ", "back\\slash", "Sub/emoji \xf0\x9f\x98\x80.txt",
                             "bad\xff\xfe.bin", "cut\xe2\x82.txt", "nl\nname"}) {
        t.Times(name, 1600000000 + 86400 * (11 - k), 1500000000 + 3600 * k);
        ++k;
    }
    t.Times("plain.txt", 1600000000, fold);
    t.Times("a,comma.txt", 1600000001, fold + 3600);
    const scan::DateSeparators seps{'.', ':'};
    const std::vector<Expected> walked = Expect(t.path(), seps);
    ASSERT_EQ(walked.size(), 12u); // the link to a file is listed; the hidden file, the FIFO and the loop are not

    const std::vector<std::string> env = {"TZ=Europe/Berlin", "LC_ALL=de_DE.UTF-8"};
    const char* columns[] = {"name", "folder", "created", "modified", "accessed"};
    for (int column = 0; column < 5; ++column) {
        const std::vector<Expected> want = InWindowOrder(walked, column);
        for (const std::string format : {"tsv", "csv", "json", "null"}) {
            CommandOptions o;
            o.env = env;
            const std::vector<std::string> args = {
                kList, format == "null" ? "-0" : "--format=" + format, "--sort", columns[column], t.path()};
            const CommandResult r = RunCommand(args, o);
            ASSERT_EQ(r.exitCode, 0) << format << " " << columns[column] << ": " << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(ReadBack(format, r.out, want, scratch), "") << format << " by " << columns[column];
        }
    }
    // The walk's own order, as it goes.
    CommandOptions o;
    o.env = env;
    const CommandResult r = RunCommand({kList, "--walk-order", "--format=csv", t.path()}, o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadBack("csv", r.out, walked, scratch), "");
    // The fold's two files show the same local time with their own offsets.
    EXPECT_NE(r.out.find("2023-10-29T02:30:05+02:00"), std::string::npos);
    EXPECT_NE(r.out.find("2023-10-29T02:30:05+01:00"), std::string::npos);
    EXPECT_NE(r.out.find("29.10.2023 02:30"), std::string::npos);
}

// Each option narrows or orders the list as the window's ignore list, its
// headings and the filter bar would.
TEST(KestrovaList, EachOptionNarrowsOrOrdersTheList)
{
    TempDir t;
    t.Make({"a.txt", "b.md", "Sub/", "Sub/c.txt", "Sub/d.ODT", "Music From Lounge/", "Music From Lounge/e.mp3",
            "f.nfo"});
    const int64_t now = int64_t(std::time(nullptr));
    struct Times {
        const char* name;
        int64_t modifiedAgo, accessedAgo;
    } times[] = {{"a.txt", 2400, 5 * 86400},          {"b.md", 2 * 3600, 900},
                 {"Sub/c.txt", 3 * 86400, 2 * 86400}, {"Sub/d.ODT", 10 * 86400, 120},
                 {"Music From Lounge/e.mp3", 1200, 20 * 86400}, {"f.nfo", 300, 3 * 3600}};
    for (const Times& x : times)
        t.Times(x.name, now - x.accessedAgo, now - x.modifiedAgo);
    std::string walkOrder;
    for (const RowText& r : OracleWalk(t.path()).rows)
        walkOrder += (walkOrder.empty() ? "" : ",") + r.caption;

    struct Case {
        std::vector<std::string> args;
        std::string names;
    } cases[] = {
        {{}, "f.nfo,e.mp3,a.txt,b.md,c.txt,d.ODT"},
        {{"--sort", "name"}, "a.txt,b.md,c.txt,d.ODT,e.mp3,f.nfo"},
        {{"-sname", "--reverse"}, "f.nfo,e.mp3,d.ODT,c.txt,b.md,a.txt"},
        {{"-r"}, "d.ODT,c.txt,b.md,a.txt,e.mp3,f.nfo"},
        {{"--sort=accessed"}, "d.ODT,b.md,f.nfo,c.txt,a.txt,e.mp3"},
        {{"--ignore", "Lounge .NFO"}, "a.txt,b.md,c.txt,d.ODT"},
        {{"-i", "\"music from\"|sub"}, "f.nfo,a.txt,b.md"},
        {{"--filter", "TXT"}, "a.txt,c.txt"},
        {{"--filter=sub odt"}, "d.ODT"},
        {{"-f", "lounge"}, "e.mp3"},
        {{"-f", "sub/c"}, ""}, // across the Folder cell and the name
        {{"--changed-within", "1h"}, "f.nfo,e.mp3,a.txt"},
        {{"--changed-within=1h30m", "--sort", "name"}, "a.txt,e.mp3,f.nfo"}, // by name: still Date Modified
        {{"--changed-within", "4d", "--sort", "accessed"}, "d.ODT,b.md,f.nfo,c.txt"},
        {{"--changed-within", "2w", "-f", "txt"}, "a.txt,c.txt"},
        {{"--walk-order"}, walkOrder},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--no-header", t.path()});
        const CommandResult r = List(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(NamesOf(r.out), c.names) << args[0];
    }
    // The folder defaults to the current one, and paths stay as relative as it.
    CommandOptions here;
    here.cwd = t.path();
    const CommandResult r = List({"-0", "--sort=name", "-f", "c.txt"}, here);
    EXPECT_EQ(r.out, std::string("./Sub/c.txt\0", 12));
}

TEST(KestrovaList, AWrongOptionGivesTheUsageAndStatus2)
{
    const std::vector<std::vector<std::string>> wrong = {
        {"--sort"}, {"--sort=size"}, {"-s"}, {"--format", "xml"}, {"--changed-within", "2 days"},
        {"--changed-within=5"}, {"--changed-within=h"}, {"-x"}, {"--bogus"}, {"one", "two"},
        {"-0", "--format=csv"}, {"-w", "--sort", "name"}, {"-w", "-r"}, {"--reverse=1"}, {"--user="},
    };
    for (const std::vector<std::string>& args : wrong) {
        const CommandResult r = List(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_TRUE(r.err.starts_with("kestrova-list: ")) << r.err;
        EXPECT_NE(r.err.find("Usage: kestrova-list"), std::string::npos) << r.err;
    }
    const CommandResult help = List({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--ignore", "--sort", "--reverse", "--changed-within", "--filter", "--format", "--null",
                               "--no-header", "--walk-order", "--user", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const CommandResult version = List({"-V"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "kestrova-list " KESTROVA_VERSION "\n");
}

// The first error ends the walk as in the window: its message on standard
// error, the Rows met before it written in the walk's order (not sorted),
// and status 1; the same where output cannot be written.
TEST(KestrovaList, AnErrorEndsTheWalkWithTheRowsMetBeforeIt)
{
    const CommandResult missing = List({"/nonexistent/kestrova-list/"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "kestrova-list: Invalid filename.\n");
    EXPECT_EQ(LinesOf(missing.out).size(), 1u) << "the header alone";

    SlowFuse fuse;
    if (fuse.Unavailable())
        GTEST_SKIP() << fuse.Error();
    ASSERT_EQ(fuse.Error(), "");
    fuse.Make({"a/", "a/1.txt", "a/2.txt", "b/", "b/3.txt", "b/4.txt", "c/", "c/5.txt"});
    // Newest last, so that a sort would have turned them round.
    for (int i = 1; i <= 5; ++i) {
        const std::string f = std::string(i <= 2 ? "a/" : i <= 4 ? "b/" : "c/") + std::to_string(i) + ".txt";
        fuse.Times(f, 1500000000 + i * 3600, 1500000000 + i * 3600);
    }
    fuse.FailListing("b", 1, EIO);
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"--walk-order"}}) {
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"--no-header", fuse.Root()});
        const CommandResult r = List(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "kestrova-list: I/O error 5.\n");
        EXPECT_EQ(NamesOf(r.out), "1.txt,2.txt,3.txt");
    }

    CommandOptions full;
    full.outFile = "/dev/full";
    const CommandResult r = List({fuse.Root() + "a/"}, full);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "kestrova-list: write error: No space left on device.\n");
    CommandOptions closed;
    closed.outFile = "-";
    const CommandResult none = List({fuse.Root() + "a/"}, closed);
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err, "kestrova-list: write error: Bad file descriptor\n");
}

// A reader that goes (head -1) ends the command at once and quietly, by
// SIGPIPE as find ends: while it writes, and while its walk waits on a
// folder that does not answer, writing nothing.
TEST(KestrovaList, AReaderThatGoesEndsItAtOnceAndQuietly)
{
    const std::string tmpfs = WritableTmpfs();
    TempDir t(tmpfs.empty() ? "/tmp" : tmpfs);
    for (int d = 0; d < 20; ++d) {
        t.Dir("d" + std::to_string(d));
        for (int f = 0; f < 1000; ++f)
            close(open((t / ("d" + std::to_string(d) + "/f" + std::to_string(f))).c_str(), O_CREAT | O_WRONLY, 0644));
    }
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"--walk-order"}, {}}) {
        CommandOptions firstLine;
        firstLine.stopReadingWhen = [](const std::string& out) { return out.find('\n') != std::string::npos; };
        std::vector<std::string> args = mode;
        args.push_back(t.path());
        const CommandResult r = List(args, firstLine);
        EXPECT_EQ(r.signal, SIGPIPE) << r.exitCode;
        EXPECT_EQ(r.err, "");
    }

    // A slow mount whose walk takes seconds: a reader gone before the first
    // line ends the walk after the requests under way, not at its end.
    SlowFuse::Options slow;
    slow.delay = std::chrono::milliseconds(10);
    SlowFuse fuse(slow);
    if (fuse.Unavailable())
        GTEST_SKIP() << fuse.Error();
    ASSERT_EQ(fuse.Error(), "");
    for (int d = 0; d < 4000; ++d) {
        fuse.Dir("d" + std::to_string(d));
        fuse.File("d" + std::to_string(d) + "/f");
    }
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"--walk-order"}, {}}) {
        fuse.ResetCounts();
        CommandOptions goneAtOnce;
        goneAtOnce.stopReadingWhen = [](const std::string&) { return true; };
        std::vector<std::string> args = mode;
        args.push_back(fuse.Root());
        const CommandResult r = List(args, goneAtOnce);
        EXPECT_EQ(r.signal, SIGPIPE) << r.exitCode << " " << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_LT(fuse.Count("opendir"), 2000u) << "the walk went on";
    }
}

// A share as the window lists it, with the tests' private smbd: its Rows
// are those of the window's own walk of the share; a login is asked at the
// command's terminal without showing the password, and without a terminal
// the share's error ends it.
class ShareCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SambaServer::Runnable())
            GTEST_SKIP() << SambaServer::kNeedsRoot;
        ASSERT_EQ(server.Error(), "") << "the test server did not start";
    }
    std::string Url(uint16_t port, const std::string& rest) const
    {
        return "smb://127.0.0.1:" + std::to_string(port) + "/" + rest;
    }
    // The window's Rows of the share, and its own TSV of them.
    std::string WindowsTsv(const std::string& root)
    {
        roots::RootSpec parsed = roots::ParseRoot(root, 0, nullptr);
        parsed.EndWithSeparator();
        scan::NoShell shell;
        CollectingSink sink;
        scan::RowBuilder builder(parsed.text, parsed.separator, shell, {}, sink);
        auto source = roots::FolderSourceFor(parsed, {});
        scan::SearchForFiles(*source, parsed.text, builder);
        builder.Flush();
        const listops::SortResult sorted = listops::SortOrder(sink.store, 3, {});
        std::string tsv;
        for (uint32_t i : sorted.order) {
            const scan::RowStore& s = sink.store;
            tsv += std::string(s.Caption(i)) + "\t" + std::string(s.Cell(i, 1).view()) + "\t" +
                   std::string(s.Cell(i, 2).view()) + "\t" + std::string(s.Cell(i, 3).view()) + "\t" +
                   std::string(s.Cell(i, 4).view()) + "\t" + parsed.text + std::string(s.FolderText(i).substr(1)) +
                   std::string(s.Caption(i)) + "\n";
        }
        return tsv;
    }

    SambaServer server;
};

TEST_F(ShareCli, ListsAShareAsTheWindowDoesAlsoThroughItsListingHelpers)
{
    server.MakeManyFiles("Many", 300, 10);
    server.MustClient(SambaServer::kGuestShare, "put " + server.Payload() + " \"top one.txt\"");
    const std::string root = Url(server.Port(), "Shared/");
    const CommandResult r = List({"--no-header", root});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string window = WindowsTsv(root);
    EXPECT_EQ(LinesOf(r.out).size(), 301u);
    EXPECT_EQ(r.out, window);

    // Behind a slow link the folders are listed ahead by copies of the
    // command itself, each over a connection of its own.
    SlowLink link(server.Port(), SlowLink::Options{std::chrono::milliseconds(3)});
    const std::size_t before = server.Log().size();
    const CommandResult slow = List({"--no-header", Url(link.Port(), "Shared/")});
    ASSERT_EQ(slow.exitCode, 0) << slow.err;
    const std::string log = server.LogOnceItHolds(before, "connect to service Shared");
    std::size_t connections = 0;
    for (std::size_t at = log.find("connect to service Shared"); at != std::string::npos;
         at = log.find("connect to service Shared", at + 1))
        ++connections;
    EXPECT_GT(connections, 1u) << "no listing helper connected";
    std::string viaLink = window;
    const std::string direct = std::to_string(server.Port()), linked = std::to_string(link.Port());
    for (std::size_t at; (at = viaLink.find(":" + direct + "/")) != std::string::npos;)
        viaLink.replace(at + 1, direct.size(), linked);
    EXPECT_EQ(slow.out, viaLink);
}

TEST_F(ShareCli, ALoginIsAskedAtTheTerminalAndWithoutOneTheSharesErrorEndsIt)
{
    server.MustClient(SambaServer::kLockedShare, "put " + server.Payload() + " secret.txt", true);
    const std::string root = Url(server.Port(), "Locked/");
    // The share as the window names it to the user, whichever user the URL names.
    const std::string prompt = "/Locked: ";
    const std::string asked = "Password for " + std::string(SambaServer::kUser) + " on " + root.substr(0, root.size() - 1) + ": ";
    CommandOptions o;
    o.env = {"TZ=UTC", "LC_ALL=C.UTF-8"};
    const std::vector<std::string> asUser = {kList, "--no-header", "-0", "--user", SambaServer::kUser, root};

    const CommandResult given = RunAtTerminal(asUser, {{prompt, server.Password()}}, o);
    EXPECT_EQ(given.exitCode, 0) << given.terminal;
    EXPECT_EQ(given.out, root + std::string("secret.txt\0", 11));
    EXPECT_NE(given.terminal.find(asked), std::string::npos) << given.terminal;
    EXPECT_EQ(given.terminal.find(server.Password()), std::string::npos) << "the password was shown";

    const CommandResult wrong = RunAtTerminal(asUser, {{prompt, "not-" + server.Password()}}, o);
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.terminal.find("kestrova-list: File access denied.\r\n"), std::string::npos) << wrong.terminal;

    // The user an smb:// root names is asked for as --user is.
    const std::string named = "smb://" + std::string(SambaServer::kUser) + "@127.0.0.1:" +
                              std::to_string(server.Port()) + "/Locked/";
    const CommandResult byUrl = RunAtTerminal({kList, "-0", named}, {{prompt, server.Password()}}, o);
    EXPECT_EQ(byUrl.exitCode, 0) << byUrl.terminal;
    EXPECT_EQ(byUrl.out, named + std::string("secret.txt\0", 11));

    // No terminal, or no user to ask for: the share's own error.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-0", "--user", SambaServer::kUser, root}, {"-0", root}}) {
        const CommandResult r = List(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kestrova-list: File access denied.\n");
    }
    const CommandResult noUser = RunAtTerminal({kList, "-0", root}, {}, o);
    EXPECT_EQ(noUser.exitCode, 1);
    EXPECT_EQ(noUser.terminal.find("Password"), std::string::npos) << noUser.terminal;
}
