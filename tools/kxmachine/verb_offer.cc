// kxmachine offer: the offer that the maker's marketing service answers for a machine.
#include <json/writer.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/kxmachine/tool.h"

namespace kxmachine {
namespace {

constexpr char kSamplePage[] = "https://www.orvane.example/offer/index.html";
constexpr char kSamplePicture[] = "https://www.orvane.example/offer/coupon.png";
constexpr char kSampleBadge[] = "https://www.orvane.example/offer/badge.png";

bool ParseInt(const std::string& text, int* value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "WxH" with any integers (a service may answer nonsense), or "none" for no size at all.
bool ParseSize(const std::string& text, std::optional<std::pair<int, int>>* size) {
  if (text == "none") {
    size->reset();
    return true;
  }
  const size_t x = text.find('x', 1);
  int width = 0, height = 0;
  if (x == std::string::npos || !ParseInt(text.substr(0, x), &width) ||
      !ParseInt(text.substr(x + 1), &height))
    return false;
  *size = std::make_pair(width, height);
  return true;
}

}  // namespace

int VerbOffer(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("offer");
  const std::string dir = args[0];
  bool show = false, none = false;
  std::optional<std::pair<int, int>> size = std::make_pair(560, 360);
  int code = 0;
  std::string link = kSamplePage, picture = kSamplePicture, badge = kSampleBadge;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--show") {
      show = true;
    } else if (arg == "--none") {
      none = true;
    } else if (arg == "--size" && has_value) {
      if (!ParseSize(args[++i], &size)) return Usage("offer");
    } else if (arg == "--link" && has_value) {
      link = args[++i];
    } else if (arg == "--picture" && has_value) {
      picture = args[++i];
    } else if (arg == "--badge" && has_value) {
      badge = args[++i];
    } else if (arg == "--code" && has_value) {
      if (!ParseInt(args[++i], &code)) return Usage("offer");
    } else {
      return Usage("offer");
    }
  }
  if (none && (show || args.size() > 2)) return Usage("offer");
  std::error_code ec;
  if (!std::filesystem::exists(dir + "/machine.json", ec)) return Fail(dir + " is not a machine");
  const std::string path = dir + "/maker/offer.json";
  if (none) {
    std::filesystem::remove(path, ec);
    if (ec) return Fail("cannot remove " + path + ": " + ec.message());
    return kOk;
  }

  Json::Value offer(Json::objectValue);
  offer["code"] = code;
  Json::Value& data = offer["data"] = Json::Value(Json::objectValue);
  data["scene"] = "2";
  Json::Value& guide = data["couponGuide"] = Json::Value(Json::objectValue);
  guide["show"] = true;
  guide["url"] = picture;
  if (size) {
    guide["windowsWidth"] = size->first;
    guide["windowsHeight"] = size->second;
  }
  guide["linkUrl"] = link;
  guide["countDown"] = 0;
  Json::Value& member = data["memberBadge"] = Json::Value(Json::objectValue);
  member["show"] = true;
  member["text"] = "会员专享";
  member["windowsWidth"] = 64;
  member["windowsHeight"] = 64;
  member["url"] = badge;

  std::filesystem::create_directories(dir + "/maker", ec);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  writer["emitUTF8"] = true;
  const std::string text = Json::writeString(writer, offer) + "\n";
  const std::string temp = path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) ||
        !out.flush()) {
      std::filesystem::remove(temp, ec);
      return Fail("cannot write " + path);
    }
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return Fail("cannot write " + path);
  }
  if (show) std::fputs(text.c_str(), stdout);
  return kOk;
}

}  // namespace kxmachine
