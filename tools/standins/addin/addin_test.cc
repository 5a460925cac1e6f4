// The product's Office add-ins as Wine's own regsvr32 registers and unregisters them: each in
// the registry view of its own word size, naming its own file, and nothing else touched.
#include <gtest/gtest.h>

#include <string>

#include "base/scoped_handle.h"
#include "tests/support/scratch.h"
#include "tools/kxmachine/product_layout.h"
#include "win32/advapi32/registry.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/processes.h"
#include "win32/ole32/com.h"

namespace {

using namespace win32;
using kxmachine::OfficeAddin;
using kxtest::ToUtf8;

constexpr DWORD kPatience = 60000;  // milliseconds regsvr32 may take
constexpr DWORD kNotRun = 0xDEAD;   // the exit code of a program that did not run
constexpr DWORD kNoDword = 0xFEEDF00D;
constexpr DWORD kServerFailed = 5;  // regsvr32's exit code when the DLL's entry point fails

// Each DLL with the regsvr32 of its word size, as this 32-bit test reaches it: System32 is
// redirected to SysWOW64 for a 32-bit process, and Sysnative is the 64-bit System32.
struct AddinCase {
  const char16_t* built;
  const char16_t* regsvr32;
  bool x64;
};
const AddinCase kAddins[] = {
    {u"kxaddin.dll", u"C:\\windows\\syswow64\\regsvr32.exe", false},
    {u"kxaddin64.dll", u"C:\\windows\\sysnative\\regsvr32.exe", true},
};

const OfficeAddin& AddinOf(bool x64) {
  return kxmachine::kOfficeAddins[0].x64 == x64 ? kxmachine::kOfficeAddins[0]
                                                : kxmachine::kOfficeAddins[1];
}

REGSAM ViewOf(bool x64) { return x64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

constexpr char16_t kSentinelClsid[] = u"{0C7E5B1D-8A4F-4E61-9B2C-3D5F7A9E1B48}";
constexpr char16_t kSentinelProgId[] = u"KxTest.Sentinel";

std::u16string ClassKey(const char16_t* clsid) {
  return std::u16string(u"SOFTWARE\\Classes\\CLSID\\") + clsid;
}
std::u16string ProgIdKey(const char16_t* prog_id) {
  return std::u16string(u"SOFTWARE\\Classes\\") + prog_id;
}
std::u16string OfficeKey(const char16_t* app, const char16_t* prog_id) {
  return std::u16string(u"Software\\Microsoft\\Office\\") + app + u"\\Addins\\" + prog_id;
}

bool KeyExists(HKEY root, const std::u16string& path, REGSAM view) {
  Kx::ScopedKey key;
  return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.receive()) == ERROR_SUCCESS;
}

// A REG_SZ value; "<none>" when the value is missing or of another type.
std::u16string Text(HKEY root, const std::u16string& path, const char16_t* name, REGSAM view) {
  Kx::ScopedKey key;
  char16_t data[1024] = {};
  DWORD type = REG_NONE, size = sizeof data - sizeof(char16_t);
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, key.receive()) !=
          ERROR_SUCCESS ||
      RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return u"<none>";
  return data;
}

// A REG_DWORD value; kNoDword when the value is missing or of another type.
DWORD Dword(HKEY root, const std::u16string& path, const char16_t* name) {
  Kx::ScopedKey key;
  DWORD value = kNoDword, type = REG_NONE, size = sizeof value;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, key.receive()) != ERROR_SUCCESS ||
      RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD)
    return kNoDword;
  return value;
}

bool CreateKey(HKEY root, const std::u16string& path, REGSAM view, DWORD options = 0) {
  Kx::ScopedKey key;
  return RegCreateKeyExW(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS | view, nullptr,
                         key.receive(), nullptr) == ERROR_SUCCESS;
}

void DeleteTree(HKEY root, const std::u16string& path, REGSAM view) {
  Kx::ScopedKey key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, key.receive()) != ERROR_SUCCESS)
    return;
  RegDeleteTreeW(key.get(), nullptr);
  RegDeleteKeyExW(root, path.c_str(), view, 0);
}

// Runs a command line to its end; its exit code, or kNotRun.
DWORD RunToEnd(std::u16string command_line) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    ADD_FAILURE() << ToUtf8(command_line) << " did not start: " << GetLastError();
    return kNotRun;
  }
  DWORD code = kNotRun;
  if (WaitForSingleObject(info.hProcess, kPatience) == WAIT_OBJECT_0)
    GetExitCodeProcess(info.hProcess, &code);
  else
    TerminateProcess(info.hProcess, kNotRun);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code;
}

// regsvr32's exit code for the DLL.
DWORD Regsvr32(const AddinCase& c, const char16_t* switches, const std::u16string& dll) {
  return RunToEnd(std::u16string(c.regsvr32) + u" " + switches + u" \"" + dll + u"\"");
}

// The add-ins' keys in both views, and sentinels beside them in each parent, are gone before
// and after each test.
class OfficeAddinServer : public ::testing::Test {
 protected:
  void SetUp() override {
    CleanUp();
    ASSERT_TRUE(scratch_.ok());
  }
  void TearDown() override { CleanUp(); }

  static void CleanUp() {
    for (bool x64 : {false, true}) {
      const OfficeAddin& addin = AddinOf(x64);
      for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        DeleteTree(HKEY_LOCAL_MACHINE, ClassKey(addin.clsid), view);
        DeleteTree(HKEY_LOCAL_MACHINE, ProgIdKey(addin.prog_id), view);
        DeleteTree(HKEY_LOCAL_MACHINE, ClassKey(kSentinelClsid), view);
        DeleteTree(HKEY_LOCAL_MACHINE, ProgIdKey(kSentinelProgId), view);
      }
      for (const char16_t* app : kxmachine::kOfficeApps) {
        DeleteTree(HKEY_CURRENT_USER, OfficeKey(app, addin.prog_id), 0);
        DeleteTree(HKEY_CURRENT_USER, OfficeKey(app, kSentinelProgId), 0);
      }
    }
  }

  // The built DLL, copied under the product's name into the scratch folder.
  std::u16string Install(const AddinCase& c) {
    const std::u16string path = scratch_.Path(AddinOf(c.x64).file);
    EXPECT_TRUE(CopyFileW(kxtest::BuiltFile(c.built).c_str(), path.c_str(), FALSE))
        << GetLastError();
    return path;
  }

  kxtest::Scratch scratch_;
};

TEST_F(OfficeAddinServer, RegistersInItsOwnViewAndUnregistersExactlyItsKeys) {
  for (const AddinCase& c : kAddins) {
    SCOPED_TRACE(ToUtf8(c.built));
    const OfficeAddin& addin = AddinOf(c.x64);
    const REGSAM own = ViewOf(c.x64), other = ViewOf(!c.x64);
    const std::u16string dll = Install(c);
    const std::u16string class_key = ClassKey(addin.clsid);

    ASSERT_EQ(Regsvr32(c, u"/s", dll), 0u);
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, class_key, u"", own), addin.prog_id);
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, class_key + u"\\InprocServer32", u"", own), dll);
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, class_key + u"\\InprocServer32", u"ThreadingModel", own),
              u"Apartment");
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, class_key + u"\\ProgID", u"", own), addin.prog_id);
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, ProgIdKey(addin.prog_id) + u"\\CLSID", u"", own),
              addin.clsid);
    // Since Windows 7 the classes are shared between the views but for CLSID and a few other
    // keys: the ProgID is seen from both, the class only from its own (Wine does the same).
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, class_key, other));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, ProgIdKey(addin.prog_id), other));
    for (const char16_t* app : kxmachine::kOfficeApps) {
      SCOPED_TRACE(ToUtf8(app));
      const std::u16string key = OfficeKey(app, addin.prog_id);
      EXPECT_EQ(Text(HKEY_CURRENT_USER, key, u"", 0), addin.prog_id);
      EXPECT_EQ(Text(HKEY_CURRENT_USER, key, u"FriendlyName", 0),
                kxmachine::kProductDisplayName + std::u16string(u" Office插件"));
      EXPECT_EQ(Text(HKEY_CURRENT_USER, key, u"Description", 0), addin.prog_id);
      EXPECT_EQ(Dword(HKEY_CURRENT_USER, key, u"LoadBehavior"), 3u);
    }

    // Neighbours under each parent the add-in wrote to.
    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, ClassKey(kSentinelClsid), own));
    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, ProgIdKey(kSentinelProgId), own));
    for (const char16_t* app : kxmachine::kOfficeApps)
      ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, OfficeKey(app, kSentinelProgId), 0));

    ASSERT_EQ(Regsvr32(c, u"/u /s", dll), 0u);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, class_key, own));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ProgIdKey(addin.prog_id), own));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, ClassKey(kSentinelClsid), own));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, ProgIdKey(kSentinelProgId), own));
    for (const char16_t* app : kxmachine::kOfficeApps) {
      SCOPED_TRACE(ToUtf8(app));
      EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, OfficeKey(app, addin.prog_id), 0));
      EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, OfficeKey(app, kSentinelProgId), 0));
    }
    // Unregistering what is not registered is no failure.
    EXPECT_EQ(Regsvr32(c, u"/u /s", dll), 0u);
    CleanUp();
  }
}

// A ProgID key that only takes volatile subkeys makes registration fail after the class is
// entered: regsvr32 reports the failure, and what the add-in had written is gone again.
TEST_F(OfficeAddinServer, FailedRegistrationLeavesNothingBehind) {
  for (const AddinCase& c : kAddins) {
    SCOPED_TRACE(ToUtf8(c.built));
    const OfficeAddin& addin = AddinOf(c.x64);
    const REGSAM own = ViewOf(c.x64);
    const std::u16string dll = Install(c);
    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, ProgIdKey(addin.prog_id), own, REG_OPTION_VOLATILE));

    EXPECT_EQ(Regsvr32(c, u"/s", dll), kServerFailed);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ClassKey(addin.clsid), own));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ProgIdKey(addin.prog_id), own));
    for (const char16_t* app : kxmachine::kOfficeApps)
      EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, OfficeKey(app, addin.prog_id), 0)) << ToUtf8(app);
    CleanUp();
  }
}

// The 32-bit add-in in this 32-bit process: its entry points by their plain names, a class
// object it does not have, and nothing that keeps it loaded.
TEST_F(OfficeAddinServer, ExportsTheServerEntryPointsUndecorated) {
  const std::u16string dll = Install(kAddins[0]);
  Kx::ScopedLibrary module(LoadLibraryW(dll.c_str()));
  ASSERT_TRUE(module.is_valid()) << GetLastError();
  for (const char* name :
       {"DllRegisterServer", "DllUnregisterServer", "DllGetClassObject", "DllCanUnloadNow"})
    EXPECT_NE(GetProcAddress(module.get(), name), nullptr) << name;
  EXPECT_EQ(GetProcAddress(module.get(), "DllRegisterServer@0"), nullptr);

  using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, LPVOID*);
  using CanUnloadNow = HRESULT(WINAPI*)();
  auto get_class_object =
      reinterpret_cast<GetClassObject>(GetProcAddress(module.get(), "DllGetClassObject"));
  auto can_unload_now =
      reinterpret_cast<CanUnloadNow>(GetProcAddress(module.get(), "DllCanUnloadNow"));
  ASSERT_NE(get_class_object, nullptr);
  ASSERT_NE(can_unload_now, nullptr);
  void* object = &object;  // a sentinel that must be cleared
  EXPECT_EQ(get_class_object(IID_NULL, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(can_unload_now(), S_OK);
}

}  // namespace
