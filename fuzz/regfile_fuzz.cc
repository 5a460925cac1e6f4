// The .reg importer over any file bytes, applied to a fresh machine as the machine tool
// applies it; each input's changes are undone.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/support/fuzz_machine.h"
#include "tools/kxmachine/regfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kxfuzz::FuzzMachine(/*offline=*/true);
  kxfuzz::RegistryRollback rollback;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (!kxmachine::ImportRegFile(bytes, &error) && error.empty()) std::abort();
  return 0;
}
