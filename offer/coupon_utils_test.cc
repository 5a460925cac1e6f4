/*
 * Tests of KxCouponUtils' static helpers. ParseActivityResponse is driven with whole answers and
 * with a table of JSON values, each placed under one couponGuide member. BuildActivityJson,
 * ReadUserToken and the mshtml version check run on a kxtest::TestMachine whose install record and
 * registry the fixture writes. Parse wraps the parser so that a KxJsonConversionError becomes an
 * empty optional, which lets every table row write "raises" as nullopt.
 */
#include "offer/coupon_utils.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/install_record.h"
#include "base/registry.h"
#include "base/strings.h"
#include "stat/identity.h"
#include "tests/support/test_machine.h"
#include "win32/advapi32/registry.h"

namespace Kx {
namespace {

// Same text as KxUserManager::kProductId: the machine tests write the install record under it and
// expect it back unchanged as "productId".
constexpr char16_t kProduct[] = u"OrvaneRUZUrevivaer";

// The record parsed from a whole answer; nothing when a conversion raised.
std::optional<KxCouponInfo> Parse(const std::string& text, bool* accepted) {
  // Default-constructed, so members the answer lacks keep their defaults, as the bare "code" 0
  // answer below shows.
  KxCouponInfo info;
  try {
    *accepted = KxCouponUtils::ParseActivityResponse(text, &info);
  } catch (const KxJsonConversionError&) {
    return std::nullopt;
  }
  return info;
}

// Builds an accepted answer (code 0, scene "2") carrying just one guide member; Guide("show",
// "true") gives {"code":0,"data":{"scene":"2","couponGuide":{"show":true}}}. The member name is
// pasted in without escaping.
std::string Guide(const std::string& member, const std::string& json) {
  return R"({"code":0,"data":{"scene":"2","couponGuide":{")" + member + "\":" + json + "}}}";
}

TEST(ParseActivityResponseTest, WholeAnswers) {
  bool accepted = false;
  std::optional<KxCouponInfo> info = Parse(
      R"({"code":0,"data":{"scene":"3abc","couponGuide":{"show":true,"url":"https://a/c.png",)"
      R"("windowsWidth":560,"windowsHeight":360,"linkUrl":"https://a/p.html","countDown":99},)"
      R"("memberBadge":{"show":1,"text":"vip","windowsWidth":64,"windowsHeight":32,)"
      R"("url":"https://a/b.png"}}})",
      &accepted);
  ASSERT_TRUE(info && accepted);
  // The scene arrives as text; "3abc" still yields 3.
  EXPECT_EQ(info->scene, 3u);
  EXPECT_TRUE(info->show);
  EXPECT_EQ(info->url, u"https://a/c.png");
  EXPECT_EQ(info->windowsWidth, 560);
  EXPECT_EQ(info->windowsHeight, 360);
  EXPECT_EQ(info->linkUrl, u"https://a/p.html");
  EXPECT_EQ(info->countDown, 99);
  EXPECT_TRUE(info->memberBadge.show);
  EXPECT_EQ(info->memberBadge.text, u"vip");
  EXPECT_EQ(info->memberBadge.windowsWidth, 64);
  EXPECT_EQ(info->memberBadge.windowsHeight, 32);
  EXPECT_EQ(info->memberBadge.url, u"https://a/b.png");
  // Parsing never fills imagePath; only the badge download does.
  EXPECT_TRUE(info->memberBadge.imagePath.empty());

  // "code" 0 without "data": accepted, everything empty, and scene 0 rather than 1.
  info = Parse(R"({"code":0})", &accepted);
  ASSERT_TRUE(info && accepted);
  EXPECT_EQ(info->scene, 0u);
  EXPECT_FALSE(info->show);
  EXPECT_TRUE(info->url.empty() && info->linkUrl.empty() && info->memberBadge.url.empty());
  EXPECT_EQ(info->windowsWidth, 0);
  EXPECT_EQ(info->countDown, 0);

  const struct {
    std::string text;
    bool accepted;
  } refused_or_not[] = {
      {R"({"data":{"scene":"7"}})", true},  // a missing "code" reads as 0
      {R"({"code":1,"data":{"scene":"2"}})", false},
      {R"({"code":-3})", false},
      {"not json", false},
      {"", false},
      {R"({"code":0,"data":{"scene":"x"}})", true},
      {std::string(100000, '['), false},  // deeper than the reader's stack limit
  };
  for (const auto& c : refused_or_not) {
    // Preset to the opposite of the expected value, so a parse that left the flag untouched would
    // fail the check.
    accepted = !c.accepted;
    // None of these raise: "not json", the empty text and the deep nesting are refused by
    // returning false instead.
    ASSERT_TRUE(Parse(c.text, &accepted)) << c.text.substr(0, 40);
    EXPECT_EQ(accepted, c.accepted) << c.text.substr(0, 40);
  }
}

TEST(ParseActivityResponseTest, ConversionTable) {
  // Each JSON value read as boolean ("show"), 32-bit integer ("windowsWidth"), 64-bit cut
  // to 32 ("countDown") and text ("url"). nullopt: the conversion raises.
  struct Row {
    const char* json;
    std::optional<bool> as_bool;
    std::optional<int32_t> as_int;
    std::optional<int64_t> as_count_down;
    std::optional<std::u16string> as_text;
  };
  // Worked rows: "2147483648" is one past the 32-bit maximum, so the 32-bit read raises while the
  // cut wraps it to -2147483648. "4294967297" is 2^32+1 and cuts to 1. "1e10" minus 2×2^32 leaves
  // 1410065408. Values beyond 64 bits raise everywhere. Strings, arrays and objects are true when
  // not empty, so "\"false\"" is true. Numbers never read as text, while null reads as "".
  const Row rows[] = {
      {"null", false, 0, 0, u""},
      {"true", true, 1, 1, u"true"},
      {"false", false, 0, 0, u"false"},
      {"0", false, 0, 0, std::nullopt},
      {"7", true, 7, 7, std::nullopt},
      {"-7", true, -7, -7, std::nullopt},
      {"2147483648", true, std::nullopt, -2147483648LL, std::nullopt},
      {"4294967297", true, std::nullopt, 1, std::nullopt},
      {"4294967295", true, std::nullopt, -1, std::nullopt},
      {"18446744073709551615", true, std::nullopt, std::nullopt, std::nullopt},
      {"0.0", false, 0, 0, std::nullopt},
      {"3.9", true, 3, 3, std::nullopt},
      {"-3.9", true, -3, -3, std::nullopt},
      {"1e10", true, std::nullopt, 1410065408, std::nullopt},
      {"1e30", true, std::nullopt, std::nullopt, std::nullopt},
      {"\"\"", false, std::nullopt, std::nullopt, u""},
      {"\"false\"", true, std::nullopt, std::nullopt, u"false"},
      {"\"5\"", true, std::nullopt, std::nullopt, u"5"},
      {"[]", false, std::nullopt, std::nullopt, std::nullopt},
      {"[0]", true, std::nullopt, std::nullopt, std::nullopt},
      {"{}", false, std::nullopt, std::nullopt, std::nullopt},
      {"{\"a\":1}", true, std::nullopt, std::nullopt, std::nullopt},
  };
  // Each row is parsed four times, each time in its own answer, so one raising member cannot hide
  // another.
  for (const Row& row : rows) {
    bool accepted = false;
    std::optional<KxCouponInfo> info = Parse(Guide("show", row.json), &accepted);
    // A raised conversion maps to nullopt here, so it matches a row's nullopt.
    EXPECT_EQ(info ? std::optional<bool>(info->show) : std::nullopt, row.as_bool) << row.json;
    info = Parse(Guide("windowsWidth", row.json), &accepted);
    EXPECT_EQ(info ? std::optional<int32_t>(info->windowsWidth) : std::nullopt, row.as_int)
        << row.json;
    info = Parse(Guide("countDown", row.json), &accepted);
    EXPECT_EQ(info ? std::optional<int64_t>(info->countDown) : std::nullopt, row.as_count_down)
        << row.json;
    info = Parse(Guide("url", row.json), &accepted);
    EXPECT_EQ(info ? std::optional<std::u16string>(info->url) : std::nullopt, row.as_text)
        << row.json;
  }
}

TEST(ParseActivityResponseTest, MembersOfWhatIsNotAnObjectRaise) {
  // Each text holds a member whose JSON type is not the one the parser reads: "code" as text,
  // "data" as a number, an array at the top, scene as a number, couponGuide as an array. All raise
  // rather than being refused.
  for (const char* text :
       {R"({"code":"0"})", R"({"code":0,"data":5})", R"([1,2])", R"({"code":0,"data":{"scene":3}})",
        R"({"code":0,"data":{"couponGuide":[1]}})"}) {
    bool accepted = false;
    EXPECT_FALSE(Parse(text, &accepted)) << text;
  }
}

class CouponUtilsMachineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(machine_.ok()); }

  void WriteRecord(std::initializer_list<std::pair<const char16_t*, const char16_t*>> values) {
    // An ASSERT inside this helper ends only the helper; the test is marked failed, and the
    // remaining values go unwritten.
    for (const auto& [name, value] : values) ASSERT_TRUE(WriteInstallValue(kProduct, name, value));
  }

  kxtest::TestMachine machine_;
};

TEST_F(CouponUtilsMachineTest, BuildActivityJsonHasTheFifteenStringMembers) {
  // These install values become pProductId, pChannel, channel and version in the request.
  WriteRecord({{u"pid", u"P-1"}, {u"pch", u"PCH"}, {u"ch", u"100234"}, {u"ver", u"1.4.1.7061"}});
  KxActivityRequest request;
  request.productId = kProduct;
  request.sProductId = u"sp";
  request.sProductChannel = u"sc";
  request.token = u"tok";
  request.scene = 2;
  request.requestType = 0;
  const Json::Value json = KxCouponUtils::BuildActivityJson(request);
  Json::Value expected(Json::objectValue);
  expected["pProductId"] = "P-1";
  expected["pChannel"] = "PCH";
  expected["sProductId"] = "sp";
  expected["sProductChannel"] = "sc";
  expected["productId"] = "OrvaneRUZUrevivaer";
  expected["channel"] = "100234";
  expected["uuid"] = WideToAnsi(GetInstallUuid(), 0);
  expected["token"] = "tok";
  expected["newInstall"] = "1";  // neither "installDate" nor "upd"
  expected["version"] = "1.4.1.7061";
  expected["scene"] = "2";
  expected["requestType"] = "0";
  expected["os"] = "EXE_WIN";
  expected["browser"] = "1";
  // Matches the mshtml major version that the last test expects from this machine.
  expected["browserVersion"] = "11";
  EXPECT_EQ(json, expected);
  EXPECT_EQ(json["uuid"].asString().size(), 32u);
  // Written sorted by name.
  const std::string text = KxCouponUtils::StyledText(json);
  EXPECT_LT(text.find("\"browser\""), text.find("\"channel\""));
  EXPECT_LT(text.find("\"token\""), text.find("\"uuid\""));
}

// "newInstall" is "1" only when installDate and upd are equal as text. Both missing count as
// equal, and so do an empty value and a missing one.
TEST_F(CouponUtilsMachineTest, NewInstallComparesTheDatesAsText) {
  const struct {
    const char16_t* install_date;
    const char16_t* upd;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, "1"},
      {u"2024-05-01", u"2024-05-01", "1"},
      {u"2024-05-01", u"2024-06-01", "0"},
      {u"2024-05-01", nullptr, "0"},
      {nullptr, u"", "1"},  // an empty value equals a missing one
  };
  for (const auto& c : cases) {
    // Cleared on each round so values from the previous case do not carry over.
    DeleteInstallRecord(kProduct);
    if (c.install_date) WriteRecord({{u"installDate", c.install_date}});
    if (c.upd) WriteRecord({{u"upd", c.upd}});
    KxActivityRequest request;
    request.productId = kProduct;
    EXPECT_EQ(KxCouponUtils::BuildActivityJson(request)["newInstall"].asString(), c.expected);
  }
}

TEST_F(CouponUtilsMachineTest, ReadUserToken) {
  std::u16string token = u"stale";
  // No key yet: false is returned, and the stale text is cleared rather than kept.
  EXPECT_FALSE(KxCouponUtils::ReadUserToken(u"01", &token));
  EXPECT_TRUE(token.empty());

  // The full key that ReadUserToken builds from the sub key "01".
  const std::u16string key = u"SoftWare\\ovapp\\02\\01";
  ASSERT_TRUE(RegWriteText(win32::HKEY_CURRENT_USER, key, u"token", u"T0KEN", kRegistryView64));
  EXPECT_TRUE(KxCouponUtils::ReadUserToken(u"01", &token));
  EXPECT_EQ(token, u"T0KEN");

  // Longer than the 2,600-unit buffer: refused, token left empty.
  ASSERT_TRUE(RegWriteText(win32::HKEY_CURRENT_USER, key, u"token", std::u16string(3000, u'x'),
                           kRegistryView64));
  EXPECT_FALSE(KxCouponUtils::ReadUserToken(u"01", &token));
  EXPECT_TRUE(token.empty());
}

TEST_F(CouponUtilsMachineTest, MshtmlMajorVersionComesFromTheMachine) {
  // Holds only on a machine whose system mshtml.dll has major version 11.
  EXPECT_EQ(KxCouponUtils::GetMshtmlMajorVersion(), 11u);
}

}  // namespace
}  // namespace Kx
