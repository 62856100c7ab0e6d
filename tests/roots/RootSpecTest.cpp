// Roots as the refresh takes them apart: local or a share, the separator,
// and where a Row's file opens from. No server is involved.

#include "roots/RootSpec.h"
#include "shares/SmbPaths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace shares;
using namespace roots;

TEST(ShareRootText, TellsUncAndSmbRootsFromLocalPathsAndGivesTheirSeparators)
{
    struct Case {
        const char* root;
        RootKind kind;
        char separator;
    } cases[] = {
        {"\\\\host\\Shared\\", RootKind::Unc, '\\'},
        {"\\\\localhost\\Shared", RootKind::Unc, '\\'},
        {"\\\\host", RootKind::Unc, '\\'}, // a refresh appends "\" and finds no share
        {"smb://host/Shared/", RootKind::SmbUrl, '/'},
        {"SMB://host:4445/Shared", RootKind::SmbUrl, '/'},
        {"smb://", RootKind::SmbUrl, '/'},
        {"/home/user/", RootKind::Local, '/'},
        {"relative/dir", RootKind::Local, '/'},
        {"", RootKind::Local, '/'},
        {"\\", RootKind::Local, '/'},
        {"\\\\", RootKind::Local, '/'},
        {"\\\\\\host", RootKind::Local, '/'},
        {"\\single\\", RootKind::Local, '/'},
        {"//host/Shared/", RootKind::Local, '/'}, // on Linux, a local absolute path
        {"smb:/host/Shared", RootKind::Local, '/'},
        {"smbx://host/", RootKind::Local, '/'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KindOfRoot(c.root), c.kind) << c.root;
        RootSpec parsed = ParseRoot(c.root, 4445, "/start");
        EXPECT_EQ(parsed.kind, c.kind) << c.root;
        EXPECT_EQ(parsed.separator, c.separator) << c.root;
        EXPECT_EQ(parsed.text, c.root);
        // The refresh ends the text with its separator after taking it
        // apart: what it names stays the same.
        const std::optional<ShareRoot> before = parsed.share;
        parsed.EndWithSeparator();
        const RootSpec again = ParseRoot(parsed.text, 4445, "/start");
        EXPECT_EQ(again.kind, c.kind) << parsed.text;
        ASSERT_EQ(again.share.has_value(), before.has_value()) << parsed.text;
        if (before) {
            EXPECT_EQ(FolderUrlOf(*again.share), FolderUrlOf(*before)) << parsed.text;
        }
        parsed.EndWithSeparator();
        EXPECT_EQ(parsed.text, again.text) << "the separator is added once";
    }
}

TEST(ShareRootText, ARootIsTakenApartOnceWithItsShareAndWhereItsFilesOpenFrom)
{
    using namespace std::string_literals;
    struct Case {
        std::string text;
        uint16_t uncPort;
        const char* startFolder;
        RootKind kind;
        bool share;
        std::string user, host;
        uint16_t port;
        std::string shareName;
        std::optional<std::string> openRoot;
    };
    const Case cases[] = {
        {"/srv/data/", 0, "/start", RootKind::Local, false, "", "", 0, "", "/srv/data/"},
        {"/srv/data/", 0, nullptr, RootKind::Local, false, "", "", 0, "", "/srv/data/"},
        {"rel/-x/", 0, "/start", RootKind::Local, false, "", "", 0, "", "/start/rel/-x/"},
        {"rel/", 0, nullptr, RootKind::Local, false, "", "", 0, "", std::nullopt}, // the start folder is gone
        {"/", 0, "/start", RootKind::Local, false, "", "", 0, "", "/"},
        {"/odd\xff\n/", 0, "/start", RootKind::Local, false, "", "", 0, "", "/odd\xff\n/"},
        {"\\\\nas\\Shared\\Sub\\", 0, "/start", RootKind::Unc, true, "", "nas", 0, "Shared",
         "\\\\nas\\Shared\\Sub\\"},
        {"\\\\127.0.0.1\\Shared\\", 4445, nullptr, RootKind::Unc, true, "", "127.0.0.1", 4445, "Shared",
         "\\\\127.0.0.1\\Shared\\"},
        {"smb://alice:pw@nas:4446/My%20Share/x/", 4445, "/start", RootKind::SmbUrl, true, "alice", "nas", 4446,
         "My Share", "smb://alice:pw@nas:4446/My%20Share/x/"},
        {"SMB://n%C3%A4s/%FF" "odd/", 0, "/start", RootKind::SmbUrl, true, "", "n\xC3\xA4s", 0, "\xFF" "odd",
         "SMB://n%C3%A4s/%FF" "odd/"},
        // Roots no server could take: shares all the same, which the walk
        // reports, but nothing to take apart.
        {"smb://host:99999/s/", 0, "/start", RootKind::SmbUrl, false, "", "", 0, "", "smb://host:99999/s/"},
        {"\\\\host\\Sha\0red\\"s, 0, "/start", RootKind::Unc, false, "", "", 0, "", "\\\\host\\Sha\0red\\"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const RootSpec parsed = ParseRoot(c.text, c.uncPort, c.startFolder);
        EXPECT_EQ(parsed.text, c.text);
        EXPECT_EQ(parsed.kind, c.kind);
        EXPECT_EQ(parsed.Local(), c.kind == RootKind::Local);
        EXPECT_EQ(parsed.separator, c.kind == RootKind::Unc ? '\\' : '/');
        ASSERT_EQ(parsed.share.has_value(), c.share);
        if (c.share) {
            EXPECT_EQ(parsed.share->user, c.user);
            EXPECT_EQ(parsed.share->host, c.host);
            EXPECT_EQ(parsed.share->port, c.port);
            EXPECT_EQ(parsed.share->share, c.shareName);
        }
        EXPECT_EQ(parsed.OpenRoot(), c.openRoot);
    }
}

TEST(ShareRootText, TheOpenerGetsTheFilesUrlWithTheUserAndNeverThePassword)
{
    struct Case {
        const char* rootFolder;
        const char* folderCell;
        const char* name;
        uint16_t uncPort;
        const char* target;
    } cases[] = {
        {"\\\\host\\Shared\\", "\\Sub\\", "a.txt", 0, "smb://host/Shared/Sub/a.txt"},
        {"\\\\host\\Shared\\", "\\", "a.txt", 0, "smb://host/Shared/a.txt"},
        {"\\\\127.0.0.1\\Shared\\Base\\", "\\Sub\\", "a b%.txt", 4445, "smb://127.0.0.1:4445/Shared/Base/Sub/a%20b%25.txt"},
        {"smb://host/Shared/", "/Sub/", "a b%.txt", 4445, "smb://host/Shared/Sub/a%20b%25.txt"},
        {"smb://host/My%20Share/", "/", "100%.txt", 0, "smb://host/My%20Share/100%25.txt"},
        {"smb://alice:secret@host:4445/Shared/", "/Sub/", "x.txt", 0, "smb://alice@host:4445/Shared/Sub/x.txt"},
        {"smb://WORK;alice@host/Shared/", "/", "x.txt", 0, "smb://WORK;alice@host/Shared/x.txt"},
        // A local file is its path to open, made absolute: nothing an
        // opener could take for an option.
        {"/home/user/", "/Sub/", "a b%.txt", 4445, "/home/user//Sub/a b%.txt"},
        {"-rel/", "/", "-x", 0, "/start/-rel//-x"},
    };
    for (const Case& c : cases) {
        const RootSpec parsed = ParseRoot(c.rootFolder, c.uncPort, "/start");
        EXPECT_EQ(parsed.OpenTarget(c.folderCell, c.name), c.target) << c.rootFolder << c.folderCell << c.name;
    }
    // With the folder a relative root was read from gone, nothing is opened.
    EXPECT_FALSE(ParseRoot("-rel/", 0, nullptr).OpenTarget("/", "-x"));
}
