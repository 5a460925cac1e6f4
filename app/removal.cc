#include "app/removal.h"

#include <string>
#include <vector>

#include "app/product.h"
#include "base/install_record.h"
#include "base/path.h"
#include "base/process.h"
#include "base/scoped_handle.h"
#include "base/shell_removal.h"
#include "base/strings.h"
#include "stat/endpoints.h"
#include "stat/fingerprint.h"
#include "stat/record_report.h"
#include "win32/advapi32/services.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/time.h"
#include "win32/shell32/shell.h"

namespace Kx {
namespace {

constexpr const char16_t* kProductPrograms[] = {
    u"OrvaneRUZUrevivaer.exe",
    u"ConvertCore.exe",
    u"VAVADIzororaDadedor.exe",
    u"RUZUrevivaCrashHelper.exe",
};

constexpr char16_t kAddin32[] = u"VIRudedaDezuv.dll";
constexpr char16_t kAddin64[] = u"VIRudedaDezuv_x64.dll";

struct ShellVerb {
  const char16_t* extension;
  const char16_t* verb;
};

constexpr ShellVerb kShellVerbs[] = {
    {u".png", u"转换为PDF"},   {u".jpg", u"转换为PDF"},  {u".doc", u"转换为PDF"},
    {u".docx", u"转换为PDF"},  {u".pptx", u"转换为PDF"}, {u".ppt", u"转换为PDF"},
    {u".xls", u"转换为PDF"},   {u".xlsx", u"转换为PDF"}, {u".pdf", u"转换为Word"},
    {u".pdf", u"转换为Excel"}, {u".pdf", u"转换为PPT"},  {u".pdf", u"PDF合并"},
    {u".pdf", u"PDF拆分"},     {u".pdf", u"PDF加密"},    {u".pdf", u"PDF解密"},
    {u".pdf", u"转换为图片"},
};

// The local time as "%Y%m%d%H%M%S".
std::u16string TimeStamp() {
  win32::SYSTEMTIME t;
  win32::GetLocalTime(&t);
  std::u16string stamp;
  FormatString(&stamp, u"%04d%02d%02d%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
               t.wSecond);
  return stamp;
}

// `folder` is the final path of the add-ins' folder. A link in the add-in's place is not
// followed: regsvr32 would load, and the move would take, someone else's file.
void UnregisterAndMoveAway(const std::u16string& folder, const std::u16string& temp,
                           const char16_t* dll) {
  std::u16string path = CombinePath(folder, dll);
  win32::DWORD attributes = win32::GetFileAttributesW(path.c_str());
  if (attributes == win32::INVALID_FILE_ATTRIBUTES ||
      (attributes & (win32::FILE_ATTRIBUTE_DIRECTORY | win32::FILE_ATTRIBUTE_REPARSE_POINT)))
    return;
  std::u16string parameters = u"/u -s \"" + path + u"\"";
  win32::SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = win32::SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = u"runas";
  info.lpFile = u"regsvr32.exe";
  info.lpParameters = parameters.c_str();
  info.nShow = win32::SW_SHOW;
  if (win32::ShellExecuteExW(&info) && info.hProcess) {
    win32::WaitForSingleObject(info.hProcess, win32::INFINITE);
    win32::CloseHandle(info.hProcess);
  }
  std::u16string moved = CombinePath(temp, dll) + TimeStamp();
  win32::MoveFileW(path.c_str(), moved.c_str());
  win32::MoveFileExW(moved.c_str(), nullptr, win32::MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace

void TerminateProductPrograms() {
  for (const char16_t* program : kProductPrograms) TerminateProcessByName(program);
}

bool UnregisterOfficeAddins() {
  // An "installpath" that does not resolve to a folder of the product is not used.
  std::u16string folder;
  if (!ResolveRemovalFolder(GetInstallPath(kProductKeyName), kProductKeyName, &folder)) return true;
  char16_t temp[win32::MAX_PATH] = {0};
  win32::DWORD n = win32::GetTempPathW(win32::MAX_PATH, temp);
  std::u16string temp_folder = n < win32::MAX_PATH ? std::u16string(temp, n) : std::u16string();
  UnregisterAndMoveAway(folder, temp_folder, kAddin32);
  if (Is64BitOs() == 1) UnregisterAndMoveAway(folder, temp_folder, kAddin64);
  return true;
}

void DeleteProductShellVerbs() {
  for (const ShellVerb& v : kShellVerbs) DeleteShellVerb(v.verb, v.extension);
}

bool IsRemovableInstallRoot(std::u16string_view root) {
  bool drive = root.size() >= 3 && ((root[0] | 0x20) >= u'a' && (root[0] | 0x20) <= u'z') &&
               root[1] == u':' && (root[2] == u'\\' || root[2] == u'/');
  if (!drive) return false;
  bool below_root = false;
  size_t start = 3;
  while (start <= root.size()) {
    size_t end = root.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = root.size();
    std::u16string_view part = root.substr(start, end - start);
    if (part == u"." || part == u"..") return false;
    if (!part.empty()) below_root = true;
    start = end + 1;
  }
  return below_root && root.find(kProductKeyName) != std::u16string_view::npos;
}

void RemoveInstallRoot() {
  std::u16string root = GetInstallRoot(kProductKeyName);
  if (IsRemovableInstallRoot(root)) DeleteFolderTreeChecked(root, kProductKeyName);
}

void RemoveUserData(bool remove_user_data) {
  std::u16string roaming;
  GetAppDataFolder(kProductKeyName, false, &roaming);
  if (remove_user_data) {
    std::u16string local;
    GetLocalAppDataFolder(kProductKeyName, false, &local);
    if (!local.empty() && PathExists(local)) DeleteFolderTreeChecked(local, kProductKeyName);
    if (!roaming.empty() && PathExists(roaming)) DeleteFolderTreeChecked(roaming, kProductKeyName);
    return;
  }
  if (roaming.empty()) return;
  std::u16string dump = CombinePath(roaming, u"dump");
  if (PathExists(dump)) DeleteFolderTreeChecked(dump, kProductKeyName);
}

bool DeleteProductService(std::u16string_view service_name) {
  ScopedServiceHandle manager(
      win32::OpenSCManagerW(nullptr, nullptr, win32::SC_MANAGER_ALL_ACCESS));
  if (!manager.is_valid()) return true;
  std::u16string name(service_name);
  // The service's handle closes before the manager's.
  ScopedServiceHandle service(
      win32::OpenServiceW(manager.get(), name.c_str(), win32::SC_MANAGER_ALL_ACCESS));
  if (service.is_valid()) win32::DeleteService(service.get());
  return true;
}

void SendRemovalRecord() {
  StatRecord record;
  record.product = kProductKeyName;
  record.channel = GetInstallChannel(kProductKeyName);
  record.product_version = kUninstallerVersion;
  record.install_date = GetInstallDate(kProductKeyName);
  record.url = kStatisticsRecordUrl;
  record.type = 1;
  std::u16string message;
  SendRecord(record, &message);
}

}  // namespace Kx
