// The shell's folders and program starts as Windows documents them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_machine.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/processes.h"
#include "win32/machine/desktop.h"
#include "win32/machine/unicode.h"
#include "win32/shell32/shell.h"

namespace win32 {
namespace {

namespace fs = std::filesystem;

struct FolderCase {
  int csidl;
  const char16_t* want;
};

// Every way the shell names a special folder gives the same path; with CSIDL_FLAG_CREATE the
// folder is there afterwards.
void ExpectFolders(const FolderCase* begin, const FolderCase* end) {
  for (const FolderCase* c = begin; c != end; ++c) {
    const std::string shown = "CSIDL " + std::to_string(c->csidl);
    char16_t path[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, c->csidl | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK)
        << shown;
    EXPECT_TRUE(EqualsNoCase(path, c->want)) << shown << ": " << ToUtf8(path);
    const DWORD attributes = GetFileAttributesW(path);
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        << shown;

    char16_t special[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, special, c->csidl, FALSE)) << shown;
    EXPECT_EQ(std::u16string(special), std::u16string(path)) << shown;

    PIDLIST_ABSOLUTE item = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, c->csidl, &item), S_OK) << shown;
    char16_t from_item[MAX_PATH] = {};
    EXPECT_TRUE(SHGetPathFromIDListW(item, from_item)) << shown;
    EXPECT_EQ(std::u16string(from_item), std::u16string(path)) << shown;
    ILFree(item);
  }
}

TEST(SpecialFolders, ThirtyTwoBitProcessOnSixtyFourBitWindows) {
  kxtest::TestMachine machine;  // x64, a 32-bit process of alice
  ASSERT_TRUE(machine.ok());
  const FolderCase cases[] = {
      {CSIDL_DESKTOP, u"C:\\Users\\alice\\Desktop"},
      {CSIDL_DESKTOPDIRECTORY, u"C:\\Users\\alice\\Desktop"},
      {CSIDL_PERSONAL, u"C:\\Users\\alice\\Documents"},
      {CSIDL_PROFILE, u"C:\\Users\\alice"},
      {CSIDL_APPDATA, u"C:\\Users\\alice\\AppData\\Roaming"},
      {CSIDL_LOCAL_APPDATA, u"C:\\Users\\alice\\AppData\\Local"},
      {CSIDL_STARTMENU, u"C:\\Users\\alice\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
      {CSIDL_PROGRAMS,
       u"C:\\Users\\alice\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
      {CSIDL_COMMON_STARTMENU, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
      {CSIDL_COMMON_PROGRAMS, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
      {CSIDL_COMMON_DESKTOPDIRECTORY, u"C:\\Users\\Public\\Desktop"},
      {CSIDL_COMMON_APPDATA, u"C:\\ProgramData"},
      {CSIDL_WINDOWS, u"C:\\Windows"},
      {CSIDL_SYSTEM, u"C:\\Windows\\System32"},
      {CSIDL_PROGRAM_FILES, u"C:\\Program Files (x86)"},  // the 32-bit view
      {CSIDL_PROGRAM_FILESX86, u"C:\\Program Files (x86)"},
  };
  ExpectFolders(std::begin(cases), std::end(cases));
}

TEST(SpecialFolders, SixtyFourBitProcessSeesBothProgramFolders) {
  kxtest::TestMachine machine(MachineSetup{}, kxtest::TestProcess{.bits = 64});
  ASSERT_TRUE(machine.ok());
  const FolderCase cases[] = {
      {CSIDL_PROGRAM_FILES, u"C:\\Program Files"},
      {CSIDL_PROGRAM_FILESX86, u"C:\\Program Files (x86)"},
  };
  ExpectFolders(std::begin(cases), std::end(cases));
}

TEST(SpecialFolders, CreatedOnlyWhenAskedAndUnknownIdsRefused) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  const std::u16string documents = u"C:\\Users\\alice\\Documents";
  std::error_code ec;
  fs::remove_all(machine.Host(documents), ec);
  char16_t path[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_PERSONAL, FALSE));
  EXPECT_TRUE(EqualsNoCase(path, documents)) << ToUtf8(path);
  EXPECT_EQ(GetFileAttributesW(documents.c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_PERSONAL, TRUE));
  EXPECT_NE(GetFileAttributesW(documents.c_str()), INVALID_FILE_ATTRIBUTES);

  constexpr int kUnknown = 0x0070;  // no folder has this id
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, kUnknown, FALSE));
  EXPECT_EQ(SHGetFolderPathW(nullptr, kUnknown, nullptr, 0, path), E_INVALIDARG);
  PIDLIST_ABSOLUTE item = nullptr;
  EXPECT_TRUE(FAILED(SHGetSpecialFolderLocation(nullptr, kUnknown, &item)));
  EXPECT_EQ(item, nullptr);
}

class ShellExecuteTest : public ::testing::Test {
 protected:
  static constexpr char16_t kTool[] = u"C:\\Program Files\\Kx\\tool.exe";
  static constexpr char16_t kNotes[] = u"C:\\Users\\alice\\Kx\\notes.kxz";

  void SetUp() override {
    ASSERT_TRUE(machine_.ok());
    const std::string tool = machine_.Host(kTool);
    fs::create_directories(fs::path(tool).parent_path());
    std::error_code ec;
    fs::copy_file(kxtest::BinDir() + "/kxgeneric.exe", tool, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(kxtest::WriteHostFile(machine_.Host(kNotes), "notes"));
  }

  // The desktop log's entries of one kind.
  std::vector<Json::Value> Logged(const std::string& kind) {
    std::vector<Json::Value> entries;
    for (const Json::Value& e : ReadDesktopLog(machine_.root()))
      if (e["kind"].asString() == kind) entries.push_back(e);
    return entries;
  }

  kxtest::TestMachine machine_;
};

TEST_F(ShellExecuteTest, FailuresGiveTheirShellErrorAndLastError) {
  struct Case {
    const char16_t* verb;
    const char16_t* file;
    intptr_t result;  // SE_ERR_ of ShellExecuteW and of hInstApp
    DWORD error;
  };
  const Case cases[] = {
      {nullptr, u"C:\\Windows\\missing.exe", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
      {u"open", u"C:\\Program Files\\Kx\\missing.exe", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
      {u"frobnicate", kTool, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},  // a verb nobody offers
      {u"open", kNotes, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},       // a type nobody opens
  };
  for (const Case& c : cases) {
    const std::string shown = ToUtf8(c.verb ? c.verb : u"(none)") + " " + ToUtf8(c.file);
    // Windows offers an unassociated file to the "Open with" dialog unless asked not to, so
    // ShellExecuteW itself is asked only about programs.
    if (c.file != kNotes) {
      SetLastError(0);
      HINSTANCE r = ShellExecuteW(nullptr, c.verb, c.file, nullptr, nullptr, SW_SHOW);
      EXPECT_EQ(reinterpret_cast<intptr_t>(r), c.result) << shown;
      EXPECT_EQ(GetLastError(), c.error) << shown;
    }
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = c.verb;
    info.lpFile = c.file;
    info.hProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x5e));
    SetLastError(0);
    EXPECT_FALSE(ShellExecuteExW(&info)) << shown;
    EXPECT_EQ(GetLastError(), c.error) << shown;
    EXPECT_EQ(reinterpret_cast<intptr_t>(info.hInstApp), c.result) << shown;
    EXPECT_EQ(info.hProcess, nullptr) << shown;  // no process was started
  }
  EXPECT_TRUE(Logged("program").empty());
}

TEST_F(ShellExecuteTest, ElevationRefusedIsCancelled) {
  ASSERT_TRUE(machine_.SetFact("elevation", "refuse"));
  SetLastError(0);
  HINSTANCE r = ShellExecuteW(nullptr, u"runas", kTool, nullptr, nullptr, SW_SHOW);
  EXPECT_EQ(reinterpret_cast<intptr_t>(r), SE_ERR_ACCESSDENIED);
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.lpVerb = u"RunAs";  // verbs ignore case
  info.lpFile = kTool;
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
  EXPECT_EQ(reinterpret_cast<intptr_t>(info.hInstApp), SE_ERR_ACCESSDENIED);
  EXPECT_TRUE(Logged("program").empty());
}

TEST_F(ShellExecuteTest, OpensAProgramWithItsParameters) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = kTool;
  info.lpParameters = u"--exit-after 0 --exit-code 7";
  ASSERT_TRUE(ShellExecuteExW(&info)) << GetLastError();
  EXPECT_GT(reinterpret_cast<intptr_t>(info.hInstApp), 32);
  ASSERT_NE(info.hProcess, nullptr);
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(CloseHandle(info.hProcess));

  // The command line is the quoted program, a blank and the parameters.
  const std::vector<Json::Value> programs = Logged("program");
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_EQ(programs[0]["command_line"].asString(),
            "\"C:\\Program Files\\Kx\\tool.exe\" --exit-after 0 --exit-code 7");
  const std::vector<Json::Value> executions = Logged("shell_execute");
  ASSERT_EQ(executions.size(), 1u);
  EXPECT_TRUE(executions[0]["ok"].asBool());
  EXPECT_EQ(executions[0]["file"].asString(), ToUtf8(kTool));

  // ShellExecuteW reports success as a value above 32.
  HINSTANCE r = ShellExecuteW(nullptr, u"open", kTool, u"--exit-after 0", nullptr, SW_SHOW);
  EXPECT_GT(reinterpret_cast<intptr_t>(r), 32);
  EXPECT_EQ(Logged("shell_execute").size(), 2u);
}

}  // namespace
}  // namespace win32
