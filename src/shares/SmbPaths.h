#pragma once
// The text of roots on a network share: a UNC path ("\\host\share\folder\")
// or an smb:// URL ("smb://[user@]host[:port]/share/folder/"), and the URLs
// the client library and the desktop's opener are given for them. Text only:
// nothing here touches the network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shares {

enum class RootKind { Local, Unc, SmbUrl };

// A UNC root begins with two backslashes and a host name; an smb:// root
// with that scheme, in any case. Everything else is a local path.
RootKind KindOfRoot(std::string_view root);

// A share root taken apart. Names are plain bytes, not percent-encoded.
struct ShareRoot {
    RootKind kind = RootKind::Unc;
    std::string workgroup; // "domain;" before the user of an smb:// root
    std::string user;      // as an smb:// root names it; never from a UNC root
    std::optional<std::string> password; // only an smb:// root can carry one
    std::string host;
    uint16_t port = 0;     // 0: the client's own choice
    std::string share;     // empty when the root names none
    std::vector<std::string> folders;

    ~ShareRoot();
    ShareRoot() = default;
    ShareRoot(const ShareRoot&) = default;
    ShareRoot& operator=(const ShareRoot&) = default;
};

// nullopt for a local root, for an smb:// root whose port is not a number
// up to 65535, for a bracketed host that is no IPv6 address, and for a root
// with a NUL byte in any of its names once decoded. A UNC root has no port
// of its own and takes uncPort.
std::optional<ShareRoot> ParseShareRoot(std::string_view root, uint16_t uncPort = 0);

// One name as a URL path segment: every byte but the letters, the digits
// and "-", "." and "_" as %XX, which is what libsmbclient's smbc_urlencode
// does and what its URL parser decodes.
std::string EncodeUrlSegment(std::string_view name);
// "%XX" back to its byte; a "%" without two hex digits after it stays.
std::string DecodeUrlSegment(std::string_view text);

// The folder URL the client library is given: "smb://host[:port]/share/a/",
// with no user and no password in it (the login goes by its callback), and
// an IPv6 literal as the ipv6-literal.net name the library resolves.
std::string FolderUrlOf(const ShareRoot& root);

// The URL of a child of a folder URL; a folder's ends with "/".
std::string ChildUrl(std::string_view folderUrl, std::string_view name, bool folder);

// The smb:// URL of a file for the desktop's opener. path is rootFolder
// (the root as the refresh used it, ending with its separator) followed by
// a Folder cell and a file name, which are plain names joined by the
// root's separator. The root's user stays; a password never goes along.
std::string OpenerUrl(const ShareRoot& root, std::string_view rootFolder, std::string_view path);

// "guest" in any case: the guest login, with an empty password.
bool IsGuestUser(std::string_view user);

// An errno for what the library set errno to: its own codes beyond the
// system's (an NTSTATUS it could not map) and 0 become EIO.
int SystemErrno(int libraryErrno);

// How the login dialog names the share: "\\host\share" or "smb://host/share".
std::string ShareDisplayName(const ShareRoot& root);

// Logins are kept per host, port and share, without regard to ASCII case.
std::string ShareKey(const ShareRoot& root);

} // namespace shares
