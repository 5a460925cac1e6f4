// The skin package as uninstall.exe carries it: found through the resource API, holding the
// layouts and the twelve images at their sizes, rebuilt to the same bytes, read by unzip.
#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/resources.h"

namespace {

namespace fs = std::filesystem;

struct Size {
  int width, height;
  bool operator==(const Size&) const = default;
};

// Every image of the skin, with its size (cells stacked vertically).
const std::map<std::string, Size>& ExpectedImages() {
  static const std::map<std::string, Size> images = {
      {"logo.png", {20, 20}},           {"btn_min.png", {20, 40}},
      {"btn_close.png", {20, 60}},      {"btn_see.png", {143, 80}},
      {"btn_uninstall.png", {100, 80}}, {"Confirm.png", {130, 132}},
      {"Cancel.png", {130, 132}},       {"checkBox.png", {12, 24}},
      {"user_checkBox.png", {12, 24}},  {"problem.png", {247, 163}},
      {"uinstall_bg.png", {289, 150}},  {"shadow.png", {24, 24}},
  };
  return images;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteWhole(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// The layouts of the skin folder, by full path.
std::vector<std::string> LayoutSources() {
  std::vector<std::string> layouts;
  for (const auto& entry : fs::directory_iterator(KX_SKIN_SOURCE_DIR))
    if (entry.is_regular_file() && entry.path().extension() == ".xml")
      layouts.push_back(entry.path().string());
  std::sort(layouts.begin(), layouts.end());
  return layouts;
}

// The zip's entries in archive order, with their contents.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& zip_bytes) {
  std::vector<std::pair<std::string, std::string>> entries;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  zip_error_fini(&error);
  if (!archive) {
    if (source) zip_source_free(source);
    ADD_FAILURE() << "not a zip archive";
    return entries;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    zip_file_t* file = nullptr;
    if (zip_stat_index(archive, i, 0, &st) == 0) file = zip_fopen_index(archive, i, 0);
    if (!file) {
      ADD_FAILURE() << "entry " << i << " unreadable";
      continue;
    }
    std::string data(st.size, '\0');
    zip_int64_t n = zip_fread(file, data.data(), st.size);
    zip_fclose(file);
    EXPECT_EQ(n, static_cast<zip_int64_t>(st.size)) << st.name;
    entries.emplace_back(st.name, std::move(data));
  }
  zip_discard(archive);
  return entries;
}

struct PngReader {
  const std::string* data;
  size_t pos = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (r->data->size() - r->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data->data() + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// A decoded PNG as cairo reads it; null surface on failure.
struct Image {
  explicit Image(const std::string& png) {
    PngReader reader{&png};
    surface = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      surface = nullptr;
    }
  }
  ~Image() {
    if (surface) cairo_surface_destroy(surface);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  uint32_t Pixel(int x, int y) const {
    uint32_t pixel;
    std::memcpy(
        &pixel,
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + x * 4,
        4);
    return pixel;
  }
  // The pixels of one of `cells` equal vertical cells.
  std::vector<uint32_t> Cell(int index, int cells) const {
    std::vector<uint32_t> pixels;
    int h = height() / cells;
    for (int y = index * h; y < (index + 1) * h; ++y)
      for (int x = 0; x < width(); ++x) pixels.push_back(Pixel(x, y));
    return pixels;
  }
  cairo_surface_t* surface = nullptr;
};

// The package as the program finds it: FindResourceW on its own module.
std::string ResourcePackage() {
  win32::HMODULE self = win32::GetModuleHandleW(nullptr);
  win32::HRSRC found = win32::FindResourceW(self, win32::MAKEINTRESOURCEW(102), u"ZIPRES");
  if (!found) return {};
  win32::HGLOBAL loaded = win32::LoadResource(self, found);
  const char* data = static_cast<const char*>(win32::LockResource(loaded));
  return data ? std::string(data, win32::SizeofResource(self, found)) : std::string();
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "skinart-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(SkinPackage, FoundThroughTheProgramsResources) {
  std::string package = ResourcePackage();
  ASSERT_FALSE(package.empty());
  EXPECT_EQ(package, ReadWhole(KX_SKIN_ZIP));
  // The test carries a copy of uninstall.exe's section; the file itself holds the same bytes.
  EXPECT_EQ(win32::ReadFileResource(KX_UNINSTALL_EXE, "ZIPRES", "#102"), package);
}

TEST(SkinPackage, ResourceIdsFollowWindowsRules) {
  win32::HMODULE self = win32::GetModuleHandleW(nullptr);
  struct Case {
    win32::LPCWSTR name, type;
    bool found;
  } cases[] = {
      {win32::MAKEINTRESOURCEW(102), u"ZIPRES", true},
      {u"#102", u"ZIPRES", true},                       // "#" and a number name the numeric id
      {win32::MAKEINTRESOURCEW(102), u"zipres", true},  // types ignore case
      {u"102", u"ZIPRES", false},                       // a name, not the id
      {win32::MAKEINTRESOURCEW(103), u"ZIPRES", false},
      {win32::MAKEINTRESOURCEW(102), win32::MAKEINTRESOURCEW(10), false},  // RT_RCDATA
  };
  for (const Case& c : cases) {
    win32::SetLastError(0);
    win32::HRSRC found = win32::FindResourceW(self, c.name, c.type);
    EXPECT_EQ(found != nullptr, c.found) << &c - cases;
    if (!c.found) {
      EXPECT_EQ(win32::GetLastError(), 1814u) << &c - cases;  // name not found
    }
  }
}

TEST(SkinPackage, HoldsTheLayoutsAndTheImagesAtTheirSizes) {
  auto entries = Entries(ResourcePackage());
  std::vector<std::string> names, expected;
  for (const auto& [name, data] : entries) names.push_back(name);
  std::vector<std::string> layouts;
  for (const std::string& layout : LayoutSources())
    layouts.push_back(fs::path(layout).filename().string());
  EXPECT_EQ(layouts, (std::vector<std::string>{"KxCouponDlg.xml", "UninstallWnd.xml"}));
  expected = layouts;
  for (const auto& [name, size] : ExpectedImages()) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);  // in byte order of the names

  for (const auto& [name, data] : entries) {
    if (!ExpectedImages().count(name)) {
      EXPECT_EQ(data, ReadWhole(std::string(KX_SKIN_SOURCE_DIR) + "/" + name));
      continue;
    }
    Image image(data);
    ASSERT_NE(image.surface, nullptr) << name;
    EXPECT_EQ((Size{image.width(), image.height()}), ExpectedImages().at(name)) << name;
  }
}

TEST(SkinPackage, EveryButtonStateLooksDifferent) {
  const std::map<std::string, int> cells = {
      {"btn_min.png", 2}, {"btn_close.png", 3}, {"btn_see.png", 2},  {"btn_uninstall.png", 2},
      {"Confirm.png", 3}, {"Cancel.png", 3},    {"checkBox.png", 2}, {"user_checkBox.png", 2},
  };
  int checked = 0;
  for (const auto& [name, data] : Entries(ResourcePackage())) {
    auto it = cells.find(name);
    if (it == cells.end()) continue;
    ++checked;
    Image image(data);
    ASSERT_NE(image.surface, nullptr) << name;
    for (int a = 0; a < it->second; ++a)
      for (int b = a + 1; b < it->second; ++b)
        EXPECT_NE(image.Cell(a, it->second), image.Cell(b, it->second)) << name << " " << a << b;
  }
  EXPECT_EQ(checked, static_cast<int>(cells.size()));
}

TEST(SkinPackage, ShadowIsAlphaOnlyWithAClearCentre) {
  for (const auto& [name, data] : Entries(ResourcePackage())) {
    if (name != "shadow.png") continue;
    Image shadow(data);
    ASSERT_NE(shadow.surface, nullptr);
    for (int y = 0; y < shadow.height(); ++y)
      for (int x = 0; x < shadow.width(); ++x)
        ASSERT_EQ(shadow.Pixel(x, y) & 0x00FFFFFF, 0u) << x << "," << y;  // black only
    EXPECT_EQ(shadow.Pixel(12, 12), 0u);
    EXPECT_GT(shadow.Pixel(7, 12) >> 24, shadow.Pixel(2, 12) >> 24);  // fades outwards
    EXPECT_GT(shadow.Pixel(2, 12) >> 24, 0u);
    EXPECT_EQ(shadow.Pixel(0, 0), 0u);
    return;
  }
  ADD_FAILURE() << "no shadow.png";
}

TEST(SkinPackage, RebuildingGivesTheSameBytes) {
  TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  std::vector<std::string> zips;
  for (const char* run : {"first", "second"}) {
    std::string images = temp.path() + "/" + run;
    auto drawn = kxtest::RunProgram(KX_SKINART, {"images", images});
    ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
    std::vector<std::string> args = {"pack", temp.path() + "/" + run + ".zip"};
    // The packer orders the entries itself: give the files in a different order each time.
    std::vector<std::string> files = LayoutSources();
    for (const auto& [name, size] : ExpectedImages()) files.push_back(images + "/" + name);
    if (zips.size() == 1) std::reverse(files.begin(), files.end());
    args.insert(args.end(), files.begin(), files.end());
    auto packed = kxtest::RunProgram(KX_SKINART, args);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    zips.push_back(ReadWhole(args[1]));
  }
  ASSERT_FALSE(zips[0].empty());
  EXPECT_EQ(zips[0], zips[1]);
  EXPECT_EQ(zips[0], ResourcePackage());
}

TEST(SkinPackage, UnzipAcceptsIt) {
  TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  std::string zip = temp.path() + "/skin_uninstall.zip";
  WriteWhole(zip, ResourcePackage());
  auto tested = kxtest::RunProgram("/usr/bin/unzip", {"-t", zip});
  EXPECT_EQ(tested.exit_code, 0) << tested.out << tested.err;
  EXPECT_NE(tested.out.find("No errors detected"), std::string::npos) << tested.out;
}

TEST(SkinPackage, PackerRefusesBadInputAndLeavesNoArchive) {
  TempDir temp;
  ASSERT_FALSE(temp.path().empty());
  fs::create_directories(temp.path() + "/other");
  WriteWhole(temp.path() + "/a.xml", "<Window/>");
  WriteWhole(temp.path() + "/other/a.xml", "<Window />");
  const std::string zip = temp.path() + "/out.zip";
  struct Case {
    std::vector<std::string> files;
    int exit_code;
  } cases[] = {
      {{temp.path() + "/missing.png"}, 1},
      {{temp.path() + "/a.xml", temp.path() + "/other/a.xml"}, 1},  // one name twice
      {{}, 2},
  };
  for (const Case& c : cases) {
    WriteWhole(zip, "stale");
    std::vector<std::string> args = {"pack", zip};
    args.insert(args.end(), c.files.begin(), c.files.end());
    auto result = kxtest::RunProgram(KX_SKINART, args);
    EXPECT_EQ(result.exit_code, c.exit_code) << &c - cases;
    if (c.exit_code == 1) {
      EXPECT_FALSE(fs::exists(zip)) << &c - cases;
    }
  }
}

}  // namespace
