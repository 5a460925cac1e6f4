// The skin package: a plain zip archive built so that the same files give the same bytes.
#pragma once

#include <string>
#include <vector>

namespace skinart {

// Writes `files` into the zip archive `zip_path`, each under its file name, in byte order of
// the names, deflated, with the timestamp 1980-01-01 00:00 and the mode 0644. Fails on a
// missing file or two files of the same name, leaving no archive behind.
bool WritePackage(const std::string& zip_path, const std::vector<std::string>& files,
                  std::string* error);

}  // namespace skinart
