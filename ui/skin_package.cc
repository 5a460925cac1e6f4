#include "ui/skin_package.h"

#include <cairo.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/strings.h"
#include "win32/kernel32/resources.h"

namespace ui {
namespace {

constexpr char16_t kZipResourceType[] = u"ZIPRES";

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct PngReader {
  const std::string* bytes;
  size_t offset = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  if (reader->bytes->size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->bytes->data() + reader->offset, length);
  reader->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string SkinPackage::Key(std::string_view utf8_name) {
  std::string key(utf8_name);
  for (char& c : key) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (!key.empty() && key.front() == '/') key.erase(key.begin());
  return key;
}

std::unique_ptr<SkinPackage> SkinPackage::FromZip(std::string_view zip_bytes) {
  if (zip_bytes.empty()) return nullptr;
  zip_error_t error;
  zip_error_init(&error);
  // The source does not own the bytes (freep 0); the archive is read-only and discarded.
  zip_source_t* source = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return nullptr;
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return nullptr;
  }
  std::unique_ptr<SkinPackage> package(new SkinPackage());
  size_t total = 0;
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) return nullptr;
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) return nullptr;
    std::string_view name(st.name);
    if (name.empty() || name.back() == '/') continue;  // a folder entry
    if (st.size > kMaxEntryBytes || st.size > kMaxTotalBytes - total) return nullptr;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file) return nullptr;
    std::string data(static_cast<size_t>(st.size), '\0');
    zip_uint64_t done = 0;
    while (done < st.size) {
      zip_int64_t n = zip_fread(file.get(), data.data() + done, st.size - done);
      if (n <= 0) return nullptr;
      done += static_cast<zip_uint64_t>(n);
    }
    // A stored size smaller than the real data is caught by the checksum at the end.
    char extra;
    if (zip_fread(file.get(), &extra, 1) != 0) return nullptr;
    total += data.size();
    package->files_[Key(name)] = std::move(data);
  }
  return package;
}

std::unique_ptr<SkinPackage> SkinPackage::FromResource(win32::HINSTANCE__* module,
                                                       int resource_id) {
  win32::HRSRC found = win32::FindResourceW(
      module, win32::MAKEINTRESOURCEW(static_cast<uintptr_t>(resource_id)), kZipResourceType);
  if (!found) return nullptr;
  win32::HGLOBAL loaded = win32::LoadResource(module, found);
  const void* data = loaded ? win32::LockResource(loaded) : nullptr;
  win32::DWORD size = win32::SizeofResource(module, found);
  if (!data || size == 0) return nullptr;
  return FromZip(std::string_view(static_cast<const char*>(data), size));
}

SkinPackage::~SkinPackage() {
  for (auto& [name, surface] : images_)
    if (surface) cairo_surface_destroy(surface);
}

void SkinPackage::SetFolder(std::u16string_view folder) {
  folder_ = Key(Kx::ToUtf8(folder));
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

const std::string* SkinPackage::Find(std::u16string_view name) const {
  std::string key = Key(Kx::ToUtf8(name));
  auto it = files_.find(key);
  if (it == files_.end() && !folder_.empty()) it = files_.find(folder_ + key);
  return it == files_.end() ? nullptr : &it->second;
}

cairo_surface_t* SkinPackage::Image(std::u16string_view name) {
  std::string key = Key(Kx::ToUtf8(name));
  auto cached = images_.find(key);
  if (cached != images_.end()) return cached->second;
  cairo_surface_t* surface = nullptr;
  if (const std::string* bytes = Find(name)) {
    PngReader reader{bytes};
    surface = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      surface = nullptr;
    }
  }
  images_[key] = surface;
  return surface;
}

namespace {

std::mutex& RegisteredLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, std::string>& Registered() {
  static std::map<std::string, std::string> zips;
  return zips;
}

}  // namespace

void RegisterSkinZip(std::u16string_view zip_name, std::string zip_bytes) {
  std::lock_guard<std::mutex> hold(RegisteredLock());
  Registered()[Kx::ToUtf8(zip_name)] = std::move(zip_bytes);
}

std::unique_ptr<SkinPackage> LoadRegisteredSkinZip(std::u16string_view zip_name) {
  std::string bytes;
  {
    std::lock_guard<std::mutex> hold(RegisteredLock());
    auto it = Registered().find(Kx::ToUtf8(zip_name));
    if (it == Registered().end()) return nullptr;
    bytes = it->second;
  }
  return SkinPackage::FromZip(bytes);
}

}  // namespace ui
