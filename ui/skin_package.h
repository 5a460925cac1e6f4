// A skin package: the layouts and pictures of a skin, read from a zip archive in memory (the
// executable's "ZIPRES" resource, or a zip registered by name).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _cairo_surface cairo_surface_t;
namespace win32 {
struct HINSTANCE__;
}

namespace ui {

class SkinPackage {
 public:
  // Reads every regular entry of a zip archive. Fails (null) on anything that is not a
  // readable zip, on an entry larger than kMaxEntryBytes or a total above kMaxTotalBytes.
  static std::unique_ptr<SkinPackage> FromZip(std::string_view zip_bytes);
  // The zip of type "ZIPRES" and numeric id `resource_id` among `module`'s resources.
  static std::unique_ptr<SkinPackage> FromResource(win32::HINSTANCE__* module, int resource_id);

  static constexpr size_t kMaxEntryBytes = 16u << 20;
  static constexpr size_t kMaxTotalBytes = 64u << 20;

  ~SkinPackage();

  // A file by name, without regard to letter case; "a\b" and "a/b" are the same name. A
  // name that is not found directly is also looked up under `folder` ("skin_uninstall/").
  const std::string* Find(std::u16string_view name) const;
  void SetFolder(std::u16string_view folder);
  size_t size() const { return files_.size(); }

  // A PNG picture of the package as a cairo image surface owned by the package (cached);
  // null when the file is missing or is not a PNG.
  cairo_surface_t* Image(std::u16string_view name);

 private:
  SkinPackage() = default;
  static std::string Key(std::string_view utf8_name);

  std::map<std::string, std::string> files_;
  std::string folder_;
  std::map<std::string, cairo_surface_t*> images_;
};

// Zip packages given by name before any window needs them; a window whose skin hooks name a
// registered zip reads it instead of the executable's resources (tools and tests that run
// outside the program use this). Any thread.
void RegisterSkinZip(std::u16string_view zip_name, std::string zip_bytes);
std::unique_ptr<SkinPackage> LoadRegisteredSkinZip(std::u16string_view zip_name);

}  // namespace ui
