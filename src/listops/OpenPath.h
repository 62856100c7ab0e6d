#pragma once
// The path a Row's file is opened by: the root, the Folder cell and the
// caption as they stand, and a relative root made absolute.

#include <optional>
#include <string>
#include <string_view>

namespace listops {

// The path of a Row's file: the root, the Folder cell and the caption joined
// as they stand, with nothing added or taken away.
std::string PathToOpen(std::string_view rootFolder, std::string_view folderCell, std::string_view caption);

// The same with the separator where the root and the Folder cell meet
// (the root's last byte, the cell's first) written once: the path as it is
// copied, written out and shown.
std::string FullPath(std::string_view rootFolder, std::string_view folderCell, std::string_view caption);
// The same written over out, which keeps its room for the next.
void FullPathInto(std::string& out, std::string_view rootFolder, std::string_view folderCell, std::string_view caption);

// A path that does not begin with "/" taken relative to cwd, so that an
// opener can never read it as an option.
std::string AbsolutePath(std::string_view path, std::string_view cwd);

// The root a refresh's files are opened from: a local rootFolder made
// absolute against cwd, the folder the walk read it from; nothing when it is
// relative and there is no cwd (the start folder is gone). Roots on shares
// (local false) stay as they are.
std::optional<std::string> RootToOpen(std::string_view rootFolder, bool local, const char* cwd);

} // namespace listops
