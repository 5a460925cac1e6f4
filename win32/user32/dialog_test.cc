// Message boxes without a person: a box answers the button MB_DEFBUTTONn names among the
// buttons of its kind, the first one when there is no such button.
#include "win32/user32/dialog.h"

#include <gtest/gtest.h>

namespace {

using namespace win32;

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
  for (const Case& c : cases)
    EXPECT_EQ(MessageBoxDefaultAnswer(c.type), c.want) << std::hex << c.type;
}

}  // namespace
