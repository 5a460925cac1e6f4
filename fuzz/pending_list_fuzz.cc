// The pending file operations of any registry data: each operation comes from a pair of
// the value's strings, and parsing what the list would be written as gives it back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "win32/machine/pending.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const std::vector<win32::PendingOperation> ops = win32::ParsePendingOperations(units);
  if (ops.size() > units.size() / 2 + 1) std::abort();
  std::u16string written;
  for (const win32::PendingOperation& op : ops) {
    written += u"\\??\\" + op.source + u'\0';
    if (!op.target.empty()) written += (op.replace ? u"!\\??\\" : u"\\??\\") + op.target;
    written += u'\0';
  }
  written += u'\0';
  const std::vector<win32::PendingOperation> again = win32::ParsePendingOperations(written);
  if (again.size() != ops.size()) std::abort();
  for (size_t i = 0; i < ops.size(); ++i) {
    if (again[i].target != ops[i].target ||
        again[i].replace != (ops[i].replace && !ops[i].target.empty()))
      std::abort();
  }
  return 0;
}
