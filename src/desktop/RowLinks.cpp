/*
 * Turns a row's root, folder cell and caption into the forms a copy, a drag or an opener needs,
 * and turns dropped data back into text for a field. LinkOf builds each link, with FileUrl
 * encoding local paths; LinkMimeData packs links as bytes, and CopyLinks hands them to the
 * clipboard. The way back runs from DroppedFolder through FirstUrlOfList and PathOfFileUrl to
 * PathText. Paths stay raw bytes until PathText, because a file name need not be UTF-8.
 */
#include "desktop/RowLinks.h"

#include "listops/OpenPath.h"
#include "shares/SmbPaths.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

namespace desktop {

namespace {

// Only s is folded, so lower must already be in lower case.
bool EqualsFolded(std::string_view s, const char* lower)
{
    return QByteArray(s.data(), qsizetype(s.size())).toLower() == lower;
}

} // namespace

std::optional<RowLink> LinkOf(const roots::RootSpec& rootSpec, std::string_view folderCell, std::string_view caption)
{
    RowLink link;
    if (!rootSpec.Local()) {
        link.path = listops::FullPath(rootSpec.text, folderCell, caption);
        // Without a target to open, url and folder stay empty while path is still given.
        link.url = rootSpec.OpenTarget(folderCell, caption).value_or(std::string());
        link.folder = rootSpec.OpenTarget(folderCell, {}).value_or(std::string());
        return link;
    }
    // Read from any other folder, a relative root would name another file.
    const std::optional<std::string> root = rootSpec.OpenRoot();
    if (!root)
        return std::nullopt;
    link.path = listops::FullPath(*root, folderCell, caption);
    link.url = FileUrl(link.path);
    link.folder = listops::FullPath(*root, folderCell, {});
    return link;
}

std::string FileUrl(std::string_view absolutePath)
{
    std::string url = "file://";
    // Room for the worst case, where each byte becomes the three characters of %XX.
    url.reserve(url.size() + absolutePath.size() * 3);
    std::size_t from = 0;
    // After a trailing slash, from equals the size; that last pass encodes an empty segment and
    // ends the loop.
    while (from <= absolutePath.size()) {
        const std::size_t slash = std::min(absolutePath.find('/', from), absolutePath.size());
        url.append(shares::EncodeUrlSegment(absolutePath.substr(from, slash - from)));
        if (slash == absolutePath.size())
            break;
        url.push_back('/');
        from = slash + 1;
    }
    return url;
}

std::optional<std::string> PathOfFileUrl(std::string_view url)
{
    // A shorter url yields a shorter piece that compares unequal, so the prefix removed below is
    // known to be there.
    if (!EqualsFolded(url.substr(0, 7), "file://"))
        return std::nullopt;
    url.remove_prefix(7);
    const std::size_t slash = url.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view host = url.substr(0, slash);
    if (!host.empty() && !EqualsFolded(host, "localhost"))
        return std::nullopt;
    std::string_view path = url.substr(slash);
    // A query or fragment is no part of a file's path; a literal "?" or "#"
    // in a name comes encoded.
    path = path.substr(0, std::min(path.find('?'), path.find('#')));
    return shares::DecodeUrlSegment(path);
}

std::optional<std::string> FirstUrlOfList(std::string_view list)
{
    std::size_t from = 0;
    while (from < list.size()) {
        std::size_t end = list.find('\n', from);
        if (end == std::string_view::npos)
            end = list.size();
        std::string_view line = list.substr(from, end - from);
        from = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        // In a text/uri-list, a line starting with "#" is a comment.
        if (!line.empty() && line.front() != '#')
            return std::string(line);
    }
    return std::nullopt;
}

QString PathText(std::string_view bytes)
{
    return QFile::decodeName(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

QMimeData* TextMimeData(std::string_view bytes)
{
    auto* data = new QMimeData;
    // As bytes: text set as a QString would turn a byte that is not UTF-8
    // into U+FFFD, and the name copied would be another than the file's.
    data->setData(QStringLiteral("text/plain"), QByteArray(bytes.data(), qsizetype(bytes.size())));
    return data;
}

QMimeData* LinkMimeData(const std::vector<RowLink>& links)
{
    QByteArray urls;
    std::string paths;
    for (const RowLink& l : links) {
        // Every URL ends with CRLF, the last one too, whereas the paths get a newline only between
        // them, so a single path pastes without a line break.
        urls.append(l.url.data(), qsizetype(l.url.size())).append("\r\n");
        if (!paths.empty())
            paths.push_back('\n');
        paths.append(l.path);
    }
    QMimeData* data = TextMimeData(paths);
    // Set as bytes: QUrl would re-encode them, and not every name is UTF-8.
    data->setData(QStringLiteral("text/uri-list"), urls);
    return data;
}

void CopyLinks(const std::vector<RowLink>& links)
{
    // The clipboard takes ownership of the data, which is built only once there is a clipboard to
    // take it.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(LinkMimeData(links));
}

void CopyText(std::string_view bytes)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(TextMimeData(bytes));
}

// Only the first URL counts: when it is neither a local file URL nor an smb one, later URLs are
// not tried.
std::optional<QString> DroppedFolder(const QMimeData& data)
{
    if (!data.hasFormat(QStringLiteral("text/uri-list")))
        return std::nullopt;
    const QByteArray list = data.data(QStringLiteral("text/uri-list"));
    const std::optional<std::string> url = FirstUrlOfList(std::string_view(list.constData(), std::size_t(list.size())));
    if (!url)
        return std::nullopt;
    if (const std::optional<std::string> path = PathOfFileUrl(*url))
        return PathText(*path);
    if (shares::KindOfRoot(*url) == shares::RootKind::SmbUrl)
        return QString::fromUtf8(url->data(), qsizetype(url->size()));
    return std::nullopt;
}

} // namespace desktop
