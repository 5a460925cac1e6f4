// Snapshot lines of any bytes (a snapshot file, or what the agent inside a Wine machine
// printed): what is read is written back and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tools/kxmachine/snapshot_items.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  kxmachine::SnapshotItems items;
  kxmachine::ReadItems(in, &items);
  std::ostringstream out;
  kxmachine::WriteItems(items, out);
  std::istringstream again_in(out.str());
  kxmachine::SnapshotItems again;
  kxmachine::ReadItems(again_in, &again);
  if (again.size() != items.size()) std::abort();
  for (const auto& [id, item] : items) {
    auto it = again.find(id);
    if (it == again.end() || it->second.kind != item.kind || it->second.shown != item.shown ||
        it->second.content != item.content)
      std::abort();
  }
  return 0;
}
