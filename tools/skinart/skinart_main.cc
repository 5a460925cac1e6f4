// skinart: draws the skin's images and packs the skin package.
//   skinart images DIR               the skin's PNG images into DIR
//   skinart pack ZIP FILE...         a reproducible zip of the files
//   skinart sheet IMAGES_DIR OUT     a contact sheet of the images (x3, on white and grey)
// Exit codes: 0 success, 1 failure, 2 usage.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/skinart/art.h"
#include "tools/skinart/package.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: skinart images DIR\n"
               "       skinart pack ZIP FILE...\n"
               "       skinart sheet IMAGES_DIR OUT.png\n");
  return 2;
}

int Run(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string verb = argv[1], error;
  bool ok = false;
  if (verb == "images" && argc == 3) {
    std::error_code ignored;
    std::filesystem::create_directories(argv[2], ignored);
    ok = skinart::DrawSkinImages(argv[2], &error);
  } else if (verb == "pack" && argc >= 4) {
    ok = skinart::WritePackage(argv[2], std::vector<std::string>(argv + 3, argv + argc), &error);
  } else if (verb == "sheet" && argc == 4) {
    ok = skinart::DrawContactSheet(argv[2], argv[3], &error);
  } else {
    return Usage();
  }
  if (!ok) std::fprintf(stderr, "skinart: %s\n", error.c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
