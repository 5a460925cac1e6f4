// The control record of a resumable download (base64 of a JSON object): any bytes are read
// or refused; a record that reads is written again the same way and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web/http_down_up_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string record(reinterpret_cast<const char*>(data), size);
  std::string md5, url;
  int64_t recorded = 0;
  if (!Kx::KxHttpDownUpFile::ParseControlRecord(record, &md5, &url, &recorded)) return 0;
  if (recorded < INT32_MIN || recorded > INT32_MAX) return 0;
  const std::string again =
      Kx::KxHttpDownUpFile::BuildControlRecord(md5, url, static_cast<int32_t>(recorded));
  std::string md5_again, url_again;
  int64_t size_again = 0;
  if (!Kx::KxHttpDownUpFile::ParseControlRecord(again, &md5_again, &url_again, &size_again) ||
      md5_again != md5 || url_again != url || size_again != recorded)
    std::abort();
  return 0;
}
