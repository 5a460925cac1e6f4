// The process's class table, behind CoCreateInstance. Only the modules of win32/ include
// this: each enters its in-process classes once, for the life of the process, as a DLL's
// InprocServer32 entry does on Windows. A module registers from a static initialiser in the
// file that defines the class's CLSID, so a program that names the CLSID links the class in.
#pragma once

#include "win32/ole32/com.h"

namespace win32 {

// Enters `factory` (which the table keeps a reference to) as the class object of `clsid`;
// false when the CLSID already has one.
bool RegisterClassFactory(REFCLSID clsid, IClassFactory* factory);

}  // namespace win32
