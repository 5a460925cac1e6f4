// The display without a screen: windows are records, frames stay in memory, message boxes
// answer their default button at once.
#include "win32/user32/display.h"

#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "win32/user32/dialog.h"

namespace win32::display {
namespace {

// Keeps one record per window in a map guarded by a mutex, so calls from any thread see the same
// records; nothing is drawn, and the last presented frame is kept for reading back.
class HeadlessDisplay final : public Display {
 public:
  bool HasScreen() const override { return false; }

  // operator[] adds the record if it is new; a repeated Create replaces only the rect and keeps
  // flags and pixels.
  void Create(HWND hwnd, const RECT& screen_rect, unsigned) override {
    std::lock_guard<std::mutex> lock(mu_);
    windows_[hwnd].rect = screen_rect;
  }
  void Destroy(HWND hwnd) override {
    std::lock_guard<std::mutex> lock(mu_);
    windows_.erase(hwnd);
  }
  void Show(HWND hwnd, bool visible) override {
    // Through Change, so a window never created, or already destroyed, is left without a record
    // rather than given one.
    Change(hwnd, [&](Entry& e) { e.visible = visible; });
  }
  void Move(HWND hwnd, const RECT& screen_rect) override {
    Change(hwnd, [&](Entry& e) { e.rect = screen_rect; });
  }
  void Iconify(HWND hwnd, bool iconic) override {
    Change(hwnd, [&](Entry& e) { e.iconic = iconic; });
  }
  void BeginMoveDrag(HWND, int, int) override {}  // no pointer to drag with
  void Focus(HWND) override {}

  void Present(HWND hwnd, const unsigned char* argb, int width, int height, int stride) override {
    // Bad input leaves the previous frame as it was.
    if (!argb || width <= 0 || height <= 0 || stride <= 0) return;
    // Rows are counted in device pixels, ceil(height * Scale()); at this display's scale of 1.0, a
    // height of 160 copies 160 rows of `stride` bytes each.
    int device_height = static_cast<int>(std::ceil(height * Scale()));
    Change(hwnd, [&](Entry& e) {
      e.pixels.assign(argb, argb + static_cast<size_t>(stride) * device_height);
      e.width = static_cast<int>(std::ceil(width * Scale()));
      e.height = device_height;
      e.stride = stride;
    });
  }

  // Copies the frame under the lock and encodes after releasing it, so encoding never holds mu_.
  // Returns "" for an unknown window or one never presented.
  std::string FramePng(HWND hwnd) override {
    std::vector<unsigned char> pixels;
    int width, height, stride;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = windows_.find(hwnd);
      if (it == windows_.end() || it->second.pixels.empty()) return std::string();
      pixels = it->second.pixels;
      width = it->second.width;
      height = it->second.height;
      stride = it->second.stride;
    }
    return EncodePng(pixels.data(), width, height, stride);
  }

  RECT WorkArea() override { return RECT{0, 0, 1920, 1040}; }
  double Scale() override { return 1.0; }

  int MessageBox(HWND, std::u16string_view, std::u16string_view, unsigned type) override {
    return MessageBoxDefaultAnswer(type);
  }

 private:
  struct Entry {
    RECT rect{};
    bool visible = false;
    bool iconic = false;
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
    int stride = 0;
  };
  // Changes the record of a known window under the lock.
  template <class F>
  void Change(HWND hwnd, F change) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = windows_.find(hwnd);
    if (it != windows_.end()) change(it->second);
  }

  // Guards windows_; every method that reads or changes the map takes it first.
  std::mutex mu_;
  std::map<HWND, Entry> windows_;
};

}  // namespace

Display* NewHeadlessDisplay() { return new HeadlessDisplay(); }

}  // namespace win32::display
