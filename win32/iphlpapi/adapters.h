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

#include <cstddef>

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

struct IP_ADAPTER_UNICAST_ADDRESS;
struct IP_ADAPTER_ANYCAST_ADDRESS;
struct IP_ADAPTER_MULTICAST_ADDRESS;
struct IP_ADAPTER_DNS_SERVER_ADDRESS;
struct IP_ADAPTER_PREFIX;
struct IP_ADAPTER_WINS_SERVER_ADDRESS;
struct IP_ADAPTER_GATEWAY_ADDRESS;
struct IP_ADAPTER_DNS_SUFFIX;
struct SOCKADDR;

struct SOCKET_ADDRESS {
  SOCKADDR* lpSockaddr;
  INT iSockaddrLength;
};

constexpr ULONG MAX_DHCPV6_DUID_LENGTH = 130;

// One adapter, in Windows' layout (the Vista one, which Length gives); the list and its
// texts live in the caller's buffer. The stand-in reports no address lists (their heads are
// null) and leaves the members after OperStatus zero.
struct IP_ADAPTER_ADDRESSES {
  union {
    ULONGLONG Alignment;
    struct {
      ULONG Length;  // sizeof(IP_ADAPTER_ADDRESSES)
      DWORD IfIndex;
    };
  };
  IP_ADAPTER_ADDRESSES* Next;
  CHAR* AdapterName;  // "{GUID}"
  IP_ADAPTER_UNICAST_ADDRESS* FirstUnicastAddress;
  IP_ADAPTER_ANYCAST_ADDRESS* FirstAnycastAddress;
  IP_ADAPTER_MULTICAST_ADDRESS* FirstMulticastAddress;
  IP_ADAPTER_DNS_SERVER_ADDRESS* FirstDnsServerAddress;
  WCHAR* DnsSuffix;
  WCHAR* Description;
  WCHAR* FriendlyName;
  BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
  ULONG PhysicalAddressLength;
  ULONG Flags;
  ULONG Mtu;
  ULONG IfType;
  IF_OPER_STATUS OperStatus;
  DWORD Ipv6IfIndex;
  ULONG ZoneIndices[16];
  IP_ADAPTER_PREFIX* FirstPrefix;
  ULONGLONG TransmitLinkSpeed;
  ULONGLONG ReceiveLinkSpeed;
  IP_ADAPTER_WINS_SERVER_ADDRESS* FirstWinsServerAddress;
  IP_ADAPTER_GATEWAY_ADDRESS* FirstGatewayAddress;
  ULONG Ipv4Metric;
  ULONG Ipv6Metric;
  ULONGLONG Luid;
  SOCKET_ADDRESS Dhcpv4Server;
  UINT CompartmentId;
  BYTE NetworkGuid[16];
  INT ConnectionType;
  INT TunnelType;
  SOCKET_ADDRESS Dhcpv6Server;
  BYTE Dhcpv6ClientDuid[MAX_DHCPV6_DUID_LENGTH];
  ULONG Dhcpv6ClientDuidLength;
  ULONG Dhcpv6Iaid;
  IP_ADAPTER_DNS_SUFFIX* FirstDnsSuffix;
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(IP_ADAPTER_ADDRESSES) == 376);
static_assert(offsetof(IP_ADAPTER_ADDRESSES, Description) == 36);
static_assert(offsetof(IP_ADAPTER_ADDRESSES, PhysicalAddress) == 44);
static_assert(offsetof(IP_ADAPTER_ADDRESSES, OperStatus) == 68);
static_assert(offsetof(IP_ADAPTER_ADDRESSES, TransmitLinkSpeed) == 144);
#endif
using PIP_ADAPTER_ADDRESSES = IP_ADAPTER_ADDRESSES*;

// Returns ERROR_SUCCESS, ERROR_BUFFER_OVERFLOW with *size set to the bytes needed,
// ERROR_NO_DATA when there is no adapter, or ERROR_INVALID_PARAMETER (null size, unknown
// family). With AF_INET or AF_INET6 a host adapter without an address of that family is
// left out; adapters from machine.json are always listed. Flags are accepted and ignored.
WIN32_IMPORT ULONG WINAPI GetAdaptersAddresses(ULONG family, ULONG flags, LPVOID reserved,
                                               PIP_ADAPTER_ADDRESSES adapter_addresses,
                                               ULONG* size);

}  // namespace win32
