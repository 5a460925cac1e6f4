/*
 * Handles Windows paths as UTF-16 strings. CombinePath joins them, and the existence tests ask
 * GetFileAttributesW about a path stripped of quotes and trailing separators. The delete helpers
 * clear the read-only bit before removing, and special folders come from the shell and may be
 * created on request. Guarded removal has two steps: ResolveRemovalFolder or ResolveRemovalFile
 * turns the given path into a final path through GetFinalPath, then IsRemovableFinalPath requires
 * a component holding the name and asks a freshly built OwnedFolders whether the place is owned.
 * DeleteFolderTreeChecked and DeleteFileChecked act only on paths that pass.
 */
#include "base/path.h"

#include <vector>

#include "win32/kernel32/file_handles.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/ordinal.h"
#include "win32/machine/standin.h"
#include "win32/shell32/shell.h"

namespace Kx {
namespace {

// Attribute bits cleared before a delete; read-only is among them because DeleteFileW refuses a
// read-only file, and every bit outside the mask is kept.
constexpr win32::DWORD kUnsettableAttributes = 0x4E50 | win32::FILE_ATTRIBUTE_READONLY;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Strips one pair of quotes only when the text both starts and ends with one: two quotes become
// empty text, a lone quote stays as it is.
std::u16string Unquoted(std::u16string_view path) {
  if (path.size() >= 2 && path.front() == u'"' && path.back() == u'"')
    return std::u16string(path.substr(1, path.size() - 2));
  return std::u16string(path);
}

// Absolute means two leading backslashes, or any character followed by a colon and a separator;
// two forward slashes or a bare "C:" are not absolute, so CombinePath appends them to the base.
bool IsAbsolute(std::u16string_view path) {
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') return true;
  return path.size() >= 3 && path[1] == u':' && IsSeparator(path[2]);
}

// The path without surrounding quotes and trailing separators, for the existence tests.
std::u16string Normalized(std::u16string_view path) {
  std::u16string p = Unquoted(path);
  while (!p.empty() && IsSeparator(p.back())) p.pop_back();
  return p;
}

// FindFirstFileW lists the "." and ".." folder entries; IsPathEmpty skips them so a folder with
// nothing else counts as empty.
bool IsDotEntry(const win32::WIN32_FIND_DATAW& data) {
  if (!(data.dwFileAttributes & win32::FILE_ATTRIBUTE_DIRECTORY)) return false;
  std::u16string_view name(data.cFileName);
  return name == u"." || name == u"..";
}

// Clears the read-only and the unsettable attributes, keeping the others.
void ClearReadOnly(const std::u16string& path) {
  // A missing path is left alone; SetFileAttributesW's failure is ignored, leaving the following
  // delete to decide the result.
  win32::DWORD attributes = win32::GetFileAttributesW(path.c_str());
  if (attributes != win32::INVALID_FILE_ATTRIBUTES)
    win32::SetFileAttributesW(path.c_str(), attributes & ~kUnsettableAttributes);
}

// Fills *out even when returning false, so a caller sees where the folder would be, unless the
// shell gave no path. With shell_location the folder goes through its item list and
// GetShortPathNameW into buffer; otherwise SHGetSpecialFolderPathW fills it. An empty buffer ends
// with false before any join, and the result is true only when the joined path exists after the
// optional CreateDirectoryTree.
bool GetSpecialFolder(int csidl, bool shell_location, std::u16string_view sub_path, bool create,
                      std::u16string* out) {
  char16_t buffer[win32::MAX_PATH] = {0};
  if (shell_location) {
    win32::PIDLIST_ABSOLUTE pidl = nullptr;
    if (win32::SHGetSpecialFolderLocation(nullptr, csidl, &pidl) == win32::S_OK && pidl) {
      char16_t long_path[win32::MAX_PATH] = {0};
      if (win32::SHGetPathFromIDListW(pidl, long_path))
        win32::GetShortPathNameW(long_path, buffer, win32::MAX_PATH);
      win32::ILFree(pidl);
    }
  } else {
    win32::SHGetSpecialFolderPathW(nullptr, buffer, csidl, win32::FALSE);
  }
  *out = buffer;
  if (out->empty()) return false;
  *out = CombinePath(*out, sub_path);
  if (!PathExists(*out) && create) CreateDirectoryTree(*out);
  return PathExists(*out);
}

// Ordinal, case-insensitive comparison with explicit lengths, so the views need no terminating
// null.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  return win32::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                     static_cast<int>(b.size()), win32::TRUE) == win32::CSTR_EQUAL;
}

// An empty part never matches, so an empty name fails IsRemovableFinalPath. Every start offset is
// tried, costing up to the text's length times the part's.
bool ContainsNoCase(std::u16string_view text, std::u16string_view part) {
  if (part.empty()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (EqualsNoCase(text.substr(i, part.size()), part)) return true;
  return false;
}

// True when `path` lies strictly below `folder` (both full paths without trailing separator,
// except a drive root).
bool IsBelow(std::u16string_view path, std::u16string_view folder) {
  if (folder.empty()) return false;
  // A folder ending in a backslash is a drive root such as "C:\", which already carries the
  // separator. Otherwise the character after the prefix must be a backslash: "C:\AppsX" is not
  // below "C:\Apps", while "C:\Apps\X" is.
  bool root = folder.back() == u'\\';
  size_t n = folder.size();
  if (path.size() <= n || !EqualsNoCase(path.substr(0, n), folder)) return false;
  return root || path[n] == u'\\';
}

// When the last separator sits at index 2, as in "C:\x", the root keeps it and the result is
// "C:\"; a path without any separator has an empty parent.
std::u16string ParentOf(std::u16string_view path) {
  size_t slash = path.find_last_of(u"\\/");
  if (slash == std::u16string_view::npos) return std::u16string();
  return std::u16string(path.substr(0, slash == 2 ? 3 : slash));
}

// "X:\" followed by components, none of them empty of meaning: no ".", no "..", none made
// only of dots and blanks (Windows drops trailing dots and blanks, so those name the parent).
bool IsPlainAbsolutePath(std::u16string_view path) {
  // OR-ing 0x20 folds an ASCII capital to lower case, so the first character must be a letter in
  // either case; four characters are the fewest that hold a root and a one-character name.
  if (path.size() < 4 || !((path[0] | 0x20) >= u'a' && (path[0] | 0x20) <= u'z') ||
      path[1] != u':' || !IsSeparator(path[2]))
    return false;
  bool named = false;
  size_t start = 3;
  // start runs up to path.size() inclusive so the final component is seen; empty components from
  // doubled or trailing separators are skipped. "C:\Apps\.\X" fails on "." and a path of only
  // separators after the drive fails for want of a named part.
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    std::u16string_view part = path.substr(start, end - start);
    if (!part.empty()) {
      if (part.find_first_not_of(u". ") == std::u16string_view::npos) return false;
      named = true;
    }
    start = end + 1;
  }
  return named;
}

// Folders that Windows or the user own: the shell folders and every folder above them may
// never be removed, nothing inside the Windows folder may be, and no profile in the users'
// folder. Each is taken as the shell names it and as its final path.
struct OwnedFolders {
  std::vector<std::u16string> kept;      // with everything above them
  std::vector<std::u16string> windows;   // with everything inside
  std::vector<std::u16string> profiles;  // folders whose direct entries are profiles

  // Built anew for each check, so the shell is asked for its folders every time
  // IsRemovableFinalPath runs. Each folder enters kept in all its Forms; the Windows folder also
  // goes into windows, and the profile folder's parent into profiles.
  OwnedFolders() {
    constexpr int kShellFolders[] = {
        win32::CSIDL_PROFILE,          win32::CSIDL_DESKTOPDIRECTORY,
        win32::CSIDL_PERSONAL,         win32::CSIDL_APPDATA,
        win32::CSIDL_LOCAL_APPDATA,    win32::CSIDL_STARTMENU,
        win32::CSIDL_PROGRAMS,         win32::CSIDL_COMMON_STARTMENU,
        win32::CSIDL_COMMON_PROGRAMS,  win32::CSIDL_COMMON_DESKTOPDIRECTORY,
        win32::CSIDL_COMMON_APPDATA,   win32::CSIDL_WINDOWS,
        win32::CSIDL_SYSTEM,           win32::CSIDL_PROGRAM_FILES,
        win32::CSIDL_PROGRAM_FILESX86,
    };
    for (int csidl : kShellFolders) {
      char16_t buffer[win32::MAX_PATH] = {0};
      if (!win32::SHGetSpecialFolderPathW(nullptr, buffer, csidl, win32::FALSE) || !buffer[0])
        continue;
      for (const std::u16string& form : Forms(buffer)) {
        kept.push_back(form);
        if (csidl == win32::CSIDL_WINDOWS) windows.push_back(form);
        if (csidl == win32::CSIDL_PROFILE) profiles.push_back(ParentOf(form));
      }
    }
    char16_t temp[win32::MAX_PATH] = {0};
    // GetTempPathW returns the length written; zero means failure and MAX_PATH or more means the
    // buffer was too small, so both skip the temp folder.
    win32::DWORD n = win32::GetTempPathW(win32::MAX_PATH, temp);
    if (n > 0 && n < win32::MAX_PATH)
      for (const std::u16string& form : Forms(std::u16string_view(temp, n))) kept.push_back(form);
  }

  // final_path is refused when it equals a kept folder or a kept folder lies below it. It is also
  // refused when it equals or lies inside the Windows folder, or when its parent is the users'
  // folder, which makes it a profile.
  bool Allows(std::u16string_view final_path) const {
    for (const std::u16string& k : kept)
      if (EqualsNoCase(final_path, k) || IsBelow(k, final_path)) return false;
    for (const std::u16string& w : windows)
      if (EqualsNoCase(final_path, w) || IsBelow(final_path, w)) return false;
    std::u16string parent = ParentOf(final_path);
    for (const std::u16string& p : profiles)
      if (EqualsNoCase(parent, p)) return false;
    return true;
  }

  // The shell's form with quotes and trailing separators removed, plus its final path when that
  // differs beyond case, so a shell folder reached through a link is matched either way.
  static std::vector<std::u16string> Forms(std::u16string_view folder) {
    std::vector<std::u16string> forms{Normalized(folder)};
    std::u16string final_path;
    if (GetFinalPath(forms[0], &final_path) && !EqualsNoCase(final_path, forms[0]))
      forms.push_back(final_path);
    return forms;
  }
};

// The checks every final path of a removal passes.
bool IsRemovableFinalPath(std::u16string_view final_path, std::u16string_view name) {
  // The scan starts after "X:\" and stops at the first component containing name; a partial match
  // counts, so the name "Foo" matches a component "FooLink". OwnedFolders is only built once such
  // a component is found.
  if (!IsPlainAbsolutePath(final_path)) return false;
  bool named = false;
  size_t start = 3;
  while (start < final_path.size() && !named) {
    size_t end = final_path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = final_path.size();
    named = ContainsNoCase(final_path.substr(start, end - start), name);
    start = end + 1;
  }
  return named && OwnedFolders().Allows(final_path);
}

}  // namespace

// Quotes come off both parts, and a relative part that is absolute replaces the base. Otherwise
// the base loses trailing separators and the relative part loses leading ones, and one backslash
// joins them. An empty base yields the relative part alone, and "C:\a" plus empty text gives
// "C:\a\".
std::u16string CombinePath(std::u16string_view base, std::u16string_view relative) {
  std::u16string rel = Unquoted(relative);
  if (rel.size() >= 2 && IsAbsolute(rel)) return rel;
  std::u16string b = Unquoted(base);
  while (!b.empty() && IsSeparator(b.back())) b.pop_back();
  if (!b.empty()) b += u'\\';
  size_t lead = 0;
  while (lead < rel.size() && IsSeparator(rel[lead])) ++lead;
  rel.erase(0, lead);
  return b.empty() ? rel : b + rel;
}

bool PathExists(std::u16string_view path) {
  return win32::GetFileAttributesW(Normalized(path).c_str()) != win32::INVALID_FILE_ATTRIBUTES;
}

bool IsFile(std::u16string_view path) {
  win32::DWORD a = win32::GetFileAttributesW(Normalized(path).c_str());
  return a != win32::INVALID_FILE_ATTRIBUTES && !(a & win32::FILE_ATTRIBUTE_DIRECTORY);
}

bool IsDirectory(std::u16string_view path) {
  win32::DWORD a = win32::GetFileAttributesW(Normalized(path).c_str());
  return a != win32::INVALID_FILE_ATTRIBUTES && (a & win32::FILE_ATTRIBUTE_DIRECTORY);
}

bool IsPathEmpty(std::u16string_view path) {
  // A folder is enumerated with "*.*" until the first entry other than "." or ".."; if enumeration
  // cannot start it counts as empty. A file's emptiness is its size in FindFirstFileW's data.
  if (!PathExists(path)) return true;
  win32::WIN32_FIND_DATAW data;
  if (IsDirectory(path)) {
    std::u16string pattern = CombinePath(path, u"*.*");
    win32::HANDLE find = win32::FindFirstFileW(pattern.c_str(), &data);
    if (find == win32::INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
      if (!IsDotEntry(data)) {
        empty = false;
        break;
      }
    } while (win32::FindNextFileW(find, &data));
    win32::FindClose(find);
    return empty;
  }
  win32::HANDLE find = win32::FindFirstFileW(std::u16string(path).c_str(), &data);
  if (find == win32::INVALID_HANDLE_VALUE) return true;
  win32::FindClose(find);
  return data.nFileSizeHigh == 0 && data.nFileSizeLow == 0;
}

// Missing paths and folders give 0. The two 32-bit halves are joined: 5 GiB plus 3 bytes arrives
// as high 1 and low 1073741827.
uint64_t GetFileSize64(std::u16string_view path) {
  win32::WIN32_FIND_DATAW data;
  win32::HANDLE find = win32::FindFirstFileW(std::u16string(path).c_str(), &data);
  if (find == win32::INVALID_HANDLE_VALUE) return 0;
  win32::FindClose(find);
  if (data.dwFileAttributes & win32::FILE_ATTRIBUTE_DIRECTORY) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The result is DeleteFileW's alone, so a folder or a missing path gives false.
bool DeleteFileForce(std::u16string_view path) {
  std::u16string p(path);
  ClearReadOnly(p);
  return win32::DeleteFileW(p.c_str()) != win32::FALSE;
}

void DeleteFolderTree(std::u16string_view folder) {
  // Trailing separators are dropped so a link given as "X:\Link\" names the link entry itself,
  // which is removed while its target stays.
  std::u16string dir(folder);
  while (!dir.empty() && IsSeparator(dir.back())) dir.pop_back();
  // Walked by handle inside win32: links are removed as links, never followed; read-only
  // entries are cleared first; files in use stay with their folders.
  win32::DeleteFolderTreeW(dir.c_str());
}

// CreateDirectoryW runs for every missing prefix ending before a separator, each failure ignored,
// then for the whole path. The answer comes from IsDirectory, so a path naming a file, lying below
// a file or blocked anywhere gives false. The prefix "C:" exists and is skipped; with a trailing
// separator the last prefix already creates the folder.
bool CreateDirectoryTree(std::u16string_view path) {
  std::u16string p(path);
  for (size_t i = 0; i < p.size(); ++i) {
    if (!IsSeparator(p[i])) continue;
    std::u16string prefix = p.substr(0, i);
    if (!prefix.empty() && !PathExists(prefix)) win32::CreateDirectoryW(prefix.c_str(), nullptr);
  }
  if (!PathExists(p) && !win32::CreateDirectoryW(p.c_str(), nullptr)) return false;
  return IsDirectory(p);
}

// Only the last component is searched, and the extension keeps its dot: "a.tar.gz" gives ".gz",
// "name." gives ".", ".hidden" gives itself, "C:\x.y\file" gives nothing.
std::u16string GetFileExtension(std::u16string_view path) {
  size_t slash = path.find_last_of(u"\\/");
  std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind(u'.');
  return dot == std::u16string_view::npos ? std::u16string() : std::u16string(name.substr(dot));
}

std::u16string GetFileName(std::u16string_view path) {
  size_t slash = path.find_last_of(u"\\/");
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

bool GetLocalAppDataFolder(std::u16string_view sub_path, bool create, std::u16string* out) {
  return GetSpecialFolder(win32::CSIDL_LOCAL_APPDATA, true, sub_path, create, out);
}

bool GetAppDataFolder(std::u16string_view sub_path, bool create, std::u16string* out) {
  return GetSpecialFolder(win32::CSIDL_APPDATA, false, sub_path, create, out);
}

// Returns the path whether or not it exists or could be created; the result is empty only when the
// shell gives no roaming application data folder.
std::u16string GetOvappDataFolder(bool create) {
  char16_t buffer[win32::MAX_PATH] = {0};
  if (!win32::SHGetSpecialFolderPathW(nullptr, buffer, win32::CSIDL_APPDATA, win32::FALSE) ||
      !buffer[0])
    return std::u16string();
  std::u16string folder = CombinePath(buffer, u"Ovapp");
  if (!PathExists(folder) && create) CreateDirectoryTree(folder);
  return folder;
}

bool GetFinalPath(std::u16string_view path, std::u16string* final_path) {
  std::u16string p(path);
  // Opened with no access rights and full sharing so that files in use can still be resolved;
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open folders too.
  win32::HANDLE file = win32::CreateFileW(
      p.c_str(), 0, win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE | win32::FILE_SHARE_DELETE,
      nullptr, win32::OPEN_EXISTING, win32::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == win32::INVALID_HANDLE_VALUE) return false;
  std::u16string buffer(win32::MAX_PATH, u'\0');
  win32::DWORD n = win32::GetFinalPathNameByHandleW(file, buffer.data(),
                                                    static_cast<win32::DWORD>(buffer.size()), 0);
  // A return of buffer.size() or more is the size needed, terminating null included; one retry
  // with that size follows, and a zero or a further shortfall fails below.
  if (n >= buffer.size()) {
    buffer.assign(n, u'\0');
    n = win32::GetFinalPathNameByHandleW(file, buffer.data(), n, 0);
  }
  win32::CloseHandle(file);
  if (n == 0 || n >= buffer.size()) return false;
  buffer.resize(n);
  constexpr std::u16string_view kLocal = u"\\\\?\\";
  // The "\\?\" prefix goes so a drive path reads "C:\...", the form the check below demands.
  if (buffer.rfind(kLocal, 0) == 0) buffer.erase(0, kLocal.size());
  // Only a drive path is a final path here; "UNC\..." and volume names are not.
  if (buffer.size() < 3 || buffer[1] != u':' || buffer[2] != u'\\') return false;
  *final_path = std::move(buffer);
  return true;
}

// The given text must be a plain absolute path before any link is resolved, so "." and ".."
// components are refused up front; the resolved folder must then be a directory and pass
// IsRemovableFinalPath.
bool ResolveRemovalFolder(std::u16string_view path, std::u16string_view name,
                          std::u16string* final_path) {
  std::u16string folder;
  if (!IsPlainAbsolutePath(path) || !GetFinalPath(path, &folder)) return false;
  win32::DWORD attributes = win32::GetFileAttributesW(folder.c_str());
  if (attributes == win32::INVALID_FILE_ATTRIBUTES ||
      !(attributes & win32::FILE_ATTRIBUTE_DIRECTORY) || !IsRemovableFinalPath(folder, name))
    return false;
  *final_path = std::move(folder);
  return true;
}

bool ResolveRemovalFile(std::u16string_view path, std::u16string_view name,
                        std::u16string* final_path) {
  // Only the file's folder is resolved and the last component is appended as given, so a link
  // there is checked as itself. slash is 2 for a file at the drive root, whose folder then keeps
  // its backslash.
  if (!IsPlainAbsolutePath(path) || IsSeparator(path.back())) return false;
  size_t slash = path.find_last_of(u"\\/");
  std::u16string folder;
  if (!GetFinalPath(path.substr(0, slash == 2 ? 3 : slash), &folder)) return false;
  std::u16string file = folder;
  // A drive root's final path already ends in a backslash; any other folder needs one added.
  if (file.back() != u'\\') file += u'\\';
  file += path.substr(slash + 1);
  if (win32::GetFileAttributesW(file.c_str()) == win32::INVALID_FILE_ATTRIBUTES ||
      !IsRemovableFinalPath(file, name))
    return false;
  *final_path = std::move(file);
  return true;
}

// After the folder passes, the given path's own attributes show whether it is itself a link. If it
// is, and its own place passes ResolveRemovalFile, RemoveDirectoryW removes that link before the
// tree at the final path goes. Returns true once the checks pass, whatever DeleteFolderTree leaves
// behind.
bool DeleteFolderTreeChecked(std::u16string_view folder, std::u16string_view name) {
  std::u16string final_path;
  if (!ResolveRemovalFolder(folder, name, &final_path)) return false;
  std::u16string given = Normalized(folder);
  win32::DWORD own = win32::GetFileAttributesW(given.c_str());
  std::u16string link;
  if (own != win32::INVALID_FILE_ATTRIBUTES && (own & win32::FILE_ATTRIBUTE_REPARSE_POINT) &&
      ResolveRemovalFile(given, name, &link))
    win32::RemoveDirectoryW(link.c_str());
  DeleteFolderTree(final_path);
  return true;
}

// Deletes the path ResolveRemovalFile gives, which for a link is the link's own entry.
bool DeleteFileChecked(std::u16string_view file, std::u16string_view name) {
  std::u16string final_path;
  return ResolveRemovalFile(file, name, &final_path) && DeleteFileForce(final_path);
}

}  // namespace Kx
