// The machine's WMIC.exe, run as a program of the machine.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstring>
#include <string>

#include "tests/support/test_machine.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/io.h"
#include "win32/kernel32/processes.h"
#include "win32/machine/desktop.h"

namespace {

using namespace win32;

// started is false when a pipe or the process could not be created; the other fields then keep
// their defaults.
struct RunResult {
  bool started = false;
  std::string out, err;
  DWORD exit_code = 0;
};

// Reads until ReadFile fails or returns zero bytes, which happens once every write end of the pipe
// is closed.
std::string ReadAll(HANDLE pipe) {
  std::string text;
  char buffer[512];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n) text.append(buffer, n);
  return text;
}

// Runs a command line in the machine with its output and errors on two pipes.
RunResult RunInMachine(std::u16string command_line) {
  RunResult result;
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, nullptr, 0)) return result;
  if (!CreatePipe(&err_read, &err_write, nullptr, 0)) return result;
  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION info;
  // Handle inheritance is on so the child can take the pipe write ends named in startup.
  result.started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &info);
  // The parent closes its write ends right after the child starts. Otherwise this process would
  // still hold a writer, and ReadAll would never reach the end of the pipe.
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (result.started) {
    result.out = ReadAll(out_read);
    result.err = ReadAll(err_read);
    WaitForSingleObject(info.hProcess, INFINITE);
    GetExitCodeProcess(info.hProcess, &result.exit_code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  CloseHandle(out_read);
  CloseHandle(err_read);
  return result;
}

// Installs the built WMIC.exe at its System32\wbem path in the machine.
MachineSetup WithWmic() {
  MachineSetup setup;
  setup.programs.push_back(
      {u"C:\\Windows\\System32\\wbem\\WMIC.exe", kxtest::BinDir() + "/WMIC.exe"});
  return setup;
}

TEST(WmicStandIn, PrintsTheSerialColumnAsWindowsDoes) {
  kxtest::TestMachine machine(WithWmic());
  ASSERT_TRUE(machine.ok());
  struct Case {
    const char* serial;  // null: the default
    std::string want;
  };
  // Widths follow max(12, serial length) + 2. The 8-char default gives 14 columns, 16 chars give
  // 18, and an empty serial gives 14 blanks. The last case pads by UTF-16 units: 2 units take 12
  // blanks, although the encoded bytes differ.
  const Case cases[] = {
      {nullptr, "SerialNumber  \r\r\nPF2XK3LM      \r\r\n\r\r\n"},
      {"PF 2X K3", "SerialNumber  \r\r\nPF 2X K3      \r\r\n\r\r\n"},
      {"0123456789ABCDEF", "SerialNumber      \r\r\n0123456789ABCDEF  \r\r\n\r\r\n"},
      {"", "SerialNumber  \r\r\n              \r\r\n\r\r\n"},
      // The ANSI code page of the machine (936): GBK bytes.
      {"序1", std::string("SerialNumber  \r\r\n") +
                  "\xD0\xF2"
                  "1" +
                  std::string(12, ' ') + "\r\r\n\r\r\n"},
  };
  for (const Case& c : cases) {
    // A null serial leaves the facts untouched, so that case must run before any bios_serial is
    // set.
    if (c.serial) machine.SetFact("bios_serial", c.serial);
    RunResult r = RunInMachine(u"wmic bios get SerialNumber");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.out, c.want) << (c.serial ? c.serial : "default");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0u);
  }
  // bios_serial_output skips all formatting. The mixed-case command with the full image name
  // checks that the query matches regardless of case.
  machine.SetFact("bios_serial_output", "PF2XK3LM\r\r\n");
  RunResult raw = RunInMachine(u"WMIC.exe BIOS GET serialnumber");
  EXPECT_EQ(raw.out, "PF2XK3LM\r\r\n");

  bool logged = false;
  // The last log entry with this exact command line decides whether the run was recorded under the
  // image name WMIC.exe.
  for (const Json::Value& entry : ReadDesktopLog(machine.root()))
    if (entry["kind"] == "program" && entry["command_line"] == "WMIC.exe BIOS GET serialnumber")
      logged = entry["image"] == "WMIC.exe";
  EXPECT_TRUE(logged);
}

TEST(WmicStandIn, OtherQueriesAreInvalid) {
  kxtest::TestMachine machine(WithWmic());
  ASSERT_TRUE(machine.ok());
  // The expected error text below names this computer on its Node line.
  machine.SetFact("computer_name", "DESKTOP-TEST01");
  // A bare "wmic" is invalid too, because IsSerialQuery needs exactly four arguments.
  for (const char16_t* line :
       {u"wmic bios get Manufacturer", u"wmic cpu get ProcessorId", u"wmic"}) {
    RunResult r = RunInMachine(line);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Node - DESKTOP-TEST01\r\r\nERROR:\r\r\nDescription = Invalid query\r\r\n");
    EXPECT_EQ(r.exit_code, 0x80041017u);
  }
}

}  // namespace
