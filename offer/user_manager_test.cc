/*
 * End-to-end tests of KxUserManager against a kxtest::ServedMachine, which answers the marketing
 * request and records each body it deciphered. Offer runs the tool that sets what the next answer
 * holds (code, badge URL), and Restart switches the server's fault mode. The manager is a
 * process-wide singleton whose observers are never removed here, so two RecordingObservers and a
 * null entry are registered once, and Recorder collects every call with its thread id. Each test
 * requests, waits with WaitForFetch, then checks the bodies sent and the calls heard.
 */
#include "offer/user_manager.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/install_record.h"
#include "base/registry.h"
#include "base/strings.h"
#include "offer/coupon_utils.h"
#include "stat/identity.h"
#include "tests/support/run_tool.h"
#include "tests/support/served_machine.h"
#include "tests/support/test_machine.h"

namespace Kx {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char16_t kProduct[] = u"OrvaneRUZUrevivaer";
// The VipData folder that FetchProcedure builds under the test machine's roaming data for
// kProductId, trailing separator included.
constexpr char16_t kBadgeFolder[] =
    u"C:\\Users\\alice\\AppData\\Roaming\\OrvaneRUZUrevivaer\\VipData\\";

struct Call {
  int observer;
  std::thread::id thread;
  KxCouponInfo info;
};

// What the observers heard. The manager keeps its observers for the life of the process,
// so they are process-wide too, registered once, in order.
class Recorder {
 public:
  static Recorder& Get() {
    static Recorder recorder;
    return recorder;
  }
  void Add(int observer, const KxCouponInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({observer, std::this_thread::get_id(), info});
  }
  // Moves out what was recorded; SetUp calls it to drop calls left by earlier tests.
  std::vector<Call> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(calls_);
  }

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
};

class RecordingObserver : public IUserObserver {
 public:
  explicit RecordingObserver(int id) : id_(id) {}
  void OnCouponInfo(const KxCouponInfo& info) override { Recorder::Get().Add(id_, info); }

 private:
  int id_;
};

// call_once keeps repeated SetUp calls from registering again. The null entry is skipped by
// NotifyCouponInfo, so one notification gives two calls, observer 1 then 2.
void RegisterObservers() {
  static RecordingObserver first(1), second(2);
  static std::once_flag once;
  std::call_once(once, [] {
    KxUserManager::Instance().AddObserver(&first);
    KxUserManager::Instance().AddObserver(nullptr);  // skipped
    KxUserManager::Instance().AddObserver(&second);
  });
}

// The members the service deciphered from each marketing request, in order.
std::vector<Json::Value> MarketingBodies(const kxtest::ServedMachine& served) {
  std::vector<Json::Value> bodies;
  for (const Json::Value& entry : served.Received())
    if (entry["path"].asString() == "/marketing/activity/get") bodies.push_back(entry["body"]);
  return bodies;
}

class UserManagerTest : public ::testing::Test {
 protected:
  explicit UserManagerTest(const std::string& fault = "none") : served_(fault) {}

  void SetUp() override {
    ASSERT_TRUE(served_.ready());
    RegisterObservers();
    Recorder::Get().Take();
    // installDate differs from upd as text, so the expected body carries newInstall "0".
    for (const auto& [name, value] : {std::pair{u"pid", u"INST-77"},
                                      {u"pch", u"PCH9"},
                                      {u"ch", u"100234"},
                                      {u"ver", u"1.4.1.7061"},
                                      {u"installDate", u"20240501"},
                                      {u"upd", u"20240601"}})
      ASSERT_TRUE(WriteInstallValue(kProduct, name, value));
    ASSERT_TRUE(RegWriteText(win32::HKEY_CURRENT_USER, u"SoftWare\\ovapp\\02\\01", u"token",
                             u"user-token-1", kRegistryView64));
    // Restores the default offer that the tests rely on.
    Offer({});
  }

  void Offer(std::vector<std::string> options) {
    // The tool is called with "offer" and the machine root ahead of any caller options.
    options.insert(options.begin(), {"offer", served_.machine().root()});
    kxtest::ToolResult result = kxtest::Kxmachine(options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }

  // Requests an offer as the window does and waits for the fetch thread to end.
  Clock::duration RequestAndWait() {
    const auto start = Clock::now();
    KxUserManager::Instance().RequestCouponInfo({2, 0, u"", u""});
    // Twenty seconds is far above the request's six-second limit.
    EXPECT_TRUE(KxUserManager::Instance().WaitForFetch(20 * 1000));
    return Clock::now() - start;
  }

  std::string Host(std::u16string_view path) { return served_.machine().Host(path); }

  kxtest::ServedMachine served_;
};

TEST_F(UserManagerTest, OfferPageJsonBeforeAnyRequestUsesSceneOne) {
  const Json::Value json = KxUserManager::Instance().BuildOfferPageJson();
  // Scene 1 is last_scene_'s initial value; this holds only while no request has yet run in this
  // process, since the singleton keeps it.
  EXPECT_EQ(json["scene"].asString(), "1");
  EXPECT_EQ(json["requestType"].asString(), "0");
  EXPECT_EQ(json["token"].asString(), "user-token-1");
  EXPECT_TRUE(MarketingBodies(served_).empty());  // nothing is sent
}

TEST_F(UserManagerTest, OneRequestCarriesTheInstallRecordAndTheBadgeIsSaved) {
  RequestAndWait();
  const std::vector<Json::Value> bodies = MarketingBodies(served_);
  ASSERT_EQ(bodies.size(), 1u);
  Json::Value expected(Json::objectValue);
  expected["pProductId"] = "INST-77";
  expected["pChannel"] = "PCH9";
  expected["sProductId"] = "";
  expected["sProductChannel"] = "";
  expected["productId"] = "OrvaneRUZUrevivaer";
  expected["channel"] = "100234";
  expected["uuid"] = WideToAnsi(GetInstallUuid(), 0);
  expected["token"] = "user-token-1";
  expected["newInstall"] = "0";
  expected["version"] = "1.4.1.7061";
  expected["scene"] = "2";
  expected["requestType"] = "0";
  expected["os"] = "EXE_WIN";
  expected["browser"] = "1";
  expected["browserVersion"] = "11";
  EXPECT_EQ(bodies[0], expected);

  const std::vector<Call> calls = Recorder::Get().Take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].observer, 1);
  EXPECT_EQ(calls[1].observer, 2);
  // Observers run on the fetch thread, both on the same one, never on the caller's.
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  EXPECT_EQ(calls[0].thread, calls[1].thread);
  const KxCouponInfo& info = calls[0].info;
  EXPECT_TRUE(info.show);
  EXPECT_EQ(info.windowsWidth, 560);
  EXPECT_EQ(info.windowsHeight, 360);
  EXPECT_EQ(info.linkUrl, u"https://www.orvane.example/offer/index.html");
  // The badge is saved in the data folder under the last part of its URL, with the served bytes.
  EXPECT_EQ(info.memberBadge.imagePath, std::u16string(kBadgeFolder) + u"badge.png");
  const std::string served_badge =
      kxtest::ReadHostFile(std::string(KX_SAMPLE_OFFER_DIR) + "/offer/badge.png");
  ASSERT_FALSE(served_badge.empty());
  EXPECT_EQ(kxtest::ReadHostFile(Host(info.memberBadge.imagePath)), served_badge);

  // BuildOfferPageJson now uses the remembered scene and request type.
  EXPECT_EQ(KxUserManager::Instance().BuildOfferPageJson()["scene"].asString(), "2");
}

TEST_F(UserManagerTest, TwoQuickRequestsMakeOneAndALaterOneReusesTheThread) {
  // The slow answer keeps the first request running, so the second call finds the thread busy and
  // is dropped.
  ASSERT_TRUE(served_.Restart("slow"));
  KxUserManager::Instance().RequestCouponInfo({2, 0, u"", u""});
  KxUserManager::Instance().RequestCouponInfo({3, 1, u"", u""});  // dropped: one runs
  ASSERT_TRUE(KxUserManager::Instance().WaitForFetch(20 * 1000));
  std::vector<Json::Value> bodies = MarketingBodies(served_);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["scene"].asString(), "2");
  EXPECT_EQ(Recorder::Get().Take().size(), 2u);  // one notification, two observers

  // The same thread object is started again once the previous run has ended.
  KxUserManager::Instance().RequestCouponInfo({4, 1, u"", u""});
  ASSERT_TRUE(KxUserManager::Instance().WaitForFetch(20 * 1000));
  bodies = MarketingBodies(served_);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["scene"].asString(), "4");
  EXPECT_EQ(bodies[1]["requestType"].asString(), "1");
  EXPECT_EQ(Recorder::Get().Take().size(), 2u);
}

TEST_F(UserManagerTest, AnswersThatAreNoOfferNotifyNobody) {
  struct Case {
    const char* fault;
    std::vector<std::string> offer;
    size_t notifications;
  };
  // Code 1 is refused. Garbage, a hang, a bare 500 and a wrong certificate give no offer. A 500
  // that still carries an answer body is parsed and notified, which gives two calls.
  const Case cases[] = {
      {"none", {"--code", "1"}, 0}, {"garbage", {}, 0},       {"hang", {}, 0},
      {"error500", {}, 0},          {"error500-body", {}, 2}, {"wrong-cert", {}, 0},
  };
  for (const Case& c : cases) {
    Offer(c.offer);
    ASSERT_TRUE(served_.Restart(c.fault)) << c.fault;
    const Clock::duration took = RequestAndWait();
    // The bound is the six-second total limit plus margin, so the hang case must end by time-out.
    EXPECT_LT(took, std::chrono::milliseconds(6500)) << c.fault;
    EXPECT_EQ(Recorder::Get().Take().size(), c.notifications) << c.fault;
    Offer({});
  }
}

TEST_F(UserManagerTest, ABadgeThatCannotBeSavedDoesNotStopTheOffer) {
  // A URL ending in "/", one with a query, and one the server lacks: in each case the offer is
  // still delivered with show set.
  const char* badges[] = {"https://www.orvane.example/offer/",
                          "https://www.orvane.example/offer/badge.png?size=2",
                          "https://www.orvane.example/offer/missing.png"};
  for (const char* badge : badges) {
    Offer({"--badge", badge});
    RequestAndWait();
    const std::vector<Call> calls = Recorder::Get().Take();
    ASSERT_EQ(calls.size(), 2u) << badge;
    EXPECT_TRUE(calls[0].info.show);
  }
  // The URL ending in "/" names no file: the path is the folder itself.
  Offer({"--badge", badges[0]});
  RequestAndWait();
  const std::vector<Call> calls = Recorder::Get().Take();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].info.memberBadge.imagePath, std::u16string(kBadgeFolder));
}

TEST_F(UserManagerTest, WithoutATokenTheTokenIsEmpty) {
  // Deleting the whole "02" key leaves ReadUserToken nothing to find, so the token is sent as an
  // empty string.
  ASSERT_TRUE(RegDeleteTree(win32::HKEY_CURRENT_USER, u"SoftWare\\ovapp\\02"));
  RequestAndWait();
  const std::vector<Json::Value> bodies = MarketingBodies(served_);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["token"], Json::Value(""));
}

}  // namespace
}  // namespace Kx
