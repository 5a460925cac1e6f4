// Wall-clock time as Windows reports it.
#pragma once

#include "win32/types.h"

namespace win32 {

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

WIN32_IMPORT void WINAPI GetSystemTime(SYSTEMTIME* time);
// Local time in the machine's time zone (the host's).
WIN32_IMPORT void WINAPI GetLocalTime(SYSTEMTIME* time);
WIN32_IMPORT void WINAPI GetSystemTimeAsFileTime(FILETIME* time);

}  // namespace win32
