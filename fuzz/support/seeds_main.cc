// Writes the seed corpus from the project's own code, in a fresh machine:
//   fuzz_seeds <corpus folder>
// Each target's seeds go to <corpus folder>/<target>/<name>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "base/base64.h"
#include "base/registry.h"
#include "base/sealed.h"
#include "fuzz/support/fuzz_machine.h"
#include "stat/identity.h"
#include "stat/known_apps.h"
#include "stat/payloads.h"
#include "tools/kxmachine/regfile.h"
#include "win32/advapi32/registry.h"
#include "win32/machine/unicode.h"

namespace {

namespace fs = std::filesystem;

// The corpus folder from the command line. Every Put writes below it, so it is set before the
// first Put.
fs::path g_corpus;

// Writes one seed file at <corpus>/<target>/<name>, making the folder first and replacing any file
// of that name.
void Put(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path dir = g_corpus / target;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(bytes.data(), bytes.size());
}

// Each unit becomes two bytes, low byte first: u'A' gives 0x41 0x00. Zero units inside the text
// stay as zero byte pairs.
std::string Utf16le(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Narrows each unit to one char, so the text is kept only for units below 0x80. It is used for the
// uuid and for names that are already sealed.
std::string Ascii(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// Little-endian: 7061 (0x1B95) gives the bytes 95 1B 00 00.
std::string Le32(uint32_t v) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  return bytes;
}

// A flags byte asking for an explicit type, the type, then the value bytes.
std::string RegistrySeed(uint8_t view_and_name, uint32_t type, const std::string& bytes) {
  // The other bits of view_and_name pass through: 2 gives a flags byte of 6, and 1 gives 5.
  return std::string(1, static_cast<char>(view_and_name | 4)) + Le32(type) + bytes;
}

// Fixed field values for the record body seed.
Kx::StatRecord Record() {
  Kx::StatRecord record;
  record.product = u"OrvaneRUZUrevivaer";
  record.channel = u"100234";
  record.product_version = u"1.4.1.7061";
  record.install_date = u"2024-05-01";
  record.type = 1;
  return record;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
    return 2;
  }
  g_corpus = argv[1];
  // Made before any seed is built, because the install uuid and the exported keys are read from
  // this machine. FuzzMachine aborts if the machine cannot be made.
  kxfuzz::FuzzMachine();

  // The command lines the product is started with.
  const char16_t* command_lines[] = {
      u"\"C:\\Program Files (x86)\\Orvane\\uninstall.exe\" --s -pproduct=OrvaneRUZUrevivaer",
      u"uninstall.exe -pproduct=OrvaneRUZUrevivaer",
      u"uninstall.exe -pproduct=Orvane PDF -x --s",
      u"uninstall.exe",
  };
  // n numbers the seeds of each group from 0 and is reset before the next group.
  int n = 0;
  for (const char16_t* line : command_lines)
    Put("command_line_fuzz", "line" + std::to_string(n++), Utf16le(line));

  // Sealed values as the product stores them: the install uuid and the known applications.
  const std::u16string uuid = Kx::GetInstallUuid();
  // The first sealed text is the install uuid, sealed here; the known applications' names are
  // stored already sealed and are only narrowed. Each text goes to both targets under the same
  // name.
  std::vector<std::string> sealed = {Kx::Seal(Ascii(uuid))};
  for (const Kx::KnownApp& app : Kx::KnownAppTable()) sealed.push_back(Ascii(app.sealed_name));
  n = 0;
  for (const std::string& text : sealed) {
    Put("unseal_fuzz", "sealed" + std::to_string(n), text);
    Put("base64_fuzz", "sealed" + std::to_string(n), text);
    ++n;
  }
  // Base64 of one and two bytes, the two lengths that end in padding: "x" gives "eA==" and "xy"
  // gives "eHk=".
  Put("base64_fuzz", "padded1", Kx::Base64Encode("x"));
  Put("base64_fuzz", "padded2", Kx::Base64Encode("xy"));

  // Statistics bodies as the product builds them, plain and enciphered.
  Kx::StatConfig config;
  config.product = u"OrvaneRUZUrevivaer";
  config.channel = u"100234";
  config.product_version = u"1.4.1.7061";
  // Both bodies are built as wide text and written as UTF-8. Each statistics_body seed starts with
  // one byte ahead of the body.
  const std::string record_body = win32::ToUtf8(Kx::BuildRecordBody(Record()));
  const std::string custom_body = win32::ToUtf8(Kx::BuildCustomBody(config));
  Put("statistics_body_fuzz", "record", std::string(1, '\1') + record_body);
  Put("statistics_body_fuzz", "click", std::string(1, '\0') + custom_body);
  Put("statistics_body_fuzz", "record_enciphered",
      std::string(1, '\3') + Kx::EncryptStatistics(record_body));
  // The record body behind the leading byte that the click seed uses.
  Put("statistics_body_fuzz", "wrong_path", std::string(1, '\0') + record_body);
  // Envelope seeds are the enciphered texts alone, with no leading byte.
  Put("envelope_fuzz", "record", Kx::EncryptStatistics(record_body));
  Put("envelope_fuzz", "click", Kx::EncryptStatistics(custom_body));
  Put("envelope_fuzz", "reply", Kx::EncryptStatistics("{\"code\":0,\"msg\":\"ok\"}"));

  // Registry values of each kind the readers meet.
  Put("registry_fuzz", "sz",
      RegistrySeed(0, win32::REG_SZ, Utf16le(u"C:\\Program Files\\Orvane") + std::string(2, '\0')));
  Put("registry_fuzz", "expand_sz",
      RegistrySeed(1, win32::REG_EXPAND_SZ, Utf16le(u"%ProgramFiles%\\x")));
  // Three bytes, an odd length for a string type, so half a unit is left over.
  Put("registry_fuzz", "sz_odd", RegistrySeed(2, win32::REG_SZ, "abc"));
  Put("registry_fuzz", "dword", RegistrySeed(0, win32::REG_DWORD, Le32(7061)));
  // Low word first, so the value is 0x1FFFFFFFF.
  Put("registry_fuzz", "qword", RegistrySeed(1, win32::REG_QWORD, Le32(0xFFFFFFFF) + Le32(1)));
  // The length is given as 5 because the literal's own zero units would otherwise end it: "a",
  // "b", then the empty string that ends the list.
  Put("registry_fuzz", "multi_sz",
      RegistrySeed(0, win32::REG_MULTI_SZ, Utf16le(std::u16string(u"a\0b\0\0", 5))));
  // REG_NONE bytes taken from the sealed install uuid.
  Put("registry_fuzz", "none_sealed", RegistrySeed(0, win32::REG_NONE, sealed[0]));

  // .reg files exported from the machine, and one with every form the importer reads.
  const char* exported[] = {
      "HKEY_CURRENT_USER\\SOFTWARE\\ovapp",
      "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
  };
  n = 0;
  for (const char* key : exported) {
    std::string bytes, error;
    // A failed export ends the run with status 1; seeds written before it stay on disk.
    if (!kxmachine::ExportKey(key, &bytes, &error)) {
      std::fprintf(stderr, "fuzz_seeds: %s\n", error.c_str());
      return 1;
    }
    if (bytes.size() > 16384) bytes.resize(16384);  // keep the seeds small
    Put("regfile_fuzz", "export" + std::to_string(n++), bytes);
  }
  // Covers a default value, escaped quotes and backslash, a dword, hex continued on a second line,
  // hex(7) and hex(b), a value deletion, an abbreviated root and a key deletion.
  Put("regfile_fuzz", "forms",
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "; every value form\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Fuzz]\r\n"
      "@=\"default\"\r\n"
      "\"Text\"=\"a \\\"quoted\\\" \\\\ text\"\r\n"
      "\"Count\"=dword:0000002a\r\n"
      "\"Blob\"=hex:00,01,02,\\\r\n  ff\r\n"
      "\"Multi\"=hex(7):61,00,00,00,00,00\r\n"
      "\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n"
      "\"Text\"=-\r\n"
      "[HKCU\\SOFTWARE\\Orvane]\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Fuzz]\r\n");
  // The older header, LF line ends and the HKU root.
  Put("regfile_fuzz", "regedit4", "REGEDIT4\n\n[HKU\\.DEFAULT\\x]\n\"a\"=\"b\"\n");
  return 0;
}
