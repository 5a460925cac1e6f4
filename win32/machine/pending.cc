#include "win32/machine/pending.h"

#include "win32/machine/machine.h"
#include "win32/machine/registry_store.h"
#include "win32/machine/unicode.h"

namespace win32 {
namespace {

constexpr char16_t kSessionManager[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char16_t kValueName[] = u"PendingFileRenameOperations";
constexpr char16_t kPrefix[] = u"\\??\\";

}  // namespace

bool AppendPendingOperation(const std::u16string& source, const std::u16string& target,
                            bool replace) {
  Machine* m = CurrentMachine();
  if (!m) return false;
  Store* store = m->store();
  Transaction tx(store);
  if (!tx.ok()) return false;
  int64_t key = regstore::CreatePath(store, regstore::kLocalMachine, kSessionManager, nullptr);
  if (!key) return false;
  regstore::Value value;
  std::u16string units;
  if (regstore::GetValue(store, key, kValueName, &value)) {
    units = regstore::UnitsOf(value.data);
    if (!units.empty() && units.back() == 0) units.pop_back();  // the list's closing NUL
  }
  units += kPrefix + source;
  units += u'\0';
  if (!target.empty()) units += (replace ? u"!" : u"") + std::u16string(kPrefix) + target;
  units += u'\0';
  units += u'\0';
  return regstore::SetValue(store, key, kValueName, 7 /* REG_MULTI_SZ */,
                            regstore::BytesOf(units)) &&
         tx.Commit();
}

std::vector<PendingOperation> ReadPendingOperations() {
  Machine* m = CurrentMachine();
  if (!m) return {};
  Store* store = m->store();
  int64_t key = regstore::FindPath(store, regstore::kLocalMachine, kSessionManager);
  regstore::Value value;
  if (!key || !regstore::GetValue(store, key, kValueName, &value)) return {};
  return ParsePendingOperations(regstore::UnitsOf(value.data));
}

bool ClearPendingOperations() {
  Machine* m = CurrentMachine();
  if (!m) return false;
  Store* store = m->store();
  Transaction tx(store);
  if (!tx.ok()) return false;
  int64_t key = regstore::FindPath(store, regstore::kLocalMachine, kSessionManager);
  if (key) regstore::DeleteValue(store, key, kValueName);
  return tx.Commit();
}

}  // namespace win32
