// Message boxes without a person: a box answers the button MB_DEFBUTTONn names among the
// buttons of its kind, the first one when there is no such button. On Windows the box is
// real and answered with Enter; the stand-in's box without a screen answers at once.
#include "win32/user32/dialog.h"

#include <gtest/gtest.h>

#include "win32/user32/message.h"
#include "win32/user32/window.h"

namespace {

using namespace win32;

#if defined(_WIN32)
constexpr char16_t kCaption[] = u"MessageBoxDefaultAnswer";
// The dialog class of message boxes.
constexpr char16_t kBoxClass[] = u"#32770";
constexpr DWORD kPatience = 10000;

// The thread timer that presses Enter on the box; it runs in the box's own message loop.
UINT g_box_type = 0;
UINT_PTR g_presser = 0;
DWORD g_pressed_at = 0;
bool g_stuck = false;
void CALLBACK PressEnterOnTheBox(HWND, UINT, UINT_PTR, DWORD now) {
  HWND box = FindWindowW(kBoxClass, kCaption);
  if (!box) return;
  if (!g_pressed_at) {
    g_pressed_at = now ? now : 1;
    PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0x1C0001);
  } else if (now - g_pressed_at > kPatience && !g_stuck) {
    // Enter did nothing: close the box with a button of its own, and fail.
    g_stuck = true;
    PostMessageW(box, WM_COMMAND, MessageBoxButtons(g_box_type).back(), 0);
  }
}
#endif

// The button a box of `type` answers when nobody chooses one.
int UnchosenAnswer(UINT type) {
#if defined(_WIN32)
  g_box_type = type;
  g_pressed_at = 0;
  g_stuck = false;
  g_presser = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, PressEnterOnTheBox);
  EXPECT_NE(g_presser, 0u);
  const int answer = MessageBoxW(nullptr, u"Which button?", kCaption, type);
  KillTimer(nullptr, g_presser);
  EXPECT_FALSE(g_stuck) << "Enter left the box open";
  return answer;
#else
  return MessageBoxDefaultAnswer(type);
#endif
}

TEST(MessageBoxDefaultAnswer, IsTheNamedButtonOfTheBoxKind) {
  struct Case {
    UINT type;
    int want;
  };
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_DEFBUTTON2, IDOK},  // a box of one button
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_OKCANCEL | MB_DEFBUTTON3, IDOK},
      {MB_ABORTRETRYIGNORE, IDABORT},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
      {MB_YESNOCANCEL | MB_ICONQUESTION, IDYES},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_YESNO | MB_ICONWARNING | MB_TOPMOST, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {0x7, IDOK},  // a kind the stand-in does not know
  };
  for (const Case& c : cases) {
#if defined(_WIN32)
    // Windows documents the kinds 0 to 6 only; what it shows for 7 is undefined (Wine 8 shows
    // one whose Enter answers IDYES).
    if (c.type == 0x7) continue;
#endif
    EXPECT_EQ(UnchosenAnswer(c.type), c.want) << std::hex << c.type;
  }
}

}  // namespace
