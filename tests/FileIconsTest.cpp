// Type names and icons from the desktop, with and without a MIME database.

#include "TempTree.h"

#include "platform/FileIcons.h"
#include "scan/RowBuilder.h"
#include "scan/LocalFolders.h"

#include <QMimeDatabase>

#include <gtest/gtest.h>

using namespace testing_support;

TEST(DesktopShell, AFileOfAKnownTypeGetsItsTypeNameAndAnIcon)
{
    if (QMimeDatabase().allMimeTypes().isEmpty())
        GTEST_SKIP() << "no MIME database here";
    platform::DesktopShell shell;
    const scan::FileFacts file{false, "notes.txt"};
    EXPECT_FALSE(shell.TypeName("/x/notes.txt", file).empty());
    const int32_t icon = shell.SmallIcon("/x/notes.txt", file, false);
    ASSERT_GE(icon, 0);
    EXPECT_FALSE(shell.IconFor(icon).isNull());
    const scan::FileFacts link{true, "link.txt"};
    EXPECT_EQ(shell.TypeName("/x/link.txt", link), scan::kShortcutTypeName);
    EXPECT_GE(shell.SmallIcon("/x/link.txt", link, true), 0);
}

// Run with XDG_DATA_DIRS naming no MIME database (a ctest entry of its own):
// the type lookup fails, and a file whose type cannot be told has no image.
TEST(NoMimeDatabase, AFileWhoseTypeCannotBeToldHasNoImage)
{
    if (!QMimeDatabase().allMimeTypes().isEmpty())
        GTEST_SKIP() << "a MIME database is installed; run with XDG_DATA_DIRS=/nonexistent";
    platform::DesktopShell shell;
    const scan::FileFacts file{false, "notes.txt"};
    EXPECT_EQ(shell.TypeName("/x/notes.txt", file), "");
    EXPECT_EQ(shell.SmallIcon("/x/notes.txt", file, false), -1);
    const scan::FileFacts link{true, "link.txt"};
    EXPECT_EQ(shell.TypeName("/x/link.txt", link), scan::kShortcutTypeName);
    EXPECT_EQ(shell.SmallIcon("/x/link.txt", link, true), -1);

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
