// Network adapters, as GetAdaptersAddresses lists them.
//
// The list comes from machine.json when the machine has one, otherwise from the host:
//   "adapters": [                     network adapters in the order GetAdaptersAddresses
//     {"name": "Ethernet",            lists them (host: getifaddrs order; loopback has no
//      "description": "Intel(R) Ethernet Connection I219-V",   6-byte address)
//      "mac": "00-11-22-33-44-55",    hardware address; "" for none
//      "if_type": 6,                  optional IfType, default 6 (Ethernet)
//      "up": true}]                   optional OperStatus, default up
#pragma once

#include "win32/kernel32/errors.h"
#include "win32/types.h"

namespace win32 {

constexpr ULONG AF_UNSPEC_FAMILY = 0;  // AF_UNSPEC, AF_INET and AF_INET6 of Windows
constexpr ULONG AF_INET_FAMILY = 2;
constexpr ULONG AF_INET6_FAMILY = 23;

constexpr ULONG MAX_ADAPTER_ADDRESS_LENGTH = 8;

constexpr ULONG IF_TYPE_OTHER = 1;
constexpr ULONG IF_TYPE_ETHERNET_CSMACD = 6;
constexpr ULONG IF_TYPE_SOFTWARE_LOOPBACK = 24;
constexpr ULONG IF_TYPE_IEEE80211 = 71;
constexpr ULONG IF_TYPE_TUNNEL = 131;

enum IF_OPER_STATUS {
  IfOperStatusUp = 1,
  IfOperStatusDown = 2,
  IfOperStatusTesting = 3,
  IfOperStatusUnknown = 4,
  IfOperStatusDormant = 5,
  IfOperStatusNotPresent = 6,
  IfOperStatusLowerLayerDown = 7,
};

// One adapter; the list and its texts live in the caller's buffer. Address lists
// (unicast, DNS, gateways) are not reported.
struct IP_ADAPTER_ADDRESSES {
  ULONG Length;  // sizeof(IP_ADAPTER_ADDRESSES)
  DWORD IfIndex;
  IP_ADAPTER_ADDRESSES* Next;
  CHAR* AdapterName;  // "{GUID}"
  WCHAR* DnsSuffix;
  WCHAR* Description;
  WCHAR* FriendlyName;
  BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
  ULONG PhysicalAddressLength;
  ULONG Flags;
  ULONG Mtu;
  ULONG IfType;
  IF_OPER_STATUS OperStatus;
};
using PIP_ADAPTER_ADDRESSES = IP_ADAPTER_ADDRESSES*;

// Returns ERROR_SUCCESS, ERROR_BUFFER_OVERFLOW with *size set to the bytes needed,
// ERROR_NO_DATA when there is no adapter, or ERROR_INVALID_PARAMETER (null size, unknown
// family). With AF_INET or AF_INET6 a host adapter without an address of that family is
// left out; adapters from machine.json are always listed. Flags are accepted and ignored.
ULONG GetAdaptersAddresses(ULONG family, ULONG flags, LPVOID reserved,
                           PIP_ADAPTER_ADDRESSES adapter_addresses, ULONG* size);

}  // namespace win32
