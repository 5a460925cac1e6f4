// What only the stand-in has: binding a process to a machine and entering it into the
// process table, the machine's network map, debugging switches. A program above win32/
// uses it only where no Windows call exists; every such use is visible by this include.
// On Windows (standin_windows.cc) there is no machine to enter: the process is already the
// system's, names resolve through the system, certificates are checked against the system's
// store, and there are no switches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "win32/types.h"

namespace win32 {

// Binds this process (and the processes it starts) to a machine folder; otherwise a
// process finds its machine from KX_MACHINE, or uses the default machine.
bool BindMachine(const std::string& root);

// How this process enters the process table when it is not started through CreateProcessW
// (a program run from a host shell, a test, a tool).
struct ProcessStartup {
  bool elevated = false;
  bool elevated_from_image = true;  // elevated when the image asks for it and it is accepted
  int bits = 0;                     // 0: as the image says (or the machine's native size)
  std::string user;                 // empty: the machine's interactive user
  bool offline = false;             // a tool working on the machine from outside: no checks
  bool listed = true;               // false: not entered into the process table
};

// Enters the calling program into the process table, or claims the entry its creator made.
// Programs call it first in main; other functions enter with the defaults if it was not.
bool EnterProcess(int argc, char** argv);
bool EnterProcessAs(const ProcessStartup& startup);
// Records the exit code in the process table and returns it, for `return` from main.
int LeaveProcess(int exit_code);

// True where host names are answered by the machine's network map (the stand-in: a host the
// map does not name is unreachable); false on Windows, where the system resolves every name.
bool HasNetworkMap();

// The machine's network map, from the "network" fact of machine.json:
//   "network": {"routes": {"<host>:<port>": "127.0.0.1:<port>", ...},
//               "ca_file": "<host path of a PEM file>"}
// The "address:port" that answers host:port, matching host names case-insensitively.
// False (address untouched) when the machine has no route for it.
bool GetNetworkRoute(const std::string& host, int port, std::string* address);
// Host path of the PEM file of the certificates the machine trusts; empty when none.
std::string GetTrustedCaFile();

// A numeric debugging switch from the machine's machine.json (a top-level member of that
// name holding an integer). False when absent or not an integer; a real Windows build has
// no such switches.
bool GetStandinSwitch(std::string_view name, int64_t* value);

// Deletes a folder and everything in it as SetFileAttributesW (clearing read-only),
// DeleteFileW and RemoveDirectoryW would entry by entry, walking by handle: a link is removed
// as a link and never followed, a file in use or denied stays, and so do the folders that
// hold it; a folder that is itself a link is removed as a link. FALSE, with the last error
// of what stayed, when anything stays. A real Windows build does this with FindFirstFileW.
BOOL DeleteFolderTreeW(LPCWSTR folder);

}  // namespace win32
