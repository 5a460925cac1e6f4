#include "win32/machine/json.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_machine.h"
#include "win32/machine/machine.h"

namespace win32 {
namespace {

TEST(ParseJson, ParsesWithTheDefaultFeaturesAndReportsFailures) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a": [1, "two", null]})", true},
      {"[]", true},
      {"42", true},
      {"// a comment\n{\"a\": 1}", true},  // comments are allowed, as jsoncpp's default
      {"", false},
      {R"({"a": 1)", false},
      {R"({"a": 1,})", true},  // so is a trailing comma
      {"{'a': 1}", false},
      {std::string(100000, '['), false},  // deeper than the parser's limit: no exception
  };
  for (const Case& c : cases) {
    Json::Value value("sentinel");
    std::string error = "sentinel";
    EXPECT_EQ(ParseJson(c.text, &value, &error), c.ok) << c.text.substr(0, 40);
    if (c.ok) {
      EXPECT_EQ(error, "sentinel") << c.text.substr(0, 40);
    } else {
      EXPECT_TRUE(value.isNull()) << c.text.substr(0, 40);
      EXPECT_FALSE(error.empty()) << c.text.substr(0, 40);
      EXPECT_NE(error, "sentinel") << c.text.substr(0, 40);
    }
  }
  Json::Value value;
  ASSERT_TRUE(ParseJson(R"({"a": [1, "two"]})", &value));
  EXPECT_EQ(value["a"][1].asString(), "two");
  EXPECT_FALSE(ParseJson("{", &value));  // the error text is optional
}

TEST(ReadJsonFile, ReadsAWholeFileAndNamesAMissingOne) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  const std::string path = machine.root() + "/log/facts.json";
  ASSERT_TRUE(kxtest::WriteHostFile(path, "{\"version\": \"10.0\",\n \"n\": [1, 2]}\n"));
  Json::Value value;
  std::string error;
  ASSERT_TRUE(ReadJsonFile(path, &value, &error)) << error;
  EXPECT_EQ(value["version"].asString(), "10.0");
  EXPECT_EQ(value["n"].size(), 2u);

  value = "sentinel";
  EXPECT_FALSE(ReadJsonFile(path + ".missing", &value, &error));
  EXPECT_TRUE(value.isNull());
  EXPECT_NE(error.find("facts.json.missing"), std::string::npos) << error;

  ASSERT_TRUE(kxtest::WriteHostFile(path, "{\"version\": "));
  EXPECT_FALSE(ReadJsonFile(path, &value, &error));
  EXPECT_FALSE(error.empty());
}

// A machine.json that does not hold an object leaves every fact at its default.
TEST(ReadJsonFile, MachineFactsFallBackToDefaultsForABadFile) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  ASSERT_TRUE(machine.SetFact("windows_version", "6.1.7601"));
  EXPECT_EQ(CurrentMachine()->WindowsVersion(), "6.1.7601");
  for (const char* text : {"[1, 2]", "{\"windows_version\": \"6.1.7601\"", "\"text\""}) {
    ASSERT_TRUE(kxtest::WriteHostFile(machine.root() + "/machine.json", text));
    CurrentMachine()->Reload();
    EXPECT_EQ(CurrentMachine()->WindowsVersion(), "10.0.19045") << text;
    EXPECT_TRUE(CurrentMachine()->Is64Bit()) << text;
  }
}

}  // namespace
}  // namespace win32
