// The stand-in's processes as the machine records them: the desktop log of the generic
// program, the process table, files in use in tree deletions, elevation as it models it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/support/poll.h"
#include "tests/support/test_machine.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/toolhelp.h"
#include "win32/machine/desktop.h"
#include "win32/machine/process_table.h"
#include "win32/machine/standin.h"
#include "win32/machine/unicode.h"
#include "win32/shell32/shell.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kProgram[] = u"C:\\Program Files\\Tools\\worker.exe";

class ProcessesStandinTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Install(kProgram, "kxgeneric.exe")); }

  bool Install(const std::u16string& windows_path, const std::string& built) {
    std::string host = machine_.Host(windows_path);
    fs::create_directories(fs::path(host).parent_path());
    std::error_code ec;
    fs::copy_file(kxtest::BinDir() + "/" + built, host, fs::copy_options::overwrite_existing, ec);
    return !ec;
  }

  // Starts a program of the machine; the handles go to the caller.
  bool Start(std::u16string command_line, win32::PROCESS_INFORMATION* info) {
    win32::STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return win32::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, win32::FALSE, 0,
                                 nullptr, nullptr, &startup, info) != win32::FALSE;
  }

  std::vector<std::string> ProgramLines() {
    std::vector<std::string> lines;
    for (const Json::Value& e : win32::ReadDesktopLog(machine_.root()))
      if (e["kind"].asString() == "program") lines.push_back(e["command_line"].asString());
    return lines;
  }

  kxtest::TestMachine machine_;
};

TEST_F(ProcessesStandinTest, ChildSeesItsCommandLineAndReportsItsExitCode) {
  win32::PROCESS_INFORMATION info{};
  std::u16string line =
      u"\"" + std::u16string(kProgram) + u"\" --exit-after 0 --exit-code 7  two  blanks";
  ASSERT_TRUE(Start(line, &info)) << win32::GetLastError();
  EXPECT_EQ(win32::WaitForSingleObject(info.hProcess, 20000), win32::WAIT_OBJECT_0);
  win32::DWORD code = 0;
  ASSERT_TRUE(win32::GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(ProgramLines(), std::vector<std::string>{win32::ToUtf8(line)});
  win32::CloseHandle(info.hProcess);
  win32::CloseHandle(info.hThread);
}

TEST_F(ProcessesStandinTest, ProgramsAreFoundAsWindowsFindsThem) {
  ASSERT_TRUE(Install(u"C:\\Windows\\System32\\tool.exe", "kxgeneric.exe"));
  win32::PROCESS_INFORMATION info{};
  // No path and no extension: System32, with ".exe" appended.
  ASSERT_TRUE(Start(u"tool --exit-after 0", &info)) << win32::GetLastError();
  win32::WaitForSingleObject(info.hProcess, 20000);
  win32::CloseHandle(info.hProcess);
  win32::CloseHandle(info.hThread);
  // An unquoted path with blanks is tried word by word.
  ASSERT_TRUE(Start(u"C:\\Program Files\\Tools\\worker.exe --exit-after 0", &info));
  win32::WaitForSingleObject(info.hProcess, 20000);
  win32::CloseHandle(info.hProcess);
  win32::CloseHandle(info.hThread);
  EXPECT_EQ(ProgramLines().size(), 2u);
  EXPECT_FALSE(Start(u"missing.exe", &info));
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_FILE_NOT_FOUND);
  // A file that is not a program does not start.
  ASSERT_TRUE(kxtest::WriteHostFile(machine_.Host(u"C:\\Windows\\notes.exe"), "text"));
  EXPECT_FALSE(Start(u"C:\\Windows\\notes.exe", &info));
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_BAD_EXE_FORMAT);
}

TEST_F(ProcessesStandinTest, SnapshotListsPseudoProcessesThenLiveOnesInStartOrder) {
  win32::PROCESS_INFORMATION first{}, second{};
  ASSERT_TRUE(Start(u"\"C:\\Program Files\\Tools\\worker.exe\"", &first));
  ASSERT_TRUE(Start(u"\"C:\\Program Files\\Tools\\worker.exe\"", &second));
  win32::HANDLE snapshot = win32::CreateToolhelp32Snapshot(win32::TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, win32::INVALID_HANDLE_VALUE);
  std::vector<std::pair<win32::DWORD, std::u16string>> seen;
  win32::PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (bool ok = win32::Process32FirstW(snapshot, &entry); ok;
       ok = win32::Process32NextW(snapshot, &entry))
    seen.emplace_back(entry.th32ProcessID, entry.szExeFile);
  win32::CloseHandle(snapshot);
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[0], std::make_pair(win32::DWORD{0}, std::u16string(u"[System Process]")));
  EXPECT_EQ(seen[1], std::make_pair(win32::DWORD{4}, std::u16string(u"System")));
  EXPECT_EQ(seen[2].first, win32::GetCurrentProcessId());  // the test entered first
  EXPECT_EQ(seen[3], std::make_pair(first.dwProcessId, std::u16string(u"worker.exe")));
  EXPECT_EQ(seen[4], std::make_pair(second.dwProcessId, std::u16string(u"worker.exe")));

  // Ending a process really ends its host process, with the given exit code.
  ASSERT_TRUE(win32::TerminateProcess(first.hProcess, 1));
  EXPECT_EQ(win32::WaitForSingleObject(first.hProcess, 20000), win32::WAIT_OBJECT_0);
  win32::DWORD code = 0;
  EXPECT_TRUE(win32::GetExitCodeProcess(first.hProcess, &code));
  EXPECT_EQ(code, 1u);
  std::optional<win32::proctable::Record> record = win32::proctable::Get(first.dwProcessId);
  ASSERT_TRUE(record);
  EXPECT_EQ(win32::proctable::HostStartTime(record->host_pid), 0);
  EXPECT_TRUE(win32::GetExitCodeProcess(second.hProcess, &code));
  EXPECT_EQ(code, win32::STILL_ACTIVE);
  win32::TerminateProcess(second.hProcess, 1);
  for (win32::HANDLE h : {first.hProcess, first.hThread, second.hProcess, second.hThread})
    win32::CloseHandle(h);
  EXPECT_EQ(win32::OpenProcess(win32::PROCESS_TERMINATE, win32::FALSE, first.dwProcessId), nullptr);
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_PARAMETER);
}

// A tree deletion leaves a live program's image, read-only or not, and the folders above it;
// everything else goes, and once the program has ended the whole tree goes.
TEST_F(ProcessesStandinTest, TreeDeletionKeepsFilesInUse) {
  ASSERT_TRUE(kxtest::WriteHostFile(machine_.Host(u"C:\\Program Files\\Tools\\readme.txt"), "r"));
  ASSERT_TRUE(kxtest::WriteHostFile(machine_.Host(u"C:\\Program Files\\Tools\\Data\\a.bin"), "a"));
  ASSERT_TRUE(win32::SetFileAttributesW(kProgram, win32::FILE_ATTRIBUTE_READONLY));
  win32::PROCESS_INFORMATION info{};
  ASSERT_TRUE(Start(std::u16string(u"\"") + kProgram + u"\"", &info));
  EXPECT_FALSE(win32::DeleteFolderTreeW(u"c:\\program files\\TOOLS"));
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_ACCESS_DENIED);
  EXPECT_EQ(win32::GetFileAttributesW(kProgram), win32::FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(win32::GetFileAttributesW(u"C:\\Program Files\\Tools\\readme.txt"),
            win32::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(win32::GetFileAttributesW(u"C:\\Program Files\\Tools\\Data"),
            win32::INVALID_FILE_ATTRIBUTES);
  win32::TerminateProcess(info.hProcess, 1);
  win32::WaitForSingleObject(info.hProcess, 20000);
  EXPECT_TRUE(win32::DeleteFolderTreeW(u"C:\\Program Files\\Tools")) << win32::GetLastError();
  EXPECT_EQ(win32::GetFileAttributesW(u"C:\\Program Files\\Tools"), win32::INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(win32::GetFileAttributesW(u"C:\\Program Files"), win32::INVALID_FILE_ATTRIBUTES);
  win32::CloseHandle(info.hProcess);
  win32::CloseHandle(info.hThread);
}

TEST_F(ProcessesStandinTest, ImageAndModulesOfALiveProcessAreInUse) {
  std::u16string module = u"C:\\Program Files\\Tools\\addin.dll";
  ASSERT_TRUE(kxtest::WriteHostFile(machine_.Host(module), "module"));
  win32::PROCESS_INFORMATION info{};
  ASSERT_TRUE(Start(
      u"\"C:\\Program Files\\Tools\\worker.exe\" --load \"C:\\Program Files\\Tools\\addin.dll\"",
      &info));
  // The module is listed once the program has loaded it.
  kxtest::PollFor(
      [&] {
        auto r = win32::proctable::Get(info.dwProcessId);
        return r && !r->modules.empty();
      },
      std::chrono::seconds(5), std::chrono::milliseconds(10));
  EXPECT_FALSE(win32::DeleteFileW(kProgram));
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(win32::DeleteFileW(module.c_str()));
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_ACCESS_DENIED);
  // Within the volume it moves, and stays in use where it went.
  std::u16string moved = u"C:\\Windows\\Temp\\addin.dll.old";
  ASSERT_TRUE(win32::MoveFileW(module.c_str(), moved.c_str())) << win32::GetLastError();
  EXPECT_FALSE(win32::DeleteFileW(moved.c_str()));
  win32::TerminateProcess(info.hProcess, 1);
  win32::WaitForSingleObject(info.hProcess, 20000);
  EXPECT_TRUE(win32::DeleteFileW(moved.c_str())) << win32::GetLastError();
  EXPECT_TRUE(win32::DeleteFileW(kProgram)) << win32::GetLastError();
  win32::CloseHandle(info.hProcess);
  win32::CloseHandle(info.hThread);
}

TEST(ProcessElevation, AdministratorProgramsNeedElevation) {
  kxtest::TestMachine machine(win32::MachineSetup{}, kxtest::TestProcess{.elevated = false});
  std::u16string admin = u"C:\\Program Files\\uninstall.exe";
  std::string host = machine.Host(admin);
  fs::copy_file(kxtest::BinDir() + "/uninstall.exe", host);
  win32::STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  win32::PROCESS_INFORMATION info{};
  std::u16string line = u"\"" + admin + u"\" -run_in_temp --s";
  EXPECT_FALSE(win32::CreateProcessW(nullptr, line.data(), nullptr, nullptr, win32::FALSE, 0,
                                     nullptr, nullptr, &startup, &info));
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_ELEVATION_REQUIRED);

  // The shell asks; a machine that refuses elevation cancels.
  machine.SetFact("elevation", "refuse");
  win32::HINSTANCE r = win32::ShellExecuteW(nullptr, u"runas", admin.c_str(), u"-run_in_temp --s",
                                            nullptr, win32::SW_SHOW);
  EXPECT_LE(reinterpret_cast<intptr_t>(r), 32);
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_CANCELLED);
}

}  // namespace
