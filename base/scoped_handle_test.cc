#include "base/scoped_handle.h"

#include <gtest/gtest.h>

#include <deque>
#include <utility>

#include "tests/support/test_machine.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/sync.h"

namespace Kx {
namespace {

// Each kind of handle: how to make a live one, and whether a value still names one.
struct KernelHandles {
  using Scoped = ScopedHandle;
  static win32::HANDLE Make() {
    return win32::CreateEventW(nullptr, win32::TRUE, win32::FALSE, nullptr);
  }
  static bool IsOpen(win32::HANDLE handle) {
    return win32::WaitForSingleObject(handle, 0) != win32::WAIT_FAILED;
  }
};

struct Keys {
  using Scoped = ScopedKey;
  static win32::HKEY Make() {
    win32::HKEY key = nullptr;
    win32::RegCreateKeyExW(win32::HKEY_LOCAL_MACHINE, u"SOFTWARE\\KxScopedHandleTest", 0, nullptr,
                           0, win32::KEY_READ, nullptr, &key, nullptr);
    return key;
  }
  static bool IsOpen(win32::HKEY key) {
    win32::DWORD values = 0;
    return win32::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   &values, nullptr, nullptr, nullptr,
                                   nullptr) == win32::ERROR_SUCCESS;
  }
};

struct ServiceHandles {
  using Scoped = ScopedServiceHandle;
  static win32::SC_HANDLE Make() {
    return win32::OpenSCManagerW(nullptr, nullptr, win32::SC_MANAGER_CONNECT);
  }
  // A live manager tells that the service does not exist; a closed one is not a handle.
  static bool IsOpen(win32::SC_HANDLE manager) {
    win32::SC_HANDLE service =
        win32::OpenServiceW(manager, u"KxNoSuchService", win32::SERVICE_QUERY_STATUS);
    EXPECT_EQ(service, nullptr);
    return win32::GetLastError() == win32::ERROR_SERVICE_DOES_NOT_EXIST;
  }
};

struct Windows {
  using Scoped = ScopedWindow;
  static win32::HWND Make() {
    win32::WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = win32::DefWindowProcW;
    wc.lpszClassName = u"KxScopedHandleTest";
    win32::RegisterClassExW(&wc);  // the class may be there from an earlier test
    return win32::CreateWindowExW(0, wc.lpszClassName, u"", win32::WS_OVERLAPPED, 0, 0, 10, 10,
                                  nullptr, nullptr, nullptr, nullptr);
  }
  static bool IsOpen(win32::HWND hwnd) { return win32::IsWindow(hwnd); }
};

template <typename Kind>
class ScopedGenericTest : public ::testing::Test {
 protected:
  kxtest::TestMachine machine_;
};

using Kinds = ::testing::Types<KernelHandles, Keys, ServiceHandles, Windows>;
TYPED_TEST_SUITE(ScopedGenericTest, Kinds);

TYPED_TEST(ScopedGenericTest, ClosesWhatItHoldsWhenItGoes) {
  ASSERT_TRUE(this->machine_.ok());
  auto handle = TypeParam::Make();
  ASSERT_TRUE(TypeParam::IsOpen(handle));
  {
    typename TypeParam::Scoped scoped(handle);
    EXPECT_TRUE(scoped.is_valid());
    EXPECT_EQ(scoped.get(), handle);
  }
  EXPECT_FALSE(TypeParam::IsOpen(handle));
}

TYPED_TEST(ScopedGenericTest, ResetClosesTheOldHandleAndKeepsTheNew) {
  ASSERT_TRUE(this->machine_.ok());
  auto first = TypeParam::Make();
  auto second = TypeParam::Make();
  typename TypeParam::Scoped scoped(first);
  scoped.reset(second);
  EXPECT_FALSE(TypeParam::IsOpen(first));
  EXPECT_TRUE(TypeParam::IsOpen(second));
  scoped.reset(second);  // the handle held is not closed by taking it again
  EXPECT_TRUE(TypeParam::IsOpen(second));
  scoped.reset();
  EXPECT_FALSE(TypeParam::IsOpen(second));
  EXPECT_FALSE(scoped.is_valid());
  EXPECT_EQ(scoped.get(), nullptr);
}

TYPED_TEST(ScopedGenericTest, ReleaseGivesUpOwnership) {
  ASSERT_TRUE(this->machine_.ok());
  auto handle = TypeParam::Make();
  {
    typename TypeParam::Scoped scoped(handle);
    EXPECT_EQ(scoped.release(), handle);
    EXPECT_FALSE(scoped.is_valid());
  }
  EXPECT_TRUE(TypeParam::IsOpen(handle));
  typename TypeParam::Scoped again(handle);
  again.reset();
  EXPECT_FALSE(TypeParam::IsOpen(handle));
}

TYPED_TEST(ScopedGenericTest, MovesCarryOwnership) {
  ASSERT_TRUE(this->machine_.ok());
  auto moved = TypeParam::Make();
  auto overwritten = TypeParam::Make();
  {
    typename TypeParam::Scoped from(moved);
    typename TypeParam::Scoped to(std::move(from));
    EXPECT_FALSE(from.is_valid());
    EXPECT_EQ(to.get(), moved);

    typename TypeParam::Scoped assigned(overwritten);
    assigned = std::move(to);
    EXPECT_FALSE(TypeParam::IsOpen(overwritten));
    EXPECT_FALSE(to.is_valid());
    EXPECT_EQ(assigned.get(), moved);
    EXPECT_TRUE(TypeParam::IsOpen(moved));
  }
  EXPECT_FALSE(TypeParam::IsOpen(moved));
}

TYPED_TEST(ScopedGenericTest, ReceiveClosesWhatItHeld) {
  ASSERT_TRUE(this->machine_.ok());
  auto old = TypeParam::Make();
  typename TypeParam::Scoped scoped(old);
  auto* out = scoped.receive();
  EXPECT_FALSE(TypeParam::IsOpen(old));
  EXPECT_EQ(*out, nullptr);
  *out = TypeParam::Make();
  EXPECT_TRUE(scoped.is_valid());
  EXPECT_TRUE(TypeParam::IsOpen(scoped.get()));
}

TEST(ScopedHandle, NeitherNullNorInvalidHandleValueIsClosed) {
  for (win32::HANDLE none : {static_cast<win32::HANDLE>(nullptr), win32::INVALID_HANDLE_VALUE}) {
    win32::SetLastError(1234);
    {
      ScopedHandle scoped(none);
      EXPECT_FALSE(scoped.is_valid());
    }
    EXPECT_EQ(win32::GetLastError(), 1234u) << "CloseHandle was called on " << none;
  }
}

}  // namespace
}  // namespace Kx
