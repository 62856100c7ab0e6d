// The share walk's read-ahead over listers of the test's own: what a walk
// that ends early has listed is freed with it.

#include "shares/OrderedReadAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using shares::ListedFolder;
using shares::OrderedReadAhead;

// A tree of folders, each with two subfolders down to a depth, listed from
// memory on any thread.
class TreeLister : public shares::FolderLister {
public:
    explicit TreeLister(int depth) : depth_(depth) {}

    ListedFolder List(const std::string& where) override
    {
        ListedFolder out;
        const int level = int(std::count(where.begin(), where.end(), '/')) - 1;
        for (const char* name : {"a", "b"}) {
            ListedFolder::Entry folder;
            folder.name = name;
            if (level < depth_) {
                folder.subfolder = out.subfolders.size();
                out.subfolders.push_back(where + name + "/");
            }
            out.entries.push_back(folder);
        }
        ListedFolder::Entry file;
        file.name = "f.txt";
        out.entries.push_back(file);
        return out;
    }

private:
    int depth_;
};

} // namespace

TEST(OrderedReadAhead, AWalkThatEndsEarlyFreesEveryFolderItListed)
{
    struct Case {
        int threads;
        int entered; // folders the walk went into before it ended
    } cases[] = {{0, 0}, {0, 2}, {2, 0}, {2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("threads " + std::to_string(c.threads) + ", entered " + std::to_string(c.entered));
        std::weak_ptr<OrderedReadAhead::Folder> root, deepest;
        {
            auto readAhead = std::make_shared<OrderedReadAhead>(
                std::make_unique<TreeLister>(4), [] { return std::make_unique<TreeLister>(4); }, c.threads, 32);
            std::vector<std::shared_ptr<OrderedReadAhead::Folder>> descent{readAhead->Root("/")};
            root = descent.front();
            for (int k = 0; k < c.entered; ++k)
                descent.push_back(readAhead->Subfolder(descent.back(), descent.back()->listed.entries.front()));
            ASSERT_NE(descent.back(), nullptr);
            deepest = descent.back();
            // The walk ends here, as at a folder that cannot be entered or a cancel.
        }
        EXPECT_TRUE(root.expired());
        EXPECT_TRUE(deepest.expired());
    }
}
