/*
 * Drives the shared KxStatistics instance through its public calls. The store tests check the name
 * and value limits, the caps on keys and array elements, and the exact block text the stores
 * render. The send tests post to one loopback server per suite and read back what it recorded.
 * Every test calls Uninit before and after, because all of them share one instance and stored
 * fields or config would otherwise carry into the next test. The server's record lasts for the
 * whole suite, so send tests compare against a count taken before they send.
 */
#include "stat/statistics.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "stat/endpoints.h"
#include "stat/payloads.h"
#include "tests/support/served_machine.h"
#include "tests/support/test_machine.h"
#include "tools/serve/services.h"

namespace Kx {
namespace {

// Refusal message for a name. The cases below show it returned both for an empty name and for one
// longer than 8 UTF-16 units.
constexpr char16_t kBadName[] = u"统计字段名称不能为空或者长度不能大于8";
// Refusal message for a value, returned for an empty value and for one of 1025 units.
constexpr char16_t kBadValue[] = u"统计的值不能为空或者长度不能超过1024";

// The tests rely on this giving the same object on every call: what one call stores, the next call
// reads back.
KxStatistics& Stats() { return KxStatistics::Instance(); }

// A configuration with every field that Init checks filled in. Tests blank one field of it to see
// that field filled in or refused. Its url is the click endpoint, which the send test sees as path
// /st/pdf_c_click.
StatConfig ClickConfig() {
  StatConfig config;
  config.product = u"OrvaneRUZUrevivaer";
  config.channel = u"100234";
  config.url = kStatisticsClickUrl;
  config.product_version = u"1.4.1.7061";
  return config;
}

class StatisticsStoreTest : public ::testing::Test {
 protected:
  // Uninit runs in both SetUp and TearDown, so a test that stops at a failed assertion still
  // leaves nothing for the next one.
  void SetUp() override { Stats().Uninit(); }
  void TearDown() override { Stats().Uninit(); }
};

TEST_F(StatisticsStoreTest, NamesAndValuesAreChecked) {
  // Eight units is the longest name accepted; a ninth unit gets it refused.
  const std::u16string name8 = u"ZHQ_3711";
  const std::u16string name9 = u"ZHQ_37111";
  // 1024 units is the longest value accepted; 1025 is refused.
  const std::u16string value1024(1024, u'v');
  const std::u16string value1025(1025, u'v');
  // Each case carries its own call, so one table covers four setters. Message is empty on success.
  struct Case {
    const char* what;
    std::function<StatResult()> call;
    bool ok;
    const char16_t* message;
  };
  // In the case with a 9-unit name and an empty value, kBadName is returned, which shows the name
  // is checked before the value.
  const Case cases[] = {
      {"AddCount, 8-unit name", [&] { return Stats().AddCount(name8, 1); }, true, u""},
      {"AddCount, 9-unit name", [&] { return Stats().AddCount(name9, 1); }, false, kBadName},
      {"AddCount, empty name", [&] { return Stats().AddCount(u"", 1); }, false, kBadName},
      {"SetCount, 9-unit name", [&] { return Stats().SetCount(name9, 1); }, false, kBadName},
      {"SetString, 1024 units", [&] { return Stats().SetString(name8, value1024); }, true, u""},
      {"SetString, 1025 units", [&] { return Stats().SetString(u"s", value1025); }, false,
       kBadValue},
      {"SetString, empty value", [&] { return Stats().SetString(u"s", u""); }, false, kBadValue},
      {"SetString, the name is checked first", [&] { return Stats().SetString(name9, u""); }, false,
       kBadName},
      {"AddArrayElement, 9-unit name", [&] { return Stats().AddArrayElement(name9, u"x"); }, false,
       kBadName},
      {"AddArrayElement, 1025 units", [&] { return Stats().AddArrayElement(u"a", value1025); },
       false, kBadValue},
      {"AddArrayElement, 1024 units", [&] { return Stats().AddArrayElement(u"a", value1024); },
       true, u""},
  };
  for (const Case& c : cases) {
    StatResult result = c.call();
    EXPECT_EQ(result.ok, c.ok) << c.what;
    EXPECT_EQ(ToUtf8(result.message), ToUtf8(c.message)) << c.what;
  }
  // Only the accepted calls left anything.
  EXPECT_EQ(Stats().CounterBlock(), u"\"b002\":{\"ZHQ_3711\":1}");
  // Each store renders as its tag followed by an object: string fields under b001, counters under
  // b002, arrays under b003. Refused calls added nothing to any of them.
  EXPECT_EQ(Stats().StringFieldBlock(), u"\"b001\":{\"ZHQ_3711\":\"" + value1024 + u"\"}");
  EXPECT_EQ(Stats().ArrayBlock(), u"\"b003\":{\"a\":[\"" + value1024 + u"\"]}");
}

// Each field store takes 257 distinct keys, k0 to k256, and refuses the 258th, yet still updates a
// key already present.
TEST_F(StatisticsStoreTest, FieldStoresTakeAtMost257Keys) {
  using Setter = std::function<StatResult(const std::u16string&)>;
  const std::pair<const char*, Setter> stores[] = {
      {"counters", [](const std::u16string& n) { return Stats().AddCount(n, 1); }},
      {"set counters", [](const std::u16string& n) { return Stats().SetCount(n, 5); }},
      {"string fields", [](const std::u16string& n) { return Stats().SetString(n, u"v"); }},
  };
  for (const auto& [what, set] : stores) {
    // Counters and set counters render in one block, b002. Without this reset, the set-counter
    // loop would start with 257 keys already stored.
    Stats().Uninit();
    for (int i = 0; i < 257; ++i)
      ASSERT_TRUE(set(u"k" + IntToString(i)).ok) << what << " key " << i;
    // k257 is the 258th distinct key, the first one refused.
    StatResult refused = set(u"k257");
    EXPECT_FALSE(refused.ok) << what;
    EXPECT_EQ(ToUtf8(refused.message), "统计字段数超过256") << what;
    // Existing keys still take updates.
    EXPECT_TRUE(set(u"k0").ok) << what;
  }
  Stats().Uninit();
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(Stats().AddCount(u"k" + IntToString(i), 1).ok);
  // AddCount adds to the stored value, so k256 becomes 1 + 4 = 5. SetCount then replaces k0 with
  // 9, whatever it held.
  EXPECT_TRUE(Stats().AddCount(u"k256", 4).ok);
  EXPECT_TRUE(Stats().SetCount(u"k0", 9).ok);
  const std::u16string block = Stats().CounterBlock();
  EXPECT_NE(block.find(u"\"k256\":5"), std::u16string::npos);
  // k0 opens the block because keys sort by units (k0, k1, k10, k100 and so on), and the comma
  // shows more keys follow.
  EXPECT_NE(block.find(u"{\"k0\":9,"), std::u16string::npos);
  EXPECT_EQ(block.find(u"k257"), std::u16string::npos);
}

// Arrays take at most 129 keys, and each array at most 65 distinct elements. A repeated element is
// neither stored twice nor refused.
TEST_F(StatisticsStoreTest, ArraysTakeAtMost129KeysOf65DistinctElements) {
  for (int i = 0; i < 129; ++i)
    ASSERT_TRUE(Stats().AddArrayElement(u"a" + IntToString(i), u"x").ok) << i;
  // a129 is the 130th key.
  StatResult refused = Stats().AddArrayElement(u"a129", u"x");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(ToUtf8(refused.message), "统计字段数超过128");

  Stats().Uninit();
  // Adding the same element twice leaves a single copy.
  EXPECT_TRUE(Stats().AddArrayElement(u"arr", u"same").ok);
  EXPECT_TRUE(Stats().AddArrayElement(u"arr", u"same").ok);
  EXPECT_EQ(Stats().ArrayBlock(), u"\"b003\":{\"arr\":[\"same\"]}");
  // With the first element already in, 1 to 64 bring the array to 65 elements, so "65" would be
  // the 66th and is refused.
  for (int i = 1; i < 65; ++i) ASSERT_TRUE(Stats().AddArrayElement(u"arr", IntToString(i)).ok);
  StatResult full = Stats().AddArrayElement(u"arr", u"65");
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(ToUtf8(full.message), "统计的数组元素个数超过64");
  // An element already there is still accepted, and changes nothing.
  EXPECT_TRUE(Stats().AddArrayElement(u"arr", u"same").ok);
  const std::u16string block = Stats().ArrayBlock();
  EXPECT_EQ(block.find(u"\"65\""), std::u16string::npos);
  // Elements stay in the order they were added, not sorted: the first element leads, then the
  // numbers as added.
  EXPECT_NE(block.find(u"[\"same\",\"1\",\"2\","), std::u16string::npos);
  EXPECT_NE(block.find(u",\"64\"]}"), std::u16string::npos);
}

TEST_F(StatisticsStoreTest, BlocksListKeysInUnitOrder) {
  // With nothing stored, the block still holds all three sub-blocks as empty objects inside b000.
  EXPECT_EQ(BuildCustomBlock(), u"\"b000\":{\"b001\":{},\"b002\":{},\"b003\":{}}");
  // U+FF01 sorts after the surrogate pair of U+1F600 by UTF-16 units.
  for (const char16_t* name : {u"\uFF01", u"a", u"\U0001F600", u"Z"})
    ASSERT_TRUE(Stats().SetString(name, u"v").ok);
  ASSERT_TRUE(Stats().AddCount(u"n", 1).ok);
  ASSERT_TRUE(Stats().AddCount(u"n", 1).ok);
  // SetCount accepts a negative value and stores it as is.
  ASSERT_TRUE(Stats().SetCount(u"m", -3).ok);
  ASSERT_TRUE(Stats().AddArrayElement(u"l", u"2").ok);
  ASSERT_TRUE(Stats().AddArrayElement(u"l", u"1").ok);
  ASSERT_TRUE(Stats().AddArrayElement(u"k", u"x").ok);
  // Names are ordered by code unit, so "Z" (0x5A) comes before "a" (0x61). Array l keeps its
  // elements as added, "2" before "1", while the keys k and l are sorted.
  EXPECT_EQ(ToUtf8(BuildCustomBlock()),
            "\"b000\":{\"b001\":{\"Z\":\"v\",\"a\":\"v\",\"\U0001F600\":\"v\",\"\uFF01\":\"v\"},"
            "\"b002\":{\"m\":-3,\"n\":2},\"b003\":{\"k\":[\"x\"],\"l\":[\"2\",\"1\"]}}");
}

// Init keeps stored fields, fills in an empty channel and copies the start fields. A config
// missing product, url or product_version is refused and the current config stays. Uninit clears
// both config and stores.
TEST_F(StatisticsStoreTest, InitChecksAndCompletesTheConfiguration) {
  ASSERT_TRUE(Stats().SetString(u"kept", u"v").ok);
  StatConfig config = ClickConfig();
  // An empty channel is not an error: Init puts 666666 in its place, as checked below.
  config.channel.clear();
  config.start_id = u"id";
  config.start_channel = u"sc";
  StatResult result = Stats().Init(config);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, u"");
  EXPECT_EQ(Stats().config().channel, u"666666");
  EXPECT_EQ(Stats().config().start_id, u"id");
  EXPECT_EQ(Stats().config().start_channel, u"sc");
  EXPECT_EQ(Stats().StringFieldBlock(), u"\"b001\":{\"kept\":\"v\"}");  // fields stay

  // The pointer to member lets one loop blank each required field in turn on an otherwise valid
  // config.
  for (std::u16string StatConfig::*field :
       {&StatConfig::product, &StatConfig::url, &StatConfig::product_version}) {
    StatConfig bad = ClickConfig();
    // The channel is set to something other than the current value, so finding 666666 afterwards
    // shows the refused Init changed nothing.
    bad.channel = u"other";
    bad.*field = u"";
    StatResult refused = Stats().Init(bad);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(ToUtf8(refused.message), "参数校验失败");
    EXPECT_EQ(Stats().config().channel, u"666666");  // unchanged
  }
  // Uninit itself reports success and resets both the configuration and the stored fields.
  EXPECT_TRUE(Stats().Uninit().ok);
  EXPECT_EQ(Stats().config().product, u"");
  EXPECT_EQ(Stats().config().url, u"");
  EXPECT_EQ(Stats().StringFieldBlock(), u"\"b001\":{}");
}

// Sends against the maker's services on loopback, one server for the suite.
class StatisticsSendTest : public ::testing::Test {
 protected:
  // One server serves the whole suite. Its record of received requests persists across tests.
  static void SetUpTestSuite() { served_ = std::make_unique<kxtest::ServedMachine>(); }
  static void TearDownTestSuite() { served_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(served_->ready()) << "kxserve did not start";
    Stats().Uninit();
  }
  void TearDown() override { Stats().Uninit(); }

  // The number of requests the server has recorded since the suite started.
  static size_t ReceivedCount() { return served_->Received().size(); }

  static inline std::unique_ptr<kxtest::ServedMachine> served_;
};

// With empty stores, Send fails before making any request, and the server log stays byte for byte
// as it was.
TEST_F(StatisticsSendTest, NothingStoredSendsNothing) {
  ASSERT_TRUE(Stats().Init(ClickConfig()).ok);
  const std::string log_before = kxtest::ReadHostFile(served_->log_path());
  StatResult result = Stats().Send();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(ToUtf8(result.message), "无数据发送");
  EXPECT_EQ(kxtest::ReadHostFile(served_->log_path()), log_before);
}

TEST_F(StatisticsSendTest, SendsEverythingOnceAndEmptiesTheStores) {
  StatConfig config = ClickConfig();
  // The channel is cleared so that the sent a004 block shows the 666666 that Init filled in.
  config.channel.clear();
  ASSERT_TRUE(Stats().Init(config).ok);
  ASSERT_TRUE(Stats().AddCount(u"ZHQ_371", 1).ok);
  ASSERT_TRUE(Stats().AddCount(u"ZHQ_371", 1).ok);
  ASSERT_TRUE(Stats().SetString(u"page", u"survey").ok);
  ASSERT_TRUE(Stats().AddArrayElement(u"steps", u"one").ok);
  const size_t before = ReceivedCount();

  // The body holds the three stores under b000 and the config under a004. On success the reply
  // body is returned as the message.
  StatResult result = Stats().Send();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(ToUtf8(result.message), R"({"code":0,"msg":"ok"})");
  std::vector<Json::Value> received = served_->Received();
  ASSERT_EQ(received.size(), before + 1);
  const Json::Value& entry = received.back();
  EXPECT_EQ(entry["path"].asString(), "/st/pdf_c_click");
  const Json::Value& body = entry["body"];
  EXPECT_EQ(body["b000"]["b002"]["ZHQ_371"].asInt(), 2);
  EXPECT_EQ(body["b000"]["b001"]["page"].asString(), "survey");
  EXPECT_EQ(body["b000"]["b003"]["steps"][0].asString(), "one");
  EXPECT_EQ(body["a004"]["channel"].asString(), "666666");
  EXPECT_EQ(body["a004"]["product"].asString(), "OrvaneRUZUrevivaer");
  EXPECT_EQ(body["a004"]["proVer"].asString(), "1.4.1.7061");

  // A second Send finds the stores emptied by the first one and sends nothing.
  StatResult again = Stats().Send();
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(ToUtf8(again.message), "无数据发送");
  EXPECT_EQ(ReceivedCount(), before + 1);
}

// A failed transport leaves the stores intact, so once Init runs, the next Send delivers the same
// counter.
TEST_F(StatisticsSendTest, AFailedExchangeKeepsTheStores) {
  // Unconfigured: the empty URL fails at the transport.
  ASSERT_TRUE(Stats().AddCount(u"TC_06", 1).ok);
  const size_t before = ReceivedCount();
  StatResult failed = Stats().Send();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(ToUtf8(failed.message), "发送请求失败，错误码：1");
  EXPECT_EQ(Stats().CounterBlock(), u"\"b002\":{\"TC_06\":1}");
  EXPECT_EQ(ReceivedCount(), before);

  ASSERT_TRUE(Stats().Init(ClickConfig()).ok);
  EXPECT_TRUE(Stats().Send().ok);
  std::vector<Json::Value> received = served_->Received();
  ASSERT_EQ(received.size(), before + 1);
  EXPECT_EQ(received.back()["body"]["b000"]["b002"]["TC_06"].asInt(), 1);
}

// A reply did arrive, so the stores are emptied; yet Send fails and returns the raw reply body as
// its message.
TEST_F(StatisticsSendTest, AReplyThatDoesNotOpenIsAFailureButEmptiesTheStores) {
  // HTTP 500 is still an exchange; its body is no envelope.
  ASSERT_TRUE(served_->Restart("error500"));
  ASSERT_TRUE(Stats().Init(ClickConfig()).ok);
  ASSERT_TRUE(Stats().AddCount(u"TC_05", 1).ok);
  StatResult result = Stats().Send();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(ToUtf8(result.message), kxserve::kError500Body);
  EXPECT_EQ(Stats().CounterBlock(), u"\"b002\":{}");
  ASSERT_TRUE(served_->Restart("none"));
}

}  // namespace
}  // namespace Kx
