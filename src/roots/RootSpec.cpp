#include "roots/RootSpec.h"

#include "listops/OpenPath.h"

namespace roots {

RootSpec ParseRoot(std::string text, uint16_t uncPort, const char* startFolder)
{
    RootSpec root;
    root.kind = shares::KindOfRoot(text);
    root.separator = root.kind == shares::RootKind::Unc ? '\\' : '/';
    // Taking it apart again with the separator added gives the same share:
    // empty names are dropped.
    if (!root.Local())
        root.share = shares::ParseShareRoot(text, uncPort);
    if (startFolder)
        root.startFolder = startFolder;
    root.text = std::move(text);
    return root;
}

void RootSpec::EndWithSeparator()
{
    if (text.empty() || text.back() != separator)
        text += separator;
}

std::optional<std::string> RootSpec::OpenRoot() const
{
    return listops::RootToOpen(text, Local(), startFolder ? startFolder->c_str() : nullptr);
}

std::optional<std::string> RootSpec::OpenTarget(std::string_view folderCell, std::string_view caption) const
{
    const std::optional<std::string> root = OpenRoot();
    if (!root)
        return std::nullopt;
    const std::string path = listops::PathToOpen(*root, folderCell, caption);
    // A share that could not be taken apart lists nothing, so has no file to open.
    if (Local() || !share)
        return path;
    return shares::OpenerUrl(*share, *root, path);
}

} // namespace roots
