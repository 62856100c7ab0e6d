/*
 * Walks a folder tree depth first and hands each file that passes the gate to a visitor. A
 * read-ahead, where the source allows one, either delivers finished Rows itself or serves as the
 * listing that the same serial walk replays. The walk recurses with one shared path buffer and a
 * stack of the folders it is inside. Errors and cancellation leave as exceptions, which end the
 * whole walk.
 */
#include "scan/FolderWalk.h"

#include "scan/IgnoreList.h"
#include "scan/OrderedReadAhead.h"
#include "scan/WalkRules.h"

#include <algorithm>
#include <vector>

namespace scan {

namespace {

class Walk {
public:
    Walk(FolderSource& source, FileVisitor& visitor, const WalkOptions& options)
        : sep_(source.Separator()), visitor_(visitor), options_(options)
    {
    }

    void Root(FolderListing& listing, std::string& path)
    {
        descent_.push_back(listing.Id());
        Folder(listing, path);
    }

private:
    void Folder(FolderListing& listing, std::string& path)
    {
        FolderEntry e;
        while (NextListed(listing, path, e)) {
            switch (RoleOf(e)) {
            // These continue statements go on to the next entry; the break for a file leaves only
            // the switch and reaches the code below.
            case EntryRole::Passed: continue;
            case EntryRole::Folder: Subfolder(listing, e, path); continue;
            case EntryRole::File: break;
            }
            // The folder path already ends with the separator, so the name is simply appended. The
            // gate sees files only: a folder whose own path matches is still entered.
            fullPath_.assign(path).append(e.name);
            if (options_.gate && options_.gate->IsIgnored(fullPath_))
                continue;
            visitor_.OnFile(listing, e, path, fullPath_);
        }
    }

    void Subfolder(FolderListing& listing, const FolderEntry& e, std::string& path)
    {
        const std::size_t len = path.size();
        // The buffer grows for the child and is cut back to len afterwards: "/a/" becomes "/a/b/"
        // and then "/a/" again. The caller's next entry relies on that.
        path.append(e.name);
        path.push_back(sep_);
        if (auto child = listing.Enter(e, path)) {
            const FolderId id = child->Id();
            // Only folders on the current path are compared, which stops a link to a parent from
            // recursing without end. Ids are popped on the way out, so a folder reached through
            // two sibling links is walked twice.
            if (std::none_of(descent_.begin(), descent_.end(),
                             [&](const FolderId& d) { return LeadsBackInto(id, d); })) {
                descent_.push_back(id);
                Folder(*child, path);
                descent_.pop_back();
            }
        }
        path.resize(len);
    }

    bool NextListed(FolderListing& listing, const std::string& path, FolderEntry& e)
    {
        if (options_.stop.stop_requested())
            throw WalkCancelled{};
        if (!listing.Next(e))
            return false;
        if (options_.afterListing)
            options_.afterListing(path, e.name);
        return true;
    }

    char sep_;
    FileVisitor& visitor_;
    const WalkOptions& options_;
    std::string fullPath_;
    std::vector<FolderId> descent_;
};

} // namespace

void SearchForFiles(FolderSource& source, const std::string& folder, FileVisitor& visitor,
                    const WalkOptions& options)
{
    // Entered before any read-ahead is set up, so a root that cannot be entered raises its error
    // straight from here.
    auto root = source.EnterRoot(folder);
    std::string path = folder;
    path.reserve(4096);
    auto ahead = options.readAhead ? OrderedReadAhead::For(source, root, folder, options, visitor.Ahead()) : nullptr;
    if (!ahead) {
        Walk walk(source, visitor, options);
        walk.Root(*root, path);
        return;
    }
    if (ahead->MakesRows()) {
        ahead->HandOverRows();
        return;
    }
    // The gate and the hook run where the folders are read, which leaves
    // the gate's files out; the stop is seen on both sides.
    WalkOptions replay;
    replay.stop = options.stop;
    Walk walk(source, visitor, replay);
    walk.Root(ahead->Root(), path);
}

} // namespace scan
