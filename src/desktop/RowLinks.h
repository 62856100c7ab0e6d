#pragma once
// Where a Row's file is, in the forms the desktop takes it: a path as text,
// a URL for the clipboard, a drag or the file manager (file:// with every
// byte kept, smb:// for a file on a share), and its folder for the opener.

#include "roots/RootSpec.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QMimeData;

namespace desktop {

struct RowLink {
    std::string path;   // one separator where the root and the Folder cell meet
    std::string url;    // file:// or smb://
    std::string folder; // the containing folder, as the opener is given it
};

// The link of the file below root (as the last refresh left it) with that
// Folder cell and caption. A relative root is taken from the folder the
// refresh read it from; nullopt when that folder could not be known (gone,
// or its path too long to be read), as there is then no path to give.
std::optional<RowLink> LinkOf(const roots::RootSpec& root, std::string_view folderCell, std::string_view caption);

// "file://" and the absolute path, each byte but the unreserved ones and "/"
// as %XX.
std::string FileUrl(std::string_view absolutePath);
// The exact path bytes of a local file:// URL (no host, or "localhost");
// nullopt for any other URL.
std::optional<std::string> PathOfFileUrl(std::string_view url);
// The first URL of a text/uri-list, comments and line ends left out.
std::optional<std::string> FirstUrlOfList(std::string_view list);

// A path's bytes as text, for a field.
QString PathText(std::string_view bytes);

// Text whose bytes are exactly these (text/plain), for a copy: a name that
// is not UTF-8 is copied as it is written.
QMimeData* TextMimeData(std::string_view bytes);
// The data a copy or a drag of these files carries: their URLs as
// text/uri-list, their paths' exact bytes as text, one a line.
QMimeData* LinkMimeData(const std::vector<RowLink>& links);
// Puts the same on the clipboard.
void CopyLinks(const std::vector<RowLink>& links);
// Puts TextMimeData(bytes) on the clipboard.
void CopyText(std::string_view bytes);

// What a drop on the folder field puts there: a local folder's path (its
// URL decoded), an smb:// URL as it is; nullopt when the data holds neither.
std::optional<QString> DroppedFolder(const QMimeData& data);

} // namespace desktop
