#include "win32/advapi32/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "win32/advapi32/registry_testing.h"
#include "win32/shlwapi/shlwapi.h"

namespace {

using namespace win32;
using namespace kxtest;

std::u16string AsciiUpper(std::u16string text) {
  for (char16_t& c : text)
    if (c < 0x80) c = static_cast<char16_t>(std::toupper(c));
  return text;
}

// Keys of HKEY_LOCAL_MACHINE and classes named after the test, removed in both views before
// and after it, so that runs in one Wine prefix never see each other.
class RegistryMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    Clear();
  }
  void TearDown() override { Clear(); }

  // "<suite>.<test>", the last part of the scratch key's path.
  std::u16string Name() const {
    const std::u16string& path = scratch_.key_path();
    return path.substr(path.rfind(u'\\') + 1);
  }
  // The test's program key below SOFTWARE, and a machine key Windows never redirects.
  std::u16string App() const { return u"kxtest\\" + Name(); }
  std::u16string SystemKey() const { return u"SYSTEM\\kxtest\\" + Name(); }
  // A class (a file extension) of the test.
  std::u16string Class(std::u16string_view extension) const {
    return std::u16string(extension) + u"." + Name();
  }

 private:
  static void DeleteTree(HKEY root, const std::u16string& path, REGSAM view) {
    const size_t cut = path.rfind(u'\\');
    ScopedKey parent;
    if (Open(root, path.substr(0, cut), KEY_ALL_ACCESS | view, &parent) != ERROR_SUCCESS) return;
    RegDeleteTreeW(parent.get(), path.substr(cut + 1).c_str());
  }
  void Clear() {
    std::vector<std::u16string> machine = {
        u"SOFTWARE\\" + App(), SystemKey(),
        u"SOFTWARE\\Classes\\SystemFileAssociations\\" + Class(u".kx")};
    for (const char16_t* extension : {u".kxa", u".kxb", u".kxu", u".kxnew"}) {
      machine.push_back(u"SOFTWARE\\Classes\\" + Class(extension));
      DeleteTree(HKEY_CURRENT_USER, u"Software\\Classes\\" + Class(extension), 0);
    }
    for (const std::u16string& path : machine)
      for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
        DeleteTree(HKEY_LOCAL_MACHINE, path, view);
  }

 protected:
  kxtest::Scratch scratch_;
};

using RegistryViews = RegistryMachineTest;

// The test process is 32-bit and elevated, on 64-bit Windows.
TEST_F(RegistryViews, ThirtyTwoBitProcessWritesBelowWow6432Node) {
  const std::u16string sub = App() + u"\\Sub";
  Write(HKEY_LOCAL_MACHINE, u"software\\" + sub, u"v", u"32");

  // The data lives in the 32-bit branch; the 64-bit view does not see it.
  EXPECT_EQ(
      Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\" + sub, u"v", KEY_WOW64_64KEY).bytes,
      Sz(u"32"));
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\" + sub, u"v", KEY_WOW64_64KEY).status,
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\" + sub, u"v", KEY_WOW64_32KEY).bytes, Sz(u"32"));

  // A key opened on the way is redirected too when a subkey is opened from it.
  ScopedKey software;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_READ, &software), ERROR_SUCCESS);
  EXPECT_EQ(Query(software.get(), sub, u"v").bytes, Sz(u"32"));

  // The 64-bit key is reached with KEY_WOW64_64KEY, and stays apart.
  Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\" + sub, u"v", u"64", KEY_WOW64_64KEY);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\" + sub, u"v").bytes, Sz(u"32"));
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\" + sub, u"v", KEY_WOW64_64KEY).bytes, Sz(u"64"));

  // Keys Windows shares between the views are not redirected.
  struct Case {
    HKEY root;
    std::u16string path;
  };
  const Case shared[] = {
      {HKEY_CURRENT_USER, scratch_.key_path() + u"\\Shared"},
      {HKEY_LOCAL_MACHINE, SystemKey()},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\SystemFileAssociations\\" + Class(u".kx")},
  };
  for (const Case& c : shared) {
    Write(c.root, c.path, u"v", u"one", KEY_WOW64_32KEY);
    EXPECT_EQ(Query(c.root, c.path, u"v", KEY_WOW64_64KEY).bytes, Sz(u"one")) << ToUtf8(c.path);
    EXPECT_EQ(Query(c.root, c.path, u"v").bytes, Sz(u"one")) << ToUtf8(c.path);
  }
  EXPECT_EQ(
      Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\Classes", u"", KEY_WOW64_64KEY).status,
      ERROR_FILE_NOT_FOUND);

  // Deleting works in the view asked for.
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (u"SOFTWARE\\" + sub).c_str(), KEY_WOW64_64KEY, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\" + sub, u"v").bytes, Sz(u"32"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, (u"SOFTWARE\\" + sub).c_str()), ERROR_SUCCESS);
  EXPECT_EQ(
      Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\" + sub, u"v", KEY_WOW64_64KEY).status,
      ERROR_FILE_NOT_FOUND);
  ScopedKey native;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\" + App(), KEY_READ | KEY_WOW64_64KEY, &native),
            ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(native.get()).empty());
}

using RegistryClasses = RegistryMachineTest;

TEST_F(RegistryClasses, UserClassesOverMachineClasses) {
  const std::u16string kxa = Class(u".kxa"), kxb = Class(u".kxb"), kxu = Class(u".kxu");
  Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\" + kxa, u"", u"machine");
  Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\" + kxa + u"\\Shell\\open", u"", u"machine verb");
  Write(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\" + kxb, u"", u"machine only");
  Write(HKEY_CURRENT_USER, u"Software\\Classes\\" + kxa, u"", u"user");
  Write(HKEY_CURRENT_USER, u"Software\\Classes\\" + kxu, u"", u"user only");

  // Wine 8 does not merge the user's classes into HKEY_CLASSES_ROOT (a todo_wine of its own
  // tests): there the root is the machine's classes alone.
  const bool merged = !kxtest::RunningOnWine();
  if (merged) {
    EXPECT_EQ(Query(HKEY_CLASSES_ROOT, kxa, u"").bytes, Sz(u"user"));
  }
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, AsciiUpper(kxb), u"").bytes, Sz(u"machine only"));
  if (merged) {
    EXPECT_EQ(Query(HKEY_CLASSES_ROOT, kxu, u"").bytes, Sz(u"user only"));
  }
  // A subkey that only the machine has is found below the user's key, directly or from a
  // handle opened through the merged root.
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, kxa + u"\\Shell\\open", u"").bytes, Sz(u"machine verb"));
  ScopedKey opened;
  ASSERT_EQ(Open(HKEY_CLASSES_ROOT, kxa, KEY_READ, &opened), ERROR_SUCCESS);
  EXPECT_EQ(Query(opened.get(), u"Shell\\open", u"").bytes, Sz(u"machine verb"));
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, Class(u".none"), u"").status, ERROR_FILE_NOT_FOUND);

  // An elevated process creates new classes for the machine.
  const std::u16string created = Class(u".kxnew");
  Write(HKEY_CLASSES_ROOT, created, u"", u"new");
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\" + created, u"").bytes, Sz(u"new"));
  EXPECT_EQ(Query(HKEY_CURRENT_USER, u"Software\\Classes\\" + created, u"").status,
            ERROR_FILE_NOT_FOUND);

  // Deleting through the merged root takes the user's key first.
  if (merged) {
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, kxa.c_str()), ERROR_SUCCESS);
  }
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, kxa, u"").bytes, Sz(u"machine"));
  EXPECT_EQ(SHDeleteKeyW(HKEY_CLASSES_ROOT, kxa.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(Query(HKEY_CLASSES_ROOT, kxa, u"").status, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\" + kxa + u"\\Shell\\open", u"").status,
            ERROR_FILE_NOT_FOUND);
}

// Keys and values below the test's scratch key of HKEY_CURRENT_USER.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  HKEY key() const { return scratch_.key(); }
  // The scratch key's path, or a path below it.
  std::u16string Path(std::u16string_view sub = {}) const {
    return sub.empty() ? scratch_.key_path() : scratch_.key_path() + u"\\" + std::u16string(sub);
  }

  kxtest::Scratch scratch_;
};

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
  ScopedKey sub;
  DWORD disposition = 0;
  ASSERT_EQ(Create(key(), u"MixedName", KEY_ALL_ACCESS, &sub, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(Create(HKEY_CURRENT_USER, AsciiUpper(Path()) + u"\\mixedname", KEY_ALL_ACCESS, &sub,
                   &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(SubkeyNames(key()), std::vector<std::u16string>{u"MixedName"});

  ASSERT_EQ(Set(sub.get(), u"ValueName", REG_SZ, Sz(u"first")), ERROR_SUCCESS);
  EXPECT_EQ(Query(HKEY_CURRENT_USER, AsciiUpper(Path(u"MIXEDNAME")), u"VALUENAME").bytes,
            Sz(u"first"));
  ASSERT_EQ(Set(sub.get(), u"valuename", REG_SZ, Sz(u"second")), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(sub.get()).size(), 1u);
  EXPECT_EQ(Query(sub.get(), u"", u"ValueName").bytes, Sz(u"second"));

  // Folding is per UTF-16 unit, beyond ASCII too.
  ScopedKey umlaut;
  ASSERT_EQ(Create(key(), u"Ärger", KEY_ALL_ACCESS, &umlaut), ERROR_SUCCESS);
  EXPECT_EQ(Open(key(), u"äRGER", KEY_READ, &umlaut), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(key()), (std::vector<std::u16string>{u"MixedName", u"Ärger"}));
}

TEST_F(RegistryTest, PathsAreCheckedAsWindowsDoes) {
  ScopedKey key;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"\\" + Path(), KEY_READ, &key), ERROR_BAD_PATHNAME);
  EXPECT_EQ(key.get(), nullptr);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, Path() + u"\\", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, Path(u"Missing"), KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.get(), nullptr);
  // An empty subkey opens the key itself.
  EXPECT_EQ(Open(this->key(), u"", KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, QueryReportsSizeAndMoreData) {
  ASSERT_EQ(Set(key(), u"text", REG_SZ, Sz(u"abc")), ERROR_SUCCESS);
  DWORD type = 0xDEAD, size = 0;
  ASSERT_EQ(RegQueryValueExW(key(), u"text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 8u);

  BYTE buffer[16];
  size = 4;
  type = 0xDEAD;
  EXPECT_EQ(RegQueryValueExW(key(), u"text", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, REG_SZ);
  size = 8;
  EXPECT_EQ(RegQueryValueExW(key(), u"text", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), Sz(u"abc"));
  // A larger buffer gets the real size back, and nothing after the data is touched.
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExW(key(), u"text", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(buffer[8], 0xEE);

  EXPECT_EQ(RegQueryValueExW(key(), u"text", nullptr, nullptr, buffer, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key(), u"missing", nullptr, &type, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  // The default value answers to the empty name and to a null name.
  ASSERT_EQ(Set(key(), u"", REG_SZ, Sz(u"default")), ERROR_SUCCESS);
  size = 0;
  EXPECT_EQ(RegQueryValueExW(key(), nullptr, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, Sz(u"default").size());
}

TEST_F(RegistryTest, ValuesKeepTheirTypeAndExactBytes) {
  struct Case {
    const char* what;
    DWORD type;
    std::string bytes;
  };
  const Case cases[] = {
      {"REG_SZ without terminator", REG_SZ, std::string("a\0b\0c\0", 6)},
      {"REG_SZ of no bytes", REG_SZ, ""},
      {"REG_SZ with an inner NUL", REG_SZ, std::string("a\0\0\0b\0\0\0", 8)},
      {"REG_SZ of odd size", REG_SZ, std::string("a\0b", 3)},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, Sz(u"%TEMP%\\x")},
      {"REG_MULTI_SZ", REG_MULTI_SZ, std::string("a\0\0\0b\0\0\0\0\0", 10)},
      {"REG_BINARY", REG_BINARY, std::string("\xFF\0\x01", 3)},
      {"REG_DWORD", REG_DWORD, std::string("\xFF\xFF\xFF\xFF", 4)},
      {"REG_DWORD too short", REG_DWORD, std::string("\x01\x02", 2)},
      {"REG_QWORD", REG_QWORD, std::string("\0\0\0\0\0\0\0\x80", 8)},
      {"REG_NONE", REG_NONE, ""},
  };
  for (const Case& c : cases) {
    std::u16string name = FromUtf8(c.what);
    ASSERT_EQ(Set(key(), name, c.type, c.bytes), ERROR_SUCCESS) << c.what;
    Read r = Query(key(), u"", name);
    EXPECT_EQ(r.status, ERROR_SUCCESS) << c.what;
    EXPECT_EQ(r.type, c.type) << c.what;
    EXPECT_EQ(r.bytes, c.bytes) << c.what;
  }
  // Enumeration gives the values in the order they were made, with the same bytes. Wine keeps
  // a key's values sorted by name (RegEnumValueW's page promises no order).
  std::vector<std::u16string> names = ValueNames(key());
  ASSERT_EQ(names.size(), std::size(cases));
  if (!kxtest::RunningOnWine()) {
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ToUtf8(names[i]), cases[i].what);
  }
  const DWORD first = static_cast<DWORD>(
      std::find(names.begin(), names.end(), FromUtf8(cases[0].what)) - names.begin());
  ASSERT_LT(first, names.size());
  BYTE data[16];
  DWORD data_size = sizeof data, type = 0;
  char16_t name[64];
  DWORD name_size = 64;
  ASSERT_EQ(RegEnumValueW(key(), first, name, &name_size, nullptr, &type, data, &data_size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), data_size), cases[0].bytes);
  name_size = 3;  // too small for the name
  EXPECT_EQ(RegEnumValueW(key(), first, name, &name_size, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  // The name, its size and the data stay as they were; the type and data size are given.
  std::fill(std::begin(name), std::end(name), u'x');
  std::fill(std::begin(data), std::end(data), 0xEE);
  name_size = 3;
  type = 0xDEAD;
  data_size = sizeof data;
  EXPECT_EQ(RegEnumValueW(key(), first, name, &name_size, nullptr, &type, data, &data_size),
            ERROR_MORE_DATA);
  EXPECT_EQ(name_size, 3u);
  EXPECT_EQ(type, cases[0].type);
  EXPECT_EQ(data_size, cases[0].bytes.size());
  EXPECT_TRUE(std::all_of(std::begin(name), std::end(name), [](char16_t c) { return c == u'x'; }));
  EXPECT_TRUE(std::all_of(std::begin(data), std::end(data), [](BYTE b) { return b == 0xEE; }));

  DWORD values = 0, max_name = 0, max_data = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                             &max_name, &max_data, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, std::size(cases));
  size_t longest = 0;
  for (const Case& c : cases) longest = std::max(longest, std::string(c.what).size());
  EXPECT_EQ(max_name, longest);
  EXPECT_EQ(max_data, Sz(u"%TEMP%\\x").size());
}

TEST_F(RegistryTest, SubkeysAreListedInNameOrder) {
  for (const char16_t* name : {u"b", u"A", u"c", u"Bb"}) {
    ScopedKey sub;
    ASSERT_EQ(Create(key(), name, KEY_WRITE, &sub), ERROR_SUCCESS);
  }
  EXPECT_EQ(SubkeyNames(key()), (std::vector<std::u16string>{u"A", u"b", u"Bb", u"c"}));
  char16_t name[2] = {u'x', u'x'};
  DWORD size = 2;  // "Bb" needs 3 units with its terminator
  EXPECT_EQ(RegEnumKeyExW(key(), 2, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  // Neither the name nor its size is written.
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(std::u16string(name, 2), u"xx");
  size = 2;
  EXPECT_EQ(RegEnumKeyExW(key(), 4, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  DWORD subkeys = 0, max_len = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key(), nullptr, nullptr, nullptr, &subkeys, &max_len, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 4u);
  EXPECT_EQ(max_len, 2u);
}

TEST_F(RegistryTest, HandleRightsLimitWhatItCanDo) {
  ScopedKey query;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, Path(), KEY_QUERY_VALUE, &query), ERROR_SUCCESS);
  ASSERT_EQ(Set(key(), u"v", REG_SZ, Sz(u"kept")), ERROR_SUCCESS);

  EXPECT_EQ(Set(query.get(), u"v", REG_SZ, Sz(u"changed")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(query.get(), u"v"), ERROR_ACCESS_DENIED);
  char16_t name[16];
  DWORD size = 16;
  EXPECT_EQ(RegEnumKeyExW(query.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(Query(query.get(), u"", u"v").bytes, Sz(u"kept"));
  // Creating a subkey is checked against the key's security, not the parent handle's rights
  // (Wine's tests state this of every Windows version).
  ScopedKey sub;
  DWORD disposition = 0;
  EXPECT_EQ(Create(query.get(), u"New", KEY_READ, &sub, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  EXPECT_EQ(Open(key(), u"New", KEY_READ, &sub), ERROR_SUCCESS);

  ScopedKey set;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, Path(), KEY_SET_VALUE, &set), ERROR_SUCCESS);
  DWORD type = 0;
  size = 0;
  EXPECT_EQ(RegQueryValueExW(set.get(), u"v", nullptr, &type, nullptr, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Set(set.get(), u"v", REG_SZ, Sz(u"changed")), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(set.get(), u"v"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(set.get(), u"v"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DeletingKeys) {
  ScopedKey leaf;
  ASSERT_EQ(Create(key(), u"Tree\\A\\B\\C", KEY_WRITE, &leaf), ERROR_SUCCESS);
  ASSERT_EQ(Set(leaf.get(), u"v", REG_DWORD, std::string("\1\0\0\0", 4)), ERROR_SUCCESS);
  leaf.reset();
  ASSERT_EQ(Create(key(), u"Tree\\A2", KEY_WRITE, &leaf), ERROR_SUCCESS);
  leaf.reset();

  EXPECT_EQ(RegDeleteKeyW(key(), u"Tree\\A"), ERROR_ACCESS_DENIED);  // has subkeys
  ScopedKey probe;
  EXPECT_EQ(Open(key(), u"Tree\\A\\B\\C", KEY_READ, &probe), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(key(), u"Tree\\A\\B\\C"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(key(), u"Tree\\A\\B\\C"), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(RegDeleteTreeW(key(), u"Tree\\A"), ERROR_SUCCESS);
  EXPECT_EQ(Open(key(), u"Tree\\A", KEY_READ, &probe), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(key(), u"Tree\\A2", KEY_READ, &probe), ERROR_SUCCESS);
  EXPECT_EQ(SHDeleteKeyW(key(), u"Tree"), ERROR_SUCCESS);
  EXPECT_EQ(SHDeleteKeyW(key(), u"Tree"), ERROR_FILE_NOT_FOUND);

  // A null subkey empties the key and keeps it.
  ScopedKey full;
  ASSERT_EQ(Create(key(), u"Full\\Child", KEY_WRITE, &full), ERROR_SUCCESS);
  ASSERT_EQ(Set(key(), u"v", REG_SZ, Sz(u"x")), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(key(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(key()).empty());
  EXPECT_TRUE(ValueNames(key()).empty());
  EXPECT_EQ(Open(HKEY_CURRENT_USER, Path(), KEY_READ, &probe), ERROR_SUCCESS);
}

TEST_F(RegistryTest, HandleOfADeletedKeyReportsKeyDeleted) {
  ScopedKey gone;
  ASSERT_EQ(Create(key(), u"Gone", KEY_ALL_ACCESS, &gone), ERROR_SUCCESS);
  ASSERT_EQ(Set(gone.get(), u"v", REG_SZ, Sz(u"x")), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, Path(u"Gone").c_str()), ERROR_SUCCESS);

  // The name is taken again by a new key; the old handle still names the deleted one.
  ScopedKey again;
  ASSERT_EQ(Create(key(), u"Gone", KEY_ALL_ACCESS, &again), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(gone.get(), u"v", nullptr, &type, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(Set(gone.get(), u"w", REG_SZ, Sz(u"y")), ERROR_KEY_DELETED);
  ScopedKey sub;
  EXPECT_EQ(Create(gone.get(), u"Sub", KEY_ALL_ACCESS, &sub), ERROR_KEY_DELETED);
  char16_t name[16];
  size = 16;
  EXPECT_EQ(RegEnumKeyExW(gone.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_TRUE(ValueNames(again.get()).empty());
  EXPECT_TRUE(SubkeyNames(again.get()).empty());

  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyExW(key(), u"Gone", 0, KEY_READ, &raw), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(raw), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, PredefinedRootsAreNeverClosed) {
  // Closing a predefined root succeeds and changes nothing.
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS}) {
    EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
    ScopedKey sub;
    EXPECT_EQ(Open(root, u"", KEY_READ, &sub), ERROR_SUCCESS) << reinterpret_cast<uintptr_t>(root);
  }
}

}  // namespace
