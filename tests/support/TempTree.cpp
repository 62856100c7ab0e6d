/*
 * Builds real file trees for tests, runs the scanner over them and computes the rows to expect by
 * a second route. TempDir creates entries below a fresh folder and removes the whole tree when it
 * goes. WalkLocal sends a search through a row builder into a collecting sink, with a fake shell
 * in place of the real one. OracleWalk walks the same tree with plain system calls, and both
 * return a WalkOutcome with rows and an error text, so that they can be compared. The remaining
 * helpers run code in a child process or make special rows.
 */
#include "support/TempTree.h"

#include "scan/Errors.h"
#include "scan/IgnoreList.h"
#include "scan/LocalFolders.h"

#include <cerrno>
#include <ctime>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <grp.h>
#include <ostream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testing_support {

namespace {

void Check(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The first folder in dir after removing every other entry before it; empty
// when none is left.
std::string EmptyUpToAFolder(int dir)
{
    // closedir closes the descriptor it was given, so it gets a duplicate and the caller's dir
    // stays open.
    const int listed = dup(dir);
    DIR* d = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!d) {
        if (listed >= 0)
            close(listed);
        return {};
    }
    std::string folder;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st{};
        // Links are not followed: a link to a folder is unlinked like a file, and nothing behind
        // it is touched.
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            folder = name;
            break;
        }
        unlinkat(dir, name.c_str(), 0);
    }
    closedir(d);
    return folder;
}

} // namespace

TempDir::TempDir(const std::string& base)
{
    std::string tmpl = base + "/kestrova-test-XXXXXX";
    Check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp " + base);
    // Readable by the unprivileged user that some tests run as.
    chmod(tmpl.c_str(), 0755);
    path_ = tmpl + "/";
}

void RemoveTree(const std::string& path)
{
    // Through descriptors, one folder open at a time, going up by "..": a
    // chain deeper than a path can name, or than the descriptors allow, goes
    // too. A folder made unreadable is opened up before it is entered.
    chmod(path.c_str(), 0700);
    int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The names that lead from path down to the open folder. For a/b it holds a and b: once b is
    // empty the walk opens "..", removes b by its name from there, drops the name and lists a
    // afresh.
    std::vector<std::string> below;
    while (dir >= 0) {
        const std::string folder = EmptyUpToAFolder(dir);
        if (!folder.empty()) {
            fchmodat(dir, folder.c_str(), 0700, 0);
            const int child = openat(dir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                close(dir);
                dir = child;
                below.push_back(folder);
                continue;
            }
            // Cannot be entered: it goes if it is empty, and the walk goes on.
            unlinkat(dir, folder.c_str(), AT_REMOVEDIR);
            if (EmptyUpToAFolder(dir) == folder)
                break;
            continue;
        }
        // The top folder is empty. It has no open parent here, so it is removed by its path at the
        // end.
        if (below.empty())
            break;
        const int parent = openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(dir);
        dir = parent;
        if (dir >= 0)
            unlinkat(dir, below.back().c_str(), AT_REMOVEDIR);
        below.pop_back();
    }
    if (dir >= 0)
        close(dir);
    rmdir(path.c_str());
}

TempDir::~TempDir()
{
    RemoveTree(path_);
}

ArgumentRecorder::ArgumentRecorder(const TempDir& dir) : program_(dir / "record-args"), output_(dir / "args")
{
    // Written whole and then renamed, so that a reader never sees half of it.
    dir.File("record-args", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + output_ +
                                ".part' && mv '" + output_ + ".part' '" + output_ + "'\n");
    // File creates with mode 0644, which cannot be executed.
    dir.Mode("record-args", 0755);
}

std::vector<std::string> ArgumentRecorder::Arguments() const
{
    // Its program has ended (the caller waited for that): the file is whole or absent.
    std::ifstream in(output_, std::ios::binary);
    // Each argument ends with a NUL, so empty ones survive: a, NUL, NUL, b, NUL reads as "a", ""
    // and "b". An absent file gives an empty list, and so does a call without arguments.
    std::vector<std::string> args;
    for (std::string a; std::getline(in, a, '\0');)
        args.push_back(a);
    return args;
}

// Entries are made in the order given and Dir makes one level, so a folder must come before what
// it holds. The arrow is looked for first, so "up -> ../" is a link in spite of its last
// character: the arrow is found at 2, the name is "up" and the target starts at 6.
void TempDir::Make(std::initializer_list<std::string_view> entries) const
{
    for (std::string_view e : entries) {
        if (const auto arrow = e.find(" -> "); arrow != std::string_view::npos)
            Link(e.substr(arrow + 4), e.substr(0, arrow));
        else if (e.ends_with('/'))
            Dir(e.substr(0, e.size() - 1));
        else if (e.ends_with('|'))
            Fifo(e.substr(0, e.size() - 1));
        else if (e.ends_with('='))
            Socket(e.substr(0, e.size() - 1));
        else
            File(e);
    }
}

// Replaces the content of an existing file. A short write counts as a failure.
void TempDir::File(std::string_view rel, std::string_view content) const
{
    const std::string p = *this / rel;
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Check(fd >= 0, "create " + p);
    Check(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()), "write " + p);
    close(fd);
}

void TempDir::Dir(std::string_view rel) const
{
    const std::string p = *this / rel;
    Check(mkdir(p.c_str(), 0755) == 0, "mkdir " + p);
}

// The target is stored as given and not looked up, so dangling links and loops can be made.
void TempDir::Link(std::string_view target, std::string_view rel) const
{
    const std::string p = *this / rel;
    Check(symlink(std::string(target).c_str(), p.c_str()) == 0, "symlink " + p);
}

void TempDir::Fifo(std::string_view rel) const
{
    const std::string p = *this / rel;
    Check(mkfifo(p.c_str(), 0644) == 0, "mkfifo " + p);
}

// bind creates the entry in the folder, and it stays there after the socket is closed. The path
// must be shorter than sun_path, because its closing NUL is copied too.
void TempDir::Socket(std::string_view rel) const
{
    const std::string p = *this / rel;
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Check(s >= 0, "socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    Check(p.size() < sizeof(addr.sun_path), "socket path too long " + p);
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    Check(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0, "bind " + p);
    close(s);
}

// Sets a link's own times, not its target's; both times get the same nanoseconds.
void TempDir::Times(std::string_view rel, int64_t atime, int64_t mtime, long nsec) const
{
    const std::string p = *this / rel;
    timespec ts[2];
    ts[0].tv_sec = atime;
    ts[0].tv_nsec = nsec;
    ts[1].tv_sec = mtime;
    ts[1].tv_nsec = nsec;
    Check(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0, "utimensat " + p);
}

void TempDir::Mode(std::string_view rel, unsigned mode) const
{
    const std::string p = *this / rel;
    Check(chmod(p.c_str(), mode) == 0, "chmod " + p);
}

// Gives the text a UTC moment should have in the local time zone of the machine, so an expected
// date need not assume a zone. March 2024 goes into tm as year 124 and month 2.
std::string DateTextOfUtc(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const scan::FileTime t{true, static_cast<int64_t>(timegm(&tm)), 0};
    return scan::DateText(scan::LocalDateTime(t), {'/', ':'});
}

// Creates and removes a probe folder, as the directory may exist and still not be writable. Empty
// when that fails.
std::string WritableTmpfs()
{
    for (const char* candidate : {"/dev/shm"}) {
        std::string t = std::string(candidate) + "/kestrova-probe-XXXXXX";
        if (mkdtemp(t.data())) {
            rmdir(t.c_str());
            return candidate;
        }
    }
    return {};
}

namespace {

// Runs fn in a forked child and brings its text back through a pipe. Whatever else fn changes in
// memory is lost with the child, so its result must be all in the string.
std::string RunInChildAs(const std::function<std::string()>& fn, bool nobody)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "child failed: pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        // The user is changed last: once setuid has given up root, the groups could no longer be
        // changed.
        if (nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            out = "child failed: cannot become nobody";
        else {
            try {
                out = fn();
            } catch (const std::exception& e) {
                out = std::string("child failed: ") + e.what();
            }
        }
        // A pipe may take less than asked for, so the rest is written in further rounds.
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t w = write(fds[1], out.data() + done, out.size() - done);
            if (w <= 0)
                break;
            done += static_cast<std::size_t>(w);
        }
        // Leaves without running destructors or exit handlers. Otherwise the child could remove
        // temp folders that the parent still uses or flush buffered output a second time.
        _exit(0);
    }
    // With its own copy of the write end open, the parent would never see the end of the pipe.
    close(fds[1]);
    std::string result;
    char buf[4096];
    ssize_t r;
    // Read to the end before waitpid: a child with more text than the pipe holds would block in
    // write while the parent waited for it to exit.
    while ((r = read(fds[0], buf, sizeof buf)) > 0)
        result.append(buf, static_cast<std::size_t>(r));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

} // namespace

std::string RunAsNobody(const std::function<std::string()>& fn)
{
    return RunInChildAs(fn, true);
}

std::string RunInChild(const std::function<std::string()>& fn)
{
    return RunInChildAs(fn, false);
}

std::ostream& operator<<(std::ostream& os, const RowText& r)
{
    return os << "{" << r.caption << " | " << r.folder << " | " << r.created << " | " << r.modified
              << " | " << r.accessed << "}";
}

// A multiset, so that the order of the walk does not matter but a path listed twice still shows.
std::multiset<std::string> PathsOf(const std::vector<RowText>& rows)
{
    std::multiset<std::string> out;
    for (const auto& r : rows)
        out.insert(r.folder + r.caption);
    return out;
}

std::string ListedPaths(const std::vector<RowText>& rows)
{
    std::string out;
    for (const std::string& p : PathsOf(rows))
        out += (out.empty() ? "" : ", ") + p;
    return out;
}

// Calls and thread ids are recorded in the object that Log() gives, under that object's mutex,
// while answer_ is this object's own. A link is logged as "look /x/a link" and gets the shortcut
// type name whatever typeName says.
scan::FileLook FakeShell::Describe(std::string_view path, const scan::FileFacts& facts)
{
    FakeShell& log = Log();
    {
        std::lock_guard lock(log.mutex_);
        log.calls.push_back("look " + std::string(path) + (facts.isLink ? " link" : ""));
        log.threads.insert(std::this_thread::get_id());
        answer_ = facts.isLink ? std::string(scan::kShortcutTypeName) : log.typeName;
    }
    return {answer_, 0, 1};
}

std::shared_ptr<scan::ShellService> FakeShell::Twin() const
{
    if (!Log().twins)
        return nullptr;
    return std::shared_ptr<FakeShell>(new FakeShell(&Log()));
}

void CollectingSink::Deliver(scan::RowBatch&& batch)
{
    ++batches;
    store.Append(std::move(batch));
}

std::vector<RowText> CollectingSink::Texts() const
{
    std::vector<RowText> out;
    for (std::size_t i = 0; i < store.size(); ++i) {
        out.push_back({std::string(store.Caption(i)), std::string(store.Cell(i, 1)),
                       std::string(store.Cell(i, 2)), std::string(store.Cell(i, 3)),
                       std::string(store.Cell(i, 4))});
    }
    return out;
}

// Makes a row that breaks off as if memory had run out: with cells at 2, the hook lets cells up to
// 2 through and throws bad_alloc at 3. The exception is expected and dropped, and Flush then hands
// over what the builder holds.
scan::RowBatch IncompleteRow(std::string_view caption, int cells, const std::string& root)
{
    struct Keep : scan::RowSink {
        scan::RowBatch batch;
        void Deliver(scan::RowBatch&& b) override { batch = std::move(b); }
    } keep;
    struct NoIcon : scan::ShellService {
        scan::FileLook Describe(std::string_view, const scan::FileFacts&) override { return {}; }
    } shell;
    scan::RowBuilder::Limits limits;
    limits.beforeCell = [cells](int cell) {
        if (cell > cells)
            throw std::bad_alloc();
    };
    scan::RowBuilder builder(root, '/', shell, {}, keep, limits);
    try {
        builder.AddFileRow(root, caption, {}, {}, false, root + std::string(caption));
    } catch (const std::bad_alloc&) {
    }
    builder.Flush();
    return std::move(keep.batch);
}

std::vector<scan::RowBatch> RowsNamed(const std::vector<std::string>& captions, const std::string& root,
                                      const std::string& cell)
{
    struct Keep : scan::RowSink {
        std::vector<scan::RowBatch> batches;
        void Deliver(scan::RowBatch&& b) override { batches.push_back(std::move(b)); }
    } keep;
    struct NoIcon : scan::ShellService {
        scan::FileLook Describe(std::string_view, const scan::FileFacts&) override { return {}; }
    } shell;
    // The separator is taken from the root's last character, so a root ending in a backslash works
    // too. With root "/tmp/x/" and cell "/sub/", the folder becomes "/tmp/x/sub/" without a
    // doubled separator.
    const char separator = root.empty() ? '/' : root.back();
    // The cell starts with the root's closing separator.
    const std::string folder = cell.empty() ? root : root + cell.substr(1);
    scan::RowBuilder builder(root, separator, shell, {}, keep);
    for (const std::string& caption : captions)
        builder.AddFileRow(folder, caption, {}, {}, false, folder + caption);
    builder.Flush();
    return std::move(keep.batches);
}

WalkOutcome WalkLocal(const std::string& root, const scan::IgnoreGate* gate,
                      const scan::DateSeparators& seps, const scan::WalkOptions* options,
                      const scan::ReadAheadShape* shape, const std::function<void()>& beforeRow)
{
    FakeShell shell;
    CollectingSink sink;
    scan::RowBuilder builder(root, '/', shell, seps, sink);
    // Stands between the search and the builder and calls the hook before each file is passed on.
    // It holds references, so it must not outlive this call.
    struct Before : scan::FileVisitor {
        scan::FileVisitor& rows;
        const std::function<void()>& first;
        Before(scan::FileVisitor& r, const std::function<void()>& f) : rows(r), first(f) {}
        void OnFile(scan::FolderListing& listing, const scan::FolderEntry& e, const std::string& folder,
                    const std::string& full) override
        {
            first();
            rows.OnFile(listing, e, folder, full);
        }
    } before(builder, beforeRow);
    scan::LocalFolderSource source(shape ? *shape : scan::LocalFolderSource::DefaultShape());
    scan::WalkOptions opts = options ? *options : scan::WalkOptions{};
    // A gate passed on its own wins over the one in options.
    if (gate)
        opts.gate = gate;
    // A search that throws still returns its rows: the error text is kept, and the Flush that
    // follows delivers what was gathered before.
    WalkOutcome out;
    try {
        scan::SearchForFiles(source, root, beforeRow ? static_cast<scan::FileVisitor&>(before) : builder, opts);
    } catch (const scan::Exception& e) {
        out.error = e.what();
    }
    builder.Flush();
    out.rows = sink.Texts();
    return out;
}

namespace {

// A slow but simple second implementation of the walk, recursive and free of the scanner's own
// folder reading, so that a fault there does not show up on both sides. It still uses scan's date
// functions. root must end with "/".
struct Oracle {
    std::string root;
    scan::DateSeparators seps;
    WalkOutcome out;
    std::vector<std::pair<dev_t, ino_t>> descent;

    std::string DateOf(bool present, const timespec& ts)
    {
        if (!present)
            return scan::DateText(0, seps);
        scan::FileTime t{true, ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec)};
        return scan::DateText(scan::LocalDateTime(t), seps);
    }

    // False when the walk must end (an error was met).
    bool Folder(const std::string& path)
    {
        // PATH_MAX counts the closing NUL: with 4096, a path of 4095 bytes passes and one of 4096
        // ends the walk.
        if (path.size() + 1 > PATH_MAX) {
            out.error = "I/O error " + std::to_string(ENAMETOOLONG);
            return false;
        }
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            out.error = "Invalid filename";
            return false;
        }
        if (access(path.c_str(), X_OK) != 0) {
            out.error = errno == EACCES ? "File access denied" : "I/O error " + std::to_string(errno);
            return false;
        }
        // descent holds the folders from the root down to this one. A folder met again below
        // itself, through a link to a parent, is passed over without an error; one reached by two
        // separate links is listed twice, since it has left descent by then.
        for (auto& d : descent)
            if (d.first == st.st_dev && d.second == st.st_ino)
                return true;
        descent.emplace_back(st.st_dev, st.st_ino);
        DIR* dir = opendir(path.c_str());
        if (!dir) {
            descent.pop_back();
            return true; // searchable but not readable: nothing from it
        }
        bool go_on = true;
        while (struct dirent* d = readdir(dir)) {
            const std::string name = d->d_name;
            // Leaves out "." and ".." together with every hidden name.
            if (name[0] == '.')
                continue;
            const std::string full = path + name;
            struct stat target {};
            struct stat self {};
            lstat(full.c_str(), &self);
            // False for a dangling link. It then goes by its own mode, passes both tests below and
            // becomes a row, whose dates count as absent because statx follows the link and fails
            // as well.
            const bool resolved = stat(full.c_str(), &target) == 0;
            const mode_t mode = resolved ? target.st_mode : self.st_mode;
            if (resolved && S_ISDIR(mode)) {
                if (!Folder(full + "/")) {
                    go_on = false;
                    break;
                }
                continue;
            }
            if (resolved && (S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode)))
                continue;
            RowText r;
            r.caption = name;
            // Keeps the root's closing slash as the first character: with root "/tmp/t/" and path
            // "/tmp/t/sub/", the cut at 6 gives "/sub/", and for the root itself "/".
            r.folder = path.substr(root.size() - 1);
            if (r.folder.size() > scan::kFolderCellLimit)
                r.folder.resize(scan::kFolderCellLimit);
            struct statx sx {};
            const bool have = statx(AT_FDCWD, full.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_ATIME, &sx) == 0;
            timespec b{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
            timespec m{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
            timespec a{sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
            try {
                // The creation time has a check of its own, since statx can succeed on a file
                // system that records none.
                r.created = DateOf(have && (sx.stx_mask & STATX_BTIME), b);
                r.accessed = DateOf(have, a);
                r.modified = DateOf(have, m);
            } catch (const scan::EConvertError& e) {
                out.error = e.what();
                // The row in hand is dropped and the earlier ones stay. break, not return, so that
                // the folder is still closed and taken off descent.
                go_on = false;
                break;
            }
            out.rows.push_back(r);
        }
        closedir(dir);
        descent.pop_back();
        return go_on;
    }
};

} // namespace

// The result of Folder is not needed here: when a walk ends early, out.error says why. Rows come
// in readdir order, so compare them without regard to order.
WalkOutcome OracleWalk(const std::string& root, const scan::DateSeparators& seps)
{
    Oracle o{root, seps, {}, {}};
    o.Folder(root);
    return o.out;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace testing_support
