#pragma once
// A folder source whose tree is written out in the test, for driving the
// walk without a disk.

#include "scan/Errors.h"
#include "scan/Listing.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

// A scripted tree: each folder's entries in a fixed enumeration order, so
// the walk's order and filter can be checked exactly.
struct ScriptEntry {
    std::string name;
    uint32_t marks = 0;
};

struct ScriptedSource : scan::FolderSource {
    std::map<std::string, std::vector<ScriptEntry>> folders; // by folder path
    std::set<std::string> denied;                            // cannot be entered
    std::string timesFailAt;                                 // a full path
    std::string farFutureAt; // a full path whose file was last written in the year 10000
    // Folders whose listing fails after so many entries, as a disk or a
    // server that goes away part-way.
    std::map<std::string, std::size_t> listFailsAfter;
    // What tells folders apart; a folder listed under two paths with the
    // same id is one folder reached by a link.
    std::map<std::string, uint64_t> ids;
    // A listing may be closed on another thread than the one that opened it.
    struct Count : std::atomic<int> {
        Count() : std::atomic<int>(0) {}
        Count(const Count& other) : std::atomic<int>(other.load()) {}
    };
    Count open, maxOpen, created;
    std::function<void(int created)> onOpen; // on the thread that lists

    char sep = '/';
    char Separator() const override { return sep; }
    bool anyThread = false;
    bool ListsOnAnyThread() const override { return anyThread; }
    // Read ahead as the local disk is, wide from the start where a test
    // sets slowListing to zero.
    scan::ReadAheadShape shape = [] {
        scan::ReadAheadShape s;
        s.narrow = 1;
        s.wide = 8;
        s.foldersAhead = 64;
        s.timesApart = true;
        return s;
    }();
    scan::ReadAheadShape ReadAhead() const override { return anyThread ? shape : scan::ReadAheadShape{}; }

    struct Listing : scan::FolderListing {
        ScriptedSource& src;
        const std::vector<ScriptEntry>& entries;
        std::size_t next = 0;
        std::size_t failAfter = SIZE_MAX;
        scan::FolderId id;
        Listing(ScriptedSource& s, const std::vector<ScriptEntry>& e, std::size_t fail, scan::FolderId i)
            : src(s), entries(e), failAfter(fail), id(i)
        {
            const int made = ++src.created;
            if (src.onOpen)
                src.onOpen(made);
            const int now = ++src.open;
            for (int seen = src.maxOpen; seen < now && !src.maxOpen.compare_exchange_weak(seen, now);) {
            }
        }
        ~Listing() override { --src.open; }
        scan::FolderId Id() const override { return id; }
        bool Next(scan::FolderEntry& e) override
        {
            if (next == failAfter)
                throw scan::InOutErrorForErrno(EIO);
            if (next >= entries.size())
                return false;
            e.name = entries[next].name;
            e.marks = entries[next].marks;
            ++next;
            return true;
        }
        std::unique_ptr<scan::FolderListing> Enter(const scan::FolderEntry&, const std::string& path) override
        {
            return src.EnterRoot(path);
        }
        // Times made from the path; a name beginning with "u" has none,
        // reading those of timesFailAt raises an error, and farFutureAt's
        // make no Date.
        bool ReadTimes(const scan::FolderEntry& e, const std::string& full, scan::FileTimes& out) override
        {
            out = scan::FileTimes{};
            if (full == src.timesFailAt)
                throw scan::EInOutError(5, "File access denied");
            if (e.name.starts_with("u"))
                return false;
            out.modified = {true, int64_t(std::hash<std::string>{}(full) % 1000000000), 0};
            if (full == src.farFutureAt)
                out.modified.sec = 253402300800 + 2 * 86400;
            return true;
        }
    };

    std::unique_ptr<scan::FolderListing> EnterRoot(const std::string& path) override
    {
        if (denied.count(path))
            throw scan::EInOutError(5, "File access denied");
        auto it = folders.find(path);
        if (it == folders.end())
            throw scan::EInOutError(3, "Invalid filename");
        auto fails = listFailsAfter.find(path);
        auto id = ids.find(path);
        return std::make_unique<Listing>(*this, it->second, fails == listFailsAfter.end() ? SIZE_MAX : fails->second,
                                         id == ids.end() ? scan::FolderId{} : scan::FolderId{1, id->second, true});
    }
};


} // namespace testing_support
