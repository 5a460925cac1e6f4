// Paths, files and folders: composing, testing, creating and removing.
#pragma once

#include <string>
#include <string_view>

namespace Kx {

std::u16string CombinePath(std::u16string_view base, std::u16string_view relative);
bool PathExists(std::u16string_view path);
bool IsFile(std::u16string_view path);
bool IsDirectory(std::u16string_view path);
// True for a missing path, a folder without entries, or a file of size 0.
bool IsPathEmpty(std::u16string_view path);
uint64_t GetFileSize64(std::u16string_view path);
bool DeleteFileForce(std::u16string_view path);
// Removes a folder with everything in it, depth first, going on after single failures.
// A link inside (junction, symbolic link) is removed itself; its target is never entered.
void DeleteFolderTree(std::u16string_view folder);
bool CreateDirectoryTree(std::u16string_view path);
std::u16string GetFileExtension(std::u16string_view path);
std::u16string GetFileName(std::u16string_view path);
bool GetLocalAppDataFolder(std::u16string_view sub_path, bool create, std::u16string* out);
bool GetAppDataFolder(std::u16string_view sub_path, bool create, std::u16string* out);
std::u16string GetOvappDataFolder(bool create);

// The final path ("C:\...") of an existing file or folder: every link of every component
// resolved, the case as stored. False when the path is missing, names no file, or its links
// cannot be resolved (a loop, a missing target).
bool GetFinalPath(std::u16string_view path, std::u16string* final_path);

// Whether a removal may act on `path`, and where it acts. The path as given must be absolute
// below a drive root, with no "." or ".." component. Its final path (for a file: the final
// path of its folder and the file's own name, so a link at the end is never followed) must
// lie below a drive root, have a component that contains `name` (case-insensitive), be
// neither a shell folder nor a folder above one nor a profile in the users' folder, and lie
// outside the Windows folder. False, with nothing to act on, otherwise.
bool ResolveRemovalFolder(std::u16string_view path, std::u16string_view name,
                          std::u16string* final_path);
bool ResolveRemovalFile(std::u16string_view path, std::u16string_view name,
                        std::u16string* final_path);

// DeleteFolderTree of a folder that passes ResolveRemovalFolder, at its final path; when the
// path given is itself a link, that link goes too. False when refused or missing.
bool DeleteFolderTreeChecked(std::u16string_view folder, std::u16string_view name);
// DeleteFileForce of a file that passes ResolveRemovalFile; a link is removed as a link.
bool DeleteFileChecked(std::u16string_view file, std::u16string_view name);

}  // namespace Kx
