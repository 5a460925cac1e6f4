#include "win32/kernel32/memory.h"

#include <cstdlib>

#include "win32/kernel32/errors.h"

namespace win32 {

void* GlobalAlloc(UINT flags, SIZE_T bytes) {
  void* block =
      (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

void* GlobalFree(void* block) {
  std::free(block);
  return nullptr;
}

void* LocalAlloc(UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); }

void* LocalFree(void* block) { return GlobalFree(block); }

}  // namespace win32
