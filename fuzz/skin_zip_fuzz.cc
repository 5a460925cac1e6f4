// Skin packages from any bytes: truncated or garbage zips are refused; what a package
// holds can be looked up, decoded as pictures and read as layouts without fault.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/layout_reader.h"
#include "ui/skin_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<ui::SkinPackage> package =
      ui::SkinPackage::FromZip(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!package) return 0;
  package->SetFolder(u"skin_uninstall");
  for (const char16_t* name : {u"btn_close.png", u"logo.png", u"shadow.png", u"a.png"})
    package->Image(name);
  for (const char16_t* name : {u"UninstallWnd.xml", u"KxCouponDlg.xml"}) {
    if (const std::string* xml = package->Find(name)) {
      std::string error;
      ui::ReadLayout(*xml, &error);
    }
  }
  return 0;
}
