#include "win32/oleaut32/oleauto.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "win32/oleaut32/scoped_variant.h"

namespace {

using namespace win32;

TEST(OleAut, BstrAndVariant) {
  BSTR text = SysAllocString(u"ROOT\\CIMV2");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 10u);
  EXPECT_EQ(text[10], 0);
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<char*>(text) - 4, 4);
  EXPECT_EQ(prefix, 20u);  // the byte count before the units
  SysFreeString(text);

  const char16_t with_nul[] = {u'a', 0, u'b'};
  BSTR counted = SysAllocStringLen(with_nul, 3);
  EXPECT_EQ(SysStringLen(counted), 3u);
  EXPECT_EQ(counted[2], u'b');
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);

  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  v.vt = VT_BSTR;
  v.bstrVal = counted;  // the variant owns it now
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

// An event sink that only counts its references.
class Sink : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  ULONG refs = 1;
};

TEST(OleAut, VariantClearReleasesWhatTheVariantOwns) {
  Sink sink;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = &sink;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(sink.refs, 0u);
  EXPECT_EQ(v.vt, VT_EMPTY);

  sink.refs = 1;
  v.vt = VT_UNKNOWN;
  v.punkVal = &sink;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(sink.refs, 0u);

  // A reference points at the caller's value: clearing it leaves that value alone.
  BSTR text = SysAllocString(u"about:blank");
  v.vt = VT_BYREF | VT_BSTR;
  v.pbstrVal = &text;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(SysStringLen(text), 11u);
  SysFreeString(text);
}

TEST(ScopedBstr, OwnsTheStringUntilReleased) {
  ScopedBstr text = ScopedBstr::Copy(u"kept");
  ASSERT_NE(text.get(), nullptr);
  ScopedBstr moved(std::move(text));
  EXPECT_EQ(text.get(), nullptr);
  EXPECT_EQ(std::u16string(moved.get()), u"kept");
  EXPECT_EQ(moved.length(), 4u);
  BSTR raw = moved.release();
  EXPECT_EQ(SysStringLen(raw), 4u);
  *moved.receive() = raw;  // freed again by the owner, exactly once
}

TEST(ScopedVariant, ClearsWhatItHoldsWhenItGoesOrReceivesAnew) {
  Sink first, second;
  {
    ScopedVariant value;
    EXPECT_EQ(value.type(), VT_EMPTY);
    VARIANT* out = value.receive();
    out->vt = VT_DISPATCH;
    out->pdispVal = &first;
    out = value.receive();  // the first sink goes
    EXPECT_EQ(first.refs, 0u);
    EXPECT_EQ(out->vt, VT_EMPTY);
    out->vt = VT_DISPATCH;
    out->pdispVal = &second;
    ScopedVariant moved(std::move(value));
    EXPECT_EQ(value.type(), VT_EMPTY);
    EXPECT_EQ(moved->pdispVal, &second);
    EXPECT_EQ(second.refs, 1u);
  }
  EXPECT_EQ(second.refs, 0u);

  // Adopt takes what a plain VARIANT held; release hands it back.
  VARIANT plain;
  VariantInit(&plain);
  plain.vt = VT_BSTR;
  plain.bstrVal = SysAllocString(u"held");
  ScopedVariant adopted = ScopedVariant::Adopt(&plain);
  EXPECT_EQ(plain.vt, VT_EMPTY);
  EXPECT_EQ(adopted.type(), VT_BSTR);
  VARIANT back = adopted.release();
  EXPECT_EQ(adopted.type(), VT_EMPTY);
  EXPECT_EQ(VariantClear(&back), S_OK);
}

}  // namespace
