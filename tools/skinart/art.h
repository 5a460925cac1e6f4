// The pictures of the uninstaller's skin, drawn with cairo and Pango.
#pragma once

#include <string>
#include <vector>

namespace skinart {

struct SkinImage {
  const char* name;  // file name inside the skin package
  int width;
  int height;
};

// The skin's images, in file-name order.
const std::vector<SkinImage>& SkinImages();

// Draws every skin image into the folder `dir` (which must exist) as PNG. The same program
// with the same libraries and font writes the same bytes.
bool DrawSkinImages(const std::string& dir, std::string* error);

// One PNG showing each image of `images_dir` scaled up three times, on white and on grey.
bool DrawContactSheet(const std::string& images_dir, const std::string& out_png,
                      std::string* error);

}  // namespace skinart
