// The Windows build removes the product in silent mode only, for now: a windowed start says
// so and ends, without copying itself or touching anything.
#include "app/windowed.h"
#include "win32/user32/dialog.h"

namespace Kx {
namespace {

constexpr char16_t kSilentOnlyText[] =
    u"此版本的卸载程序只能静默卸载OrvanePDF转换器：请以 --s 参数运行。\n"
    u"This build of the uninstaller removes the product only with \"--s\".";
constexpr char16_t kSilentOnlyCaption[] = u"卸载提示";

}  // namespace

bool CanRunWindowed() {
  win32::MessageBoxW(nullptr, kSilentOnlyText, kSilentOnlyCaption,
                     win32::MB_OK | win32::MB_ICONINFORMATION);
  return false;
}

void RunWindowedBranch(win32::HINSTANCE) {}

}  // namespace Kx
