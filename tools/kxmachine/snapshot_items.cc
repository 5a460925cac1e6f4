#include "tools/kxmachine/snapshot_items.h"

#include <cstdio>
#include <string>
#include <vector>

#include "tools/kxmachine/regfile.h"
#include "win32/machine/unicode.h"

namespace kxmachine {
namespace {

std::string Hex(const std::string& data) {
  std::string out;
  char buf[4];
  for (unsigned char c : data) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

std::string EscapeField(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string UnescapeField(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string current;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      current += line[i];
      current += line[++i];
    } else if (line[i] == '\t') {
      fields.push_back(current);
      current.clear();
    } else {
      current += line[i];
    }
  }
  fields.push_back(current);
  return fields;
}

}  // namespace

std::string FileItemId(const std::string& windows_path) {
  return "F" + win32::FoldUtf8(windows_path);
}

std::string FileItemContent(unsigned long long size, unsigned long crc, bool read_only) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", crc);
  return std::to_string(size) + ":" + text + (read_only ? ":ro" : "");
}

void AddKeyItem(const std::string& key_path, SnapshotItems* items) {
  (*items)["K" + win32::FoldUtf8(key_path)] = {"key", key_path, ""};
}

void AddValueItem(const std::string& key_path, const std::u16string& name, unsigned type,
                  const std::string& data, SnapshotItems* items) {
  std::string line = FormatValueForQuery(name, type, data);
  std::string shown_name = name.empty() ? "(Default)" : win32::ToUtf8(name);
  (*items)["V" + win32::FoldUtf8(key_path) + "\\\\" + win32::FoldUtf8(shown_name)] = {
      "value", key_path + " [" + shown_name + "]",
      std::to_string(type) + ":" + Hex(data) + "\t" + line};
}

void WriteItems(const SnapshotItems& items, std::ostream& out) {
  for (const auto& [id, item] : items)
    out << EscapeField(id) << '\t' << item.kind << '\t' << EscapeField(item.shown) << '\t'
        << EscapeField(item.content) << '\n';
}

void ReadItems(std::istream& in, SnapshotItems* items) {
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = SplitTabs(line);
    if (f.size() != 4) continue;
    (*items)[UnescapeField(f[0])] = {f[1], UnescapeField(f[2]), UnescapeField(f[3])};
  }
}

}  // namespace kxmachine
