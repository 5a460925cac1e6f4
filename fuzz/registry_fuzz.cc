// The registry text readers over values of any type and bytes, written into a fresh
// machine's registry: RegReadText gives the string up to its first NUL or the number, and
// fails on anything else; RegWriteText's text reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/registry.h"
#include "base/strings.h"
#include "fuzz/support/fuzz_machine.h"

namespace {

constexpr char16_t kKeyPath[] = u"SOFTWARE\\KxFuzz";

uint64_t LittleEndian(const std::string& bytes, size_t count) {
  uint64_t v = 0;
  for (size_t i = count; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[i]);
  return v;
}

win32::HKEY OpenKey(Kx::RegistryView view) {
  win32::HKEY key = nullptr;
  const win32::REGSAM sam =
      win32::KEY_ALL_ACCESS |
      (view == Kx::kRegistryView32 ? win32::KEY_WOW64_32KEY : win32::KEY_WOW64_64KEY);
  if (win32::RegCreateKeyExW(win32::HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, sam, nullptr, &key,
                             nullptr) != win32::ERROR_SUCCESS)
    std::abort();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kxfuzz::FuzzMachine();
  // One key for the whole run, made before the first rollback; each input leaves no value
  // behind.
  static const win32::HKEY keys[2] = {OpenKey(Kx::kRegistryView64), OpenKey(Kx::kRegistryView32)};
  kxfuzz::RegistryRollback rollback;
  kxfuzz::ByteReader reader(data, size);
  const uint8_t flags = reader.Byte();
  const Kx::RegistryView view = flags & 1 ? Kx::kRegistryView32 : Kx::kRegistryView64;
  const std::u16string name = flags & 2 ? u"" : u"Value";
  const win32::DWORD type = flags & 4 ? reader.U32() : (flags >> 4) % 12;
  const std::string bytes = reader.Rest();

  const win32::HKEY key = keys[view];
  const bool stored =
      win32::RegSetValueExW(key, name.c_str(), 0, type,
                            reinterpret_cast<const win32::BYTE*>(bytes.data()),
                            static_cast<win32::DWORD>(bytes.size())) == win32::ERROR_SUCCESS;

  std::u16string text = u"unchanged";
  const bool read = Kx::RegReadText(win32::HKEY_LOCAL_MACHINE, kKeyPath, name, &text, view);
  if (!stored) {
    if (read) std::abort();  // nothing else was ever written under that name in this view
    return 0;
  }
  std::u16string expected;
  bool readable = true;
  switch (type) {
    case win32::REG_SZ:
    case win32::REG_EXPAND_SZ: {
      expected = kxfuzz::Units(bytes);
      expected = expected.substr(0, expected.find(u'\0'));
      break;
    }
    case win32::REG_DWORD:
      readable = bytes.size() >= 4;
      if (readable) expected = Kx::UIntToString(static_cast<uint32_t>(LittleEndian(bytes, 4)));
      break;
    case win32::REG_QWORD:
      readable = bytes.size() >= 8;
      if (readable) expected = Kx::UInt64ToString(LittleEndian(bytes, 8));
      break;
    default:
      readable = false;
  }
  if (read != readable) std::abort();
  if (read ? text != expected : text != u"unchanged") std::abort();

  // The text written by RegWriteText reads back the same (one input in eight: each write
  // costs as much as the rest).
  if (read && flags & 8) {
    std::u16string again;
    if (!Kx::RegWriteText(win32::HKEY_LOCAL_MACHINE, kKeyPath, name, expected, view) ||
        !Kx::RegReadText(win32::HKEY_LOCAL_MACHINE, kKeyPath, name, &again, view) ||
        again != expected)
      std::abort();
  }
  win32::RegDeleteValueW(key, name.c_str());
  return 0;
}
