/*
 * Fetches the retention offer from the marketing service and turns its reply into a KxCouponInfo.
 * RequestActivity builds the request JSON from the install record and the request, writes it in
 * the styled layout, enciphers it, posts it and deciphers the reply. ParseActivityResponse then
 * reads the reply; its readers convert members loosely but throw KxJsonConversionError for a value
 * of the wrong kind. After a successful parse, the badge picture is saved into the data folder,
 * which is looked up once and kept under mutex_, and the offer goes to the request's callback.
 * ReadUserToken and GetMshtmlMajorVersion read the registry and a file's version resource.
 */
#include "offer/coupon_utils.h"

#include <json/value.h>
#include <json/writer.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "base/install_record.h"
#include "base/json.h"
#include "base/path.h"
#include "base/registry.h"
#include "base/sealed.h"
#include "base/strings.h"
#include "stat/http_request.h"
#include "stat/identity.h"
#include "web/http_down_up_file.h"
#include "win32/version/version.h"

namespace Kx {
namespace {

// The buffer's size in units, which is 5200 bytes.
constexpr size_t kTokenUnits = 2600;
// This is 2599 units, one short of the buffer, so the last unit stays zero and the length scan in
// ReadUserToken stops inside the buffer.
constexpr win32::DWORD kTokenOfferedBytes = 5198;
// The largest offer picture saved.
constexpr int64_t kMaxPictureBytes = 8 * 1024 * 1024;

// Nothing here catches this, so it passes out of ParseActivityResponse and RequestActivity to
// their caller.
[[noreturn]] void ConversionError(const char* name, const char* wanted) {
  throw KxJsonConversionError(std::string("\"") + name + "\" does not convert to " + wanted);
}

// A member of an object; null when missing. A value that is neither an object nor null
// has no members to ask for.
const Json::Value& Member(const Json::Value& value, const char* name) {
  // Static, so the returned reference stays valid after the call.
  static const Json::Value kNull;
  // A missing parent gives null members, so an absent "data" or "couponGuide" leaves its fields
  // empty, 0 or false.
  if (value.isNull()) return kNull;
  if (!value.isObject()) ConversionError(name, "a member of an object");
  const Json::Value* found = value.find(name, name + std::char_traits<char>::length(name));
  return found ? *found : kNull;
}

// Never throws: every JSON kind maps to true or false. The string "0" is true, because only
// emptiness counts.
bool ReadBool(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return false;
    case Json::booleanValue:
      return value.asBool();
    case Json::intValue:
      return value.asInt64() != 0;
    case Json::uintValue:
      return value.asUInt64() != 0;
    case Json::realValue:
      return value.asDouble() != 0.0;
    case Json::stringValue:
      return !value.asString().empty();
    case Json::arrayValue:
    case Json::objectValue:
      return value.size() != 0;
  }
  return false;
}

// An integer within [low, high]: null 0, booleans 0 or 1, integers and reals (truncated)
// in range; everything else is an error.
int64_t ReadInteger(const Json::Value& value, const char* name, int64_t low, int64_t high) {
  switch (value.type()) {
    case Json::nullValue:
      return 0;
    case Json::booleanValue:
      return value.asBool() ? 1 : 0;
    case Json::intValue:
      if (value.asInt64() < low || value.asInt64() > high) ConversionError(name, "an integer");
      return value.asInt64();
    case Json::uintValue:
      if (value.asUInt64() > static_cast<uint64_t>(high)) ConversionError(name, "an integer");
      return static_cast<int64_t>(value.asUInt64());
    case Json::realValue: {
      const double d = value.asDouble();
      // In range when the truncated value fits: (low - 1, high + 1).
      if (!(d > static_cast<double>(low) - 1.0 && d < static_cast<double>(high) + 1.0))
        ConversionError(name, "an integer");
      // Truncates toward zero: 3.9 gives 3 and -3.9 gives -3. In the int32 range, 2147483647.9
      // gives 2147483647, while 2147483648.0 throws.
      return static_cast<int64_t>(std::trunc(d));
    }
    // Strings, arrays and objects are never converted, so "560" given as text throws.
    default:
      ConversionError(name, "an integer");
  }
}

int32_t ReadInt32(const Json::Value& value, const char* name) {
  // The cast is exact, because ReadInteger has already bounded the value.
  return static_cast<int32_t>(ReadInteger(value, name, INT32_MIN, INT32_MAX));
}

// Text in the ANSI code page: null empty, booleans "true"/"false", strings themselves.
std::string ReadText(const Json::Value& value, const char* name) {
  switch (value.type()) {
    case Json::nullValue:
      return std::string();
    case Json::booleanValue:
      return value.asBool() ? "true" : "false";
    case Json::stringValue:
      return value.asString();
    default:
      ConversionError(name, "text");
  }
}

std::u16string ReadWideText(const Json::Value& object, const char* name) {
  const std::string text = ReadText(Member(object, name), name);
  // Empty text stays empty with no conversion; any other text is converted from the ANSI code
  // page.
  return text.empty() ? std::u16string() : AnsiToWide(std::string_view(text), 0);
}

std::string Ansi(std::u16string_view text) { return WideToAnsi(text, 0); }

std::u16string InstallValue(std::u16string_view product, std::u16string_view name) {
  std::u16string text;
  // On failure the text is cleared, so a missing value reads as empty.
  if (!ReadInstallValue(product, name, &text)) text.clear();
  return text;
}

}  // namespace

// mutex_ guards data_folder_, which RequestActivity may read and set from the requesting thread.
void KxCouponUtils::SetDataFolder(const std::u16string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_folder_ = folder;
}

std::u16string KxCouponUtils::DataFolder() {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_folder_;
}

std::string KxCouponUtils::StyledText(const Json::Value& value) {
  // The styled writer's layout: three-space indentation, members sorted by name.
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "   ";
  // The newline is added so the text ends as the styled writer's output does.
  return Json::writeString(writer, value) + "\n";
}

Json::Value KxCouponUtils::BuildActivityJson(const KxActivityRequest& request) {
  const std::u16string& product = request.productId;
  const std::u16string install_date = InstallValue(product, u"installDate");
  const std::u16string upd = InstallValue(product, u"upd");
  Json::Value json(Json::objectValue);
  json["pProductId"] = Ansi(InstallValue(product, u"pid"));
  json["pChannel"] = Ansi(InstallValue(product, u"pch"));
  json["sProductId"] = Ansi(request.sProductId);
  json["sProductChannel"] = Ansi(request.sProductChannel);
  json["productId"] = Ansi(product);
  json["channel"] = Ansi(InstallValue(product, u"ch"));
  json["uuid"] = Ansi(GetInstallUuid());
  json["token"] = Ansi(request.token);
  // "1" when installDate equals upd, which is also the case when both are missing and read as
  // empty.
  json["newInstall"] = install_date == upd ? "1" : "0";
  json["version"] = Ansi(InstallValue(product, u"ver"));
  // Numbers are sent as decimal text, like every other member.
  json["scene"] = Ansi(UIntToString(request.scene));
  json["requestType"] = Ansi(UIntToString(request.requestType));
  json["os"] = "EXE_WIN";
  json["browser"] = "1";
  // 0 when the version cannot be read.
  json["browserVersion"] = Ansi(UIntToString(GetMshtmlMajorVersion()));
  return json;
}

bool KxCouponUtils::ParseActivityResponse(const std::string& text, KxCouponInfo* info) {
  Json::Value root;
  // Text that is not JSON returns false, while a member of the wrong kind throws instead.
  if (!ParseJson(text, &root)) return false;
  // A missing code reads as 0 and passes; any other value refuses the reply.
  if (ReadInt32(Member(root, "code"), "code") != 0) return false;

  const Json::Value& data = Member(root, "data");
  const std::string scene = ReadText(Member(data, "scene"), "scene");
  const std::u16string wide_scene = AnsiToWide(std::string_view(scene), 0);
  // The scene arrives as text and is converted to a number through wide text; a missing scene
  // gives empty text.
  info->scene = static_cast<uint32_t>(ParseUInt64(wide_scene.c_str()));

  const Json::Value& guide = Member(data, "couponGuide");
  info->show = ReadBool(Member(guide, "show"));
  info->url = ReadWideText(guide, "url");
  // Only range-checked here; FitOffer decides later whether the size can be shown.
  info->windowsWidth = ReadInt32(Member(guide, "windowsWidth"), "windowsWidth");
  info->windowsHeight = ReadInt32(Member(guide, "windowsHeight"), "windowsHeight");
  info->linkUrl = ReadWideText(guide, "linkUrl");
  // Read as a 64-bit integer, then cut to its low 32 bits and sign-extended.
  const int64_t count_down =
      ReadInteger(Member(guide, "countDown"), "countDown", INT64_MIN, INT64_MAX);
  // For example, 4294967297 (2^32 + 1) keeps its low bits and gives 1, and 4294967295 gives -1.
  info->countDown = static_cast<int32_t>(static_cast<uint32_t>(count_down));

  const Json::Value& badge = Member(data, "memberBadge");
  info->memberBadge.show = ReadBool(Member(badge, "show"));
  info->memberBadge.text = ReadWideText(badge, "text");
  info->memberBadge.windowsWidth = ReadInt32(Member(badge, "windowsWidth"), "windowsWidth");
  info->memberBadge.windowsHeight = ReadInt32(Member(badge, "windowsHeight"), "windowsHeight");
  // imagePath is not set here; RequestActivity fills it in after the parse.
  info->memberBadge.url = ReadWideText(badge, "url");
  return true;
}

bool KxCouponUtils::RequestActivity(const KxActivityRequest& request) {
  KxHttpRequest http;
  http.url = request.url;
  http.method = KxHttpMethod::kPost;
  http.connect_timeout = 3;
  http.timeout = 6;
  // The styled JSON, enciphered with the offer key and IV.
  http.body = EncryptEnvelope(StyledText(BuildActivityJson(request)), kOfferKey, kOfferIv);

  KxHttpClient client(http);
  std::string response;
  // Any nonzero result from Perform ends the request with false, and onResult is not called.
  if (client.Perform(&response) != 0) return false;

  // The reply goes from UTF-8 to wide text and then to ANSI, because ParseActivityResponse's
  // readers treat strings as ANSI text.
  const std::string plain = DecryptEnvelope(response, kOfferKey, kOfferIv);
  std::u16string wide;
  if (!plain.empty()) Utf8ToWide(plain.data(), plain.size(), &wide);
  KxCouponInfo info;
  if (!ParseActivityResponse(Ansi(wide), &info)) return false;

  // Looked up on first use and then stored, so later requests reuse it.
  std::u16string folder = DataFolder();
  if (folder.empty()) {
    folder = GetOvappDataFolder(true);
    SetDataFolder(folder);
  }
  // The picture is saved under its URL's file name in the data folder.
  info.memberBadge.imagePath = CombinePath(folder, GetFileName(info.memberBadge.url));
  // A picture that cannot be fetched does not stop the offer.
  DownloadToFile(info.memberBadge.url, info.memberBadge.imagePath);

  // info is local and is lent only for the call; with no callback, the offer is parsed and the
  // picture saved but nothing is handed on.
  if (request.onResult) request.onResult(info);
  return true;
}

bool KxCouponUtils::DownloadToFile(const std::u16string& url, const std::u16string& path) {
  KxHttpDownUpRequest request;
  request.url = url;
  request.local_path = path;
  request.verify_certificates = 1;
  request.connect_timeout = 3;
  request.transfer_timeout = 6;
  // A picture, not whatever a service may stream into the data folder for 6 s.
  request.max_bytes = kMaxPictureBytes;
  KxHttpDownUpFile transfer(request);
  return transfer.Start() == KxHttpDownUpFile::kOk;
}

bool KxCouponUtils::ReadUserToken(const std::u16string& sub_key, std::u16string* token) {
  token->clear();
  // Opens HKCU\SoftWare\ovapp\02\<sub_key>.
  const std::u16string path = std::u16string(u"SoftWare\\ovapp\\") + u"02" + u"\\" + sub_key;
  ScopedKey key;
  if (win32::RegOpenKeyExW(win32::HKEY_CURRENT_USER, path.c_str(), 0, win32::KEY_ALL_ACCESS,
                           key.receive()) != win32::ERROR_SUCCESS)
    return false;
  std::u16string buffer(kTokenUnits, u'\0');
  win32::DWORD size = kTokenOfferedBytes;
  if (win32::RegQueryValueExW(key.get(), u"token", nullptr, nullptr,
                              reinterpret_cast<win32::BYTE*>(buffer.data()),
                              &size) != win32::ERROR_SUCCESS)
    return false;
  // Cut at the first zero unit, which also drops any terminator that was stored.
  buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
  *token = std::move(buffer);
  return true;
}

uint32_t KxCouponUtils::GetMshtmlMajorVersion() {
  static std::atomic<uint32_t> remembered{0};
  // Only a nonzero version is kept, so a failed read is tried again on the next call.
  if (uint32_t known = remembered.load()) return known;
  win32::DWORD handle = 0;
  const win32::DWORD size = win32::GetFileVersionInfoSizeW(u"mshtml.dll", &handle);
  if (size == 0) return 0;
  std::string block(size, '\0');
  if (!win32::GetFileVersionInfoW(u"mshtml.dll", handle, size, block.data())) return 0;
  void* fixed = nullptr;
  win32::UINT length = 0;
  if (!win32::VerQueryValueW(block.data(), u"\\", &fixed, &length) ||
      length < sizeof(win32::VS_FIXEDFILEINFO))
    return 0;
  // The high word of dwFileVersionMS: 0x000B0000 gives 11.
  const uint32_t major =
      win32::HIWORD(static_cast<const win32::VS_FIXEDFILEINFO*>(fixed)->dwFileVersionMS);
  if (major) remembered.store(major);
  return major;
}

}  // namespace Kx
