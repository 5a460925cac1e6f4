// What only the stand-in has, in a Windows build: there is no machine, the process is the
// system's own, names resolve through the system and its certificate store is the trust.
#include <string>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/machine/standin.h"

namespace win32 {

bool BindMachine(const std::string&) { return false; }
bool EnterProcess(int, char**) { return true; }
bool EnterProcessAs(const ProcessStartup&) { return true; }
int LeaveProcess(int exit_code) { return exit_code; }
bool HasNetworkMap() { return false; }
bool GetNetworkRoute(const std::string&, int, std::string*) { return false; }
std::string GetTrustedCaFile() { return {}; }
bool GetStandinSwitch(std::string_view, int64_t*) { return false; }

namespace {

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Empties a folder that is not a link, entry by entry; the error of the last entry that
// stayed, or 0 when nothing did.
DWORD EmptyFolder(const std::u16string& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD stayed = 0;
  do {
    std::u16string name = data.cFileName;
    if (name == u"." || name == u"..") continue;
    std::u16string path = folder + u"\\" + name;
    DWORD attributes = data.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A folder link is removed as a link: RemoveDirectoryW never enters it.
      if (!IsLink(attributes)) {
        DWORD error = EmptyFolder(path);
        if (error != 0) stayed = error;
      }
      if (!RemoveDirectoryW(path.c_str()) && stayed == 0) stayed = GetLastError();
    } else if (!DeleteFileW(path.c_str())) {
      stayed = GetLastError();
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return stayed;
}

}  // namespace

BOOL DeleteFolderTreeW(LPCWSTR folder) {
  DWORD attributes = GetFileAttributesW(folder);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if (IsLink(attributes)) return RemoveDirectoryW(folder);
  DWORD stayed = EmptyFolder(folder);
  if (RemoveDirectoryW(folder)) return TRUE;
  if (stayed != 0) SetLastError(stayed);
  return FALSE;
}

}  // namespace win32
