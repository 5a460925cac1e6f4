/*
 * Builds one scratch machine for the process on the first FuzzMachine call and returns its root on
 * every later call; Holder's static destructor deletes the whole temporary folder at exit.
 * RegistryRollback opens a transaction on that machine's store, so FuzzMachine must run before it
 * is constructed.
 */
#include "fuzz/support/fuzz_machine.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "win32/kernel32/processes.h"
#include "win32/machine/machine.h"
#include "win32/machine/standin.h"

namespace kxfuzz {
namespace {

namespace fs = std::filesystem;

struct Holder {
  std::string parent;
  std::string root;
  ~Holder() {
    // Empty when no folder was made, so nothing is removed.
    if (parent.empty()) return;
    std::error_code ec;
    fs::remove_all(parent, ec);
  }
};

}  // namespace

const std::string& FuzzMachine(bool offline) {
  static Holder holder;
  // Later calls return the first root, and their offline argument has no effect.
  if (!holder.root.empty()) return holder.root;
  // Every registry write of an input lands in the machine's database: keep it off the disk.
  std::error_code ec;
  const std::string folder =
      fs::is_directory("/dev/shm", ec) ? "/dev/shm" : fs::temp_directory_path().string();
  std::string base = folder + "/kxfuzz.XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so base becomes the created folder's path.
  if (!::mkdtemp(base.data())) {
    std::perror("kxfuzz: mkdtemp");
    std::abort();
  }
  holder.parent = base;
  holder.root = base + "/machine";
  std::string error;
  win32::ProcessStartup startup;
  startup.elevated = true;
  startup.offline = offline;
  if (!win32::CreateMachine(holder.root, {}, &error) || !win32::BindMachine(holder.root) ||
      !win32::EnterProcessAs(startup)) {
    std::fprintf(stderr, "kxfuzz: no machine: %s\n", error.c_str());
    std::abort();
  }
  return holder.root;
}

RegistryRollback::RegistryRollback() : transaction_(win32::CurrentMachine()->store()) {
  if (!transaction_.ok()) {
    std::fprintf(stderr, "kxfuzz: cannot begin the registry transaction\n");
    std::abort();
  }
}

std::u16string Units(const std::string& bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // Low byte first: 0x41 0x00 gives u'A'. An odd trailing byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  return units;
}

}  // namespace kxfuzz
