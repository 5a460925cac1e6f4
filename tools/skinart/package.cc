#include "tools/skinart/package.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace skinart {
namespace {

// DOS date of 1980-01-01: (year - 1980) << 9 | month << 5 | day.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint32_t kMode = 0100644;

struct Member {
  std::string name;
  std::string data;
};

bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *out = buffer.str();
  return !in.bad();
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ZipError(zip_t* archive) { return zip_strerror(archive); }

}  // namespace

bool WritePackage(const std::string& zip_path, const std::vector<std::string>& files,
                  std::string* error) {
  ::unlink(zip_path.c_str());  // a failed run leaves no stale archive behind
  if (files.empty()) {
    *error = "nothing to pack";
    return false;
  }
  std::vector<Member> members;
  for (const std::string& path : files) {
    Member m{BaseName(path), {}};
    if (m.name.empty() || !ReadWhole(path, &m.data)) {
      *error = "cannot read " + path;
      return false;
    }
    members.push_back(std::move(m));
  }
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return a.name < b.name; });
  for (size_t i = 1; i < members.size(); ++i) {
    if (members[i].name == members[i - 1].name) {
      *error = "two files named " + members[i].name;
      return false;
    }
  }

  int code = 0;
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (!archive) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    *error = zip_path + ": " + zip_error_strerror(&e);
    zip_error_fini(&e);
    return false;
  }
  for (const Member& m : members) {
    // The archive reads the data when it is closed; `members` outlives that.
    zip_source_t* source = zip_source_buffer(archive, m.data.data(), m.data.size(), 0);
    zip_int64_t index =
        source ? zip_file_add(archive, m.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      *error = m.name + ": " + ZipError(archive);
      zip_discard(archive);
      return false;
    }
    zip_uint64_t i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, kMode << 16) != 0) {
      *error = m.name + ": " + ZipError(archive);
      zip_discard(archive);
      return false;
    }
  }
  if (zip_close(archive) != 0) {
    *error = zip_path + ": " + ZipError(archive);
    zip_discard(archive);
    ::unlink(zip_path.c_str());
    return false;
  }
  ::chmod(zip_path.c_str(), 0644);
  return true;
}

}  // namespace skinart
