// Painting. Every top-level window has a frame: an ARGB32 cairo image surface of its size
// times the display's scale. BeginPaint hands out an HDC over that surface for the window
// (a child paints into its top-level window's frame, translated and clipped to itself);
// EndPaint validates the region and, for the top-level window, hands the finished frame to
// the display. WM_PAINT is generated while a window's region is invalid and the queue is
// otherwise empty; InvalidateRect and showing or resizing a window make regions invalid.
// Top-level windows are ARGB: what a window paints with alpha shows with alpha.
#pragma once

#if !defined(_WIN32)
#include <cairo.h>
#endif

#include "win32/types.h"
#include "win32/user32/window.h"

namespace win32 {

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(PAINTSTRUCT) == 64);
#endif

// Null with ERROR_INVALID_WINDOW_HANDLE for a window that does not exist. rcPaint is the
// invalid region's bounding box in client coordinates; cairo is clipped to it. WM_ERASEBKGND
// is sent first when the region was invalidated with erasing.
WIN32_IMPORT HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT paint);
WIN32_IMPORT BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// A null rectangle invalidates the whole client area; a null window invalidates nothing.
WIN32_IMPORT BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
WIN32_IMPORT BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rect);
WIN32_IMPORT BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
// Sends WM_PAINT at once when the window's region is invalid.
WIN32_IMPORT BOOL WINAPI UpdateWindow(HWND hwnd);
// A device context over the window's frame, unclipped; ReleaseDC presents what was drawn.
WIN32_IMPORT HDC WINAPI GetDC(HWND hwnd);
WIN32_IMPORT int WINAPI ReleaseDC(HWND hwnd, HDC dc);

#if !defined(_WIN32)
// Only the stand-in has this: the cairo context of a device context, in client coordinates
// of the window (the device scale is the display's scale). Null for an unknown HDC.
cairo_t* GetDcCairo(HDC dc);
#endif

// Brushes of solid colours, for WNDCLASSEXW::hbrBackground (WM_ERASEBKGND paints it).
using COLORREF = DWORD;
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
WIN32_IMPORT HBRUSH WINAPI CreateSolidBrush(COLORREF color);
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
HBRUSH GetStockBrush(int index);
BOOL DeleteBrush(HBRUSH brush);

}  // namespace win32
