// Share roots as text: a UNC or smb:// root taken apart, the URLs the client
// library gets, the names it encodes and the keys logins are kept by. No
// server is involved.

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
