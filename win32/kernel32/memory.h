// Memory blocks of the global heap, which callers hand to APIs that want one (a security
// descriptor, for instance).
#pragma once

#include "win32/types.h"

namespace win32 {

constexpr UINT GMEM_FIXED = 0x0;
constexpr UINT GMEM_ZEROINIT = 0x40;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// Null with ERROR_NOT_ENOUGH_MEMORY when no memory is left; a size of 0 gives a block.
WIN32_IMPORT void* WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
WIN32_IMPORT void* WINAPI GlobalFree(void* block);  // null on success; null is allowed

// The local heap is the same heap here: LocalFree frees what LocalAlloc (or an API that says
// so, StrDupW for one) gave.
constexpr UINT LMEM_FIXED = 0x0;
constexpr UINT LMEM_ZEROINIT = 0x40;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
WIN32_IMPORT void* WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
WIN32_IMPORT void* WINAPI LocalFree(void* block);  // null on success; null is allowed

}  // namespace win32
