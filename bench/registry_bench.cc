// RegQueryValueExW of a short value and RegSetValueExW, each against a plain SQLite point
// query (one statement prepared once) on the same registry.db, measured in one run. Prints
// the median time per call of several rounds and its ratio to the reference.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "bench/support.h"
#include "tests/support/test_machine.h"
#include "win32/advapi32/registry.h"

namespace {

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Microseconds per call, medians over rounds: of wall time and of the process's CPU time
// (which a machine busy with other work disturbs less).
struct PerCall {
  double wall;
  double cpu;
};

template <typename F>
PerCall MicrosPerCall(int rounds, int calls, F f) {
  std::vector<double> walls, cpus;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    double cpu = CpuSeconds();
    for (int i = 0; i < calls; ++i) f(i);
    std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    cpus.push_back((CpuSeconds() - cpu) * 1e6 / calls);
    walls.push_back(spent.count() / calls);
  }
  return {Median(walls), Median(cpus)};
}

}  // namespace

int main() {
  kxtest::TestMachine machine;
  RequireMachine(machine.ok());
  win32::HKEY key = nullptr;
  if (win32::RegCreateKeyExW(win32::HKEY_CURRENT_USER, u"Software\\Bench\\Settings", 0, nullptr, 0,
                             win32::KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) {
    std::fprintf(stderr, "cannot create the key\n");
    return 1;
  }
  // A key with neighbours, so that the lookups are not in an empty table.
  for (int i = 0; i < 200; ++i) {
    std::u16string name = u"Other";
    for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
    win32::DWORD v = static_cast<win32::DWORD>(i);
    win32::RegSetValueExW(key, name.c_str(), 0, win32::REG_DWORD,
                          reinterpret_cast<const win32::BYTE*>(&v), sizeof v);
  }
  const char16_t text[] = u"C:\\Program Files";
  if (win32::RegSetValueExW(key, u"InstallDir", 0, win32::REG_SZ,
                            reinterpret_cast<const win32::BYTE*>(text), sizeof text) != 0) {
    std::fprintf(stderr, "cannot set the value\n");
    return 1;
  }

  sqlite3* db = nullptr;
  std::string path = machine.root() + "/registry.db";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    sqlite3_close(db);
    return 1;
  }
  // The reference: the value's row fetched by its primary key with a statement prepared once.
  sqlite3_stmt* lookup = nullptr;
  sqlite3_prepare_v2(db, "SELECT type, data FROM vals WHERE key = ?1 AND folded = 'INSTALLDIR'", -1,
                     &lookup, nullptr);
  sqlite3_stmt* find = nullptr;
  sqlite3_prepare_v2(db, "SELECT key FROM vals WHERE folded = 'INSTALLDIR'", -1, &find, nullptr);
  if (!lookup || !find || sqlite3_step(find) != SQLITE_ROW) {
    std::fprintf(stderr, "cannot prepare the reference query\n");
    sqlite3_finalize(find);
    sqlite3_finalize(lookup);
    sqlite3_close(db);
    return 1;
  }
  sqlite3_bind_int64(lookup, 1, sqlite3_column_int64(find, 0));
  sqlite3_finalize(find);

  const int rounds = 9, calls = 2000;
  std::string sink;
  PerCall reference = MicrosPerCall(rounds, calls, [&](int) {
    if (sqlite3_step(lookup) == SQLITE_ROW)
      sink.assign(static_cast<const char*>(sqlite3_column_blob(lookup, 1)),
                  static_cast<size_t>(sqlite3_column_bytes(lookup, 1)));
    sqlite3_reset(lookup);
  });
  bool failed = false;
  PerCall query = MicrosPerCall(rounds, calls, [&](int) {
    win32::BYTE data[256];
    win32::DWORD size = sizeof data, type = 0;
    if (win32::RegQueryValueExW(key, u"InstallDir", nullptr, &type, data, &size) != 0)
      failed = true;
  });
  PerCall set = MicrosPerCall(rounds, calls / 10, [&](int i) {
    win32::DWORD v = static_cast<win32::DWORD>(i);
    if (win32::RegSetValueExW(key, u"Counter", 0, win32::REG_DWORD,
                              reinterpret_cast<const win32::BYTE*>(&v), sizeof v) != 0)
      failed = true;
  });
  sqlite3_finalize(lookup);
  sqlite3_close(db);
  win32::RegCloseKey(key);
  if (failed || sink.size() != sizeof text) {
    std::fprintf(stderr, "a registry call failed\n");
    return 1;
  }
  std::printf("%-26s %10s %10s %8s %10s %10s %8s\n", "", "wall (us)", "sqlite", "ratio", "cpu (us)",
              "sqlite", "ratio");
  for (const auto& [name, m] : {std::pair<const char*, PerCall>{"RegQueryValueExW, short", query},
                                {"RegSetValueExW", set}}) {
    std::printf("%-26s %10.2f %10.2f %8.1f %10.2f %10.2f %8.1f\n", name, m.wall, reference.wall,
                m.wall / reference.wall, m.cpu, reference.cpu, m.cpu / reference.cpu);
  }
  return 0;
}
