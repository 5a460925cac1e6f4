// Painting into the frames of top-level windows through device contexts over cairo.
#include "win32/user32/paint.h"

#include <algorithm>
#include <cmath>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/threads.h"
#include "win32/user32/display.h"
#include "win32/user32/internal.h"
#include "win32/user32/message.h"

namespace win32 {
namespace user32 {
namespace {

// The cairo context in cr belongs to this entry until FinishDc destroys it; top is the window that
// owns the frame being drawn on.
struct DeviceContext {
  HWND hwnd = nullptr;
  HWND top = nullptr;
  cairo_t* cr = nullptr;
};

// HDC values are keys from next, cast to a handle; next only grows, so a finished handle is never
// handed out again. mu guards both members.
struct DcTable {
  std::mutex mu;
  std::map<uintptr_t, DeviceContext> dcs;
  uintptr_t next = 0x1000;
};

// Allocated and never freed, so the table stays usable during static destruction.
DcTable& Dcs() {
  static DcTable* table = new DcTable();
  return *table;
}

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// An empty overlap is made all-zero. For example, {0,0,10,10} and {20,20,30,30} give
// {20,20,10,10}, which is empty, so {0,0,0,0} is returned.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return IsEmpty(r) ? RECT{0, 0, 0, 0} : r;
}

// Bounding box, not a true region union; an empty operand is ignored.
RECT Union(const RECT& a, const RECT& b) {
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// Marks part of a window (client coordinates) invalid, and the visible children it covers;
// returns the threads to wake.
void InvalidateLocked(Window& w, const RECT& area, bool erase, std::vector<DWORD>* threads) {
  // Caller holds WindowLock, which is why the Unlocked finder is used below. An area wholly
  // outside the client area changes nothing and wakes no thread.
  RECT r = Intersect(area, ClientRectLocked(w));
  if (IsEmpty(r)) return;
  // The update area grows as a bounding box: {0,0,10,10} then {20,0,30,10} gives {0,0,30,10}.
  w.update = w.invalid ? Union(w.update, r) : r;
  w.invalid = true;
  w.erase = w.erase || erase;
  // The same thread can be pushed more than once when children share it.
  threads->push_back(w.thread_id);
  for (HWND child : w.children) {
    std::shared_ptr<Window> c = FindLocalUnlocked(child);
    if (!c || !(c->style & WS_VISIBLE)) continue;
    // Moves the area into the child's coordinates by subtracting the child's origin. For example,
    // r={10,10,50,50} with the child at (20,30) gives {-10,-20,30,20}; the recursion then clips it
    // to the child's client area.
    RECT in_child{r.left - c->rect.left, r.top - c->rect.top, r.right - c->rect.left,
                  r.bottom - c->rect.top};
    InvalidateLocked(*c, in_child, erase, threads);
  }
}

// Forgets a window's invalid region.
void ValidateLocked(Window& w) {
  w.invalid = false;
  w.erase = false;
  w.update = RECT{0, 0, 0, 0};
}

void WakeThreads(const std::vector<DWORD>& threads) {
  for (DWORD thread : threads)
    if (std::shared_ptr<ThreadQueue> queue = QueueOf(thread)) queue->Wake(QS_PAINT);
}

// Draws on the top-level window's frame: the origin moves to hwnd's screen offset from the
// top-level, and drawing is clipped to the client area, or its overlap with clip. An all-zero clip
// gives a context that draws nothing.
HDC NewDc(HWND hwnd, const RECT* clip) {
  HWND top = TopLevelOf(hwnd);
  if (!top) return nullptr;
  cairo_t* cr = nullptr;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    std::shared_ptr<Window> w = FindLocalUnlocked(hwnd);
    std::shared_ptr<Window> t = FindLocalUnlocked(top);
    if (!w || !t) return nullptr;
    // The frame is made or resized here. If that fails, null is returned, which BeginPaint reports
    // as ERROR_NOT_ENOUGH_MEMORY.
    EnsureFrameLocked(*t);
    if (!t->frame) return nullptr;
    RECT ws = ScreenRectLocked(*w);
    RECT ts = ScreenRectLocked(*t);
    cr = cairo_create(t->frame);
    cairo_translate(cr, ws.left - ts.left, ws.top - ts.top);
    RECT client = ClientRectLocked(*w);
    RECT area = clip ? Intersect(*clip, client) : client;
    cairo_rectangle(cr, area.left, area.top, area.right - area.left, area.bottom - area.top);
    cairo_clip(cr);
  }
  // The table lock is taken only after WindowLock is released, so the two are not held together
  // here.
  std::lock_guard<std::mutex> lock(Dcs().mu);
  uintptr_t id = Dcs().next++;
  Dcs().dcs[id] = DeviceContext{hwnd, top, cr};
  return reinterpret_cast<HDC>(id);
}

// Ends a device context and shows what it drew.
bool FinishDc(HDC dc) {
  // The entry is removed before anything else, so finishing the same handle twice returns false
  // the second time.
  DeviceContext ctx;
  {
    std::lock_guard<std::mutex> lock(Dcs().mu);
    auto it = Dcs().dcs.find(reinterpret_cast<uintptr_t>(dc));
    if (it == Dcs().dcs.end()) return false;
    ctx = it->second;
    Dcs().dcs.erase(it);
  }
  cairo_destroy(ctx.cr);
  std::vector<unsigned char> pixels;
  int width = 0, height = 0, stride = 0;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    std::shared_ptr<Window> t = FindLocalUnlocked(ctx.top);
    // With no window or frame left, the context is still ended and nothing is shown.
    if (!t || !t->frame) return true;
    cairo_surface_flush(t->frame);
    stride = cairo_image_surface_get_stride(t->frame);
    int device_height = cairo_image_surface_get_height(t->frame);
    const unsigned char* data = cairo_image_surface_get_data(t->frame);
    // Copies the frame under the lock so Present runs without WindowLock. The copy spans the
    // device-pixel height, while width and height are the window's unscaled size.
    pixels.assign(data, data + static_cast<size_t>(stride) * device_height);
    width = t->rect.right - t->rect.left;
    height = t->rect.bottom - t->rect.top;
  }
  display::GetDisplay().Present(ctx.top, pixels.data(), width, height, stride);
  return true;
}

// Brush handles are encoded values: 0x10000000 | colour for solid brushes, and 0x20000000 or 0 for
// none. For example, CreateSolidBrush(RGB(255,0,0)) gives 0x100000FF, which yields 0x0000FF.
uint32_t BrushColor(HBRUSH brush, bool* none) {
  uintptr_t v = reinterpret_cast<uintptr_t>(brush);
  *none = v == 0 || v == 0x20000000;
  if ((v & 0xFF000000) == 0x10000000) return static_cast<uint32_t>(v & 0xFFFFFF);
  return 0xF0F0F0;  // system colours (COLOR_* + 1): the light face colour
}

}  // namespace

// Only windows without a parent get a frame. Its size is in device pixels, ceil(size × scale) and
// at least 1: 101 wide at scale 1.25 gives 127. A frame of the right size is kept as is.
void EnsureFrameLocked(Window& w) {
  if (w.parent) return;
  double scale = display::GetDisplay().Scale();
  int width = std::max(1, static_cast<int>(std::ceil((w.rect.right - w.rect.left) * scale)));
  int height = std::max(1, static_cast<int>(std::ceil((w.rect.bottom - w.rect.top) * scale)));
  if (w.frame && cairo_image_surface_get_width(w.frame) == width &&
      cairo_image_surface_get_height(w.frame) == height)
    return;
  ReleaseFrameLocked(w);
  w.frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(w.frame) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(w.frame);
    w.frame = nullptr;
    return;
  }
  // With the device scale set, callers draw in unscaled window units.
  cairo_surface_set_device_scale(w.frame, scale, scale);
}

void ReleaseFrameLocked(Window& w) {
  if (w.frame) cairo_surface_destroy(w.frame);
  w.frame = nullptr;
}

void InvalidateAll(HWND hwnd, bool erase) { InvalidateRect(hwnd, nullptr, erase ? TRUE : FALSE); }

// The search order puts each top-level window before its descendants, and the first invalid,
// visible window of the thread wins. The list is built before WindowLock is taken.
HWND FindPaintWindow(DWORD thread_id, HWND filter) {
  std::vector<HWND> order = Descendants(nullptr);
  std::vector<HWND> all;
  for (HWND top : order) {
    all.push_back(top);
    for (HWND d : Descendants(top)) all.push_back(d);
  }
  std::lock_guard<std::mutex> lock(WindowLock());
  for (HWND hwnd : all) {
    std::shared_ptr<Window> w = FindLocalUnlocked(hwnd);
    if (!w || w->thread_id != thread_id || !w->invalid || !VisibleLocked(*w)) continue;
    if (filter && hwnd != filter) {
      // A filter also takes the filter window's children.
      bool below = false;
      // Walks up the parent chain looking for filter; a window whose parent is missing ends the
      // walk as not below it.
      for (HWND p = w->parent; p;) {
        if (p == filter) {
          below = true;
          break;
        }
        std::shared_ptr<Window> pw = FindLocalUnlocked(p);
        p = pw ? pw->parent : nullptr;
      }
      if (!below) continue;
    }
    return hwnd;
  }
  return nullptr;
}

}  // namespace user32

using namespace user32;

// The update area is read and cleared under the lock before drawing, so an invalidation made while
// painting starts a new update area. With nothing invalid, the clip is all-zero.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return nullptr;
  if (!paint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RECT area;
  bool erase;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    area = w->invalid ? w->update : RECT{0, 0, 0, 0};
    erase = w->invalid && w->erase;
    ValidateLocked(*w);
  }
  HDC dc = NewDc(hwnd, &area);
  if (!dc) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  *paint = PAINTSTRUCT{};
  paint->hdc = dc;
  paint->rcPaint = area;
  paint->fErase = FALSE;
  // fErase is TRUE only when an erase was pending and WM_ERASEBKGND returned 0.
  if (erase)
    paint->fErase =
        SendInternal(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  return FinishDc(paint->hdc) ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  // A null window is accepted and does nothing.
  if (!hwnd) return TRUE;
  std::vector<DWORD> threads;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    std::shared_ptr<Window> w = FindLocalUnlocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    InvalidateLocked(*w, rect ? *rect : ClientRectLocked(*w), erase != FALSE, &threads);
  }
  WakeThreads(threads);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return FALSE;
  std::lock_guard<std::mutex> lock(WindowLock());
  // A partial rect is ignored. Only a rect covering the whole update box validates it: with update
  // {0,0,30,10}, rect {0,0,20,10} leaves the window invalid.
  if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top &&
                rect->right >= w->update.right && rect->bottom >= w->update.bottom))
    ValidateLocked(*w);
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return FALSE;
  bool invalid;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    invalid = w->invalid;
    if (rect) *rect = invalid ? w->update : RECT{0, 0, 0, 0};
  }
  // Erasing sends WM_ERASEBKGND through a GetDC context and clears only the erase flag; the area
  // stays invalid.
  if (invalid && erase) {
    HDC dc = GetDC(hwnd);
    bool needs_erase;
    {
      std::lock_guard<std::mutex> lock(WindowLock());
      needs_erase = w->erase;
      w->erase = false;
    }
    if (needs_erase && dc) SendInternal(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    if (dc) ReleaseDC(hwnd, dc);
  }
  return invalid ? TRUE : FALSE;
}

// Sends WM_PAINT to hwnd and then to each invalid, visible descendant, and validates each one
// afterwards whether or not its procedure called BeginPaint.
BOOL UpdateWindow(HWND hwnd) {
  if (!FindLocalChecked(hwnd)) return FALSE;
  std::vector<HWND> order{hwnd};
  for (HWND d : Descendants(hwnd)) order.push_back(d);
  for (HWND h : order) {
    std::shared_ptr<Window> w = FindLocal(h);
    if (!w) continue;
    bool invalid;
    {
      std::lock_guard<std::mutex> lock(WindowLock());
      invalid = w->invalid && VisibleLocked(*w);
    }
    if (invalid) {
      SendInternal(h, WM_PAINT, 0, 0);
      ValidateRect(h, nullptr);
    }
  }
  return TRUE;
}

HDC GetDC(HWND hwnd) {
  if (!FindLocalChecked(hwnd)) return nullptr;
  return NewDc(hwnd, nullptr);
}

int ReleaseDC(HWND, HDC dc) { return FinishDc(dc) ? 1 : 0; }

// The pointer is valid only until the handle is finished.
cairo_t* GetDcCairo(HDC dc) {
  std::lock_guard<std::mutex> lock(Dcs().mu);
  auto it = Dcs().dcs.find(reinterpret_cast<uintptr_t>(dc));
  return it == Dcs().dcs.end() ? nullptr : it->second.cr;
}

// Only the low 24 bits are kept. Nothing is allocated, so DeleteBrush has nothing to free.
HBRUSH CreateSolidBrush(COLORREF color) {
  return reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(0x10000000 | (color & 0xFFFFFF)));
}

HBRUSH GetStockBrush(int index) {
  switch (index) {
    case WHITE_BRUSH:
      return CreateSolidBrush(RGB(255, 255, 255));
    case BLACK_BRUSH:
      return CreateSolidBrush(RGB(0, 0, 0));
    case NULL_BRUSH:
      return reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(0x20000000));
  }
  return nullptr;
}

BOOL DeleteBrush(HBRUSH) { return TRUE; }

namespace user32 {

// WM_ERASEBKGND of DefWindowProcW: the class brush over the client area.
LRESULT EraseBackground(HWND hwnd, HDC dc) {
  // Returns 1 only when it painted. A missing or null brush returns 0, which leaves BeginPaint's
  // fErase TRUE.
  std::shared_ptr<Window> w = FindLocal(hwnd);
  cairo_t* cr = GetDcCairo(dc);
  if (!w || !cr) return 0;
  bool none = true;
  uint32_t color = BrushColor(w->cls->background, &none);
  if (none) return 0;
  RECT client;
  GetClientRect(hwnd, &client);
  cairo_save(cr);
  // SOURCE replaces the pixels, alpha included, rather than blending with them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  // COLORREF keeps red in the low byte, then green, then blue.
  cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                       ((color >> 16) & 0xFF) / 255.0);
  // The client rect starts at 0,0, so right and bottom are its width and height.
  cairo_rectangle(cr, 0, 0, client.right, client.bottom);
  cairo_fill(cr);
  cairo_restore(cr);
  return 1;
}

}  // namespace user32
}  // namespace win32
