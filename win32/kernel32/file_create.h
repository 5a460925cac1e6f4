// Creating and opening files for writing, as CreateFileW's dispositions do, shared between
// the file functions and the file handles.
#pragma once

#include <string>

#include "win32/machine/scoped_fd.h"
#include "win32/types.h"

namespace win32 {

// Opens the host file of a full Windows path for writing (and reading, when `read`) with a
// CreateFileW disposition. A file that cannot be written (read-only, a folder, in use, in a
// folder the machine denies writes to) is refused as Windows refuses it. On failure the
// descriptor is invalid and *error says why; *existed tells whether the file was there.
ScopedFd CreateHostFile(const std::u16string& full, const std::string& host, DWORD disposition,
                        bool read, DWORD* error, bool* existed);

}  // namespace win32
