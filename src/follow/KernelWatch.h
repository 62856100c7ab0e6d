#pragma once
// The kernel's word on changes in the folders followed. Two ways, each
// within its budget (follow/WatchBudget): fanotify marks on the folders
// themselves (unprivileged since Linux 5.13, counted against the user's
// fanotify marks, which hardly any other program uses), and, last, inotify
// watches, which the file manager and the editor share. (A mark on a whole
// file system would put every program's writes anywhere on the disk
// through this group and wake the follower for each, the tree quiet or
// not: it is not used.)
//
// What is asked for is what can change a Row: entries coming, going and
// moving, writes, times, a folder's own going and its permissions. Reads
// are asked for only where they may move a file's last access: a read of
// a folder (the follower's own listings among them) raises nothing, where
// the kernel can be told so (Linux 6.0), and is passed over here where it
// cannot.

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace follow {

enum class Watching : uint8_t { FanotifyFolders, Inotify };

// What the kernel said, in terms of the watched folders' keys.
struct KernelEvent {
    enum Kind : uint8_t {
        Entry,         // entry name of folder key came, went, was written, or its times or permissions changed
        Access,        // file name of folder key was read, and nothing else happened to it
        FolderGone,    // folder key itself went or moved
        FolderChanged, // folder key's own permissions or owner changed: it may be entered or read otherwise now
        Overflow,      // the kernel's queue ran over: anything may have been missed
    };
    Kind kind = Entry;
    std::string key;
    std::string name;
};

// The folder open as dirfd, told apart from every other folder there is or
// was (its file system, its number and the generation of that number): the
// key fanotify tells it by. Nothing where its file system gives no handles.
std::optional<std::string> FolderHandle(int dirfd);

class KernelWatch {
public:
    struct Options {
        // The ways that may be used, in the order they are tried for a folder.
        std::vector<Watching> ways = {Watching::FanotifyFolders, Watching::Inotify};
        // How many marks and watches may be taken; a quarter of what the
        // user has free (counted once, when first needed) when not given.
        std::optional<long> fanotifyMarks, inotifyWatches;
    };

    // Made on the thread that reads it.
    explicit KernelWatch(Options options);
    ~KernelWatch();
    KernelWatch(const KernelWatch&) = delete;
    KernelWatch& operator=(const KernelWatch&) = delete;

    // Watches the open folder dirfd: the key its events will carry, or
    // nothing when no way is left for it (the budgets are spent, or its
    // file system tells changes to neither).
    std::optional<std::string> Watch(int dirfd);
    // The key the events of folder name below dirfd carry when fanotify
    // tells of it, also where it cannot be entered: a folder's own
    // permission change is told by its own key, not by its parent's.
    // Nothing where fanotify is not in use.
    std::optional<std::string> KeyOf(int dirfd, const char* name) const;
    // The folder of key is followed no more. An inotify watch ends now; a
    // fanotify mark stays until the folder is removed or following ends
    // (removing it would take the folder, which may be elsewhere by now),
    // and its events are then of no folder. A folder that is removed gives
    // its mark back to the budget.
    void Unwatch(const std::string& key);

    // Whether reads of the files in the folder of key (open as dirfd) are
    // told. Watch asks for them; each costs the kernel's copy of an event,
    // which is what a search of the tree costs too, so they are asked for
    // only while some file there can have its last access moved by one.
    void AskReads(const std::string& key, int dirfd, bool tell);

    // The descriptors to wait on.
    std::vector<int> Fds() const;
    // Adds what the kernel has told since, without waiting.
    void Read(std::vector<KernelEvent>& out);

    struct Held {
        long folderMarks = 0;  // fanotify marks on folders
        long watches = 0;      // inotify watches
        bool operator==(const Held&) const = default;
    };
    Held Holding() const { return held_; }
    // The ways a folder is watched by, in use now.
    bool Uses(Watching way) const;
    // A folder went unwatched because a budget was spent, not because its
    // file system tells no changes.
    bool BudgetSpent() const { return budgetSpent_; }

private:
    bool WatchFolderMark(int dirfd, const std::string& key);
    std::optional<std::string> WatchInotify(int dirfd);
    bool OpenFanotify();
    std::optional<std::string> FanotifyKey(int dirfd) const;
    long FanotifyBudget();
    long InotifyBudget();
    void ReadFanotify(std::vector<KernelEvent>& out);
    void ReadFanotifyRecord(uint64_t mask, int pid, const char* info, const char* end, std::vector<KernelEvent>& out);
    void ReadInotify(std::vector<KernelEvent>& out);

    Options options_;
    int fanotify_ = -1;
    bool fanotifyTried_ = false;
    int inotify_ = -1;
    bool inotifyTried_ = false;
    pid_t self_ = 0; // the following thread, where the kernel tells each event's thread
    std::set<int> wds_;
    std::set<std::string> marked_; // the folders marked, each once however often it is reached
    std::optional<long> fanotifyBudget_, inotifyBudget_;
    Held held_;
    bool budgetSpent_ = false;
};

} // namespace follow
