// Type names and icons from the desktop, with and without a MIME database.

#include "support/TempTree.h"

#include "list/FileIcons.h"
#include "desktop/FileTypes.h"
#include "scan/RowBuilder.h"
#include "scan/LocalFolders.h"

#include <QMimeDatabase>

#include <thread>

#include <gtest/gtest.h>

using namespace testing_support;

TEST(FileTypes, AFileOfAKnownTypeGetsItsTypeNameAndIconsTheWindowCanDraw)
{
    if (QMimeDatabase().allMimeTypes().isEmpty())
        GTEST_SKIP() << "no MIME database here";
    auto types = std::make_shared<desktop::FileTypes>();
    list::FileIcons icons(types->Names());
    // Told on a thread of its own, as the walk does; drawn on this one.
    scan::FileLook file, link, again;
    std::string fileType;
    std::thread walk([&] {
        file = types->Describe("/x/notes.txt", scan::FileFacts{false, "notes.txt"});
        fileType = std::string(file.typeName);
        link = types->Describe("/x/link.txt", scan::FileFacts{true, "link.txt"});
        again = types->Describe("/y/other.txt", scan::FileFacts{false, "other.txt"});
    });
    walk.join();
    EXPECT_FALSE(fileType.empty());
    ASSERT_GE(file.icon, 0);
    EXPECT_NE(file.linkIcon, file.icon);
    EXPECT_EQ(link.typeName, scan::kShortcutTypeName);
    EXPECT_EQ(link.linkIcon, file.linkIcon) << "a link to a text file shows the text icon with the overlay";
    EXPECT_EQ(again.icon, file.icon) << "one kind, one reference";
    EXPECT_FALSE(icons.IconFor(file.icon).isNull());
    EXPECT_FALSE(icons.IconFor(link.linkIcon).isNull());
    EXPECT_TRUE(icons.IconFor(-1).isNull());
    EXPECT_TRUE(icons.IconFor(file.linkIcon + 1000).isNull()) << "a reference no walk gave";
}

// Run with XDG_DATA_DIRS naming no MIME database (a ctest entry of its own):
// the type lookup fails, and a file whose type cannot be told has no image.
TEST(NoMimeDatabase, AFileWhoseTypeCannotBeToldHasNoImage)
{
    if (!QMimeDatabase().allMimeTypes().isEmpty())
        GTEST_SKIP() << "a MIME database is installed; run with XDG_DATA_DIRS=/nonexistent";
    desktop::FileTypes shell;
    const scan::FileLook file = shell.Describe("/x/notes.txt", scan::FileFacts{false, "notes.txt"});
    EXPECT_EQ(file.typeName, "");
    EXPECT_EQ(file.icon, -1);
    EXPECT_EQ(file.linkIcon, -1);
    const scan::FileLook link = shell.Describe("/x/link.txt", scan::FileFacts{true, "link.txt"});
    EXPECT_EQ(link.typeName, scan::kShortcutTypeName);
    EXPECT_EQ(link.linkIcon, -1);

    // Through the walk, every Row has the image index -1.
    TempDir t;
    t.File("a.txt");
    t.File("b");
    t.Link("a.txt", "link.txt");
    CollectingSink sink;
    scan::RowBuilder builder(t.path(), '/', shell, {}, sink);
    scan::LocalFolderSource source;
    scan::SearchForFiles(source, t.path(), builder);
    builder.Flush();
    ASSERT_EQ(sink.store.size(), 3u);
    for (std::size_t i = 0; i < sink.store.size(); ++i)
        EXPECT_EQ(sink.store.at(i).image, -1) << sink.store.Caption(i);
}
