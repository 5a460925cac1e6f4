// The C runtime's thread starter in a Windows build: the system runtime's own.
#include <process.h>

#include "win32/kernel32/threads.h"

namespace win32 {

uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned(WINAPI* start)(void*),
                         void* arglist, unsigned initflag, unsigned* thrdaddr) {
  return ::_beginthreadex(security, stack_size, start, arglist, initflag, thrdaddr);
}

}  // namespace win32
