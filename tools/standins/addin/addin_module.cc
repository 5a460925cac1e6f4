// The product's Office add-in as a real in-process COM server: kxaddin.dll (32-bit) and
// kxaddin64.dll (64-bit) are each the add-in of kOfficeAddins of their own word size.
// DllRegisterServer enters the class in the COM classes of the DLL's own registry view (a
// 32-bit DLL on 64-bit Windows writes the 32-bit classes, by the system's redirection) with
// the DLL's own path as its server, and the add-in into Word, Excel and PowerPoint for the
// current user; DllUnregisterServer removes exactly those keys. The add-in makes no objects.
#include <iterator>
#include <string>

#include "base/scoped_handle.h"
#include "tools/kxmachine/product_layout.h"
#include "win32/advapi32/registry.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/modules.h"
#include "win32/ole32/com.h"

namespace {

using namespace win32;
using kxmachine::OfficeAddin;

constexpr size_t kAddinCount = std::size(kxmachine::kOfficeAddins);
constexpr size_t OwnAddin() {
  for (size_t i = 0; i < kAddinCount; ++i)
    if (kxmachine::kOfficeAddins[i].x64 == (sizeof(void*) == 8)) return i;
  return kAddinCount;
}
static_assert(OwnAddin() < kAddinCount, "an add-in of this word size");
constexpr const OfficeAddin* kAddin = &kxmachine::kOfficeAddins[OwnAddin()];

constexpr char16_t kClasses[] = u"SOFTWARE\\Classes\\";
constexpr char16_t kOffice[] = u"Software\\Microsoft\\Office\\";
constexpr char16_t kAddinsKey[] = u"\\Addins\\";
constexpr char16_t kFriendlyNameSuffix[] = u" Office插件";
constexpr DWORD kLoadAtStartup = 3;  // LoadBehavior: loaded, and loaded when the program starts
constexpr DWORD kLongestPath = 32768;

HMODULE g_module = nullptr;  // this DLL, from DllMain

std::u16string ClassKey() { return kClasses + std::u16string(u"CLSID\\") + kAddin->clsid; }
std::u16string ProgIdKey() { return kClasses + std::u16string(kAddin->prog_id); }
std::u16string OfficeKey(const char16_t* app) {
  return kOffice + std::u16string(app) + kAddinsKey + kAddin->prog_id;
}

// The DLL's own full path; empty when it cannot be had.
std::u16string ModulePath() {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = GetModuleFileNameW(g_module, path.data(), size);
    if (length == 0) return {};
    if (length < size) {
      path.resize(length);
      return path;
    }
    if (size >= kLongestPath) return {};
    path.resize(size * 2);
  }
}

bool SetValue(HKEY root, const std::u16string& path, const char16_t* name, DWORD type,
              const void* data, DWORD size) {
  Kx::ScopedKey key;
  return RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                         nullptr, key.receive(), nullptr) == ERROR_SUCCESS &&
         RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size) ==
             ERROR_SUCCESS;
}

bool SetText(HKEY root, const std::u16string& path, const char16_t* name,
             const std::u16string& text) {
  return SetValue(root, path, name, REG_SZ, text.c_str(),
                  static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

bool SetDword(HKEY root, const std::u16string& path, const char16_t* name, DWORD value) {
  return SetValue(root, path, name, REG_DWORD, &value, sizeof value);
}

// A key that is not there is already deleted.
bool DeleteTree(HKEY root, const std::u16string& path) {
  const LSTATUS status = RegDeleteTreeW(root, path.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool Unregister() {
  bool deleted = DeleteTree(HKEY_LOCAL_MACHINE, ClassKey());
  deleted = DeleteTree(HKEY_LOCAL_MACHINE, ProgIdKey()) && deleted;
  for (const char16_t* app : kxmachine::kOfficeApps)
    deleted = DeleteTree(HKEY_CURRENT_USER, OfficeKey(app)) && deleted;
  return deleted;
}

bool RegisterClass(const std::u16string& server) {
  const HKEY hklm = HKEY_LOCAL_MACHINE;
  const std::u16string prog_id = kAddin->prog_id;
  const std::u16string class_key = ClassKey();
  return SetText(hklm, class_key, u"", prog_id) &&
         SetText(hklm, class_key + u"\\InprocServer32", u"", server) &&
         SetText(hklm, class_key + u"\\InprocServer32", u"ThreadingModel", u"Apartment") &&
         SetText(hklm, class_key + u"\\ProgID", u"", prog_id) &&
         SetText(hklm, ProgIdKey() + u"\\CLSID", u"", kAddin->clsid);
}

bool RegisterOfficeAddin(const char16_t* app) {
  const HKEY hkcu = HKEY_CURRENT_USER;
  const std::u16string prog_id = kAddin->prog_id;
  const std::u16string key = OfficeKey(app);
  return SetText(hkcu, key, u"", prog_id) &&
         SetText(hkcu, key, u"FriendlyName",
                 kxmachine::kProductDisplayName + std::u16string(kFriendlyNameSuffix)) &&
         SetText(hkcu, key, u"Description", prog_id) &&
         SetDword(hkcu, key, u"LoadBehavior", kLoadAtStartup);
}

bool Register() {
  const std::u16string server = ModulePath();
  if (server.empty() || !RegisterClass(server)) return false;
  for (const char16_t* app : kxmachine::kOfficeApps)
    if (!RegisterOfficeAddin(app)) return false;
  return true;
}

}  // namespace

extern "C" {

win32::BOOL WINAPI DllMain(win32::HINSTANCE instance, win32::DWORD reason, win32::LPVOID) {
  if (reason == win32::DLL_PROCESS_ATTACH) g_module = instance;
  return win32::TRUE;
}

// What a failed registration wrote is taken away again.
win32::HRESULT WINAPI DllRegisterServer() {
  if (Register()) return win32::S_OK;
  Unregister();
  return win32::SELFREG_E_CLASS;
}

win32::HRESULT WINAPI DllUnregisterServer() {
  return Unregister() ? win32::S_OK : win32::SELFREG_E_CLASS;
}

win32::HRESULT WINAPI DllGetClassObject(win32::REFCLSID, win32::REFIID, win32::LPVOID* object) {
  if (object) *object = nullptr;
  return win32::CLASS_E_CLASSNOTAVAILABLE;
}

win32::HRESULT WINAPI DllCanUnloadNow() { return win32::S_OK; }

}  // extern "C"
