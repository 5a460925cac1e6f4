// The entries of a machine snapshot and their text form, one entry a line of four
// tab-separated escaped fields (identity, kind, as shown, content). The same lines are the
// snapshot file and what the agent inside a Windows system prints when it collects.
#pragma once

#include <istream>
#include <map>
#include <ostream>
#include <string>

namespace kxmachine {

struct SnapshotItem {
  std::string kind;     // file, dir, link, key, value
  std::string shown;    // as printed
  std::string content;  // compared
};
using SnapshotItems = std::map<std::string, SnapshotItem>;  // by folded identity

// "F" + folded path of a file, folder or link.
std::string FileItemId(const std::string& windows_path);
// A file's content: its size, its CRC-32 and whether it is read-only.
std::string FileItemContent(unsigned long long size, unsigned long crc, bool read_only);
// A key, and each of its values: type, data and the value as `reg query` prints it.
void AddKeyItem(const std::string& key_path, SnapshotItems* items);
void AddValueItem(const std::string& key_path, const std::u16string& name, unsigned type,
                  const std::string& data, SnapshotItems* items);

void WriteItems(const SnapshotItems& items, std::ostream& out);
// Lines that do not have the four fields are skipped.
void ReadItems(std::istream& in, SnapshotItems* items);

}  // namespace kxmachine
