#include "base/text_converter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/test_machine.h"

namespace Kx {
namespace {

TEST(KxDynamicBuffer, GrowthRule) {
  struct Step {
    uint32_t reserve, capacity;
  };
  const Step steps[] = {
      {0, 0},   {1, 4},   {4, 4},   {5, 8},    {9, 12},      {13, 28},     {29, 44},
      {45, 60}, {61, 76}, {77, 95}, {96, 118}, {1000, 1000}, {1001, 1250},
  };
  KxDynamicBuffer<char> buffer;
  EXPECT_EQ(buffer.data(), nullptr);
  for (const Step& step : steps) {
    ASSERT_TRUE(buffer.Reserve(step.reserve));
    EXPECT_EQ(buffer.capacity(), step.capacity) << step.reserve;
  }
}

TEST(KxDynamicBuffer, GrowingKeepsTheContent) {
  KxDynamicBuffer<char> buffer;
  ASSERT_TRUE(buffer.Reserve(3));
  std::memcpy(buffer.data(), "abcd", 4);
  buffer.set_length(3);
  ASSERT_TRUE(buffer.Reserve(100));
  EXPECT_EQ(std::string(buffer.data(), 4), "abcd");
  EXPECT_EQ(buffer.length(), 3u);
  buffer.set_length(1000);
  EXPECT_EQ(buffer.length(), buffer.capacity());  // never above the capacity
}

TEST(KxDynamicBuffer, CopyAssignmentIsExact) {
  KxDynamicBuffer<char> source;
  ASSERT_TRUE(source.Reserve(70));  // from empty: exactly 70
  std::memcpy(source.data(), "hello", 5);
  source.set_length(5);
  KxDynamicBuffer<char> copy;
  ASSERT_TRUE(copy.Reserve(500));
  copy = source;
  EXPECT_EQ(copy.capacity(), source.capacity());
  EXPECT_EQ(copy.length(), 5u);
  EXPECT_NE(copy.data(), source.data());
  EXPECT_EQ(std::string(copy.data(), 5), "hello");
  const KxBuffer<char>& base = source;
  KxDynamicBuffer<char> from_base;
  from_base = base;
  EXPECT_EQ(from_base.capacity(), 70u);
  const KxDynamicBuffer<char>& same = copy;
  copy = same;  // self-assignment keeps the content
  EXPECT_EQ(std::string(copy.data(), 5), "hello");
  copy = KxDynamicBuffer<char>();
  EXPECT_EQ(copy.capacity(), 0u);
  EXPECT_EQ(copy.data(), nullptr);
}

TEST(KxTextConverter, OpensByIdentifierAndName) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  struct Case {
    int target, source;
    bool opens;
    uint32_t code_pages;
  };
  const Case cases[] = {
      {9, 6, true, (65001u << 16) | 1200u},  // the pair of Utf8ToWide
      {6, 8, true, (1201u << 16) | 65001u}, {6, 3, true, (54936u << 16) | 65001u},
      {5, 4, true, (950u << 16) | 65000u},  {6, 1, true, (936u << 16) | 65001u},
      {6, 0, true, (936u << 16) | 65001u},  // unknown identifier: the ANSI code page
      {6, 12, false, 0xFFFFFFFFu},          // UTF-32 never opens
      {11, 6, false, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    KxTextConverter converter;
    errno = 0;
    EXPECT_EQ(converter.Open(c.target, c.source), c.opens) << c.target << " " << c.source;
    EXPECT_EQ(converter.is_open(), c.opens);
    EXPECT_EQ(converter.code_pages(), c.code_pages) << c.target << " " << c.source;
    if (!c.opens) {
      EXPECT_EQ(errno, EINVAL);
    }
  }
  KxTextConverter converter;
  EXPECT_FALSE(converter.OpenByName("utf-8", "UTF-8"));  // names are case-sensitive
  EXPECT_TRUE(converter.OpenByName("", "UCS-2-LE"));
  EXPECT_EQ(converter.code_pages(), (1200u << 16) | 936u);
  converter.Close();
  EXPECT_FALSE(converter.is_open());
  EXPECT_EQ(converter.code_pages(), 0xFFFFFFFFu);
}

TEST(KxTextConverter, Converts) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  KxDynamicBuffer<char> out;
  KxTextConverter converter;

  // Unresolved: nothing to convert still succeeds, anything else fails with EBADF.
  ASSERT_TRUE(out.Reserve(10));
  EXPECT_EQ(converter.Convert("x", 0, &out), 0);
  EXPECT_EQ(out.capacity(), 0u);
  errno = 0;
  EXPECT_EQ(converter.Convert("x", 1, &out), -1);
  EXPECT_EQ(errno, EBADF);

  // Same page: the bytes and a zero.
  ASSERT_TRUE(converter.Open(6, 6));
  EXPECT_EQ(converter.Convert("ab\xFF", 3, &out), 0);
  EXPECT_EQ(std::string(out.data(), 4), std::string("ab\xFF\0", 4));
  EXPECT_EQ(out.length(), 3u);

  // UCS-2 LE <-> BE swaps every pair and adds two zeros.
  ASSERT_TRUE(converter.Open(8, 9));
  EXPECT_EQ(converter.Convert("a\0b\0", 4, &out), 0);
  EXPECT_EQ(std::string(out.data(), 6), std::string("\0a\0b\0\0", 6));
  EXPECT_EQ(out.length(), 4u);
  errno = 0;
  EXPECT_EQ(converter.Convert("a\0b", 3, &out), -1);
  EXPECT_EQ(errno, EILSEQ);

  // UTF-16 source with an odd byte count.
  ASSERT_TRUE(converter.Open(6, 9));
  errno = 0;
  EXPECT_EQ(converter.Convert("a\0b", 3, &out), -1);
  EXPECT_EQ(errno, EILSEQ);

  // Neither side UTF-16: through UTF-16 in two steps (GBK to UTF-8).
  ASSERT_TRUE(converter.Open(6, 1));
  EXPECT_EQ(converter.Convert("\xD7\xAA\xBB\xBB", 4, &out), 0);
  EXPECT_EQ(std::string(out.data(), out.length()), "\xE8\xBD\xAC\xE6\x8D\xA2");
  EXPECT_EQ(out.data()[out.length()], '\0');

  // UTF-8 to UCS-2-LE ends with a zero unit.
  ASSERT_TRUE(converter.Open(9, 6));
  EXPECT_EQ(converter.Convert("\xE4\xB8\xAD", 3, &out), 0);
  EXPECT_EQ(std::string(out.data(), 4), std::string("\x2D\x4E\0\0", 4));
  EXPECT_EQ(out.length(), 2u);
}

}  // namespace
}  // namespace Kx
