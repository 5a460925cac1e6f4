#include "win32/version/version.h"

#include <json/value.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/resources.h"
#include "win32/machine/machine.h"
#include "win32/machine/paths.h"

namespace win32 {
namespace {

constexpr char kStubMagic[] = "KXSYSDLL ";
constexpr DWORD kFixedSignature = 0xFEEF04BD;
// Header (3 words) and L"VS_VERSION_INFO" with its terminator, aligned to 4 bytes.
constexpr size_t kFixedOffset = 40;

void PutU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// VS_VERSIONINFO with the fixed file information of a dotted version.
std::string VersionBlock(const std::string& version) {
  unsigned v[4] = {0, 0, 0, 0};
  std::sscanf(version.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
  const uint32_t ms = (v[0] << 16) | (v[1] & 0xFFFF), ls = (v[2] << 16) | (v[3] & 0xFFFF);
  std::string block;
  PutU16(block, 0);
  PutU16(block, sizeof(VS_FIXEDFILEINFO));
  PutU16(block, 0);
  for (char c : std::string("VS_VERSION_INFO")) PutU16(block, static_cast<uint16_t>(c));
  PutU16(block, 0);
  while (block.size() % 4) block.push_back('\0');
  for (uint32_t word : {kFixedSignature, 0x00010000u, ms, ls, ms, ls, 0x3Fu, 0u, 0x00040004u,
                        2u /* VFT_DLL */, 0u, 0u, 0u})
    PutU32(block, word);
  block[0] = static_cast<char>(block.size() & 0xFF);
  block[1] = static_cast<char>(block.size() >> 8);
  return block;
}

bool IsFile(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The host file of a name: a path as given, a bare name where a module would be found.
bool FindFile(const std::u16string& name, std::string* host, DWORD* error) {
  if (name.find_first_of(u"\\/:") != std::u16string::npos) {
    std::u16string full;
    if (!FullWindowsPath(name, &full, error) || !HostPathOf(full, host, error)) return false;
    if (IsFile(*host)) return true;
    *error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  std::vector<std::u16string> folders;
  const std::u16string& image = CurrentProcess().image_path;
  if (size_t slash = image.rfind(u'\\'); slash != std::u16string::npos)
    folders.push_back(image.substr(0, slash));
  Machine* machine = CurrentMachine();
  const bool wow64 = machine && machine->Is64Bit() && CurrentProcess().bits == 32;
  folders.push_back(wow64 ? u"C:\\Windows\\SysWOW64" : u"C:\\Windows\\System32");
  folders.push_back(u"C:\\Windows");
  for (const std::u16string& folder : folders) {
    std::u16string full;
    DWORD ignored = 0;
    if (!FullWindowsPath(folder + u"\\" + name, &full, &ignored)) {
      *error = ignored;
      return false;
    }
    if (HostPathOf(full, host, &ignored) && IsFile(*host)) return true;
  }
  *error = ERROR_FILE_NOT_FOUND;
  return false;
}

// The version block of a file of the machine; nothing (with the error) when it has none.
std::optional<std::string> ReadVersionBlock(LPCWSTR file_name, DWORD* error) {
  if (!file_name || !*file_name) {
    *error = ERROR_INVALID_PARAMETER;
    return std::nullopt;
  }
  std::string host;
  if (!FindFile(file_name, &host, error)) return std::nullopt;
  std::string head(64, '\0');
  {
    std::ifstream in(host, std::ios::binary);
    if (!in) {
      *error = ERROR_ACCESS_DENIED;
      return std::nullopt;
    }
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
  }
  if (head.rfind(kStubMagic, 0) == 0) {
    std::istringstream fields(head.substr(sizeof(kStubMagic) - 1));
    std::string fact, default_version;
    fields >> fact >> default_version;
    std::string version = default_version;
    if (Machine* machine = CurrentMachine()) {
      Json::Value value = machine->Config()[fact];
      if (value.isString()) version = value.asString();
    }
    return VersionBlock(version);
  }
  if (std::optional<std::string> block = ReadFileResource(host, "#16", "#1")) return block;
  // As Windows: a file without resources (not an image) lacks the data, an image with
  // resources lacks the version type.
  *error = HasFileResources(host) ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_RESOURCE_DATA_NOT_FOUND;
  return std::nullopt;
}

}  // namespace

std::string SystemLibraryStub(const std::string& fact, const std::string& default_version) {
  return kStubMagic + fact + " " + default_version + "\n";
}

DWORD GetFileVersionInfoSizeW(LPCWSTR file_name, LPDWORD handle) {
  if (handle) *handle = 0;
  DWORD error = 0;
  std::optional<std::string> block = ReadVersionBlock(file_name, &error);
  if (!block) {
    SetLastError(error);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(block->size());
}

BOOL GetFileVersionInfoW(LPCWSTR file_name, DWORD, DWORD length, LPVOID data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = 0;
  std::optional<std::string> block = ReadVersionBlock(file_name, &error);
  if (!block) {
    SetLastError(error);
    return FALSE;
  }
  // A buffer that is too small receives the start of the block, as Windows truncates it.
  std::memcpy(data, block->data(), std::min<size_t>(length, block->size()));
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* buffer, UINT* length) {
  if (!block || !sub_block || !buffer) return FALSE;
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  const size_t total = bytes[0] | (bytes[1] << 8);
  const size_t value_length = bytes[2] | (bytes[3] << 8);
  if (std::u16string_view(sub_block) != u"\\") {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  if (value_length < sizeof(VS_FIXEDFILEINFO) || total < kFixedOffset + value_length) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  DWORD signature;
  std::memcpy(&signature, bytes + kFixedOffset, sizeof(signature));
  if (signature != kFixedSignature) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  *buffer = const_cast<unsigned char*>(bytes + kFixedOffset);
  if (length) *length = sizeof(VS_FIXEDFILEINFO);
  return TRUE;
}

}  // namespace win32
