#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_machine.h"
#include "win32/iphlpapi/adapters.h"
#include "win32/machine/unicode.h"

namespace {

using kxtest::AdapterFact;
using kxtest::JsonArray;
using kxtest::ReadHostAttribute;
using namespace win32;

std::string Hex(const BYTE* bytes, ULONG size, char separator) {
  std::string text;
  char part[4];
  for (ULONG i = 0; i < size; ++i) {
    std::snprintf(part, sizeof part, "%02x", bytes[i]);
    if (i) text += separator;
    text += part;
  }
  return text;
}

TEST(AdaptersAddresses, MachineListInCallerBuffer) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  Json::Value tunnel = AdapterFact("Teredo", "Teredo Tunneling Pseudo-Interface", "");
  tunnel["if_type"] = 131;
  tunnel["up"] = false;
  machine.SetFact("adapters",
                  JsonArray({AdapterFact("Ethernet", "Intel(R) Ethernet Connection I219-V",
                                         "0a-1b-2c-3d-4e-5f"),
                             tunnel, AdapterFact("Wi-Fi 中文", "Wireless", "00:11:22:33:44:55")}));
  ULONG size = 0;
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC_FAMILY, 0, nullptr, nullptr, &size),
            ERROR_BUFFER_OVERFLOW);
  ASSERT_GT(size, 3 * sizeof(IP_ADAPTER_ADDRESSES));
  const ULONG needed = size;

  // One byte short still overflows and asks for the same size.
  std::vector<BYTE> block(needed + 64, 0xCD);
  size = needed - 1;
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC_FAMILY, 0, nullptr,
                                 reinterpret_cast<PIP_ADAPTER_ADDRESSES>(block.data()), &size),
            ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(block[0], 0xCD);

  size = needed;
  auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(block.data());
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC_FAMILY, 0, nullptr, list, &size), ERROR_SUCCESS);
  for (size_t i = needed; i < block.size(); ++i) ASSERT_EQ(block[i], 0xCD) << "wrote past the size";

  std::vector<const IP_ADAPTER_ADDRESSES*> entries;
  for (const IP_ADAPTER_ADDRESSES* a = list; a; a = a->Next) {
    const BYTE* at = reinterpret_cast<const BYTE*>(a);
    ASSERT_GE(at, block.data());
    ASSERT_LE(at + sizeof *a, block.data() + needed);
    entries.push_back(a);
  }
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]->Length, sizeof(IP_ADAPTER_ADDRESSES));
  EXPECT_EQ(std::u16string(entries[0]->FriendlyName), u"Ethernet");
  EXPECT_EQ(std::u16string(entries[0]->Description), u"Intel(R) Ethernet Connection I219-V");
  EXPECT_EQ(std::u16string(entries[0]->DnsSuffix), u"");
  EXPECT_EQ(Hex(entries[0]->PhysicalAddress, entries[0]->PhysicalAddressLength, '-'),
            "0a-1b-2c-3d-4e-5f");
  EXPECT_EQ(entries[0]->IfType, IF_TYPE_ETHERNET_CSMACD);
  EXPECT_EQ(entries[0]->OperStatus, IfOperStatusUp);
  std::string guid = entries[0]->AdapterName;
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');

  EXPECT_EQ(entries[1]->PhysicalAddressLength, 0u);
  EXPECT_EQ(entries[1]->IfType, IF_TYPE_TUNNEL);
  EXPECT_EQ(entries[1]->OperStatus, IfOperStatusDown);
  EXPECT_NE(std::string(entries[1]->AdapterName), guid);

  EXPECT_EQ(std::u16string(entries[2]->FriendlyName), u"Wi-Fi 中文");
  EXPECT_EQ(Hex(entries[2]->PhysicalAddress, entries[2]->PhysicalAddressLength, '-'),
            "00-11-22-33-44-55");
}

TEST(AdaptersAddresses, Errors) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  ULONG size = 0;
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC_FAMILY, 0, nullptr, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetAdaptersAddresses(99, 0, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  machine.SetFact("adapters", Json::Value(Json::arrayValue));
  size = 4096;
  std::vector<BYTE> block(size, 0xCD);
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC_FAMILY, 0, nullptr,
                                 reinterpret_cast<PIP_ADAPTER_ADDRESSES>(block.data()), &size),
            ERROR_NO_DATA);
  EXPECT_EQ(block[0], 0xCD);
}

// Without the fact, the host's interfaces in index order, checked against /sys/class/net.
TEST(AdaptersAddresses, HostInterfaces) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  std::map<int, std::string> host;  // ifindex -> name
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    std::string name = entry.path().filename().string();
    host[std::stoi(ReadHostAttribute(entry.path().string() + "/ifindex"))] = name;
  }
  ULONG size = 0;
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC_FAMILY, 0, nullptr, nullptr, &size),
            ERROR_BUFFER_OVERFLOW);
  std::vector<BYTE> block(size);
  auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(block.data());
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC_FAMILY, 0, nullptr, list, &size), ERROR_SUCCESS);
  auto it = host.begin();
  for (const IP_ADAPTER_ADDRESSES* a = list; a; a = a->Next, ++it) {
    ASSERT_NE(it, host.end());
    EXPECT_EQ(a->IfIndex, static_cast<DWORD>(it->first));
    std::string dir = "/sys/class/net/" + it->second;
    if (ReadHostAttribute(dir + "/type") == "772") {  // ARPHRD_LOOPBACK
      EXPECT_EQ(a->IfType, IF_TYPE_SOFTWARE_LOOPBACK);
      EXPECT_EQ(a->PhysicalAddressLength, 0u);
      EXPECT_EQ(std::u16string(a->FriendlyName).rfind(u"Loopback Pseudo-Interface", 0), 0u);
      continue;
    }
    EXPECT_EQ(ToUtf8(a->FriendlyName), it->second);
    EXPECT_EQ(std::to_string(a->PhysicalAddressLength), ReadHostAttribute(dir + "/addr_len"));
    EXPECT_EQ(Hex(a->PhysicalAddress, a->PhysicalAddressLength, ':'),
              ReadHostAttribute(dir + "/address"));
    EXPECT_EQ(std::to_string(a->Mtu), ReadHostAttribute(dir + "/mtu"));
  }
  EXPECT_EQ(it, host.end());
}

}  // namespace
