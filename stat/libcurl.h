// libcurl's API, without the Windows headers libcurl's own header would bring in on Windows
// (winsock2.h, windows.h, ws2tcpip.h): their declarations would clash with win32/'s. libcurl
// needs from them only the socket types, declared here as Windows has them.
#pragma once

#if defined(_WIN32)
#include <cstdint>

#define _WINSOCK2API_
#define _WINSOCKAPI_
#define _WINDOWS_
#define _INC_WINDOWS
#define _WS2TCPIP_H_
using SOCKET = uintptr_t;
#define INVALID_SOCKET (~static_cast<SOCKET>(0))
using socklen_t = int;
struct sockaddr {
  unsigned short sa_family;
  char sa_data[14];
};
struct fd_set;
#endif

#include <curl/curl.h>
