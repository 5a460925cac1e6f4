#include "win32/iphlpapi/adapters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace {

using namespace win32;

// The adapters of the system (Linux: the host's, through the stand-in), in the caller's
// buffer, each in Windows' layout: a size query first, then the list inside the block.
TEST(AdaptersAddresses, ListTheSystemsAdaptersInWindowsLayout) {
  kxtest::Scratch scratch;
  ASSERT_TRUE(scratch.ok());
  ULONG size = 0;
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC_FAMILY, 0, nullptr, nullptr, &size),
            ERROR_BUFFER_OVERFLOW);
  ASSERT_GE(size, sizeof(IP_ADAPTER_ADDRESSES));
  const ULONG needed = size;
  std::vector<BYTE> block(needed);
  auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(block.data());
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC_FAMILY, 0, nullptr, list, &size), ERROR_SUCCESS);

  int count = 0;
  bool loopback = false;
  for (const IP_ADAPTER_ADDRESSES* a = list; a; a = a->Next, ++count) {
    const BYTE* at = reinterpret_cast<const BYTE*>(a);
    ASSERT_GE(at, block.data());
    ASSERT_LE(at + sizeof *a, block.data() + needed);
    // Windows gives the size of the layout it filled: the same as this declaration's.
    EXPECT_EQ(a->Length, sizeof(IP_ADAPTER_ADDRESSES));
    ASSERT_NE(a->AdapterName, nullptr);
    std::string name = a->AdapterName;
    EXPECT_EQ(name.size(), 38u) << name;
    EXPECT_EQ(name.front(), '{') << name;
    ASSERT_NE(a->Description, nullptr);
    ASSERT_NE(a->FriendlyName, nullptr);
    EXPECT_FALSE(std::u16string(a->FriendlyName).empty());
    EXPECT_LE(a->PhysicalAddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
    EXPECT_GE(a->OperStatus, IfOperStatusUp);
    EXPECT_LE(a->OperStatus, IfOperStatusLowerLayerDown);
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
      loopback = true;
      EXPECT_EQ(a->PhysicalAddressLength, 0u);
    }
  }
  EXPECT_GT(count, 0);
  EXPECT_TRUE(loopback) << "no loopback adapter";
}

TEST(AdaptersAddresses, RefuseANullSizeAndAnUnknownFamily) {
  kxtest::Scratch scratch;
  ASSERT_TRUE(scratch.ok());
  ULONG size = 0;
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC_FAMILY, 0, nullptr, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  // Documented: a family other than AF_INET, AF_INET6 or AF_UNSPEC is an invalid parameter.
  if (kxtest::RunningOnWine()) return;  // Wine 8 answers the size query (ERROR_BUFFER_OVERFLOW)
  EXPECT_EQ(GetAdaptersAddresses(99, 0, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
}

}  // namespace
