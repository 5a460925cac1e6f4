// The uninstaller's command line: UTF-16LE text of any content.
#include <cstdint>
#include <cstdlib>

#include "app/command_line.h"
#include "fuzz/support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = kxfuzz::Units(std::string(reinterpret_cast<const char*>(data), size));
  const Kx::UninstallCommandLine parsed = Kx::ParseUninstallCommandLine(text);
  if (parsed.mode != 0 && parsed.mode != 1) std::abort();
  // The product is always a piece of the text that follows the switch.
  if (!parsed.product.empty() && text.find(parsed.product) == std::u16string::npos) std::abort();
  return 0;
}
