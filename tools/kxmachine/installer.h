// The product's installer of install-product. What it lays down is the same on every
// machine; installer_host.cc (a stand-in machine, worked on from outside) and its Windows
// twin (the system the tool runs in) say how files are placed, add-ins registered and
// programs started there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/kxmachine/product_layout.h"
#include "win32/kernel32/processes.h"
#include "win32/types.h"

namespace kxmachine {

struct InstallOptions {
  std::string dir;
  bool running = false;
  bool neighbours = false;
  bool display_name = true;
  std::u16string channel = kDefaultChannel;
  std::u16string shared_list;
};

inline std::u16string Quoted(std::u16string_view path) {
  return u"\"" + std::u16string(path) + u"\"";
}
// A file (not a folder) of the machine exists at `path`.
bool FileExists(const std::u16string& path);

// The machine of `dir` as the installer sees it: its layout and interactive user. False
// with a message when it is not a machine.
bool OpenInstallTarget(const std::string& dir, ProductLayout* layout, std::string* user,
                       std::string* error);

// Lays the pieces down one after the other; the first failure stops it with a message.
class Installer {
 public:
  Installer(const ProductLayout& layout, const InstallOptions& options);
  ~Installer() { EndStartedPrograms(); }

  bool Run();
  const std::string& error() const { return error_; }
  const std::vector<std::string>& summary() const { return summary_; }

 private:
  bool CheckPrerequisites();
  bool CheckNotInstalled();
  bool InstallFiles();
  bool InstallAddinFiles();
  bool RegisterOfficeAddins();
  bool WriteInstallRecord();
  bool WriteUninstallEntry();
  bool RegisterShellVerbs();
  bool CreateProductService();
  bool CreateShortcuts();
  bool CreateUserData();
  bool AddNeighbours();
  bool StartPrograms();
  void EndStartedPrograms();

  bool Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
    return false;
  }
  bool MakeFolder(const std::u16string& path);
  // Writes a file of the machine, replacing a file the installer left before.
  bool WriteFile(const std::u16string& path, std::string_view bytes, bool read_only = false);
  // Writes the bytes of a file whose folder exists and that is not read-only.
  bool PlaceFile(const std::u16string& path, std::string_view bytes);
  // Writes a file of someone else only when it is not there yet.
  bool WriteFileOnce(const std::u16string& path, std::string_view bytes);
  // `source` is a Windows path of the program as the machine reaches it.
  bool CopyProgram(const std::u16string& source, const std::u16string& target);
  bool WriteShortcut(const std::u16string& link, const std::u16string& target,
                     std::u16string_view arguments, bool read_only = false);
  bool SetText(win32::HKEY root, const std::u16string& key, const std::u16string& name,
               std::u16string_view text);
  bool SetDword(win32::HKEY root, const std::u16string& key, const std::u16string& name,
                win32::DWORD value);
  bool SetValue(win32::HKEY root, const std::u16string& key, const std::u16string& name,
                win32::DWORD type, const void* data, win32::DWORD size);
  bool CreateService(const std::u16string& name, const std::u16string& display_name,
                     const std::u16string& command_line, bool may_exist);
  bool WriteRecord(const std::u16string& key, const std::u16string& install_root,
                   const std::u16string& install_path, std::u16string_view channel,
                   std::u16string_view version, std::u16string_view shared_list);

  const ProductLayout& layout_;
  const InstallOptions& options_;
  const std::u16string date_;
  std::u16string generic_;    // the generic program, as the machine reaches it
  std::u16string generic64_;  // its 64-bit build where the machine needs one, else generic_
  std::u16string uninstall_;  // the built uninstall.exe
  std::string error_;
  std::vector<std::string> summary_;
  std::vector<win32::PROCESS_INFORMATION> started_;
  bool keep_started_ = false;
  int files_ = 0;
};

}  // namespace kxmachine
