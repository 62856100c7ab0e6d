#include "follow/ShareTracker.h"

#include "follow/ChangeWriter.h"
#include "scan/Errors.h"
#include "shares/ListerProcess.h"
#include "shares/SmbLister.h"
#include "shares/SmbPaths.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <unordered_set>

namespace follow {

namespace {

constexpr std::chrono::milliseconds kGather{50};
constexpr std::chrono::milliseconds kGatherAtMost{300};

class ShareTracker {
public:
    ShareTracker(FollowJob& job, ChangeQueue& queue, std::stop_token stop, int wake)
        : job_(job), share_(*job.share), stop_(stop), wake_(wake),
          writer_(job.root, share_.separator, *job.shell, job.separators, queue, std::move(stop))
    {
        sep_ = std::string(1, share_.separator);
    }

    void Begin(std::unique_ptr<RowIndex> index)
    {
        std::unordered_set<std::string> listed;
        if (index)
            for (std::string& cell : index->FolderCells())
                listed.insert(std::move(cell));
        writer_.SetIndex(std::move(index));
        // Told of changes before the list is read, so that none falls between.
        StartHelper();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(share_.timeoutMs);
        while (changes_ && !changes_->Watching() && std::chrono::steady_clock::now() < until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (!Wait(int(std::max<int64_t>(1, left.count()))))
                break;
            bool lost = false;
            if (!changes_->Read(early_, lost))
                changes_.reset();
        }
        // A helper that watches only later may miss what changes before:
        // everything is read again once it does.
        if (changes_ && !changes_->Watching())
            missed_ = true;
        writer_.CheckStop();
        lister_ = shares::OpenInProcessLister(share_.login, share_.timeoutMs, nullptr);
        if (!lister_)
            throw std::runtime_error("The share could not be read: no client for it could be made.");
        Folder root;
        root.url = shares::FolderUrlOf(share_.root);
        folders_[sep_] = root;
        ReadFolder(sep_, true);
        for (const std::string& cell : listed)
            if (!folders_.count(cell) && !rootGone_)
                writer_.Emit(Step::GoneBelow, cell);
        Send(true);
    }

    void Loop()
    {
        while (!stop_.stop_requested()) {
            bool everything = false;
            if (!changes_) {
                // What came while there was none is read once the new one watches.
                StartHelper();
                missed_ = true;
            }
            if (!changes_)
                throw std::runtime_error("No helper could be started to hear of the share's changes.");
            std::set<std::string> again;
            // What the server told while the list was read comes first.
            for (const shares::ShareChange& c : early_)
                again.insert(KnownFolderOf(c.name));
            early_.clear();
            if (again.empty() && !everything && !Wait(-1))
                return;
            const auto until = std::chrono::steady_clock::now() + kGatherAtMost;
            for (;;) {
                std::vector<shares::ShareChange> changes;
                bool lost = false;
                const bool open = changes_->Read(changes, lost);
                everything |= lost;
                if (missed_ && changes_->Watching()) {
                    missed_ = false;
                    everything = true;
                }
                for (const shares::ShareChange& c : changes)
                    again.insert(KnownFolderOf(c.name));
                if (!open) {
                    changes_.reset(); // a new helper, and everything read again
                    everything = true;
                    break;
                }
                const auto left = until - std::chrono::steady_clock::now();
                if ((changes.empty() && !lost) || left <= std::chrono::milliseconds(0))
                    break;
                if (!Wait(int(std::min(kGather, std::chrono::duration_cast<std::chrono::milliseconds>(left)).count())))
                    break;
            }
            writer_.CheckStop();
            if (everything) {
                ++overflows_;
                ReadFolder(sep_, true);
            } else {
                // Parents before their folders: a folder a parent's reading
                // found gone is not read.
                for (const std::string& cell : again)
                    if (folders_.count(cell))
                        ReadFolder(cell);
            }
            if (everything || !again.empty())
                Send(true);
        }
    }

private:
    struct Folder {
        std::string url;
        uint64_t fileId = 0;
        std::set<std::string> children; // the names of the folders below, followed
    };

    void StartHelper()
    {
        changes_ = std::make_unique<shares::ShareChangeProcess>(share_.helper, share_.login, share_.timeoutMs,
                                                                shares::FolderUrlOf(share_.root));
        if (!changes_->Started())
            changes_.reset();
    }

    bool Wait(int timeoutMs)
    {
        pollfd fds[2] = {{wake_, POLLIN, 0}, {changes_ ? changes_->Fd() : -1, POLLIN, 0}};
        for (;;) {
            const int n = poll(fds, 2, timeoutMs);
            if (n < 0 && errno == EINTR)
                continue;
            return n > 0 && !stop_.stop_requested();
        }
    }

    // The followed folder that holds what the server names: its parent, or
    // the nearest folder above that is followed.
    std::string KnownFolderOf(const std::string& name) const
    {
        std::vector<std::string> parts;
        std::size_t from = 0;
        for (std::size_t at; (at = name.find('\\', from)) != std::string::npos; from = at + 1)
            parts.push_back(name.substr(from, at - from));
        std::string cell = sep_, known = sep_;
        for (const std::string& p : parts) {
            cell += p + sep_;
            if (!folders_.count(cell))
                break;
            known = cell;
        }
        return known;
    }

    std::string NameOf(const std::string& cell) const
    {
        const std::string parent = ParentOf(cell);
        return cell.substr(parent.size(), cell.size() - parent.size() - 1);
    }

    std::string ParentOf(const std::string& cell) const
    {
        const std::size_t end = cell.size() - 1;
        return cell.substr(0, cell.rfind(share_.separator, end - 1) + 1);
    }

    // A folder whose own id is that of a folder above it: the server
    // followed a link back up the tree, and the walk does not go in.
    bool BackIntoDescent(const std::string& cell, uint64_t fileId) const
    {
        if (fileId == 0)
            return false;
        for (std::string up = ParentOf(cell); up.size() >= sep_.size(); up = ParentOf(up)) {
            auto it = folders_.find(up);
            if (it != folders_.end() && it->second.fileId == fileId)
                return true;
            if (up == sep_)
                break;
        }
        return false;
    }

    void Drop(const std::string& cell)
    {
        auto it = folders_.find(cell);
        if (it == folders_.end())
            return;
        for (const std::string& child : std::set<std::string>(it->second.children))
            Drop(cell + child + sep_);
        folders_.erase(cell);
        if (cell != sep_) {
            auto parent = folders_.find(ParentOf(cell));
            if (parent != folders_.end())
                parent->second.children.erase(NameOf(cell));
        }
    }

    // Lists the folder again: its files' Rows and which are there, its
    // folders that came (read whole) and went; those that stay are read
    // again with it when deep.
    void ReadFolder(const std::string& cell, bool deep = false)
    {
        writer_.CheckStop();
        if (!folders_.count(cell))
            return; // gone with the root
        const std::string url = folders_.at(cell).url;
        const shares::ListedFolder listed = lister_->List(url);
        if (listed.error) {
            // Gone: its Rows go. A share that does not answer keeps them.
            if (listed.error == ENOENT || listed.error == ENOTDIR) {
                Drop(cell);
                if (cell == sep_)
                    rootGone_ = true;
                writer_.Emit(Step::GoneBelow, cell);
            }
            return;
        }
        // The walk does not go into a link back up the tree.
        if (cell != sep_ && BackIntoDescent(cell, listed.fileId)) {
            Drop(cell);
            return;
        }
        folders_.at(cell).fileId = listed.fileId;
        const std::string path = job_.root + cell.substr(1);
        std::vector<std::string> names;
        std::map<std::string, std::string> subfolders; // name -> url
        std::string fullPath;
        for (const shares::ListedFolder::Entry& e : listed.entries) {
            if (e.name == "." || e.name == ".." || (e.marks & scan::kFilteredMarks))
                continue;
            if (e.marks & scan::kMarkFolder) {
                subfolders[e.name] = shares::ChildUrl(url, e.name, true);
                continue;
            }
            fullPath.assign(path).append(e.name);
            if (job_.gate.IsIgnored(fullPath))
                continue;
            names.push_back(e.name);
            try {
                writer_.Rows().AddFileRow(path, e.name, scan::FileFacts{false, e.name, false}, e.times, true, fullPath);
            } catch (const scan::EConvertError&) {
                // A time past the year 9999: a refresh would stop at it; no Row.
            }
        }
        // The list's other Rows of this folder, if it has any, go.
        writer_.Emit(Step::Holds, cell, std::move(names));
        for (const std::string& child : std::set<std::string>(folders_.at(cell).children)) {
            if (!subfolders.count(child)) {
                Drop(cell + child + sep_);
                writer_.Emit(Step::GoneBelow, cell + child + sep_);
            }
        }
        for (const auto& [name, childUrl] : subfolders) {
            const std::string childCell = cell + name + sep_;
            const bool known = folders_.at(cell).children.count(name) > 0;
            if (known) {
                if (deep)
                    ReadFolder(childCell, true);
                continue;
            }
            Folder child;
            child.url = childUrl;
            folders_[childCell] = child;
            folders_.at(cell).children.insert(name);
            ReadFolder(childCell, true);
        }
        if (writer_.Full())
            Send(false);
    }

    void Send(bool caughtUp)
    {
        Coverage c;
        c.folders = folders_.size();
        c.followed = folders_.size();
        c.rootGone = rootGone_;
        c.overflows = overflows_;
        c.onShare = true;
        writer_.Send(c, caughtUp);
    }

    FollowJob& job_;
    const FollowJob::Share& share_;
    std::stop_token stop_;
    int wake_;
    ChangeWriter writer_;
    std::string sep_;
    std::unique_ptr<shares::FolderLister> lister_;
    std::unique_ptr<shares::ShareChangeProcess> changes_;
    std::vector<shares::ShareChange> early_; // told before the list was read
    bool missed_ = false; // a helper went: all is read again once the next watches
    std::map<std::string, Folder> folders_; // by Folder cell
    bool rootGone_ = false;
    int overflows_ = 0;
};

} // namespace

void FollowShare(FollowJob& job, ChangeQueue& queue, std::stop_token stop, int wake, std::unique_ptr<RowIndex> index)
{
    ShareTracker tracker(job, queue, std::move(stop), wake);
    tracker.Begin(std::move(index));
    tracker.Loop();
}

} // namespace follow
