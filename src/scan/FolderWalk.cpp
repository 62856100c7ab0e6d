#include "scan/FolderWalk.h"

#include "scan/IgnoreList.h"
#include "scan/ReadAhead.h"

namespace scan {

namespace {

class Walk {
public:
    Walk(FolderSource& source, FileVisitor& visitor, const WalkOptions& options)
        : sep_(source.Separator()), visitor_(visitor), options_(options)
    {
    }

    void Folder(FolderListing& listing, std::string& path)
    {
        FolderEntry e;
        while (NextShown(listing, path, e)) {
            if (e.name == "." || e.name == "..")
                continue;
            if (e.marks & kMarkFolder) {
                const std::size_t len = path.size();
                path.append(e.name);
                path.push_back(sep_);
                if (auto child = listing.Enter(e, path))
                    Folder(*child, path);
                path.resize(len);
                continue;
            }
            fullPath_.assign(path).append(e.name);
            if (options_.gate && options_.gate->IsIgnored(fullPath_))
                continue;
            visitor_.OnFile(listing, e, path, fullPath_);
        }
    }

private:
    // The enumeration's filter: hidden, system and volume entries are passed
    // over inside it, so the walk never sees them.
    bool NextShown(FolderListing& listing, const std::string& path, FolderEntry& e)
    {
        for (;;) {
            if (options_.stop.stop_requested())
                throw WalkCancelled{};
            if (!listing.Next(e))
                return false;
            if (options_.afterListing)
                options_.afterListing(path, e.name);
            if ((e.marks & kFilteredMarks) == 0)
                return true;
        }
    }

    char sep_;
    FileVisitor& visitor_;
    const WalkOptions& options_;
    std::string fullPath_;
};

} // namespace

void SearchForFiles(FolderSource& source, const std::string& folder, FileVisitor& visitor,
                    const WalkOptions& options)
{
    auto root = source.EnterRoot(folder);
    std::string path = folder;
    path.reserve(4096);
    if (!options.readAhead || !source.ListsOnAnyThread()) {
        Walk walk(source, visitor, options);
        walk.Folder(*root, path);
        return;
    }
    // The gate and the hook run on the reading thread, which leaves the
    // gate's files out; the stop is seen on both.
    WalkOptions replay;
    replay.stop = options.stop;
    ReadAhead ahead(std::move(root), folder, source.Separator(), options);
    Walk walk(source, visitor, replay);
    walk.Folder(ahead.Root(), path);
}

} // namespace scan
