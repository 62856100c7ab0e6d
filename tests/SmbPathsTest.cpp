// Roots as text: which roots are shares, their separators, the URLs the
// client library and the opener get. No server is involved.

#include "roots/RootSpec.h"
#include "shares/SmbFolders.h"
#include "shares/SmbPaths.h"

#include <gtest/gtest.h>

#include <libsmbclient.h>

#include <cerrno>
#include <mutex>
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

TEST(ShareRootText, UncRootsBecomeFolderUrlsWithEveryNameEncoded)
{
    struct Case {
        const char* root;
        uint16_t uncPort;
        const char* url;
    } cases[] = {
        {"\\\\host\\Shared\\", 0, "smb://host/Shared/"},
        {"\\\\host\\Shared\\Sub\\", 0, "smb://host/Shared/Sub/"},
        {"\\\\host\\Shared\\Sub", 0, "smb://host/Shared/Sub/"},
        {"\\\\127.0.0.1\\Shared\\Sub\\", 4445, "smb://127.0.0.1:4445/Shared/Sub/"},
        {"\\\\host\\My Share\\100%\\a b\\", 0, "smb://host/My%20Share/100%25/a%20b/"},
        {"\\\\host\\Shared\\\xC3\xBCn\xC3\xAF\\", 0, "smb://host/Shared/%C3%BCn%C3%AF/"},
        // Doubled or forward separators name nothing more.
        {"\\\\host\\Shared\\\\Sub\\\\", 0, "smb://host/Shared/Sub/"},
        {"\\\\host\\Shared/Sub/Deeper\\", 0, "smb://host/Shared/Sub/Deeper/"},
        // Characters that would change what the URL says stay names.
        {"\\\\host\\Shared\\a#b?c;d@e:f\\", 0, "smb://host/Shared/a%23b%3Fc%3Bd%40e%3Af/"},
    };
    for (const Case& c : cases) {
        const auto root = ParseShareRoot(c.root, c.uncPort);
        ASSERT_TRUE(root) << c.root;
        EXPECT_EQ(root->kind, RootKind::Unc);
        EXPECT_TRUE(root->user.empty());
        EXPECT_EQ(FolderUrlOf(*root), c.url) << c.root;
    }
    const auto noShare = ParseShareRoot("\\\\host\\");
    ASSERT_TRUE(noShare);
    EXPECT_EQ(noShare->host, "host");
    EXPECT_TRUE(noShare->share.empty());
    EXPECT_FALSE(ParseShareRoot("/home/user/"));
}

TEST(ShareRootText, SmbRootsKeepTheirUserAndCarryTheirPasswordOutsideTheUrl)
{
    struct Case {
        const char* root;
        const char* workgroup;
        const char* user;
        const char* password; // nullptr: none given
        const char* host;
        uint16_t port;
        const char* share;
        const char* url;
    } cases[] = {
        {"smb://host/Shared/Sub/", "", "", nullptr, "host", 0, "Shared", "smb://host/Shared/Sub/"},
        {"smb://alice@host/Shared/", "", "alice", nullptr, "host", 0, "Shared", "smb://host/Shared/"},
        {"smb://alice:s%40cret@host:4445/Shared/", "", "alice", "s@cret", "host", 4445, "Shared",
         "smb://host:4445/Shared/"},
        {"smb://WORK;alice@host/Shared/", "WORK", "alice", nullptr, "host", 0, "Shared", "smb://host/Shared/"},
        // The typed text is a URL: its escapes are decoded, then made again.
        {"smb://host/My%20Share/a b/100%/", "", "", nullptr, "host", 0, "My Share",
         "smb://host/My%20Share/a%20b/100%25/"},
        {"SMB://HOST/Shared", "", "", nullptr, "HOST", 0, "Shared", "smb://HOST/Shared/"},
        {"smb://host:65535/s/", "", "", nullptr, "host", 65535, "s", "smb://host:65535/s/"},
        {"smb://host/", "", "", nullptr, "host", 0, "", "smb://host/"},
    };
    for (const Case& c : cases) {
        const auto root = ParseShareRoot(c.root, 9999); // a UNC port plays no part
        ASSERT_TRUE(root) << c.root;
        EXPECT_EQ(root->kind, RootKind::SmbUrl);
        EXPECT_EQ(root->workgroup, c.workgroup) << c.root;
        EXPECT_EQ(root->user, c.user) << c.root;
        EXPECT_EQ(root->password.has_value(), c.password != nullptr) << c.root;
        if (c.password && root->password) {
            EXPECT_EQ(*root->password, c.password);
        }
        EXPECT_EQ(root->host, c.host) << c.root;
        EXPECT_EQ(root->port, c.port) << c.root;
        EXPECT_EQ(root->share, c.share) << c.root;
        EXPECT_EQ(FolderUrlOf(*root), c.url) << c.root;
    }
    for (const char* bad : {"smb://host:65536/s/", "smb://host:44x5/s/", "smb://[::1/s/"})
        EXPECT_FALSE(ParseShareRoot(bad)) << bad;
}

TEST(ShareRootText, RootsANulOrAFalseIpv6LiteralWouldBendAreRefusedAndIpv6GoesByAName)
{
    using namespace std::string_literals;
    // A NUL byte, escaped or raw, in any name: the library would read the
    // name up to it and list another folder.
    for (const std::string& bad :
         {"smb://host/Shared/odd%00x/"s, "smb://host/Sha%00red/"s, "smb://ho%00st/Shared/"s,
          "smb://al%00ice@host/Shared/"s, "smb://alice:p%00w@host/Shared/"s, "smb://W%00K;alice@host/Shared/"s,
          "\\\\host\\Shared\\odd\0x\\"s, "\\\\host\\Sha\0red\\"s,
          // Brackets that hold no IPv6 address.
          "smb://[zz]/Shared/"s, "smb://[::1::2]:445/Shared/"s, "smb://[]/Shared/"s, "smb://[::1%]/Shared/"s,
          "\\\\[nope]\\Shared\\"s})
        EXPECT_FALSE(ParseShareRoot(bad, 4445)) << bad;

    struct Case {
        const char* root;
        const char* libraryUrl;
        const char* opener; // of x.txt in the root
    } cases[] = {
        {"smb://[::1]:4445/Shared/", "smb://--1.ipv6-literal.net:4445/Shared/", "smb://[::1]:4445/Shared/x.txt"},
        {"smb://guest@[fe80::1%25eth0]/Shared/", "smb://fe80--1seth0.ipv6-literal.net/Shared/",
         "smb://guest@[fe80::1%25eth0]/Shared/x.txt"},
        {"\\\\[2001:db8::7]\\Shared\\", "smb://2001-db8--7.ipv6-literal.net/Shared/",
         "smb://[2001:db8::7]/Shared/x.txt"},
    };
    for (const Case& c : cases) {
        const auto root = ParseShareRoot(c.root);
        ASSERT_TRUE(root) << c.root;
        EXPECT_EQ(FolderUrlOf(*root), c.libraryUrl) << c.root;
        const RootSpec parsed = ParseRoot(c.root, 0, nullptr);
        EXPECT_EQ(parsed.OpenTarget(std::string(1, parsed.separator), "x.txt"), c.opener) << c.root;
    }
}

TEST(ShareRootText, GuestInAnyCaseIsTheGuestLoginAndLibraryCodesBecomeErrnos)
{
    for (const char* guest : {"guest", "GUEST", "GuEsT"})
        EXPECT_TRUE(IsGuestUser(guest)) << guest;
    for (const char* other : {"", "guests", "gues", "guest ", "g\xC3\xBC" "est", "nobody"})
        EXPECT_FALSE(IsGuestUser(other)) << other;

    // 8216 is what libsmbclient leaves in errno for a URL its parser takes
    // no share from; it is no errno and must not reach the box as one.
    struct Case {
        int library, system;
    } cases[] = {{ENOENT, ENOENT}, {EACCES, EACCES}, {ETIMEDOUT, ETIMEDOUT}, {ECONNREFUSED, ECONNREFUSED},
                 {0, EIO}, {-1, EIO}, {8216, EIO}, {int(0xC0000022u), EIO}};
    for (const Case& c : cases)
        EXPECT_EQ(SystemErrno(c.library), c.system) << c.library;
}

TEST(ShareRootText, ChildNamesAreEncodedAsLibsmbclientEncodesThem)
{
    // Every byte value, and names that matter: "%", spaces, non-ASCII.
    std::vector<std::string> names{"a b%.txt", "100%", "%25", "\xC3\xBCn\xC3\xAF.txt", "plain-name_1.txt",
                                   "semi;colon", "slash/back\\", "~tilde!(x)*'"};
    for (int c = 1; c < 256; ++c)
        names.push_back(std::string(1, static_cast<char>(c)));
    std::lock_guard lock(SmbClientLock());
    for (const std::string& name : names) {
        std::vector<char> src(name.begin(), name.end());
        src.push_back('\0');
        std::vector<char> dest(name.size() * 3 + 1);
        ASSERT_GE(smbc_urlencode(dest.data(), src.data(), int(dest.size())), 0);
        EXPECT_EQ(EncodeUrlSegment(name), std::string(dest.data())) << name;
        EXPECT_EQ(DecodeUrlSegment(EncodeUrlSegment(name)), name);
    }
    EXPECT_EQ(ChildUrl("smb://h/Shared/", "a b%.txt", false), "smb://h/Shared/a%20b%25.txt");
    EXPECT_EQ(ChildUrl("smb://h/Shared/", "Sub Dir", true), "smb://h/Shared/Sub%20Dir/");
    // A "%" without two hex digits after it is a plain "%".
    EXPECT_EQ(DecodeUrlSegment("100%"), "100%");
    EXPECT_EQ(DecodeUrlSegment("%zz%4"), "%zz%4");
    EXPECT_EQ(DecodeUrlSegment("%41%c3%bc"), "A\xC3\xBC");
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

TEST(ShareRootText, LoginsAreKeyedByHostPortAndShareWithoutCase)
{
    const auto a = ParseShareRoot("\\\\Host\\Shared\\Sub\\");
    const auto b = ParseShareRoot("smb://HOST/shared/Other/");
    const auto c = ParseShareRoot("smb://host:4445/Shared/");
    const auto d = ParseShareRoot("\\\\host\\Other\\");
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(ShareKey(*a), ShareKey(*b));
    EXPECT_NE(ShareKey(*a), ShareKey(*c));
    EXPECT_NE(ShareKey(*a), ShareKey(*d));
    EXPECT_EQ(ShareDisplayName(*a), "\\\\Host\\Shared");
    EXPECT_EQ(ShareDisplayName(*ParseShareRoot("smb://alice:pw@host:4445/My%20Share/x/")),
              "smb://alice@host:4445/My%20Share");
}
