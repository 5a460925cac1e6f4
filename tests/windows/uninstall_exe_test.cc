// The Windows uninstall.exe seen through the Windows API: its image and resources, the
// pre-checks and self-copy of a silent start, and the message of a windowed start.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/install_record.h"
#include "base/process.h"
#include "base/registry.h"
#include "base/scoped_handle.h"
#include "base/strings.h"
#include "tests/support/scratch.h"
#include "win32/advapi32/registry.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/resources.h"
#include "win32/user32/dialog.h"
#include "win32/user32/message.h"
#include "win32/user32/window.h"
#include "win32/version/version.h"

namespace {

using namespace win32;

constexpr char16_t kProduct[] = u"OrvaneRUZUrevivaer";
constexpr char16_t kUninstallKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvaneRUZUrevivaer";
constexpr auto kPatience = std::chrono::seconds(60);

std::u16string Program() { return kxtest::BuiltFile(u"uninstall.exe"); }

// The bytes of one resource of a loaded image; empty when it has none.
std::string Resource(HMODULE image, LPCWSTR name, LPCWSTR type) {
  HRSRC found = FindResourceW(image, name, type);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(image, found);
  const char* data = static_cast<const char*>(LockResource(loaded));
  return data ? std::string(data, SizeofResource(image, found)) : std::string();
}

// The names of the temporary folder's files that end in "uninstall.exe".
std::set<std::u16string> TemporaryCopies() {
  char16_t temp[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, temp);
  std::set<std::u16string> names;
  if (n == 0 || n >= MAX_PATH) return names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((std::u16string(temp, n) + u"*uninstall.exe").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.insert(std::u16string(temp, n) + data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

// Starts uninstall.exe with the arguments; the process handle, or invalid.
Kx::ScopedHandle Start(const std::u16string& arguments) {
  std::u16string line = u"\"" + Program() + u"\" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info))
    return Kx::ScopedHandle();
  CloseHandle(info.hThread);
  return Kx::ScopedHandle(info.hProcess);
}

// The exit code of a process that ends within the patience; STILL_ACTIVE otherwise.
DWORD ExitCodeOf(HANDLE process) {
  DWORD code = STILL_ACTIVE;
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count();
  if (WaitForSingleObject(process, static_cast<DWORD>(wait)) == WAIT_OBJECT_0)
    GetExitCodeProcess(process, &code);
  return code;
}

// The process whose image is `path`'s file name, opened to wait for it; invalid when none.
Kx::ScopedHandle OpenProcessOfImage(const std::u16string& path) {
  const DWORD id = Kx::FindProcessIdByName(path.substr(path.rfind(u'\\') + 1));
  if (!id) return Kx::ScopedHandle();
  return Kx::ScopedHandle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id));
}

// A visible top-level window of the process with the message box's caption.
struct BoxSearch {
  DWORD process_id;
  HWND found;
};
BOOL CALLBACK FindBox(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<BoxSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  char16_t caption[64] = {};
  GetWindowTextW(hwnd, caption, 64);
  if (owner != search->process_id || !IsWindowVisible(hwnd) ||
      std::u16string(caption) != u"卸载提示")
    return TRUE;
  search->found = hwnd;
  return FALSE;
}

BOOL CALLBACK AppendText(HWND hwnd, LPARAM param) {
  char16_t text[512] = {};
  GetWindowTextW(hwnd, text, 512);
  *reinterpret_cast<std::u16string*>(param) += text;
  return TRUE;
}

class UninstallExe : public ::testing::Test {
 protected:
  void SetUp() override { CleanUp(); }
  void TearDown() override { CleanUp(); }
  static void CleanUp() {
    Kx::DeleteInstallRecord(kProduct);
    Kx::RegDeleteTree(HKEY_LOCAL_MACHINE, kUninstallKey);
  }
};

TEST_F(UninstallExe, CarriesItsManifestVersionAndSkinPackage) {
  HMODULE image = LoadLibraryW(Program().c_str());
  ASSERT_NE(image, nullptr) << GetLastError();

  std::string manifest = Resource(image, MAKEINTRESOURCEW(1), RT_MANIFEST);
  EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos) << manifest;

  std::string skin = Resource(image, MAKEINTRESOURCEW(102), u"ZIPRES");
  EXPECT_EQ(skin.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_TRUE(skin == kxtest::ReadFileBytes(KX_SKIN_ZIP))
      << "the package differs from the skin built";
  FreeLibrary(image);

  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(Program().c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(Program().c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 4u);
  EXPECT_EQ(fixed->dwFileVersionLS, (1u << 16) | 7061u);
  EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 4u);
  EXPECT_EQ(fixed->dwProductVersionLS, (1u << 16) | 7061u);
}

// The uninstall entry still names the product: the first process takes the product given
// with -pproduct= out of the shared list and ends with 0, removing and copying nothing.
TEST_F(UninstallExe, SilentStartStopsWhileTheEntryHasADisplayName) {
  ASSERT_TRUE(Kx::RegWriteText(HKEY_LOCAL_MACHINE, kUninstallKey, u"DisplayName",
                               u"OrvanePDF转换器", Kx::kRegistryView32));
  ASSERT_TRUE(Kx::WriteInstallValue(kProduct, u"sz", u"OtherA,OtherB"));
  ASSERT_TRUE(Kx::WriteInstallValue(kProduct, u"installpath", u"C:\\kxtest\\product"));
  std::set<std::u16string> before = TemporaryCopies();

  Kx::ScopedHandle process = Start(u"--s -pproduct=OtherA");
  ASSERT_TRUE(process.is_valid()) << GetLastError();
  EXPECT_EQ(ExitCodeOf(process.get()), 0u);

  std::u16string shared;
  EXPECT_TRUE(Kx::ReadInstallValue(kProduct, u"sz", &shared));
  EXPECT_EQ(shared, u"OtherB");
  std::u16string name;
  EXPECT_TRUE(Kx::RegReadText(HKEY_LOCAL_MACHINE, kUninstallKey, u"DisplayName", &name,
                              Kx::kRegistryView32));
  EXPECT_EQ(TemporaryCopies(), before);
}

// Without a "DisplayName" the first process copies itself into the temporary folder,
// starts the copy and ends with 1; the copy runs the removal in silence and ends with 1.
TEST_F(UninstallExe, SilentStartHandsTheRemovalToItsTemporaryCopy) {
  ASSERT_TRUE(Kx::RegWriteText(HKEY_LOCAL_MACHINE, kUninstallKey, u"UninstallString",
                               u"uninstall.exe", Kx::kRegistryView32));
  ASSERT_TRUE(Kx::WriteInstallValue(kProduct, u"installpath", u"C:\\kxtest\\missing"));
  std::set<std::u16string> before = TemporaryCopies();

  Kx::ScopedHandle process = Start(u"--s");
  ASSERT_TRUE(process.is_valid()) << GetLastError();
  EXPECT_EQ(ExitCodeOf(process.get()), 1u);

  std::vector<std::u16string> copies;
  for (const std::u16string& copy : TemporaryCopies())
    if (!before.count(copy)) copies.push_back(copy);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(kxtest::ReadFileBytes(copies[0]), kxtest::ReadFileBytes(Program()));

  // The copy is still at work or already done; either way it ends with 1, having removed the
  // install record.
  Kx::ScopedHandle copy = OpenProcessOfImage(copies[0]);
  if (copy.is_valid()) {
    EXPECT_EQ(ExitCodeOf(copy.get()), 1u);
  }
  std::u16string path;
  EXPECT_FALSE(Kx::ReadInstallValue(kProduct, u"installpath", &path));
  copy.reset();
  EXPECT_TRUE(DeleteFileW(copies[0].c_str())) << GetLastError();
}

// A windowed start of this build says that it removes only in silent mode, and ends with 1
// once the message is answered.
TEST_F(UninstallExe, WindowedStartSaysItRemovesOnlySilently) {
  Kx::ScopedHandle process = Start(u"");
  ASSERT_TRUE(process.is_valid()) << GetLastError();
  DWORD id = GetProcessId(process.get());

  HWND box = nullptr;
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!box && std::chrono::steady_clock::now() < deadline) {
    BoxSearch search{id, nullptr};
    EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&search));
    box = search.found;
    if (!box) {
      ASSERT_EQ(WaitForSingleObject(process.get(), 50), WAIT_TIMEOUT) << "ended without a box";
    }
  }
  ASSERT_NE(box, nullptr) << "no message box";

  std::u16string texts;
  EnumChildWindows(box, &AppendText, reinterpret_cast<LPARAM>(&texts));
  EXPECT_NE(texts.find(u"--s"), std::u16string::npos) << Kx::ToUtf8(texts);

  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(ExitCodeOf(process.get()), 1u);
}

}  // namespace
