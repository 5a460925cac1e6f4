/*
 * Derives every folder, file and registry key name of an install from the machine's word size, its
 * user and its system folders. The two-argument LayoutFor supplies default Windows folders for a
 * machine worked on from outside. The three-argument one builds the layout from whatever folders
 * it is given, so both installers use the same names. Registry keys are kept as relative paths,
 * and each installer chooses the root key it writes them under.
 */
#include "tools/kxmachine/product_layout.h"

#include "win32/machine/unicode.h"

namespace kxmachine {

std::u16string ProductLayout::InInstallPath(std::u16string_view name) const {
  return install_path + u"\\" + std::u16string(name);
}

std::u16string ProductLayout::VerbKey(const ShellVerbEntry& verb) {
  return std::u16string(u"SOFTWARE\\Classes\\SystemFileAssociations\\") + verb.extension +
         u"\\Shell\\" + verb.verb;
}

ProductLayout LayoutFor(bool x64, std::string_view user) {
  SystemFolders folders;
  folders.profile = u"C:\\Users\\" + win32::FromUtf8(user);
  folders.common_desktop = u"C:\\Users\\Public\\Desktop";
  folders.common_programs = u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
  // On a 64-bit machine, 32-bit programs install under Program Files (x86). On a 32-bit machine
  // both folders are the same plain Program Files.
  folders.program_files32 = x64 ? u"C:\\Program Files (x86)" : u"C:\\Program Files";
  folders.program_files64 = u"C:\\Program Files";
  return LayoutFor(x64, user, folders);
}

ProductLayout LayoutFor(bool x64, std::string_view user, const SystemFolders& folders) {
  constexpr char16_t kUninstall[] = u"\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  ProductLayout l;
  l.x64 = x64;
  l.user = win32::FromUtf8(user);
  l.profile = folders.profile;
  l.program_files = folders.program_files32;
  l.software32 = x64 ? u"SOFTWARE\\WOW6432Node" : u"SOFTWARE";
  l.classes32 = l.software32 + u"\\Classes";
  l.classes64 = u"SOFTWARE\\Classes";

  l.install_root = l.program_files + u"\\" + kProductKeyName;
  // The install is versioned beneath its root, as program files\kProductKeyName\kProductVersion,
  // so the root can hold the version folder.
  l.install_path = l.install_root + u"\\" + kProductVersion;
  l.uninstall_key = l.software32 + kUninstall + kProductKeyName;
  l.record_key = std::u16string(u"SoftWare\\ovapp\\") + kProductKeyName;
  l.maker_key = u"SOFTWARE\\ovapp";
  l.common_desktop_link = folders.common_desktop + u"\\" + kProductDisplayName + u".lnk";
  l.start_menu_group = folders.common_programs + u"\\" + kProductDisplayName;
  l.local_data = l.profile + u"\\AppData\\Local\\" + kProductKeyName;
  l.roaming_data = l.profile + u"\\AppData\\Roaming\\" + kProductKeyName;

  // The Office of the machine's own word size, and the add-in of that size.
  l.office_program = folders.program_files64 + u"\\Microsoft Office\\root\\Office16\\WINWORD.EXE";
  // Takes the second add-in entry on a 64-bit machine and the first otherwise, placed in the
  // install folder, to match the Office of the machine's own size above.
  l.office_addin = l.InInstallPath(x64 ? kOfficeAddins[1].file : kOfficeAddins[0].file);

  // The neighbour program and the second product sit beside the product, in the same 32-bit
  // program files folder and the same registry view.
  l.neighbour_folder = l.program_files + u"\\Foxit Software\\Foxit Reader";
  l.neighbour_uninstall_key = l.software32 + kUninstall + kNeighbourProgramName;
  l.user_desktop_link = l.profile + u"\\Desktop\\" + kProductDisplayName + u".lnk";
  l.user_document = l.profile + u"\\Documents\\合同.pdf";
  l.second_root = l.program_files + u"\\" + kSecondProductKeyName;
  l.second_path = l.second_root + u"\\" + kSecondProductVersion;
  l.second_record_key = std::u16string(u"SoftWare\\ovapp\\") + kSecondProductKeyName;
  l.second_uninstall_key = l.software32 + kUninstall + kSecondProductKeyName;
  return l;
}

}  // namespace kxmachine
