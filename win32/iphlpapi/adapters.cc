/*
 * Implements GetAdaptersAddresses. It builds an adapter list either from the current machine's
 * "adapters" config array or, when that key is absent, from the host's interfaces via getifaddrs.
 * It then packs the list into the caller's buffer as a linked list of IP_ADAPTER_ADDRESSES
 * records. Each record is followed in the same buffer by its adapter name and its wide strings.
 * EntrySize must match the layout the writing loop produces, because it both sizes the buffer and
 * steps between records. Adapter names are GUID-shaped strings hashed from a key, so the same key
 * gives the same name on every call.
 */
#include "win32/iphlpapi/adapters.h"

#include <ifaddrs.h>
#include <json/value.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "win32/machine/hash.h"
#include "win32/machine/machine.h"
#include "win32/machine/unicode.h"

namespace win32 {
namespace {

// A stable "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" for an adapter, as Windows names them.
std::string AdapterGuid(std::string_view key) {
  // Two FNV-1a hashes with different seeds supply the five groups: the first hash fills the 32-,
  // 16- and 16-bit groups, and the second fills the 16- and 48-bit groups.
  uint64_t a = Fnv1a(key, 0), b = Fnv1a(key, 0x9e3779b97f4a7c15ull);
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return text;
}

struct Adapter {
  std::string name;  // AdapterName
  std::u16string description;
  std::u16string friendly;
  std::vector<BYTE> mac;
  DWORD if_index = 0;
  ULONG mtu = 1500;
  ULONG if_type = IF_TYPE_ETHERNET_CSMACD;
  IF_OPER_STATUS status = IfOperStatusUp;
  std::string host_name;  // host adapters: the interface name
  bool has_v4 = true;
  bool has_v6 = true;
};

// "00-11-22-33-44-55" (or with colons) into bytes; false for anything else.
bool ParseMac(const std::string& text, std::vector<BYTE>* out) {
  out->clear();
  // An empty string succeeds with no bytes, so a configured adapter without "mac" reports a
  // zero-length physical address.
  if (text.empty()) return true;
  size_t i = 0;
  while (i < text.size()) {
    // Each group must be exactly two hex digits, so "00-11-22" gives three bytes while "0-11"
    // fails.
    if (i + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
      return false;
    out->push_back(static_cast<BYTE>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    i += 2;
    if (i == text.size()) break;
    if (text[i] != '-' && text[i] != ':') return false;
    ++i;
  }
  // Anything longer than PhysicalAddress can hold is rejected, and the caller then clears the
  // bytes.
  return out->size() <= MAX_ADAPTER_ADDRESS_LENGTH;
}

std::vector<Adapter> ConfiguredAdapters(const Json::Value& list) {
  std::vector<Adapter> adapters;
  // Entries that are not objects are skipped, but they still use up their position for the index
  // and the GUID key.
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    const Json::Value& entry = list[i];
    if (!entry.isObject()) continue;
    Adapter a;
    std::string name = entry.get("name", "Ethernet").asString();
    a.friendly = FromUtf8(name);
    a.description = FromUtf8(entry.get("description", name).asString());
    // The array position is hashed in, so two entries both named "Ethernet" get distinct GUIDs
    // from "Ethernet#0" and "Ethernet#1".
    a.name = AdapterGuid(name + "#" + std::to_string(i));
    if (!ParseMac(entry.get("mac", "").asString(), &a.mac)) a.mac.clear();
    a.if_index = i + 1;
    a.if_type = entry.get("if_type", IF_TYPE_ETHERNET_CSMACD).asUInt();
    a.status = entry.get("up", true).asBool() ? IfOperStatusUp : IfOperStatusDown;
    adapters.push_back(std::move(a));
  }
  return adapters;
}

ULONG HostMtu(const std::string& name) {
  std::ifstream in("/sys/class/net/" + name + "/mtu");
  ULONG mtu = 0;
  // A missing or unreadable file, or a value of 0, falls back to 1500.
  return (in >> mtu) && mtu ? mtu : 1500;
}

bool IsWireless(const std::string& name) {
  return ::access(("/sys/class/net/" + name + "/wireless").c_str(), F_OK) == 0;
}

std::vector<Adapter> HostAdapters() {
  std::vector<Adapter> adapters;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return adapters;
  // getifaddrs yields one entry per address per interface. Only AF_PACKET entries create adapters.
  // IPv4 and IPv6 entries just record interface names, and those names are applied after the loop
  // because they can arrive in any order.
  std::set<std::string> v4, v6;
  int loopbacks = 0;
  for (struct ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_name || !ifa->ifa_addr) continue;
    std::string name = ifa->ifa_name;
    int family = ifa->ifa_addr->sa_family;
    if (family == AF_INET) v4.insert(name);
    if (family == AF_INET6) v6.insert(name);
    if (family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(ifa->ifa_addr);
    Adapter a;
    a.name = AdapterGuid(name);
    a.if_index = static_cast<DWORD>(ll->sll_ifindex);
    a.mtu = HostMtu(name);
    // An interface counts as up only when it is both administratively up and running.
    a.status = (ifa->ifa_flags & IFF_UP) && (ifa->ifa_flags & IFF_RUNNING) ? IfOperStatusUp
                                                                           : IfOperStatusDown;
    if (ll->sll_hatype == ARPHRD_LOOPBACK || (ifa->ifa_flags & IFF_LOOPBACK)) {
      // Windows' loopback pseudo-interface has no hardware address.
      ++loopbacks;
      a.if_type = IF_TYPE_SOFTWARE_LOOPBACK;
      a.friendly = FromUtf8("Loopback Pseudo-Interface " + std::to_string(loopbacks));
      a.description = FromUtf8("Software Loopback Interface " + std::to_string(loopbacks));
      // Loopback is reported up whatever its flags say.
      a.status = IfOperStatusUp;
    } else {
      a.friendly = FromUtf8(name);
      a.description = FromUtf8(name);
      // The hardware length is clamped so it fits PhysicalAddress.
      size_t length = std::min<size_t>(ll->sll_halen, MAX_ADAPTER_ADDRESS_LENGTH);
      a.mac.assign(ll->sll_addr, ll->sll_addr + length);
      a.if_type = ll->sll_hatype == ARPHRD_ETHER
                      ? (IsWireless(name) ? IF_TYPE_IEEE80211 : IF_TYPE_ETHERNET_CSMACD)
                  : ll->sll_hatype == ARPHRD_NONE ? IF_TYPE_TUNNEL
                                                  : IF_TYPE_OTHER;
    }
    a.host_name = name;
    adapters.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  for (Adapter& a : adapters) {
    a.has_v4 = v4.count(a.host_name) > 0;
    a.has_v6 = v6.count(a.host_name) > 0;
  }
  return adapters;
}

// Rounds up to a multiple of to, e.g. Align(13, 8) = 16.
size_t Align(size_t n, size_t to) { return (n + to - 1) / to * to; }

// Bytes one adapter takes in the caller's buffer: the record, then its texts.
size_t EntrySize(const Adapter& a) {
  // The layout is the record, then the NUL-terminated name, then padding to 2 bytes, then three
  // terminated wide strings: an empty DNS suffix (the leading 1), the description and the friendly
  // name. The total is rounded so the next record stays aligned.
  size_t n = sizeof(IP_ADAPTER_ADDRESSES);
  n += a.name.size() + 1;
  n = Align(n, 2);
  n += (1 + a.description.size() + 1 + a.friendly.size() + 1) * sizeof(WCHAR);
  return Align(n, alignof(IP_ADAPTER_ADDRESSES));
}

// The caller must have reserved room and 2-byte alignment at the cursor. The cursor is advanced
// past the terminator.
WCHAR* PutWide(BYTE** cursor, std::u16string_view text) {
  auto* out = reinterpret_cast<WCHAR*>(*cursor);
  text.copy(out, text.size());
  out[text.size()] = 0;
  *cursor += (text.size() + 1) * sizeof(WCHAR);
  return out;
}

}  // namespace

ULONG GetAdaptersAddresses(ULONG family, ULONG, LPVOID, PIP_ADAPTER_ADDRESSES adapter_addresses,
                           ULONG* size) {
  // The flags and reserved arguments are ignored.
  if (!size ||
      (family != AF_UNSPEC_FAMILY && family != AF_INET_FAMILY && family != AF_INET6_FAMILY))
    return ERROR_INVALID_PARAMETER;
  Machine* machine = CurrentMachine();
  // With no current machine the config is empty, so host adapters are used.
  Json::Value config = machine ? machine->Config() : Json::Value(Json::objectValue);
  std::vector<Adapter> adapters;
  if (config.isMember("adapters")) {
    adapters = ConfiguredAdapters(config["adapters"]);
  } else {
    adapters = HostAdapters();
    // The family filter applies only to host adapters; configured adapters are all returned.
    std::erase_if(adapters, [family](const Adapter& a) {
      return (family == AF_INET_FAMILY && !a.has_v4) || (family == AF_INET6_FAMILY && !a.has_v6);
    });
  }
  if (adapters.empty()) return ERROR_NO_DATA;
  size_t needed = 0;
  for (const Adapter& a : adapters) needed += EntrySize(a);
  // A null or short buffer gets the required size back, which supports the usual call-twice
  // pattern.
  if (!adapter_addresses || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  auto* base = reinterpret_cast<BYTE*>(adapter_addresses);
  // Zeroing leaves every unset field null, including the last record's Next, which ends the list.
  std::memset(base, 0, needed);
  BYTE* entry_start = base;
  IP_ADAPTER_ADDRESSES* previous = nullptr;
  for (const Adapter& a : adapters) {
    auto* entry = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(entry_start);
    BYTE* cursor = entry_start + sizeof(IP_ADAPTER_ADDRESSES);
    entry->Length = sizeof(IP_ADAPTER_ADDRESSES);
    entry->IfIndex = a.if_index;
    entry->AdapterName = reinterpret_cast<CHAR*>(cursor);
    std::memcpy(cursor, a.name.c_str(), a.name.size() + 1);
    // Alignment is measured from base. Each entry starts at a multiple of the record's alignment,
    // so this padding matches EntrySize's Align(n, 2).
    cursor = base + Align(static_cast<size_t>(cursor - base) + a.name.size() + 1, 2);
    entry->DnsSuffix = PutWide(&cursor, u"");
    entry->Description = PutWide(&cursor, a.description);
    entry->FriendlyName = PutWide(&cursor, a.friendly);
    std::copy(a.mac.begin(), a.mac.end(), entry->PhysicalAddress);
    entry->PhysicalAddressLength = static_cast<ULONG>(a.mac.size());
    entry->Mtu = a.mtu;
    entry->IfType = a.if_type;
    entry->OperStatus = a.status;
    if (previous) previous->Next = entry;
    previous = entry;
    // Advancing by EntrySize, not by the cursor, places the next record at the aligned offset that
    // was counted in needed.
    entry_start += EntrySize(a);
  }
  return ERROR_SUCCESS;
}

}  // namespace win32
