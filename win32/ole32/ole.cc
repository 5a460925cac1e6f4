#include "win32/ole32/ole.h"

namespace win32 {

HRESULT OleInitialize(LPVOID) { return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

void OleUninitialize() { CoUninitialize(); }

}  // namespace win32
