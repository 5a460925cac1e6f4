#include "win32/kernel32/processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/poll.h"
#include "tests/support/scratch.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/toolhelp.h"

namespace {

using namespace win32;
using kxtest::ToUtf8;

constexpr DWORD kPatience = 20000;  // milliseconds a child may take to start and end

TEST(CommandLineToArgs, SplitsAsTheRuntimeDoes) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> args;
  };
  const Case cases[] = {
      {u"a.exe b c", {u"a.exe", u"b", u"c"}},
      {u"\"C:\\Program Files\\a.exe\" x", {u"C:\\Program Files\\a.exe", u"x"}},
      {u"a \"b c\" d", {u"a", u"b c", u"d"}},
      {u"a \\\\\"b c\\\\\" d", {u"a", u"\\b c\\", u"d"}},  // 2n backslashes then a quote
      {u"a \\\"b", {u"a", u"\"b"}},                        // 2n+1 backslashes: a literal quote
      {u"a b\\c", {u"a", u"b\\c"}},                        // backslashes alone stay
      {u"a \"\"", {u"a", u""}},
      {u"a \"x\"\"y\"", {u"a", u"x\"y"}},
      {u"--from=4", {u"--from=4"}},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandLineToArgs(c.line), c.args) << ToUtf8(c.line);
  const std::u16string quoted[] = {u"plain", u"with blank", u"quote\"inside", u"trailing\\", u""};
  for (const std::u16string& arg : quoted) {
    std::vector<std::u16string> back = CommandLineToArgs(u"p " + QuoteArgument(arg));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1], arg);
  }
  EXPECT_EQ(CommandLineArguments(u"\"C:\\a b\\u.exe\"  --s -x"), u"--s -x");
  EXPECT_EQ(CommandLineArguments(u"u.exe"), u"");
}

// A child program of the test (kxchild.exe), ended, waited for and closed when it goes.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { End(); }

  bool Start(std::u16string command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &info_) != FALSE;
  }
  // The exit code once it has ended by itself.
  DWORD ExitCode() {
    EXPECT_EQ(WaitForSingleObject(info_.hProcess, kPatience), WAIT_OBJECT_0);
    DWORD code = 0xDEAD;
    EXPECT_TRUE(GetExitCodeProcess(info_.hProcess, &code));
    return code;
  }
  void End() {
    if (!info_.hProcess) return;
    TerminateProcess(info_.hProcess, 1);
    WaitForSingleObject(info_.hProcess, kPatience);
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
    info_ = PROCESS_INFORMATION{};
  }
  const PROCESS_INFORMATION& info() const { return info_; }

 private:
  PROCESS_INFORMATION info_{};
};

std::u16string Quoted(const std::u16string& path) { return u"\"" + path + u"\""; }

class ProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    program_ = P(u"Program Files\\Tools\\worker.exe");
    ASSERT_TRUE(Install(program_)) << GetLastError();
  }
  std::u16string P(std::u16string_view relative) const { return scratch_.Path(relative); }
  // Copies a file the build made to a path, creating its folders.
  static bool Install(const std::u16string& path, std::u16string_view built = u"kxchild.exe") {
    for (size_t at = path.find(u'\\', 3); at != std::u16string::npos; at = path.find(u'\\', at + 1))
      CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    return CopyFileW(kxtest::BuiltFile(built).c_str(), path.c_str(), FALSE) != FALSE;
  }

  kxtest::Scratch scratch_;
  std::u16string program_;
};

TEST_F(ProcessesTest, ChildSeesItsCommandLineAndReportsItsExitCode) {
  const std::u16string written = P(u"line.bin");
  const std::u16string line =
      Quoted(program_) + u" --write-line " + Quoted(written) + u" --exit-code 7  two  blanks";
  Child child;
  ASSERT_TRUE(child.Start(line)) << GetLastError();
  EXPECT_EQ(child.ExitCode(), 7u);
  const std::string bytes = kxtest::ReadFileBytes(written);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2),
            line);
}

TEST_F(ProcessesTest, ProgramsAreFoundAsWindowsFindsThem) {
  // No path and no extension: the system folder, with ".exe" appended.
  struct SystemProgram {
    const std::u16string path = u"C:\\Windows\\System32\\kxtesttool.exe";
    SystemProgram() { DeleteFileW(path.c_str()); }
    ~SystemProgram() { DeleteFileW(path.c_str()); }
  } tool;
  ASSERT_TRUE(Install(tool.path)) << GetLastError();
  Child found;
  ASSERT_TRUE(found.Start(u"kxtesttool --exit-code 3")) << GetLastError();
  EXPECT_EQ(found.ExitCode(), 3u);
  // An unquoted path with blanks is tried word by word.
  Child spaced;
  ASSERT_TRUE(spaced.Start(program_ + u" --exit-code 4")) << GetLastError();
  EXPECT_EQ(spaced.ExitCode(), 4u);

  Child missing;
  SetLastError(0);
  EXPECT_FALSE(missing.Start(u"kxmissing.exe"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A file that is not a program does not start.
  ASSERT_TRUE(kxtest::WriteFileBytes(P(u"notes.exe"), "text"));
  Child notes;
  SetLastError(0);
  EXPECT_FALSE(notes.Start(Quoted(P(u"notes.exe"))));
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
}

TEST_F(ProcessesTest, SnapshotListsTheSystemThenLiveProcesses) {
  Child first, second;
  ASSERT_TRUE(first.Start(Quoted(program_) + u" --wait")) << GetLastError();
  ASSERT_TRUE(second.Start(Quoted(program_) + u" --wait")) << GetLastError();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  struct Entry {
    DWORD id, parent;
    std::u16string name;
  };
  std::vector<Entry> seen;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    seen.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  CloseHandle(snapshot);
  ASSERT_GE(seen.size(), 3u);
  // The idle process (id 0) and the System process (id 4) come first. Wine 8 has neither.
  if (!kxtest::RunningOnWine()) {
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[0].id, 0u);
    EXPECT_EQ(seen[0].name, u"[System Process]");
    EXPECT_EQ(seen[1].id, 4u);
    EXPECT_EQ(seen[1].name, u"System");
  }
  auto find = [&seen](DWORD id) {
    return std::find_if(seen.begin(), seen.end(), [id](const Entry& e) { return e.id == id; });
  };
  EXPECT_NE(find(GetCurrentProcessId()), seen.end());
  for (const Child* child : {&first, &second}) {
    auto it = find(child->info().dwProcessId);
    ASSERT_NE(it, seen.end()) << child->info().dwProcessId;
    EXPECT_EQ(it->name, u"worker.exe");
    EXPECT_EQ(it->parent, GetCurrentProcessId());
  }

  // Ending a process gives it the exit code; the other one lives on.
  const DWORD first_id = first.info().dwProcessId;
  ASSERT_TRUE(TerminateProcess(first.info().hProcess, 5));
  EXPECT_EQ(first.ExitCode(), 5u);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(second.info().hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // Once ended and no longer held, its id soon names nothing (Windows releases the process
  // object shortly after its last handle closes, as Wine's tests allow for).
  first.End();
  EXPECT_TRUE(kxtest::PollFor(
      [first_id] {
        SetLastError(0);
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, first_id);
        if (process) CloseHandle(process);
        return !process && GetLastError() == ERROR_INVALID_PARAMETER;
      },
      std::chrono::milliseconds(kPatience)));
}

// The image and the modules of a live process cannot be deleted (a mapped file refuses to be
// deleted: STATUS_CANNOT_DELETE, which DeleteFileW reports as ERROR_ACCESS_DENIED), but they
// move within their volume and stay in use where they went.
TEST_F(ProcessesTest, ImageAndModulesOfALiveProcessAreInUse) {
  const std::u16string module = P(u"Program Files\\Tools\\addin.dll");
  ASSERT_TRUE(Install(module, u"kxchildmodule.dll")) << GetLastError();
  const std::u16string loaded = P(u"loaded");
  Child child;
  ASSERT_TRUE(child.Start(Quoted(program_) + u" --load " + Quoted(module) + u" --signal " +
                          Quoted(loaded) + u" --wait"));
  ASSERT_TRUE(
      kxtest::PollFor([&] { return GetFileAttributesW(loaded.c_str()) != INVALID_FILE_ATTRIBUTES; },
                      std::chrono::milliseconds(kPatience)));
  for (const std::u16string& path : {program_, module}) {
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(path.c_str())) << ToUtf8(path);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << ToUtf8(path);
  }
  const std::u16string moved = P(u"addin.dll.old");
  ASSERT_TRUE(MoveFileW(module.c_str(), moved.c_str())) << GetLastError();
  SetLastError(0);
  EXPECT_FALSE(DeleteFileW(moved.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  child.End();
  EXPECT_TRUE(DeleteFileW(moved.c_str())) << GetLastError();
  EXPECT_TRUE(DeleteFileW(program_.c_str())) << GetLastError();
}

}  // namespace
