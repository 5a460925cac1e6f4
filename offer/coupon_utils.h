// The marketing activity request: builds and enciphers the request, sends it, deciphers
// and parses the answer into a KxCouponInfo, fetches the badge picture and hands the
// record on. Blocking; runs on the member manager's fetch thread.
#pragma once

#include <json/value.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "base/singleton.h"
#include "offer/activity_request.h"
#include "offer/coupon_info.h"

namespace Kx {

// The offer request's key set: AES-128-CBC key and initialisation vector.
inline constexpr unsigned char kOfferKey[] = "90d2b7e4a13c5f68";
inline constexpr unsigned char kOfferIv[] = "3fa7c0d91b28e654";

// A member of the answer whose JSON type does not convert to the type read. It ends the
// request (the fetch thread's wrapper absorbs it), so no offer is shown.
class KxJsonConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class KxCouponUtils : public KxSingleton<KxCouponUtils> {
 public:
  // The folder for downloaded pictures.
  void SetDataFolder(const std::u16string& folder);
  std::u16string DataFolder();

  // True when an offer was parsed and onResult was called (on this thread). May throw
  // KxJsonConversionError.
  bool RequestActivity(const KxActivityRequest& request);

  // The request's fifteen members, all strings in the ANSI code page.
  static Json::Value BuildActivityJson(const KxActivityRequest& request);
  // True when the answer was accepted; fills *info. Throws KxJsonConversionError.
  static bool ParseActivityResponse(const std::string& text, KxCouponInfo* info);
  // One download (3 s to connect, 6 s in all), peer verified against the machine's CA.
  static bool DownloadToFile(const std::u16string& url, const std::u16string& path);
  // HKCU "SoftWare\ovapp\02\<sub_key>" value "token"; false (token empty) when missing or
  // longer than the buffer.
  static bool ReadUserToken(const std::u16string& sub_key, std::u16string* token);
  // The major file version of the system's "mshtml.dll"; 0 when none was found.
  static uint32_t GetMshtmlMajorVersion();

  // The styled JSON text the request sends (before enciphering).
  static std::string StyledText(const Json::Value& value);

 private:
  friend class KxSingleton<KxCouponUtils>;
  KxCouponUtils() = default;

  std::mutex mutex_;
  std::u16string data_folder_;
};

}  // namespace Kx
