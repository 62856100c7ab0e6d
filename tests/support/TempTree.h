#pragma once
// Small folder trees made in a temp folder for the tests, and an oracle that
// says independently what a walk of such a tree should list.

#include "scan/RowBuilder.h"
#include "scan/Listing.h"
#include "scan/ShellService.h"

#include <functional>
#include <memory>
#include <mutex>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

class TempDir {
public:
    // base: where to make it ("/tmp" or a tmpfs such as "/dev/shm").
    explicit TempDir(const std::string& base = "/tmp");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; } // ends with "/"
    std::string operator/(std::string_view rel) const { return path_ + std::string(rel); }

    // Makes the entries in order, each written as "ls -lF" shows it: "a.txt"
    // a file, "Sub/" a folder, "self -> ." a symbolic link, "pipe|" a FIFO,
    // "sock=" a socket.
    void Make(std::initializer_list<std::string_view> entries) const;
    void File(std::string_view rel, std::string_view content = "x") const;
    void Dir(std::string_view rel) const;
    void Link(std::string_view target, std::string_view rel) const;
    void Fifo(std::string_view rel) const;
    void Socket(std::string_view rel) const;
    // Sets last access and last write (seconds since 1970 UTC, nanoseconds).
    void Times(std::string_view rel, int64_t atime, int64_t mtime, long nsec = 0) const;
    void Mode(std::string_view rel, unsigned mode) const;

private:
    std::string path_;
};

// Removes a folder and all below it, folders made unreadable included,
// however deep.
void RemoveTree(const std::string& path);

// A file's bytes, all of them (none where it cannot be read).
std::string ReadWhole(const std::string& path);

// A program that records the arguments of its one run, each followed by a
// NUL so that any byte survives.
class ArgumentRecorder {
public:
    explicit ArgumentRecorder(const TempDir& dir);
    const std::string& Program() const { return program_; }
    // The arguments of a run that has ended; empty if it did not run.
    std::vector<std::string> Arguments() const;

private:
    std::string program_, output_;
};

// The Date text of a UTC calendar time, as this process shows it.
std::string DateTextOfUtc(int year, int month, int day, int hour, int minute, int second = 0);

// A tmpfs folder the tests may write, or empty when there is none.
std::string WritableTmpfs();

// Runs fn in a child process as the unprivileged user nobody and returns
// what fn returned (or "child failed: ..." when it could not run).
std::string RunAsNobody(const std::function<std::string()>& fn);
// The same as this user, for a limit lowered for the child alone.
std::string RunInChild(const std::function<std::string()>& fn);

// A Row as texts, for comparing whole listings.
struct RowText {
    std::string caption, folder, created, modified, accessed;
    friend bool operator==(const RowText&, const RowText&) = default;
};
std::ostream& operator<<(std::ostream& os, const RowText& r);
// Each Row's Folder cell and caption joined, as a set that counts repeats.
std::multiset<std::string> PathsOf(const std::vector<RowText>& rows);
// The same paths in byte order, joined by ", ": a listing as one literal.
std::string ListedPaths(const std::vector<RowText>& rows);

// Records the shell calls in order and answers with fixed values. Its twins
// (for the threads of a walk read ahead) answer alike and record their
// calls here too, in the order they come.
class FakeShell : public scan::ShellService {
public:
    FakeShell() = default;
    // Icon 0, and 1 with the overlay.
    scan::FileLook Describe(std::string_view path, const scan::FileFacts& facts) override;
    std::shared_ptr<scan::ShellService> Twin() const override;
    std::vector<std::string> calls;
    std::string typeName; // answer for every non-link; links get "Shortcut"
    bool twins = true;    // false: the Rows of a walk are made on its own thread
    // The threads that made Rows.
    std::set<std::thread::id> threads;

private:
    explicit FakeShell(const FakeShell* origin) : origin_(origin) {}
    FakeShell& Log() const { return *const_cast<FakeShell*>(origin_ ? origin_ : this); }
    const FakeShell* origin_ = nullptr;
    std::string answer_;
    std::mutex mutex_; // the origin's, over calls and threads
};

class CollectingSink : public scan::RowSink {
public:
    void Deliver(scan::RowBatch&& batch) override;
    scan::RowStore store;
    std::size_t batches = 0;
    std::vector<RowText> Texts() const;
};

// The batch the real builder hands over when memory runs out just before the
// cell after the first `cells` of a file's Row (the Row of the file caption
// in folder root, with no icon): that one Row, left incomplete.
scan::RowBatch IncompleteRow(std::string_view caption, int cells, const std::string& root = "/");
// The batches the real builder hands over for files of these names whose
// times cannot be read (complete Rows with zero dates), in the folder below
// root whose Folder cell is cell (the root's own by default).
std::vector<scan::RowBatch> RowsNamed(const std::vector<std::string>& captions, const std::string& root = "/",
                                      const std::string& cell = {});

struct WalkOutcome {
    std::vector<RowText> rows;
    std::optional<std::string> error; // message of an EInOutError or EConvertError
};

// Runs the real walk on the local disk with the fake shell, read ahead as
// shape says (the local disk's own by default); beforeRow runs on the walk's
// thread at each file, before its Row is made.
WalkOutcome WalkLocal(const std::string& root, const scan::IgnoreGate* gate = nullptr,
                      const scan::DateSeparators& seps = {}, const scan::WalkOptions* options = nullptr,
                      const scan::ReadAheadShape* shape = nullptr, const std::function<void()>& beforeRow = {});

// What a walk of root must list, worked out with plain readdir and stat:
// depth-first in readdir order, dot-names and special files left out, a
// folder (or link to one) already on the descent skipped, a folder that
// cannot be searched ending it all with "File access denied".
WalkOutcome OracleWalk(const std::string& root, const scan::DateSeparators& seps = {});

} // namespace testing_support
