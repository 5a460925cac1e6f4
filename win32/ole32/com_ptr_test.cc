#include "win32/ole32/com_ptr.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using namespace win32;

// A COM object that counts its references and never goes away; it answers only IUnknown.
class Counted : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!IsEqualGUID(iid, IID_IUnknown)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    EXPECT_GT(references, 0) << "released too often";
    return --references;
  }
  int references = 1;
};

TEST(ComPtr, AdoptTakesTheReferenceAndRetainAddsOne) {
  Counted object;
  {
    auto adopted = ComPtr<Counted>::Adopt(&object);
    EXPECT_EQ(object.references, 1);
    {
      auto retained = ComPtr<Counted>::Retain(&object);
      EXPECT_EQ(object.references, 2);
      EXPECT_EQ(retained.get(), &object);
    }
    EXPECT_EQ(object.references, 1);
  }
  EXPECT_EQ(object.references, 0);
}

TEST(ComPtr, CopiesRetainMovesHandOver) {
  Counted first, second;
  {
    auto a = ComPtr<Counted>::Adopt(&first);
    ComPtr<Counted> copy = a;
    EXPECT_EQ(first.references, 2);
    ComPtr<Counted> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(first.references, 2);

    auto b = ComPtr<Counted>::Adopt(&second);
    b = a;  // releases `second`, retains `first`
    EXPECT_EQ(second.references, 0);
    EXPECT_EQ(first.references, 3);
    b = std::move(moved);  // one of the three references goes
    EXPECT_EQ(first.references, 2);
    b = b;  // NOLINT: assigning to itself keeps the reference
    EXPECT_EQ(first.references, 2);
  }
  EXPECT_EQ(first.references, 0);
}

TEST(ComPtr, ReceiveReleasesWhatItHeldAndReleaseGivesUpOwnership) {
  Counted old, fresh;
  auto held = ComPtr<Counted>::Adopt(&old);
  void** out = held.receive_void();
  EXPECT_EQ(old.references, 0);
  EXPECT_EQ(*out, nullptr);
  *out = &fresh;
  EXPECT_EQ(held.get(), &fresh);
  EXPECT_EQ(held->AddRef(), 2u);
  Counted* raw = held.release();
  EXPECT_FALSE(held);
  EXPECT_EQ(fresh.references, 2);
  raw->Release();
  raw->Release();
}

TEST(ComPtr, QueryGivesAnotherInterfaceOrNone) {
  Counted object;
  {
    auto held = ComPtr<Counted>::Adopt(&object);
    ComPtr<IUnknown> unknown = held.Query<IUnknown>(IID_IUnknown);
    EXPECT_EQ(unknown.get(), static_cast<IUnknown*>(&object));
    EXPECT_EQ(object.references, 2);
    EXPECT_FALSE(held.Query<IUnknown>(IID_IClassFactory));
    EXPECT_FALSE(ComPtr<Counted>().Query<IUnknown>(IID_IUnknown));
  }
  EXPECT_EQ(object.references, 0);
}

}  // namespace
