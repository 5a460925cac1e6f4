/*
 * Keeps the Wine template machine that end-to-end tests copy, under BinDir()/../wine/template,
 * shared by all test programs of a build. WineTemplate takes an exclusive file lock. It then
 * rebuilds the template when machine.json does not mention wine or when its .kx-template stamp
 * differs from the first line of wine --version. StopWineMachine ends a Wine machine's server
 * before such a rebuild.
 */
#include "tests/support/wine_machine.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/run_tool.h"

namespace kxtest {

namespace fs = std::filesystem;

namespace {

std::string BinDir() {
  const char* dir = std::getenv("KX_BIN_DIR");
  return dir ? dir : ".";
}

// A loose test: any quoted "wine" in machine.json counts, and a missing file reads as empty and so
// counts as not a Wine machine.
bool IsWineMachine(const std::string& dir) {
  std::ifstream in(dir + "/machine.json");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return text.find("\"wine\"") != std::string::npos;
}

}  // namespace

bool WineTestsRequired() {
  const char* required = std::getenv("KX_WINE_TESTS");
  return required && std::string(required) == "required";
}

std::string WineTemplate(std::string* why) {
  for (const char* program : {"kxmachine.exe", "uninstall.exe", "kxgeneric.exe"}) {
    if (!fs::exists(std::string(KX_WINDOWS_BIN_DIR) + "/" + program)) {
      *why = std::string("the Windows build is missing: no ") + KX_WINDOWS_BIN_DIR + "/" + program;
      return {};
    }
  }
  const std::string folder = BinDir() + "/../wine";
  const std::string dir = folder + "/template";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // flock on a file beside the template serialises concurrent test programs; closing the
  // descriptor releases it.
  const int lock = ::open((folder + "/template.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    *why = "cannot lock " + folder;
    if (lock >= 0) ::close(lock);
    return {};
  }
  // A template of another Wine is made again.
  ToolResult version = RunProgram("/usr/bin/wine", {"--version"});
  std::string stamp;
  {
    std::ifstream in(dir + "/.kx-template");
    std::getline(in, stamp);
  }
  // The stamp file holds the whole version output, but getline reads only its first line, which is
  // what is compared.
  if (!IsWineMachine(dir) || stamp != version.out.substr(0, version.out.find('\n'))) {
    StopWineMachine(dir);
    fs::remove_all(dir, ec);
    ToolResult made = RunProgram("kxmachine", {"create", dir, "--wine"});
    if (made.exit_code != 0) {
      *why = "cannot make the Wine machine " + dir + ": " + made.err;
      ::close(lock);
      return {};
    }
    std::ofstream(dir + "/.kx-template") << version.out;
  }
  ::close(lock);
  // On error canonical sets ec and returns an empty path, so the caller gets an empty string
  // without why being set.
  return fs::canonical(dir, ec).string();
}

void StopWineMachine(const std::string& dir) {
  if (!IsWineMachine(dir)) return;
  // Waits for the server to be gone: it is found by the prefix folder's device and inode, and
  // a machine made next may get the same inode and would then reach a server still ending.
  const std::string prefix = "WINEPREFIX=" + fs::absolute(dir).string();
  RunProgram("/usr/bin/wineserver", {"-k"}, {prefix});
  RunProgram("/usr/bin/wineserver", {"-w"}, {prefix});
}

// Falls back to "root" when the user id has no passwd entry.
std::string WineUser() {
  const passwd* user = ::getpwuid(::getuid());
  return user ? user->pw_name : "root";
}

std::string WineProfile() { return "C:\\users\\" + WineUser(); }

}  // namespace kxtest
