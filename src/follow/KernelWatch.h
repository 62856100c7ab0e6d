#pragma once
// The kernel's word on changes in the folders followed. Three ways, each
// within its budget (follow/WatchBudget): fanotify marks on the folders
// themselves (unprivileged since Linux 5.13, counted against the user's
// fanotify marks, which hardly any other program uses); one fanotify mark
// on a whole file system (CAP_SYS_ADMIN only: every file operation on that
// file system then passes through the group, which costs every program on
// it, so it serves only where the folders are more than marks can be
// spared for); and inotify watches, which the file manager and the editor
// share, for file systems fanotify cannot tell changes on.

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace follow {

enum class Watching : uint8_t { FanotifyFolders, FanotifyFileSystem, Inotify };

// What the kernel said, in terms of the watched folders' keys.
struct KernelEvent {
    enum Kind : uint8_t {
        Entry,    // something about entry name of folder key changed: it came, went, was written or its times changed
        Folder,   // folder key itself went or moved
        Overflow, // the kernel's queue ran over: anything may have been missed
    };
    Kind kind = Entry;
    std::string key;
    std::string name;
};

class KernelWatch {
public:
    struct Options {
        // The ways that may be used, in the order they are tried for a folder.
        std::vector<Watching> ways = {Watching::FanotifyFolders, Watching::FanotifyFileSystem, Watching::Inotify};
        // How many marks and watches may be taken; a quarter of what the
        // user has free (counted once, when first needed) when not given.
        std::optional<long> fanotifyMarks, inotifyWatches;
    };

    explicit KernelWatch(Options options);
    ~KernelWatch();
    KernelWatch(const KernelWatch&) = delete;
    KernelWatch& operator=(const KernelWatch&) = delete;

    // Watches the open folder dirfd, on device dev: the key its events will
    // carry, or nothing when no way is left for it (the budgets are spent,
    // or its file system tells changes to none of them).
    std::optional<std::string> Watch(int dirfd, dev_t dev);
    // The folder of key is followed no more. An inotify watch ends now; a
    // fanotify mark stays until the folder is removed or following ends
    // (removing it would take the folder, which may be elsewhere by now),
    // and its events are then of no folder.
    void Unwatch(const std::string& key);

    // The descriptors to wait on.
    std::vector<int> Fds() const;
    // Adds what the kernel has told since, without waiting.
    void Read(std::vector<KernelEvent>& out);

    struct Held {
        long folderMarks = 0;  // fanotify marks on folders
        long fileSystems = 0;  // fanotify marks on whole file systems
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
    bool WatchFileSystem(int dirfd, dev_t dev);
    std::optional<std::string> WatchInotify(int dirfd);
    std::optional<std::string> FanotifyKey(int dirfd) const;
    long FanotifyBudget();
    long InotifyBudget();
    void ReadFanotify(std::vector<KernelEvent>& out);
    void ReadInotify(std::vector<KernelEvent>& out);

    Options options_;
    int fanotify_ = -1;
    bool fanotifyTried_ = false;
    bool fileSystemRefused_ = false;
    int inotify_ = -1;
    bool inotifyTried_ = false;
    std::set<dev_t> fileSystems_;
    std::set<int> wds_;
    std::set<std::string> marked_; // the folders marked, each once however often it is reached
    std::optional<long> fanotifyBudget_, inotifyBudget_;
    Held held_;
    bool budgetSpent_ = false;
};

} // namespace follow
