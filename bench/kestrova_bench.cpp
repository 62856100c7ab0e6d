// Times the program's own refresh against the floor of the walk itself (a
// plain walk with getdents64 and statx on all cores and on two, nothing
// kept), against what a terminal user would reach for (find | sort, and fd
// where it is installed), and a heading click against sort of the same
// cells; reports peak memory per Row, the longest gap between repaints, and
// what a showing of Rows, emptying the list and applying an order cost. For
// every size it ends with the time per file of each step, so that a step
// that grows faster than the list stands out.
//
//   kestrova_bench [--files N[,N...]] [--rounds R] [--dir BASE] [--share N]
//                  [--share-per-folder M] [--share-delay-ms D]
//                  [--mount N] [--mount-folders F] [--mount-delay-ms D]
//                  [--cold N[,N...]] [--follow B] [--platform QPA] [--label TEXT]
//                  [--refresh-only] [--make-only] [--clicks C] [--busy] [--edits N[,N...]]
//                  [--filter N[,N...]] [--save N[,N...]] [--cli]
//
// A tree is made once below the --dir (default /var/tmp) and kept; making
// one of 10,000,000 files takes some minutes and 10 million inodes.
// --make-only makes the trees and ends (bench/watched_bench.py uses it).
// --clicks C clicks each heading C times a size (default: R), so that one
// round of a long list still gives a median click; sort of the cells is
// timed in the first R of them.
//
// --busy then refreshes each size once more beside busy loops on every core
// (a process of their own at the normal priority) and prints how fast the
// loops ran meanwhile against alone: what a walk leaves the rest of the
// desktop.
//
// --follow B follows home folders' sizes (30,000 folders of a file each;
// 1,000,000 files in 100,000 folders): the catch-up beside the refresh, and
// the share of a core used over --follow-idle S seconds (30) while nothing
// changes; grep -r over a followed tree of 100,000 files three times (the
// first read moves every last access, the later ones nothing); a folder of
// 1,000 files made and removed 200 times (memory, marks, counts before and
// after); then ticks Follow Changes on the last --files tree, makes one
// file, then B files in a second on a thread beside the window and removes
// them again, and prints how long each took to show and the longest gap
// between repaints meanwhile; and what following holds per folder and per Row.
// --follow-cases home,grep,churn,burst runs only those.
// --edits N times followed edits (Rows gone, changed and new) at N Rows made
// up in memory, on the window's thread, and a click after edits.
// --filter N times keys typed into the filter bar, "Changed" choices and
// type-ahead at N Rows made up in memory.
// --save N times Save List As (CSV and tab-separated) of N Rows made up in
// memory, into the --dir.
// --share N also times a refresh of a share of N files (M to a folder) on
// the tests' private Samba server (built with the tests) against smbclient's
// recursive listing of the same share; with --share-delay-ms both go through
// a slow link that holds each direction's data for D ms.
//
// --mount N times a refresh of N files in F folders (two levels) mounted
// with sshfs from the tests' private sshd through a slow link of D ms each
// way (5: a 10 ms round trip), each on a new mount, against find | sort and
// fd -j 8 of the same mount, and a second refresh of the mount against a
// second find | sort of it (both with the caches warm).
//
// --cli also times kestrova-list on each tree beside the refresh and
// find | sort (bench/BenchCommand): sorted (TSV, CSV, JSON) into /dev/null,
// and with --walk-order its first line on a pipe and its own peak memory,
// and how soon it ends once a reader that took its first line goes; with
// --mount, on each new mount too.
//
// --cold N times a refresh of N files with the page cache dropped before
// each (as root) against find | sort, the plain walk on all cores and
// fd -j 8 of the same cold tree.

#include "BenchCommand.h"
#include "BenchFloors.h"
#include "Unit1.h"
#include "livelist/ChangeCourier.h"
#include "window/ErrorReport.h"
#include "list/FileListModel.h"
#include "list/FileListView.h"
#include "list/FilterBar.h"
#include "list/ListExport.h"
#include "scan/FileDates.h"
#include "refresh/ProcessHeap.h"
#include "window/WindowCommands.h"
#include "shares/ListerProcess.h"
#ifdef KESTROVA_BENCH_MOUNTS
#include "support/SlowLink.h"
#include "support/SshServer.h"
#endif

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <dirent.h>
#include <mutex>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <sstream>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Runs a command as the window's own input would (through its one way in)
// and returns once the window is idle again: a long sort ends beside the
// window after the handler has returned.
void RunCommand(TfrmMain& w, window::WindowCommands::Kind kind, std::function<void()> command)
{
    w.Commands().Request(kind, std::move(command));
    while (w.Commands().Current() != window::WindowCommands::State::Idle || w.Commands().Waiting() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void Refresh(TfrmMain& w)
{
    RunCommand(w, window::WindowCommands::Kind::Refresh, [&w] { w.btnRefreshClick(); });
}

// Waits for the names a refresh left to be ranked beside the idle window,
// so that nothing else is timed while the ranking takes both cores; returns
// how long that took.
double WaitForNameRanks(TfrmMain& w)
{
    const auto idle = Clock::now();
    while (w.Model().RankingNames())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return Seconds(Clock::now() - idle);
}

void ClickHeading(TfrmMain& w, int column)
{
    RunCommand(w, window::WindowCommands::Kind::Sort, [&w, column] { w.lvFilesColumnClick(column); });
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Seconds of processor time this process has used, on all its threads.
double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long PeakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void MakeDirs(const std::string& path)
{
    std::string p;
    for (std::size_t i = 0; i < path.size(); ++i) {
        p += path[i];
        if (path[i] == '/' && p.size() > 1)
            mkdir(p.c_str(), 0755);
    }
    mkdir(path.c_str(), 0755);
}

// An empty file with an access and a modification time drawn from rng,
// somewhere in the ten years from 2014.
void MakeFileAtRandomTimes(const std::string& name, std::mt19937_64& rng)
{
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
        close(fd);
    timespec ts[2];
    ts[0].tv_sec = 1400000000 + int64_t(rng() % 300000000);
    ts[0].tv_nsec = 0;
    ts[1].tv_sec = 1400000000 + int64_t(rng() % 300000000);
    ts[1].tv_nsec = long(rng() % 1000000000);
    utimensat(AT_FDCWD, name.c_str(), ts, 0);
}

// N files in folders of 100, three levels deep, mixed extensions, random
// times, a few links. Made once and kept for later runs.
std::string MakeTree(const std::string& base, long n)
{
    const std::string root = base + "/kestrova-bench-" + std::to_string(n) + "/";
    const std::string done = root + ".complete";
    if (access(done.c_str(), F_OK) == 0)
        return root;
    std::fprintf(stderr, "making %ld files below %s ...\n", n, root.c_str());
    const auto started = std::chrono::steady_clock::now();
    MakeDirs(root);
    static const char* kExt[] = {".txt", ".jpg", ".pdf", ".mp3", ".c", ".h", ".md", ".png", "", ".tar.gz", ".docx", ".JPG"};
    std::mt19937_64 rng(12345);
    const long folders = (n + 99) / 100;
    long made = 0;
    for (long f = 0; f < folders; ++f) {
        const std::string dir = root + "d" + std::to_string(f / 400) + "/e" + std::to_string((f / 20) % 20) + "/f" +
                                std::to_string(f % 20) + "/";
        MakeDirs(dir);
        for (int i = 0; i < 100 && made < n; ++i, ++made) {
            const std::string name = dir + "file" + std::to_string(made) + kExt[rng() % 12];
            MakeFileAtRandomTimes(name, rng);
        }
        if (f % 97 == 0)
            symlink("file0.txt", (dir + "link" + std::to_string(f) + ".txt").c_str());
    }
    std::ofstream(done) << "ok\n";
    std::printf("  made %ld files in %.0f s\n", n,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return root;
}

// files in folders of two levels below base, random times. Made once and
// kept for later runs.
std::string MakeMountTree(const std::string& base, long files, long folders)
{
    const std::string root = base + "/kestrova-bench-mount-" + std::to_string(files) + "-" + std::to_string(folders) + "/";
    const std::string done = root + ".complete";
    if (access(done.c_str(), F_OK) == 0)
        return root;
    std::fprintf(stderr, "making %ld files in %ld folders below %s ...\n", files, folders, root.c_str());
    static const char* kExt[] = {".txt", ".jpg", ".pdf", ".mp3", ".c", ".h", ".md", ".png", "", ".docx"};
    std::mt19937_64 rng(54321);
    const long top = std::max(1L, folders / 100);
    const long each = std::max(1L, files / folders);
    long made = 0;
    for (long f = 0; f < folders; ++f) {
        const std::string dir = root + "t" + std::to_string(f % top) + "/s" + std::to_string(f / top) + "/";
        MakeDirs(dir);
        for (long i = 0; i < each && made < files; ++i, ++made) {
            const std::string name = dir + "file" + std::to_string(made) + kExt[rng() % 10];
            MakeFileAtRandomTimes(name, rng);
        }
    }
    std::ofstream(done) << "ok\n";
    return root;
}

class PaintGaps : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && active) {
            const auto now = Clock::now();
            if (o == list && firstRows == Clock::time_point{} && rowsShown())
                firstRows = now;
            if (last != Clock::time_point{} && Seconds(now - last) > longest) {
                longest = Seconds(now - last);
                longestEndedAt = Seconds(now - started);
                longestRows = rowCount();
            }
            last = now;
        }
        return false;
    }
    bool active = false;
    QObject* list = nullptr;
    std::function<bool()> rowsShown;
    std::function<int()> rowCount;
    Clock::time_point started{};
    double longestEndedAt = 0; // seconds after its refresh began
    int longestRows = 0;       // Rows in the list when it ended
    Clock::time_point firstRows{};
    Clock::time_point last{};
    double longest = 0;
};

// How long the model and the view take over each change of the list: a
// showing of Rows (the insertion and the view's part in it), the list
// emptied, an order applied. Timed from the model's "about to" signal to
// the end of its signal, after every other receiver.
class ModelTimes : public QObject {
public:
    explicit ModelTimes(list::FileListModel& model)
    {
        connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { at = Clock::now(); });
        connect(&model, &QAbstractItemModel::rowsInserted, this, [this, &model] {
            const double t = Seconds(Clock::now() - at);
            ++showings;
            if (t > longestShowing) {
                longestShowing = t;
                longestShowingRows = model.rowCount();
            }
        });
        connect(&model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { at = Clock::now(); });
        connect(&model, &QAbstractItemModel::modelReset, this, [this] { emptied = Seconds(Clock::now() - at); });
        connect(&model, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { at = Clock::now(); });
        connect(&model, &QAbstractItemModel::layoutChanged, this, [this] { ordered = Seconds(Clock::now() - at); });
    }
    void Reset()
    {
        showings = 0;
        longestShowing = emptied = ordered = 0;
        longestShowingRows = 0;
    }

    int showings = 0;
    double longestShowing = 0; // seconds
    int longestShowingRows = 0; // Rows in the list after it
    double emptied = 0, ordered = 0;

private:
    Clock::time_point at{};
};

// One size's figures, for the table of growth at the end.
struct Growth {
    long files = 0;
    double refresh = 0, showing = 0, emptied = 0, ordered = 0;
    std::vector<double> clicks;
};

void PrintGrowth(const std::vector<Growth>& sizes)
{
    if (sizes.empty())
        return;
    std::printf("\ntime per file (nanoseconds; a step whose figure grows with the list grows faster than the list)\n");
    std::printf("%-10s %9s %9s %9s %9s   %s\n", "files", "refresh", "showing", "emptying", "ordering",
                "click name / folder / created / modified / accessed");
    for (const Growth& g : sizes) {
        auto perFile = [&](double seconds) { return seconds * 1e9 / double(std::max(1L, g.files)); };
        std::printf("%-10ld %9.1f %9.3f %9.2f %9.2f", g.files, perFile(g.refresh), perFile(g.showing),
                    perFile(g.emptied), perFile(g.ordered));
        for (double c : g.clicks)
            std::printf(" %9.1f", perFile(c));
        std::printf("\n");
    }
}

struct Silent : window::ErrorPresenter {
    void Show(const QString&, const QString& text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
};

void WriteCells(const list::FileListModel& model, int column, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    const scan::RowStore& rows = model.Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const scan::CellText cell = column == 0 ? scan::CellText(rows.Caption(i)) : rows.Cell(i, column);
        out.write(cell.view().data(), std::streamsize(cell.size()));
        out.put('\n');
    }
}

// The tests' private smbd, run by its fixture program until its input closes.
struct ShareServer {
    pid_t pid = -1;
    int input = -1;
    std::string port, conf, guestDir;
};

// With delayMs of 0 or more, port is that of a slow link before the server
// that holds each direction's data for delayMs.
bool StartShareServer(long files, long perFolder, long delayMs, ShareServer& server)
{
#ifdef KESTROVA_SAMBA_FIXTURE
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return false;
    const std::string n = std::to_string(files);
    std::vector<std::string> args = {KESTROVA_SAMBA_FIXTURE, "--files", n, "--per-folder", std::to_string(perFolder)};
    if (delayMs >= 0)
        args.insert(args.end(), {"--link-delay-ms", std::to_string(delayMs)});
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const int rc = posix_spawn(&server.pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0)
        return false;
    server.input = in[1];
    std::string text;
    char buf[512];
    ssize_t r;
    while (text.find("ready\n") == std::string::npos && (r = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, std::size_t(r));
    close(out[0]);
    auto field = [&](const std::string& key) {
        const auto at = text.find(key + " ");
        return at == std::string::npos ? std::string() : text.substr(at + key.size() + 1, text.find('\n', at) - at - key.size() - 1);
    };
    server.port = delayMs >= 0 ? field("link-port") : field("port");
    server.conf = field("conf");
    server.guestDir = field("guest-dir");
    return !server.port.empty();
#else
    (void)files;
    (void)perFolder;
    (void)delayMs;
    (void)server;
    return false;
#endif
}

void StopShareServer(ShareServer& server)
{
    if (server.input >= 0)
        close(server.input);
    if (server.pid > 0)
        waitpid(server.pid, nullptr, 0);
}

std::size_t CountInLog(const std::string& conf, const std::string& needle)
{
    std::ifstream log(conf.substr(0, conf.rfind('/')) + "/log/smbd.out");
    std::size_t n = 0;
    for (std::string line; std::getline(log, line);)
        n += line.find(needle) != std::string::npos;
    return n;
}

// The kilobytes a /proc file gives under key ("Slab:", "VmRSS:").
long ProcKb(const char* file, const std::string& wanted)
{
    std::ifstream in(file);
    for (std::string key; in >> key;) {
        long kb = 0;
        in >> kb;
        if (key == wanted)
            return kb;
        in.ignore(256, '\n');
    }
    return 0;
}

long ResidentKb()
{
    return ProcKb("/proc/self/status", "VmRSS:");
}

// Bytes of the heap in use now.
std::size_t HeapInUse()
{
    return mallinfo2().uordblks + mallinfo2().hblkhd;
}

long SlabKb()
{
    return ProcKb("/proc/meminfo", "Slab:");
}

// folders folders in two levels, one file in each: what following costs a
// folder shows above what it costs a Row. Made once and kept.
std::string MakeFolderTree(const std::string& base, long folders)
{
    const std::string root = base + "/kestrova-bench-folders-" + std::to_string(folders) + "/";
    const std::string done = root + ".complete";
    if (access(done.c_str(), F_OK) == 0)
        return root;
    for (long f = 0; f < folders; ++f) {
        const std::string dir = root + "d" + std::to_string(f / 100) + "/f" + std::to_string(f % 100) + "/";
        MakeDirs(dir);
        const int fd = open((dir + "x.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
    std::ofstream(done) << "ok\n";
    return root;
}

// Follows root from a fresh refresh of it: how long it took to catch up,
// and what the heap and the kernel's slab grew by meanwhile.
struct FollowCost {
    double caughtUp = 0;
    double heapBytes = 0, slabBytes = 0;
    follow::Coverage covered;
    std::size_t rows = 0;
};

FollowCost StartFollowing(TfrmMain& w, const std::string& root, bool refresh = true)
{
    if (refresh) {
        w.txtFolder->setText(QString::fromStdString(root));
        Refresh(w);
        WaitForNameRanks(w);
    }
    FollowCost cost;
    const std::size_t heapBefore = HeapInUse();
    const long slabBefore = SlabKb();
    const auto tick = Clock::now();
    RunCommand(w, window::WindowCommands::Kind::Other, [&w] {
        w.mnuFollowChanges->setChecked(true);
        w.mnuFollowChangesClick();
    });
    while (!w.Follower().CaughtUp())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    cost.caughtUp = Seconds(Clock::now() - tick);
    cost.heapBytes = double(HeapInUse()) - double(heapBefore);
    cost.slabBytes = double(SlabKb() - slabBefore) * 1024.0;
    cost.covered = w.Follower().Coverage().value_or(follow::Coverage{});
    cost.rows = std::size_t(w.Model().rowCount());
    return cost;
}

void StopFollowing(TfrmMain& w)
{
    RunCommand(w, window::WindowCommands::Kind::Other, [&w] {
        w.mnuFollowChanges->setChecked(false);
        w.mnuFollowChangesClick();
    });
}

// The folders of a bench tree, each ending with "/".
std::vector<std::string> FoldersOf(const std::string& root)
{
    std::vector<std::string> out;
    std::vector<std::string> todo{root};
    while (!todo.empty()) {
        std::string f = std::move(todo.back());
        todo.pop_back();
        out.push_back(f);
        if (DIR* d = opendir(f.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_type == DT_DIR && e->d_name[0] != '.')
                    todo.push_back(f + e->d_name + "/");
            closedir(d);
        }
    }
    return out;
}

// The folders below the root's first subfolder (in its listing's order),
// which following reads and takes first: a tree larger than the budgets
// leaves its last folders unfollowed, and a burst there would never show.
std::vector<std::string> FoldersFollowedFirst(const std::string& root)
{
    std::string first;
    if (DIR* d = opendir(root.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_type == DT_DIR && e->d_name[0] != '.') {
                first = root + e->d_name + "/";
                break;
            }
        closedir(d);
    }
    return first.empty() ? std::vector<std::string>{root} : FoldersOf(first);
}

// Lets the window run until the list holds rows Rows; says so and goes on
// after a minute (a benchmark is not to hang on a fault it shows).
void WaitForRows(TfrmMain& w, int rows, const char* what)
{
    const auto start = Clock::now();
    while (w.Model().rowCount() != rows) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        if (Seconds(Clock::now() - start) > 60) {
            const follow::Coverage c = w.Follower().Coverage().value_or(follow::Coverage{});
            std::printf("  %s: %d Rows shown after a minute, %d awaited (caught up %d, %d overflows)\n", what,
                        w.Model().rowCount(), rows, int(w.Follower().CaughtUp()), c.overflows);
            return;
        }
    }
}

// Makes (or removes) count files over the folders given, spread evenly
// over about a second, on a thread beside the window; returns once the
// list shows them all (or none), and how long that took.
double FollowBurst(TfrmMain& w, PaintGaps& gaps, const std::vector<std::string>& folders, long count, bool make)
{
    const int expected = w.Model().rowCount() + int(make ? count : -count);
    // Nothing else moves on screen: a repaint asked for every frame shows
    // how long the window's thread is held between two.
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, w.lvFiles->viewport(), [&w] { w.lvFiles->viewport()->update(); });
    frames.start(16);
    gaps.active = true;
    gaps.last = {};
    gaps.longest = 0;
    const auto start = Clock::now();
    gaps.started = start;
    std::jthread burst([&] {
        for (long i = 0; i < count; ++i) {
            const std::string path = folders[std::size_t(i) % folders.size()] + "burst-" + std::to_string(i) + ".txt";
            if (make) {
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd >= 0)
                    close(fd);
            } else {
                unlink(path.c_str());
            }
            // Spread over a second: a pause after every hundredth.
            if (i % 100 == 99)
                std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 * (i + 1) / count));
        }
    });
    WaitForRows(w, expected, make ? "a burst made" : "a burst removed");
    const double shown = Seconds(Clock::now() - start);
    gaps.active = false;
    return shown;
}

// n Rows as a walk of folders of 100 files would hand them over, with
// random dates in the ten years from 2014, without a tree on disk: for
// timing what the list does with them alone.
std::vector<scan::RowBatch> SyntheticRows(long n, const scan::DateSeparators& seps, std::mt19937_64& rng,
                                          const std::string& prefix = "file", long folderOf = -1)
{
    std::vector<scan::RowBatch> batches(1);
    batches.back().separators = seps;
    const uint64_t from = *scan::ShownMinute::Of(scan::EncodeDateTime({2014, 1, 1, 0, 0, 0, 0}));
    uint32_t folders = 0;
    for (long i = 0; i < n; ++i) {
        const std::string caption = prefix + std::to_string(i) + ".txt";
        const long f = folderOf >= 0 ? folderOf : i / 100;
        if (!batches.back().HasRoomFor(caption.size())) {
            batches.emplace_back();
            batches.back().separators = seps;
            batches.back().firstFolder = folders;
        }
        scan::RowBatch& b = batches.back();
        if (b.folders.empty() || i % 100 == 0) {
            b.folders.push_back("/d" + std::to_string(f / 400) + "/e" + std::to_string(f % 400) + "/");
            ++folders;
        }
        char* text = b.Reserve(caption.size());
        std::memcpy(text, caption.data(), caption.size());
        b.Commit(caption.size());
        scan::Row r;
        r.text = text;
        r.captionLen = uint16_t(caption.size());
        r.folder = b.firstFolder + uint32_t(b.folders.size() - 1);
        r.cells = 4;
        for (uint32_t& d : r.dates)
            d = uint32_t(from + rng() % (10 * 525960));
        b.rows.push_back(r);
    }
    return batches;
}

// An edit as following makes it: k Rows gone and k changed (anywhere in the
// list), and k new ones.
list::FileListModel::Edit SyntheticEdit(const list::FileListModel& m, long k, std::mt19937_64& rng,
                                        const scan::DateSeparators& seps, long round)
{
    list::FileListModel::Edit edit;
    std::vector<uint32_t> touched;
    while (long(touched.size()) < 2 * k) {
        const uint32_t s = m.StoreIndex(int(rng() % uint64_t(m.rowCount())));
        if (std::find(touched.begin(), touched.end(), s) != touched.end())
            continue;
        touched.push_back(s);
        if (touched.size() % 2) {
            edit.gone.push_back(s);
        } else {
            scan::Row now = m.Rows().at(s);
            now.dates[1] = uint32_t(*scan::ShownMinute::Of(scan::EncodeDateTime({2025, 1, 1, 0, 0, 0, 0})) + rng() % 1000);
            edit.changed.emplace_back(s, now);
        }
    }
    edit.added = SyntheticRows(k, seps, rng, "new" + std::to_string(round) + "-", 0);
    return edit;
}

// What an edit costs the window's thread at n Rows, against a heading
// click; and a click after edits.
void TimeEdits(TfrmMain& w, long n)
{
    std::mt19937_64 rng(99);
    RunCommand(w, window::WindowCommands::Kind::Other, [&w] { w.Model().Clear(); });
    for (scan::RowBatch& b : SyntheticRows(n, w.Separators(), rng))
        w.Model().Append(std::move(b), [](int32_t) { return QIcon(); });
    WaitForNameRanks(w);
    long round = 0;
    const auto timeClicks = [&](const char* when, bool edit) {
        for (int column : {0, 3}) {
            std::vector<double> click;
            for (int r = 0; r < 3; ++r) {
                ClickHeading(w, column == 3 ? 2 : 3);
                WaitForNameRanks(w);
                const auto start = Clock::now();
                ClickHeading(w, column);
                click.push_back(Seconds(Clock::now() - start));
                // An edit after the click, so that the next one sorts an edited order again.
                while (edit) {
                    list::FileListModel::Edit e = SyntheticEdit(w.Model(), 10, rng, w.Separators(), ++round);
                    if (w.Model().ApplyEdit(std::move(e), [](int32_t) { return QIcon(); }, w.SortColumn,
                                            w.Separators()))
                        break;
                    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
                }
                // As the window does once idle: the names ranked beside it.
                w.Model().RankNamesBeside();
            }
            std::printf("  a click by %s %s: %.3f s (median of 3)\n", column ? "Date Modified" : "File Name", when,
                        Median(click));
        }
    };
    timeClicks("before edits", false);
    ClickHeading(w, 3);
    const auto asked = Clock::now();
    w.Model().PrepareForEdits();
    while (!w.Model().ReadyForEdits())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    std::printf("edits at %ld Rows: made ready beside the window in %.0f ms\n", n, Seconds(Clock::now() - asked) * 1000);
    for (long k : {1L, 10L, 100L, 1000L, 3000L}) {
        std::vector<double> times;
        for (int r = 0; r < 5; ++r) {
            list::FileListModel::Edit edit = SyntheticEdit(w.Model(), k, rng, w.Separators(), ++round);
            const auto start = Clock::now();
            bool took = false;
            w.lvFiles->KeepRowsInView([&] {
                took = w.Model()
                           .ApplyEdit(std::move(edit), [](int32_t) { return QIcon(); }, w.SortColumn, w.Separators())
                           .has_value();
            });
            times.push_back(Seconds(Clock::now() - start));
            if (!took)
                std::printf("  an edit was refused\n");
        }
        std::printf("  %5ld gone, %5ld changed, %5ld new: %.3f ms on the window's thread (median of 5), %.2f us a change\n",
                    k, k, k, Median(times) * 1000, Median(times) * 1e6 / double(3 * k));
    }
    timeClicks("after edits", true);
    // A folder of 1,000 files made and removed 200 times: what the list
    // holds after, against after the first time.
    const auto cycle = [&](int k) {
        list::FileListModel::Edit made;
        made.added = SyntheticRows(1000, w.Separators(), rng, "build" + std::to_string(k) + "-", 7);
        // Made now: the newest, first in the list.
        const uint64_t now = *scan::ShownMinute::Of(scan::EncodeDateTime({2025, 6, 1, 0, 0, 0, 0})) + uint64_t(k);
        for (scan::RowBatch& b : made.added)
            for (scan::Row& r : b.rows)
                r.dates[0] = r.dates[1] = r.dates[2] = uint32_t(now);
        const std::optional<std::vector<uint32_t>> added =
            w.Model().ApplyEdit(std::move(made), [](int32_t) { return QIcon(); }, w.SortColumn, w.Separators());
        list::FileListModel::Edit removed;
        removed.gone = added.value_or(std::vector<uint32_t>{});
        w.Model().ApplyEdit(std::move(removed), [](int32_t) { return QIcon(); }, w.SortColumn, w.Separators());
    };
    while (!w.Model().ReadyForEdits())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    cycle(0);
    const std::size_t heap = HeapInUse(), stored = w.Model().Rows().size();
    const long rss = ResidentKb();
    for (int k = 1; k < 200; ++k)
        cycle(k);
    std::printf("  1,000 Rows made and removed 200 times: the heap %+.2f MB, resident %+.2f MB, stored Rows %+ld\n",
                (double(HeapInUse()) - double(heap)) / 1e6, double(ResidentKb() - rss) / 1024.0,
                long(w.Model().Rows().size()) - long(stored));
    std::fflush(stdout);
}

// A key typed into the filter bar at n Rows: from the key until the list
// shows the narrowed Rows, each key of a text typed fast and the same text
// typed with the window idle between keys; the longest gap between
// repaints meanwhile; a "Changed" choice; what the filter holds while shown;
// type-ahead in the list with and without a match.
void TimeFilter(TfrmMain& w, PaintGaps& gaps, long n)
{
    std::mt19937_64 rng(7);
    RunCommand(w, window::WindowCommands::Kind::Other, [&w] { w.Model().Clear(); });
    for (scan::RowBatch& b : SyntheticRows(n, w.Separators(), rng))
        w.Model().Append(std::move(b), [](int32_t) { return QIcon(); });
    ClickHeading(w, 3);
    WaitForNameRanks(w);
    RunCommand(w, window::WindowCommands::Kind::Other, [&w] { w.mnuFilterClick(); });
    const auto idle = [&w] {
        while (w.Commands().Current() != window::WindowCommands::State::Idle || w.Commands().Waiting() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    };
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, w.lvFiles->viewport(), [&w] { w.lvFiles->viewport()->update(); });
    frames.start(16);
    const long heapBefore = long(HeapInUse());
    std::printf("filter at %ld Rows:\n", n);
    for (const char* text : {"file1", "file12", "file123", "e3 file1", "zzz"}) {
        std::vector<double> keys;
        w.txtFilter->clear();
        idle();
        for (const char* k = text; *k; ++k) {
            const auto start = Clock::now();
            w.txtFilter->insert(QString(QChar(*k))); // as a key typed does
            idle();
            keys.push_back(Seconds(Clock::now() - start));
        }
        // Typed fast: every key as soon as the one before was taken.
        w.txtFilter->clear();
        idle();
        gaps.active = true;
        gaps.last = {};
        gaps.longest = 0;
        const auto fast = Clock::now();
        for (const char* k = text; *k; ++k) {
            w.txtFilter->insert(QString(QChar(*k)));
            QCoreApplication::processEvents();
        }
        idle();
        const double typed = Seconds(Clock::now() - fast);
        gaps.active = false;
        std::printf("  \"%s\": %d shown; a key at a time %.1f ms the longest (%.1f the last); typed fast, shown %.1f ms"
                    " after the first key, longest gap between repaints %.0f ms\n",
                    text, w.Model().rowCount(), *std::max_element(keys.begin(), keys.end()) * 1000,
                    keys.back() * 1000, typed * 1000, gaps.longest * 1000);
    }
    const double held = double(long(HeapInUse()) - heapBefore);
    w.txtFilter->clear();
    idle();
    for (int choice : {1, 3, 5, 0}) {
        const auto start = Clock::now();
        w.cmbChanged->setCurrentIndex(choice);
        idle();
        std::printf("  \"Changed\" %s: %d shown in %.1f ms\n", w.cmbChanged->currentText().toUtf8().constData(),
                    w.Model().rowCount(), Seconds(Clock::now() - start) * 1000);
    }
    std::printf("  the filter shown holds %.2f bytes a Row (heap)\n", held / double(n));
    RunCommand(w, window::WindowCommands::Kind::Other, [&w] { w.Filter().Close(); });
    frames.stop();
    // Type-ahead, each key with the window idle between.
    for (const char* text : {"file9999", "zzz"}) {
        std::vector<double> keys;
        w.lvFiles->setFocus();
        w.lvFiles->setCurrentIndex(w.Model().index(0, 0));
        w.lvFiles->keyboardSearch(QString());
        for (const char* k = text; *k; ++k) {
            const auto start = Clock::now();
            w.lvFiles->keyboardSearch(QString(QChar(*k)));
            keys.push_back(Seconds(Clock::now() - start));
        }
        std::printf("  type-ahead \"%s\": the longest key %.1f ms\n", text,
                    *std::max_element(keys.begin(), keys.end()) * 1000);
    }
    std::fflush(stdout);
}

// Save List As at n Rows made up in memory: CSV and tab-separated, from the
// command until the file is in place, and the longest gap between repaints
// meanwhile (the save runs beside the window).
void TimeSave(TfrmMain& w, PaintGaps& gaps, long n, const std::string& base)
{
    std::mt19937_64 rng(5);
    RunCommand(w, window::WindowCommands::Kind::Other, [&w] { w.Model().Clear(); });
    for (scan::RowBatch& b : SyntheticRows(n, w.Separators(), rng))
        w.Model().Append(std::move(b), [](int32_t) { return QIcon(); });
    ClickHeading(w, 3);
    WaitForNameRanks(w);
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, w.lvFiles->viewport(), [&w] { w.lvFiles->viewport()->update(); });
    frames.start(16);
    for (const auto format : {listops::ListFormat::Csv, listops::ListFormat::Tsv}) {
        const std::string path =
            base + "/kestrova-bench-save-" + std::to_string(getpid()) + (format == listops::ListFormat::Csv ? ".csv" : ".tsv");
        w.Export().SetAsk([&] { return list::ListExport::Target{path, format}; });
        gaps.active = true;
        gaps.last = {};
        gaps.longest = 0;
        const auto start = Clock::now();
        RunCommand(w, window::WindowCommands::Kind::Other, [&w] { w.mnuSaveListAsClick(); });
        const double took = Seconds(Clock::now() - start);
        gaps.active = false;
        struct stat st{};
        stat(path.c_str(), &st);
        std::printf("save %ld Rows as %s: %.2f s, %.0f MB, longest gap between repaints %.0f ms\n", n,
                    format == listops::ListFormat::Csv ? "CSV" : "TSV", took, double(st.st_size) / 1e6,
                    gaps.longest * 1000);
        unlink(path.c_str());
    }
    frames.stop();
    std::fflush(stdout);
}

struct Options {
    std::vector<long> sizes{10000, 100000};
    int rounds = 5;
    int clicks = -1; // as many as rounds
    std::string base = "/var/tmp";
    long shareFiles = 0, sharePerFolder = 1000, shareDelayMs = -1, followBurst = 0;
    double followIdle = 30;
    std::string followCases; // home, grep, churn, burst; all when empty
    long mountFiles = 0, mountFolders = 1000, mountDelayMs = 5;
    std::vector<long> coldSizes;
    std::string platform = "offscreen", label;
    bool refreshOnly = false; // for a profiler: the refreshes alone
    bool makeOnly = false;
    bool busy = false;
    bool cli = false;
    std::vector<long> editSizes, filterSizes, saveSizes;
};

std::vector<long> SizesOf(const std::string& list)
{
    std::vector<long> sizes;
    for (std::size_t p = 0; p <= list.size();) {
        const std::size_t c = std::min(list.find(',', p), list.size());
        sizes.push_back(std::stol(list.substr(p, c - p)));
        p = c + 1;
    }
    return sizes;
}

Options ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--refresh-only")
            o.refreshOnly = true;
        else if (a == "--make-only")
            o.makeOnly = true;
        else if (a == "--busy")
            o.busy = true;
        else if (a == "--cli")
            o.cli = true;
        else if (a == "--platform" && value)
            o.platform = argv[++i]; // bench/watched_bench.py: a real X server with the accessibility bridge
        else if (a == "--label" && value)
            o.label = argv[++i];
        else if (a == "--files" && value)
            o.sizes = SizesOf(argv[++i]);
        else if (a == "--rounds" && value)
            o.rounds = std::stoi(argv[++i]);
        else if (a == "--clicks" && value)
            o.clicks = std::max(1, std::stoi(argv[++i]));
        else if (a == "--dir" && value)
            o.base = argv[++i];
        else if (a == "--share" && value)
            o.shareFiles = std::stol(argv[++i]);
        else if (a == "--share-per-folder" && value)
            o.sharePerFolder = std::stol(argv[++i]);
        else if (a == "--share-delay-ms" && value)
            o.shareDelayMs = std::stol(argv[++i]); // each way
        else if (a == "--mount" && value)
            o.mountFiles = std::stol(argv[++i]);
        else if (a == "--mount-folders" && value)
            o.mountFolders = std::stol(argv[++i]);
        else if (a == "--mount-delay-ms" && value)
            o.mountDelayMs = std::stol(argv[++i]); // each way
        else if (a == "--cold" && value)
            o.coldSizes = SizesOf(argv[++i]);
        else if (a == "--follow" && value)
            o.followBurst = std::stol(argv[++i]);
        else if (a == "--follow-idle" && value)
            o.followIdle = std::stod(argv[++i]);
        else if (a == "--follow-cases" && value)
            o.followCases = argv[++i];
        else if (a == "--edits" && value)
            o.editSizes = SizesOf(argv[++i]);
        else if (a == "--filter" && value)
            o.filterSizes = SizesOf(argv[++i]);
        else if (a == "--save" && value)
            o.saveSizes = SizesOf(argv[++i]);
    }
    return o;
}

// The cores this process may run on (taskset narrows them, as on a machine
// of two cores).
int Cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return std::max(1, int(std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&set));
}

// The window under test, with what watches it.
struct Bench {
    explicit Bench(const Options& o) : options(o), modelTimes(w.Model()) {}

    void Start()
    {
        w.cbIgnore->setChecked(false);
        w.show();
        QApplication::processEvents();
        emptyKb = PeakRssKb();
        w.installEventFilter(&gaps);
        for (QWidget* c : w.findChildren<QWidget*>())
            c->installEventFilter(&gaps);
        gaps.list = w.lvFiles->viewport();
        gaps.rowsShown = [this] { return w.Model().rowCount() > 0; };
        gaps.rowCount = [this] { return w.Model().rowCount(); };
    }

    const Options& options;
    TfrmMain w;
    PaintGaps gaps;
    ModelTimes modelTimes;
    long emptyKb = 0;
    std::vector<Growth> growth;
};

// One warm round's figures.
struct WarmRound {
    double refresh = 0, findSort = 0, floorAll = 0, floorTwo = 0, fd = 0;
    double first = 0, ranked = 0, cpuRefresh = 0, cpuFloor = 0, showing = 0, emptied = 0;
    int showings = 0;
};

WarmRound TimeWarmRound(Bench& b, const std::string& root, const std::vector<std::string>& fd)
{
    TfrmMain& w = b.w;
    WarmRound r;
    if (!b.options.refreshOnly) {
        const double cpu = CpuSeconds();
        auto start = Clock::now();
        bench::PlainWalk(root, Cores());
        r.floorAll = Seconds(Clock::now() - start);
        r.cpuFloor = CpuSeconds() - cpu;
        start = Clock::now();
        bench::PlainWalk(root, 2);
        r.floorTwo = Seconds(Clock::now() - start);
        if (!fd.empty())
            r.fd = bench::TimePipeline({fd});
    }
    b.gaps.active = true;
    b.gaps.last = {};
    b.gaps.firstRows = {};
    const double cpu = CpuSeconds();
    b.modelTimes.Reset();
    const auto start = Clock::now();
    b.gaps.started = start;
    Refresh(w);
    r.refresh = Seconds(Clock::now() - start);
    r.showing = b.modelTimes.longestShowing;
    r.showings = b.modelTimes.showings;
    r.emptied = b.modelTimes.emptied;
    r.cpuRefresh = CpuSeconds() - cpu;
    b.gaps.active = false;
    r.ranked = WaitForNameRanks(w);
    r.findSort = b.options.refreshOnly ? 1.0 : bench::TimePipeline(bench::FindSort(root), {"LC_ALL=C"});
    r.first = b.gaps.firstRows == Clock::time_point{} ? r.refresh : Seconds(b.gaps.firstRows - start);
    return r;
}

template <class Pick>
double MedianOf(const std::vector<WarmRound>& rounds, Pick pick)
{
    std::vector<double> v;
    for (const WarmRound& r : rounds)
        v.push_back(pick(r));
    return Median(v);
}

void PrintWarmRounds(Bench& b, long n, const std::vector<WarmRound>& rounds, bool withFd)
{
    auto med = [&](double WarmRound::*f) { return MedianOf(rounds, [f](const WarmRound& r) { return r.*f; }); };
    auto ratio = [&](double WarmRound::*f) {
        return MedianOf(rounds, [f](const WarmRound& r) { return r.refresh / std::max(r.*f, 1e-9); });
    };
    if (b.options.refreshOnly)
        std::printf("%-10ld %10.3f %10s %7s %10s %7s %10s %7s", n, med(&WarmRound::refresh), "-", "-", "-", "-", "-", "-");
    else
        std::printf("%-10ld %10.3f %10.3f %7.2f %10.3f %7.2f %10.3f %7.2f", n, med(&WarmRound::refresh),
                    med(&WarmRound::findSort), ratio(&WarmRound::findSort), med(&WarmRound::floorAll),
                    ratio(&WarmRound::floorAll), med(&WarmRound::floorTwo), ratio(&WarmRound::floorTwo));
    if (withFd && !b.options.refreshOnly)
        std::printf(" %10.3f %7.2f", med(&WarmRound::fd), ratio(&WarmRound::fd));
    std::printf("\n  rows %d, first rows shown after %.0f ms, longest gap between repaints %.0f ms (ended %.0f ms"
                " into its refresh, with %d Rows shown)\n",
                b.w.Model().rowCount(), med(&WarmRound::first) * 1000, b.gaps.longest * 1000,
                b.gaps.longestEndedAt * 1000, b.gaps.longestRows);
    std::printf("  processor time: refresh %.3f s (%.2f cores busy)", med(&WarmRound::cpuRefresh),
                med(&WarmRound::cpuRefresh) / med(&WarmRound::refresh));
    if (!b.options.refreshOnly)
        std::printf(", plain walk on %d threads %.3f s (%.2f cores busy)", Cores(), med(&WarmRound::cpuFloor),
                    med(&WarmRound::cpuFloor) / med(&WarmRound::floorAll));
    std::printf("\n  names ranked beside the idle window %.0f ms after the refresh\n", med(&WarmRound::ranked) * 1000);
    std::vector<int> showings;
    for (const WarmRound& r : rounds)
        showings.push_back(r.showings);
    std::sort(showings.begin(), showings.end());
    std::printf("  showings: %d a refresh, the longest %.2f ms; emptying the list %.1f ms\n",
                showings[showings.size() / 2], med(&WarmRound::showing) * 1000, med(&WarmRound::emptied) * 1000);
}

// Heading clicks against sort of the same cells; the median clicks, and
// the longest time an order took to apply.
void TimeClicks(Bench& b, Growth& g)
{
    TfrmMain& w = b.w;
    const int clicks = b.options.clicks > 0 ? b.options.clicks : b.options.rounds;
    std::vector<double> ordered;
    const char* names[] = {"File Name", "Folder", "Date Created", "Date Modified", "Date Accessed"};
    for (int column = 0; column < 5; ++column) {
        const std::string cells = b.options.base + "/kestrova-bench-cells-" + std::to_string(getpid()) + ".txt";
        WriteCells(w.Model(), column, cells);
        std::vector<double> click, sorted;
        for (int r = 0; r < clicks; ++r) {
            // From the refresh's order each time (by name from Date Created's).
            ClickHeading(w, column == 3 ? 2 : 3);
            const auto start = Clock::now();
            ClickHeading(w, column);
            QApplication::processEvents();
            click.push_back(Seconds(Clock::now() - start));
            ordered.push_back(b.modelTimes.ordered);
            if (r < b.options.rounds)
                sorted.push_back(bench::TimePipeline({{"sort", cells}}, {"LC_ALL=C"}));
        }
        // The first click after the refresh: by name, over the ranks made
        // beside the idle window once the refresh had ended.
        std::printf("  click %-13s %8.3f   sort %8.3f   ratio %5.2f   first click %.3f\n", names[column], Median(click),
                    Median(sorted), Median(click) / Median(sorted), click.front());
        g.clicks.push_back(Median(click));
        unlink(cells.c_str());
    }
    g.ordered = Median(ordered);
    std::printf("  applying an order to the list %.1f ms\n", g.ordered * 1000);
}

// How fast busy loops on every core run beside a refresh, against alone.
void TimeBesideBusyLoops(Bench& b)
{
    bench::BusyLoops loops(Cores());
    if (!loops.Running()) {
        std::printf("  busy loops: could not be started\n");
        return;
    }
    // Alone, about as long as a refresh takes, once they run at full speed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double alone = bench::TurnsPerSecond(loops, [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    double refresh = 0;
    const double beside = bench::TurnsPerSecond(loops, [&] {
        const auto start = Clock::now();
        Refresh(b.w);
        refresh = Seconds(Clock::now() - start);
    });
    const double after = bench::TurnsPerSecond(loops, [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    std::printf("  beside busy loops on all %d cores: refresh %.3f s; the loops ran at %.0f%% of their speed alone"
                " (%.0f%% after it)\n",
                Cores(), refresh, 100.0 * beside / std::max(alone, 1.0), 100.0 * after / std::max(alone, 1.0));
    WaitForNameRanks(b.w);
}

void RunWarmSize(Bench& b, long n)
{
    TfrmMain& w = b.w;
    const std::string root = MakeTree(b.options.base, n);
    const std::vector<std::string> fd = bench::FdCommand(root, 8);
    w.txtFolder->setText(QString::fromStdString(root));
    // Warm the caches, untimed.
    Refresh(w);
    WaitForNameRanks(w);
    if (!b.options.refreshOnly)
        bench::TimePipeline(bench::FindSort(root), {"LC_ALL=C"});
    std::vector<WarmRound> rounds;
    b.gaps.longest = 0;
    for (int r = 0; r < b.options.rounds; ++r)
        rounds.push_back(TimeWarmRound(b, root, fd));
    PrintWarmRounds(b, n, rounds, !fd.empty());
    if (b.options.cli && !b.options.refreshOnly)
        bench::TimeListCommand(root, b.options.rounds, MedianOf(rounds, [](const WarmRound& r) { return r.refresh; }),
                               MedianOf(rounds, [](const WarmRound& r) { return r.findSort; }));
    Growth g;
    g.files = n;
    g.refresh = MedianOf(rounds, [](const WarmRound& r) { return r.refresh; });
    g.showing = MedianOf(rounds, [](const WarmRound& r) { return r.showing; });
    g.emptied = MedianOf(rounds, [](const WarmRound& r) { return r.emptied; });
    if (!b.options.refreshOnly)
        TimeClicks(b, g);
    b.growth.push_back(g);
    const long peakKb = PeakRssKb();
    std::printf("  peak resident %ld MB, empty window %ld MB, %.0f bytes per Row\n", peakKb / 1024, b.emptyKb / 1024,
                double(peakKb - b.emptyKb) * 1024.0 / double(std::max(1, w.Model().rowCount())));
    if (b.options.busy)
        TimeBesideBusyLoops(b);
    std::fflush(stdout);
}

// A refresh, find | sort, the plain walk on all cores and fd -j 8, each from
// a page cache emptied before it, the order turning round by round.
void RunColdSize(Bench& b, long n)
{
    const std::string root = MakeTree(b.options.base, n);
    const std::vector<std::string> fd = bench::FdCommand(root, 8);
    b.w.txtFolder->setText(QString::fromStdString(root));
    std::vector<double> a, ratios[3], times[3];
    const int kinds = fd.empty() ? 3 : 4;
    for (int r = 0; r < b.options.rounds; ++r) {
        double t[4] = {};
        for (int k = 0; k < kinds; ++k) {
            if (!bench::DropCaches()) {
                std::printf("cold: the page cache cannot be dropped here (run as root)\n");
                std::exit(1);
            }
            const int what = (k + r) % kinds;
            const auto start = Clock::now();
            if (what == 0)
                Refresh(b.w);
            else if (what == 1)
                bench::TimePipeline(bench::FindSort(root), {"LC_ALL=C"});
            else if (what == 2)
                bench::PlainWalk(root, Cores());
            else
                bench::TimePipeline({fd});
            t[what] = Seconds(Clock::now() - start);
            if (what == 0)
                WaitForNameRanks(b.w);
        }
        a.push_back(t[0]);
        for (int k = 1; k < kinds; ++k) {
            times[k - 1].push_back(t[k]);
            ratios[k - 1].push_back(t[0] / t[k]);
        }
    }
    std::printf("cold %-7ld %10.3f %10.3f %7.2f %10.3f %7.2f", n, Median(a), Median(times[0]), Median(ratios[0]),
                Median(times[1]), Median(ratios[1]));
    if (!fd.empty())
        std::printf("   fd -j 8 %7.3f %5.2f", Median(times[2]), Median(ratios[2]));
    std::printf("   rows %d (A refresh, B find|sort, C plain walk on %d threads, page cache dropped before each)\n",
                b.w.Model().rowCount(), Cores());
    std::fflush(stdout);
}

int RunMount(Bench& b)
{
#ifdef KESTROVA_BENCH_MOUNTS
    const Options& o = b.options;
    TfrmMain& w = b.w;
    const std::string tree = MakeMountTree(o.base, o.mountFiles, o.mountFolders);
    const testing_support::SshServer ssh;
    if (!ssh.Error().empty()) {
        std::printf("mount: the tests' sshd could not be started: %s\n", ssh.Error().c_str());
        return 1;
    }
    const testing_support::SlowLink link(ssh.Port(),
                                         testing_support::SlowLink::Options{std::chrono::milliseconds(o.mountDelayMs)});
    // A fresh mount each time: nothing of it is in any cache yet.
    auto timed = [&](const std::function<void(const std::string& root)>& run) {
        auto mount = ssh.MountFolder(tree, link.Port());
        if (!mount->Error().empty()) {
            std::printf("mount: %s\n", mount->Error().c_str());
            std::exit(1);
        }
        run(mount->Root());
    };
    std::vector<double> a, bs, c, a2, b2, ab, ac, ab2, l, lb;
    int rows = 0;
    const int kinds = o.cli ? 4 : 3;
    for (int r = 0; r < o.rounds; ++r) {
        double ta = 0, tb = 0, tc = 0, ta2 = 0, tb2 = 0, tl = 0;
        for (int k = 0; k < kinds; ++k) {
            switch ((k + r) % kinds) {
            case 0:
                // The second runs while the mount's caches (sshfs keeps what
                // it was told for 20 s) still hold what the first brought.
                timed([&](const std::string& root) {
                    w.txtFolder->setText(QString::fromStdString(root));
                    auto start = Clock::now();
                    Refresh(w);
                    ta = Seconds(Clock::now() - start);
                    rows = w.Model().rowCount();
                    WaitForNameRanks(w);
                    tb2 = bench::TimePipeline(bench::FindSort(root), {"LC_ALL=C"});
                    start = Clock::now();
                    Refresh(w);
                    ta2 = Seconds(Clock::now() - start);
                    WaitForNameRanks(w);
                });
                break;
            case 1:
                timed([&](const std::string& root) { tb = bench::TimePipeline(bench::FindSort(root), {"LC_ALL=C"}); });
                break;
            case 2:
                timed([&](const std::string& root) { tc = bench::TimePipeline({bench::FdCommand(root, 8)}); });
                break;
            case 3:
                timed([&](const std::string& root) { tl = bench::RunListCommand({root}, false, false).total; });
                break;
            }
        }
        if (o.cli) {
            l.push_back(tl);
            lb.push_back(tl / tb);
        }
        a.push_back(ta);
        bs.push_back(tb);
        c.push_back(tc);
        a2.push_back(ta2);
        b2.push_back(tb2);
        ab.push_back(ta / tb);
        ac.push_back(ta / tc);
        ab2.push_back(ta2 / tb2);
    }
    w.txtFolder->setText(QString());
    std::printf("mounted %ld files in %ld folders (sshfs, %ld ms each way), each on a new mount:\n", o.mountFiles,
                o.mountFolders, o.mountDelayMs);
    std::printf("  A refresh %.3f s   B find|sort %.3f s   C fd -j 8 %.3f s   A/B %.3f   A/C %.2f   rows %d\n", Median(a),
                Median(bs), Median(c), Median(ab), Median(ac), rows);
    std::printf("  second refresh (warm caches) %.3f s   find|sort of the warm mount %.3f s   ratio %.2f\n", Median(a2),
                Median(b2), Median(ab2));
    if (o.cli)
        std::printf("  kestrova-list on a new mount %.3f s   of find|sort %.3f\n", Median(l), Median(lb));
    std::fflush(stdout);
    return 0;
#else
    (void)b;
    std::printf("mount: built without the tests' sshd fixture (configure with the tests)\n");
    return 1;
#endif
}

// files spread over folders in two levels (a hundred to a folder of the
// first), random times: a home folder's shape. Made once and kept.
std::string MakeSpreadTree(const std::string& base, long files, long folders)
{
    const std::string root =
        base + "/kestrova-bench-spread-" + std::to_string(files) + "-" + std::to_string(folders) + "/";
    const std::string done = root + ".complete";
    if (access(done.c_str(), F_OK) == 0)
        return root;
    std::fprintf(stderr, "making %ld files in %ld folders below %s ...\n", files, folders, root.c_str());
    std::mt19937_64 rng(54321);
    long made = 0;
    for (long f = 0; f < folders; ++f) {
        const std::string dir = root + "d" + std::to_string(f / 100) + "/f" + std::to_string(f % 100) + "/";
        MakeDirs(dir);
        const long here = files / folders + (f < files % folders ? 1 : 0);
        for (long i = 0; i < here; ++i, ++made)
            MakeFileAtRandomTimes(dir + "file" + std::to_string(made) + ".txt", rng);
    }
    std::ofstream(done) << "ok\n";
    return root;
}

long RssKb()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Lets the window run for seconds with nothing asked of it.
void RunWindowFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// The share of a core the whole process uses over seconds while the window
// runs idle.
double IdleCores(double seconds)
{
    const double before = CpuSeconds();
    RunWindowFor(seconds);
    return (CpuSeconds() - before) / seconds;
}

// Processor seconds each thread of this process has used, by its name.
std::map<std::string, double> ThreadSeconds()
{
    std::map<std::string, double> out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
            std::string line;
            std::getline(in, line);
            const std::size_t open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos)
                continue;
            std::istringstream rest(line.substr(close + 2));
            std::string field;
            long utime = 0, stime = 0;
            for (int k = 3; k <= 15 && rest >> field; ++k) {
                if (k == 14)
                    utime = std::stol(field);
                if (k == 15)
                    stime = std::stol(field);
            }
            out[line.substr(open + 1, close - open - 1)] += double(utime + stime) / tick;
        }
        closedir(d);
    }
    return out;
}

std::string ThreadSecondsSince(const std::map<std::string, double>& before)
{
    std::string out;
    for (const auto& [name, seconds] : ThreadSeconds()) {
        const auto it = before.find(name);
        const double used = seconds - (it == before.end() ? 0 : it->second);
        if (used >= 0.005)
            out += (out.empty() ? "" : ", ") + name + " " + std::to_string(int(used * 1000)) + " ms";
    }
    return out;
}

// Runs argv and waits for it; the processor seconds it used.
double RunAndTimeChild(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0)
        return -1;
    // The window goes on meanwhile, as it would beside a user's grep,
    // looking every 20 ms whether the child has ended.
    int status = 0;
    rusage used{};
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (wait4(pid, &status, WNOHANG, &used) != 0)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    return double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

// Lets the window run until following has caught up and then a second
// more, in which nothing more is to come.
void SettleFollowing(TfrmMain& w)
{
    while (!w.Follower().CaughtUp())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    RunWindowFor(1.0);
}

// A home folder's size: the refresh, the catch-up after the tick, and what
// following costs the processor while nothing changes.
void FollowAHomeFolder(TfrmMain& w, const std::string& root, long files, long folders, double idleSeconds)
{
    w.txtFolder->setText(QString::fromStdString(root));
    const auto start = Clock::now();
    Refresh(w);
    const double refresh = Seconds(Clock::now() - start);
    WaitForNameRanks(w);
    const FollowCost cost = StartFollowing(w, root, false);
    SettleFollowing(w);
    const long marksBefore = cost.covered.held.folderMarks;
    const double cores = IdleCores(idleSeconds);
    const follow::Coverage after = w.Follower().Coverage().value_or(follow::Coverage{});
    std::printf("follow %ld files in %ld folders: refresh %.3f s, caught up %.3f s after the tick (%.2f of the "
                "refresh); idle for %.0f s: %.2f %% of a core; %zu of %zu folders followed, %ld fanotify marks "
                "(%ld before the idle time), %ld inotify watches, %d overflows\n",
                files, folders, refresh, cost.caughtUp, cost.caughtUp / refresh, idleSeconds, cores * 100,
                after.followed, after.folders, after.held.folderMarks, marksBefore, after.held.watches, after.overflows);
    std::fflush(stdout);
    StopFollowing(w);
}

// The shown minute of a moment, as the store keeps a Date cell's.
int64_t ShownMinutes(int64_t sec)
{
    scan::FileTimes t;
    t.accessed = {true, sec, 0};
    const std::optional<uint64_t> m = scan::ShownMinute::Of(scan::DatesFromTimes(t).Accessed);
    return m ? scan::ShownMinute::SortMinutes(*m) : 0;
}

// files of a few bytes each in folders of 100: a read of each moves its
// last access (a read of an empty file reads nothing and moves nothing).
std::string MakeGrepTree(const std::string& base, long files)
{
    const std::string root = base + "/kestrova-bench-grep-" + std::to_string(files) + "/";
    const std::string done = root + ".complete";
    if (access(done.c_str(), F_OK) == 0)
        return root;
    for (long f = 0; f < files; ++f) {
        const std::string dir = root + "d" + std::to_string(f / 10000) + "/f" + std::to_string((f / 100) % 100) + "/";
        if (f % 100 == 0)
            MakeDirs(dir);
        std::ofstream(dir + "file" + std::to_string(f) + ".txt") << "line " << f << "\n";
    }
    std::ofstream(done) << "ok\n";
    return root;
}

// How many Rows show another Accessed minute than their files' last access
// now, looked up with statx: what a refresh would show.
std::size_t AccessedUnlikeARefresh(const list::FileListModel& model, const std::string& root,
                                   const scan::DateSeparators& seps)
{
    const scan::RowStore& rows = model.Rows();
    std::size_t unlike = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows.Gone(i))
            continue;
        const std::string path = root + std::string(rows.FolderText(i)).substr(1) + std::string(rows.Caption(i));
        struct statx sx {};
        if (statx(AT_FDCWD, path.c_str(), 0, STATX_ATIME, &sx) != 0)
            continue;
        if (rows.DateMinutes(i, 4, seps).value_or(0) != ShownMinutes(sx.stx_atime.tv_sec))
            ++unlike;
    }
    return unlike;
}

// grep -r over a followed tree: the first reads move every file's last
// access, which the list shows as a refresh would; later reads move
// nothing, and following costs little beside grep's own work. The
// benchmark's own looking is left out of the program's processor time.
void FollowGrep(TfrmMain& w, const std::string& root, long files)
{
    // Every last access made older than the file's change, as a tree
    // written and not read since.
    for (const std::string& f : FoldersOf(root)) {
        if (DIR* d = opendir(f.c_str())) {
            const timespec old[2] = {{1500000000, 0}, {0, UTIME_OMIT}};
            while (dirent* e = readdir(d))
                if (e->d_type == DT_REG)
                    utimensat(dirfd(d), e->d_name, old, AT_SYMLINK_NOFOLLOW);
            closedir(d);
        }
    }
    w.txtFolder->setText(QString::fromStdString(root));
    Refresh(w);
    WaitForNameRanks(w);
    StartFollowing(w, root, false);
    SettleFollowing(w);
    const std::vector<std::string> grep = {"grep", "-r", "-q", "--", "no such text in the tree", root};
    for (int round = 0; round < 3; ++round) {
        const int overflowsBefore = w.Follower().Coverage().value_or(follow::Coverage{}).overflows;
        const std::map<std::string, double> threadsBefore = ThreadSeconds();
        double looking = 0;
        const double cpuBefore = CpuSeconds();
        const double grepCpu = RunAndTimeChild(grep);
        const auto grepEnded = Clock::now();
        double shown = -1;
        std::size_t unlike = 0;
        if (round == 0) {
            for (;;) {
                const double at = CpuSeconds();
                unlike = AccessedUnlikeARefresh(w.Model(), root, w.Separators());
                looking += CpuSeconds() - at;
                if (unlike == 0 || Seconds(Clock::now() - grepEnded) > 30)
                    break;
                RunWindowFor(0.1);
            }
            shown = Seconds(Clock::now() - grepEnded);
        }
        SettleFollowing(w);
        const double ours = CpuSeconds() - cpuBefore - looking;
        const follow::Coverage c = w.Follower().Coverage().value_or(follow::Coverage{});
        if (round == 0)
            std::printf("follow grep -r over %ld files, first read: the list showed every last access as a refresh "
                        "would %.2f s after grep ended (%zu Rows unlike it then); grep %.3f s of processor, the "
                        "program %.3f s; %d overflows (%d before)\n",
                        files, shown, unlike, grepCpu, ours, c.overflows, overflowsBefore);
        else
            std::printf("  read again (nothing moves): grep %.3f s of processor, the program %.3f s (%.1f %% of "
                        "grep's, a second of settling included: %s), %d overflows\n",
                        grepCpu, ours, 100 * ours / std::max(1e-9, grepCpu), ThreadSecondsSince(threadsBefore).c_str(),
                        c.overflows);
        std::fflush(stdout);
    }
    StopFollowing(w);
}

// A build folder made and removed again and again below a followed root:
// memory, marks and what the entry counts come back to where they were.
void FollowChurn(TfrmMain& w, const std::string& root, int rounds, int files)
{
    w.txtFolder->setText(QString::fromStdString(root));
    Refresh(w);
    WaitForNameRanks(w);
    StartFollowing(w, root, false);
    SettleFollowing(w);
    const int rows = w.Model().rowCount();
    const follow::Coverage before = w.Follower().Coverage().value_or(follow::Coverage{});
    const long rssBefore = RssKb();
    const std::string build = root + "build/";
    for (int r = 0; r < rounds; ++r) {
        MakeDirs(build);
        for (int i = 0; i < files; ++i) {
            const int fd = open((build + "out" + std::to_string(i) + ".o").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                close(fd);
        }
        WaitForRows(w, rows + files, "a build folder made");
        for (int i = 0; i < files; ++i)
            unlink((build + "out" + std::to_string(i) + ".o").c_str());
        rmdir(build.c_str());
        WaitForRows(w, rows, "a build folder removed");
    }
    SettleFollowing(w);
    const follow::Coverage after = w.Follower().Coverage().value_or(follow::Coverage{});
    const long rssAfter = RssKb();
    std::printf("follow churn: a folder of %d files made and removed %d times: resident memory %.1f MB -> %.1f MB "
                "(%+.1f %%); fanotify marks %ld -> %ld, inotify watches %ld -> %ld; folders followed %zu of %zu -> "
                "%zu of %zu\n",
                files, rounds, double(rssBefore) / 1024, double(rssAfter) / 1024,
                100.0 * double(rssAfter - rssBefore) / double(std::max(1L, rssBefore)), before.held.folderMarks,
                after.held.folderMarks, before.held.watches, after.held.watches, before.followed, before.folders,
                after.followed, after.folders);
    std::fflush(stdout);
    StopFollowing(w);
}

// One file made below a followed root: how long until the list shows it.
double FollowOneChange(TfrmMain& w, const std::string& folder)
{
    const std::string path = folder + "one-change.txt";
    unlink(path.c_str());
    SettleFollowing(w);
    const int expected = w.Model().rowCount() + 1;
    const auto start = Clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    WaitForRows(w, expected, "a single file made");
    const double shown = Seconds(Clock::now() - start);
    unlink(path.c_str());
    WaitForRows(w, expected - 1, "a single file removed");
    return shown;
}

void RunFollow(Bench& b)
{
    TfrmMain& w = b.w;
    const Options& o = b.options;
    // A home folder's sizes: quiet once caught up; reads, churn; then
    // bursts on the largest list asked for.
    auto asked = [&](const char* c) { return o.followCases.empty() || o.followCases.find(c) != std::string::npos; };
    if (asked("home")) {
        FollowAHomeFolder(w, MakeFolderTree(o.base, 30000), 30000, 30000, o.followIdle);
        FollowAHomeFolder(w, MakeSpreadTree(o.base, 1000000, 100000), 1000000, 100000, o.followIdle);
    }
    if (asked("grep"))
        FollowGrep(w, MakeGrepTree(o.base, 100000), 100000);
    // In memory: two hundred thousand files made and removed on a busy disk take minutes.
    if (asked("churn"))
        FollowChurn(w, MakeFolderTree("/dev/shm", 1000), 200, 1000);
    if (!asked("burst"))
        return;
    // A folder's cost first, on a tree of folders with a file each, the
    // Row's cost from the difference.
    const long kFolders = 10000;
    const FollowCost perFolder = StartFollowing(w, MakeFolderTree(o.base, kFolders));
    StopFollowing(w);
    const std::string root = MakeTree(o.base, o.sizes.back());
    const FollowCost cost = StartFollowing(w, root);
    const double folderBytes = perFolder.heapBytes / double(std::max<std::size_t>(1, perFolder.covered.folders));
    const double rowBytes =
        (cost.heapBytes - folderBytes * double(cost.covered.folders)) / double(std::max<std::size_t>(1, cost.rows));
    std::printf("follow %ld files: caught up %.3f s after the tick; %zu of %zu folders followed (%ld fanotify marks"
                " on folders, %ld inotify watches)\n",
                o.sizes.back(), cost.caughtUp, cost.covered.followed, cost.covered.folders, cost.covered.held.folderMarks,
                cost.covered.held.watches);
    std::printf("  memory while following: %.0f bytes a folder (%zu folders with a file each: heap %+.1f MB, the"
                " kernel's slab %+.1f MB, noisy while others run), %.0f bytes a Row\n",
                folderBytes, perFolder.covered.folders, perFolder.heapBytes / 1e6, perFolder.slabBytes / 1e6, rowBytes);
    const std::vector<std::string> folders = FoldersFollowedFirst(root);
    std::printf("  a single file made: shown %.3f s after\n", FollowOneChange(w, root));
    for (bool make : {true, false}) {
        const double shown = FollowBurst(w, b.gaps, folders, o.followBurst, make);
        std::printf("  a burst of %ld files %s in a second over %zu folders: all shown %.3f s after it began; longest"
                    " gap between repaints %.0f ms (ended %.0f ms in, %d Rows shown)\n",
                    o.followBurst, make ? "made" : "removed", folders.size(), shown, b.gaps.longest * 1000,
                    b.gaps.longestEndedAt * 1000, b.gaps.longestRows);
    }
    StopFollowing(w);
    std::fflush(stdout);
}

// What one listing helper costs in memory once it has listed a folder: all
// it has resident, what is its own alone, and its share of what it shares
// with other processes (the libraries), in kB.
struct HelperMemory {
    long rss = 0, own = 0, proportional = 0;
    std::string error; // why it was not measured
};

HelperMemory MeasureHelper(const std::string& url)
{
    // As a walk starts them: hatched, and beside others hatched alike.
    shares::ListerHatchery hatchery("/proc/self/exe");
    shares::ListerProcess other(hatchery, shares::ShareLogin{}, 5000, nullptr);
    shares::ListerProcess helper(hatchery, shares::ShareLogin{}, 5000, nullptr);
    other.List(url);
    HelperMemory m;
    if (!helper.Started()) {
        m.error = "no helper could be started";
        return m;
    }
    if (const int error = helper.List(url).error) {
        m.error = std::string("its listing failed: ") + std::strerror(error);
        return m;
    }
    std::ifstream in("/proc/" + std::to_string(helper.Pid()) + "/smaps_rollup");
    in.ignore(1 << 10, '\n'); // the line naming the whole address space
    for (std::string key; in >> key;) {
        long kb = 0;
        in >> kb;
        if (key == "Rss:")
            m.rss = kb;
        else if (key == "Pss:")
            m.proportional = kb;
        else if (key == "Private_Clean:" || key == "Private_Dirty:")
            m.own += kb;
        in.ignore(256, '\n');
    }
    return m;
}

// A refresh of the share's folder on a new sshfs mount of the same folder
// through a link of the same delay; -1 where there is no sshd fixture.
double TimeSameTreeMounted(Bench& b, const std::string& folder, long delayMs)
{
#ifdef KESTROVA_BENCH_MOUNTS
    static const testing_support::SshServer ssh;
    if (!ssh.Error().empty())
        return -1;
    const testing_support::SlowLink link(ssh.Port(), testing_support::SlowLink::Options{std::chrono::milliseconds(delayMs)});
    auto mount = ssh.MountFolder(folder, link.Port());
    if (!mount->Error().empty())
        return -1;
    b.w.txtFolder->setText(QString::fromStdString(mount->Root()));
    const auto start = Clock::now();
    Refresh(b.w);
    const double t = Seconds(Clock::now() - start);
    WaitForNameRanks(b.w);
    return t;
#else
    (void)b;
    (void)folder;
    (void)delayMs;
    return -1;
#endif
}

int RunShare(Bench& b)
{
    const Options& o = b.options;
    TfrmMain& w = b.w;
    ShareServer server;
    if (!StartShareServer(o.shareFiles, o.sharePerFolder, o.shareDelayMs, server)) {
        std::printf("share: the tests' Samba fixture could not be started (build with the tests, run as root)\n");
        return 1;
    }
    const std::string url = "smb://127.0.0.1:" + server.port + "/Shared/Many/";
    const std::vector<std::vector<std::string>> listing = {
        {"smbclient", "-s", server.conf, "-p", server.port, "-N", "//127.0.0.1/Shared", "-c", "cd Many; recurse; ls"}};
    w.txtFolder->setText(QString::fromStdString(url));
    Refresh(w);
    bench::TimePipeline(listing);
    std::vector<double> a, bs, ratio, mounted, ratioMounted;
    const std::size_t opensBefore = CountInLog(server.conf, "opened file");
    int rows = 0;
    for (int r = 0; r < o.rounds; ++r) {
        w.txtFolder->setText(QString::fromStdString(url));
        const auto start = Clock::now();
        b.gaps.started = start;
        Refresh(w);
        const double ta = Seconds(Clock::now() - start);
        rows = w.Model().rowCount();
        WaitForNameRanks(w);
        const double tb = bench::TimePipeline(listing);
        a.push_back(ta);
        bs.push_back(tb);
        ratio.push_back(ta / tb);
        if (o.shareDelayMs >= 0) {
            const double tm = TimeSameTreeMounted(b, server.guestDir + "Many/", o.shareDelayMs);
            if (tm > 0) {
                mounted.push_back(tm);
                ratioMounted.push_back(ta / tm);
            }
        }
    }
    const std::size_t opens = CountInLog(server.conf, "opened file") - opensBefore;
    std::printf("share %-4ld %10.3f %10.3f %8.2f   rows %d in folders of %ld, %ld ms each way, files opened by the"
                " server during the refreshes %zu (smbclient -c 'recurse; ls' through the same link as B)\n",
                o.shareFiles, Median(a), Median(bs), Median(ratio), rows, o.sharePerFolder,
                std::max(0L, o.shareDelayMs), opens);
    if (!mounted.empty())
        std::printf("  the same folder on a new sshfs mount through a link of the same delay: %.3f s; share / mount %.2f\n",
                    Median(mounted), Median(ratioMounted));
    const HelperMemory helper = MeasureHelper(url);
    if (!helper.error.empty())
        std::printf("  one listing helper: not measured, %s\n", helper.error.c_str());
    else
        std::printf("  one listing helper, once it has listed a folder: %ld kB resident, %ld kB of its own, %ld kB"
                    " proportional (its share of the libraries)\n",
                    helper.rss, helper.own, helper.proportional);
    StopShareServer(server);
    return 0;
}

void PrintWarmHeading(bool withFd)
{
    std::printf("%-10s %10s %10s %7s %10s %7s %10s %7s", "files", "A refresh", "B find|sort", "A/B", "C all", "A/C",
                "C2 two", "A/C2");
    if (withFd)
        std::printf(" %10s %7s", "D fd -j 8", "A/D");
    std::printf("\n  (medians of the rounds, seconds; C: a plain walk, getdents64 and statx, no Rows, on all %d cores;"
                " C2 the same on two threads%s)\n",
                Cores(), withFd ? "; D: fd -uu -t f -j 8 --changed-within 200years, unsorted" : "");
}

} // namespace

int main(int argc, char** argv)
{
    // The share case's walk starts this program as its listing helper; the
    // busy case, as its busy loops.
    if (int code = 0; shares::RunListerIfAsked(argc, argv, code))
        return code;
    if (bench::RunBusyLoopsIfAsked(argc, argv))
        return 0;
    const Options options = ParseOptions(argc, argv);
    if (options.makeOnly) {
        for (long n : options.sizes)
            std::printf("%s\n", MakeTree(options.base, n).c_str());
        return 0;
    }
    refresh::ShareTheProcessHeap(); // as the program does
    qputenv("QT_QPA_PLATFORM", options.platform.c_str());
    int qargc = 1;
    QApplication app(qargc, argv);
    Silent silent;
    window::ErrorReport::Instance().SetPresenter(&silent);
    Bench b(options);
    b.Start();
    if (!options.label.empty())
        std::printf("%s\n", options.label.c_str());
    PrintWarmHeading(!bench::FdCommand("/", 8).empty());
    for (long n : options.sizes)
        if (n > 0) // --files 0: the other cases alone
            RunWarmSize(b, n);
    PrintGrowth(b.growth);
    for (long n : options.coldSizes)
        RunColdSize(b, n);
    if (options.mountFiles > 0 && RunMount(b) != 0)
        return 1;
    if (options.followBurst > 0 && !options.sizes.empty())
        RunFollow(b);
    for (long n : options.editSizes)
        TimeEdits(b.w, n);
    for (long n : options.filterSizes)
        TimeFilter(b.w, b.gaps, n);
    for (long n : options.saveSizes)
        TimeSave(b.w, b.gaps, n, options.base);
    if (options.shareFiles > 0 && RunShare(b) != 0)
        return 1;
    return 0;
}
