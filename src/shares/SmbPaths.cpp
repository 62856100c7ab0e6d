/*
 * Takes the text of a share root apart into plain names and builds URLs, a display name and a
 * login key from them. ParseShareRoot lets KindOfRoot choose between ParseUnc and ParseUrl, then
 * checks the parts of either for NUL bytes. URL text is split at its separators first and decoded
 * afterwards, and names are encoded again one at a time when a URL is built, so a separator inside
 * a name stays part of that name. Authority writes the start of both the library's URLs and the
 * opener's. The functions share no state.
 */
#include "shares/SmbPaths.h"

#include "scan/AsciiCase.h"

#include <arpa/inet.h>
#include <cerrno>
#include <string.h>

namespace shares {

namespace {

bool IsAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool StartsWithSmbScheme(std::string_view s)
{
    return scan::StartsWithFolded(s, "smb://");
}

// Splits at any of seps, dropping empty pieces: a doubled separator names
// nothing on a share.
std::vector<std::string_view> SplitNames(std::string_view s, std::string_view seps)
{
    // The pieces are views into s, so the text behind s must outlive the result.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find_first_of(seps, start);
        if (end == std::string_view::npos)
            end = s.size();
        if (end > start)
            out.push_back(s.substr(start, end - start));
        // When no separator is left, end is s.size() and this puts start one past it, which ends
        // the loop. "a//b" yields "a" and "b"; the empty piece between fails the test above.
        start = end + 1;
    }
    return out;
}

bool IsIpv6Literal(std::string_view host)
{
    // The size test keeps front() and back() off an empty host.
    return host.size() >= 2 && host.front() == '[' && host.back() == ']';
}

// "[fe80::1%eth0]": an address inet_pton takes, and a zone of letters,
// digits and dots.
bool IsValidIpv6Literal(std::string_view host)
{
    const std::string_view inner = host.substr(1, host.size() - 2);
    const std::size_t pct = inner.find('%');
    // Without a "%", pct is npos and substr takes the whole text. The copy gives inet_pton the
    // terminating NUL that a view lacks.
    const std::string address(inner.substr(0, pct));
    in6_addr out{};
    if (inet_pton(AF_INET6, address.c_str(), &out) != 1)
        return false;
    if (pct == std::string_view::npos)
        return true;
    const std::string_view zone = inner.substr(pct + 1);
    if (zone.empty())
        return false;
    // Besides letters, digits and dots, a zone may hold "_" and "-".
    for (char c : zone)
        if (!IsAsciiAlnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

std::string EncodeHost(std::string_view host)
{
    // An IPv6 literal goes as typed; anything else that is not a plain
    // host name cannot pass for a user, a port or a path.
    if (IsIpv6Literal(host)) {
        std::string out;
        for (char c : host)
            out.append(c == '%' ? "%25" : std::string(1, c)); // a zone's "%" is "%25" in a URL
        return out;
    }
    return EncodeUrlSegment(host);
}

// libsmbclient's URL parser takes no IPv6 literal, but its name lookup
// knows the ipv6-literal.net names that stand for one without asking DNS:
// "[fe80::1%eth0]" is "fe80--1seth0.ipv6-literal.net".
std::string LibraryHost(std::string_view host)
{
    if (!IsIpv6Literal(host))
        return EncodeUrlSegment(host);
    std::string name;
    for (char c : host.substr(1, host.size() - 2))
        name.push_back(c == ':' ? '-' : c == '%' ? 's' : c);
    return EncodeUrlSegment(name) + ".ipv6-literal.net";
}

bool HoldsNul(const ShareRoot& r)
{
    // Works on the decoded parts, so a "%00" in a URL is found here as a real NUL byte.
    auto has = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
    if (has(r.workgroup) || has(r.user) || has(r.host) || has(r.share) || (r.password && has(*r.password)))
        return true;
    for (const std::string& f : r.folders)
        if (has(f))
            return true;
    return false;
}

// The URL's start; the library's own has no user and names the host in a
// form its parser takes.
std::string Authority(const ShareRoot& root, bool forLibrary)
{
    std::string out = "smb://";
    if (!forLibrary && !root.user.empty()) {
        // The workgroup is written only along with a user: "WORK;ann@". The password is never
        // written.
        if (!root.workgroup.empty())
            out.append(EncodeUrlSegment(root.workgroup)).push_back(';');
        out.append(EncodeUrlSegment(root.user)).push_back('@');
    }
    out.append(forLibrary ? LibraryHost(root.host) : EncodeHost(root.host));
    if (root.port != 0)
        out.append(":").append(std::to_string(root.port));
    return out;
}

// Expects KindOfRoot to have found the two leading backslashes that substr(2) drops. Names are
// taken as they stand, with no percent-decoding: "\\nas\media\films" gives host "nas", share
// "media" and one folder, "films".
std::optional<ShareRoot> ParseUnc(std::string_view root, uint16_t uncPort)
{
    ShareRoot r;
    r.kind = RootKind::Unc;
    r.port = uncPort;
    const auto names = SplitNames(root.substr(2), "\\/");
    if (names.empty())
        return std::nullopt;
    r.host = std::string(names[0]);
    if (IsIpv6Literal(r.host) && !IsValidIpv6Literal(r.host))
        return std::nullopt;
    if (names.size() > 1)
        r.share = std::string(names[1]);
    for (std::size_t i = 2; i < names.size(); ++i)
        r.folders.emplace_back(names[i]);
    return r;
}

std::optional<ShareRoot> ParseUrl(std::string_view root)
{
    ShareRoot r;
    r.kind = RootKind::SmbUrl;
    std::string_view rest = root.substr(6);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

    // The last "@" ends the login, so an unencoded "@" in a password stays in it: "ann:p@ss@nas"
    // splits into "ann:p@ss" and "nas".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        // The password is cut off before the workgroup is looked for, so a ";" inside it is not
        // taken for the workgroup's end: "WORK;ann:a;b" gives workgroup "WORK", user "ann" and
        // password "a;b". A colon with nothing after it gives an empty password, which differs
        // from none.
        const std::size_t colon = userinfo.find(':');
        if (colon != std::string_view::npos) {
            r.password = DecodeUrlSegment(userinfo.substr(colon + 1));
            userinfo = userinfo.substr(0, colon);
        }
        const std::size_t semi = userinfo.find(';');
        if (semi != std::string_view::npos) {
            r.workgroup = DecodeUrlSegment(userinfo.substr(0, semi));
            userinfo = userinfo.substr(semi + 1);
        }
        r.user = DecodeUrlSegment(userinfo);
    }

    std::string_view host = authority;
    std::string_view port;
    // A bracketed host has colons of its own, so the port is looked for only after the "]".
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        // Decoded first, as a URL writes a zone's "%" as "%25": "[fe80::1%25eth0]" is checked as
        // "[fe80::1%eth0]".
        if (!IsValidIpv6Literal(DecodeUrlSegment(host)))
            return std::nullopt;
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            port = after.substr(1);
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (!port.empty()) {
        unsigned long value = 0;
        for (char c : port) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<unsigned long>(c - '0');
            // Tested after each digit, so value never passes 655359 and cannot overflow, however
            // long the port is.
            if (value > 65535)
                return std::nullopt;
        }
        r.port = static_cast<uint16_t>(value);
    }
    r.host = DecodeUrlSegment(host);

    const auto names = SplitNames(path, "/");
    if (!names.empty())
        r.share = DecodeUrlSegment(names[0]);
    for (std::size_t i = 1; i < names.size(); ++i)
        r.folders.push_back(DecodeUrlSegment(names[i]));
    return r;
}

} // namespace

ShareRoot::~ShareRoot()
{
    // explicit_bzero is not optimized away, as a plain memset before the memory is released could
    // be. The class declares its copy operations and so has no implicit move: each object holds
    // its own password bytes and wipes them here.
    if (password)
        explicit_bzero(password->data(), password->size());
}

RootKind KindOfRoot(std::string_view root)
{
    // The size test guards the three indexes. A third separator, as in "\\\nas", makes the root a
    // local path.
    if (root.size() >= 3 && root[0] == '\\' && root[1] == '\\' && root[2] != '\\' && root[2] != '/')
        return RootKind::Unc;
    if (StartsWithSmbScheme(root))
        return RootKind::SmbUrl;
    return RootKind::Local;
}

std::optional<ShareRoot> ParseShareRoot(std::string_view root, uint16_t uncPort)
{
    std::optional<ShareRoot> r;
    switch (KindOfRoot(root)) {
    case RootKind::Unc: r = ParseUnc(root, uncPort); break;
    case RootKind::SmbUrl: r = ParseUrl(root); break;
    case RootKind::Local: break;
    }
    // The library takes C strings: a NUL would cut a name short and name
    // another folder.
    if (r && HoldsNul(*r))
        return std::nullopt;
    return r;
}

std::string EncodeUrlSegment(std::string_view name)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size() * 3);
    for (char ch : name) {
        // Without the unsigned conversion, a byte above 0x7F could be negative and c >> 4 would
        // index outside kHex. The two bytes of a UTF-8 "é" become "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string DecodeUrlSegment(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Decodes in one pass and never looks at its own output again: "%2541" becomes "%41", not
        // "A".
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string FolderUrlOf(const ShareRoot& root)
{
    std::string url = Authority(root, true);
    url.push_back('/');
    // Without a share the URL stops at the host, and any folders are left out.
    if (root.share.empty())
        return url;
    url.append(EncodeUrlSegment(root.share)).push_back('/');
    for (const std::string& f : root.folders)
        url.append(EncodeUrlSegment(f)).push_back('/');
    return url;
}

std::string ChildUrl(std::string_view folderUrl, std::string_view name, bool folder)
{
    // folderUrl must already end with "/", as FolderUrlOf's result does. The name is a single one:
    // a "/" in it would be encoded as "%2F".
    std::string url(folderUrl);
    url.append(EncodeUrlSegment(name));
    if (folder)
        url.push_back('/');
    return url;
}

std::string OpenerUrl(const ShareRoot& root, std::string_view rootFolder, std::string_view path)
{
    std::string url = Authority(root, false);
    url.push_back('/');
    std::vector<std::string_view> names;
    if (!root.share.empty())
        names.push_back(root.share);
    for (const std::string& f : root.folders)
        names.push_back(f);
    // A path that does not begin with rootFolder adds nothing, and the URL then names the root's
    // own folder.
    const bool underRoot = path.substr(0, rootFolder.size()) == rootFolder;
    const std::string_view rest = underRoot ? path.substr(rootFolder.size()) : std::string_view{};
    for (std::string_view n : SplitNames(rest, root.kind == RootKind::Unc ? "\\/" : "/"))
        names.push_back(n);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            url.push_back('/');
        url.append(EncodeUrlSegment(names[i]));
    }
    return url;
}

bool IsGuestUser(std::string_view user)
{
    return scan::EqualFolded(user, "guest");
}

int SystemErrno(int libraryErrno)
{
    // strerrordesc_np returns null for a number the system does not know, which singles out the
    // library's own codes.
    return libraryErrno > 0 && strerrordesc_np(libraryErrno) ? libraryErrno : EIO;
}

std::string ShareDisplayName(const ShareRoot& root)
{
    if (root.kind == RootKind::Unc)
        return "\\\\" + root.host + "\\" + root.share;
    return Authority(root, false) + "/" + EncodeUrlSegment(root.share);
}

std::string ShareKey(const ShareRoot& root)
{
    // Host "NAS", port 1445 and share "Media" give "nas:1445\media". User and folders stay out, so
    // roots in different folders of one share have the same key, whether UNC or URL. Port 0 adds
    // nothing, so a root that spells out its port has a different key from one that does not.
    std::string key;
    for (char c : root.host)
        key.push_back(scan::FoldToLower(c));
    if (root.port != 0)
        key.append(":").append(std::to_string(root.port));
    key.push_back('\\');
    for (char c : root.share)
        key.push_back(scan::FoldToLower(c));
    return key;
}

} // namespace shares
