/*
 * Tests ParseJson under both syntaxes. A table lists texts each syntax must take or refuse. Other
 * tests check the value read from a good text and that only the given string_view range is read.
 * They also check that a failure leaves the output alone while reporting an error, and that
 * nesting beyond the reader's depth limit fails instead of throwing.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace Kx {
namespace {

TEST(ParseJson, EachSyntaxTakesWhatItShould) {
  struct Case {
    const char* text;
    bool lenient, strict;
  } cases[] = {
      {R"({"a":[1,"x",null]})", true, true},
      {R"("text")", true, true},  // any value at the root
      {"42", true, true},
      {"// note\n{\"a\":1}", true, false},  // comments
      {R"({"a":1,})", true, false},         // trailing comma
      {R"({"a":1} tail)", true, false},     // text after the value
      {R"({"a":1,"a":2})", true, false},    // repeated key
      {"", false, false},
      {"   ", false, false},
      {R"({"a":)", false, false},
      {R"({'a':1})", false, false},  // single quotes
      {R"({"a":NaN})", false, false},
  };
  for (const Case& c : cases) {
    for (JsonSyntax syntax : {JsonSyntax::kLenient, JsonSyntax::kStrict}) {
      // Each text is tried under both syntaxes, and the expectation is picked from the matching
      // column.
      const bool want = syntax == JsonSyntax::kLenient ? c.lenient : c.strict;
      Json::Value value;
      std::string error;
      EXPECT_EQ(ParseJson(c.text, &value, &error, syntax), want)
          << c.text << (syntax == JsonSyntax::kStrict ? " (strict)" : " (lenient)");
      // ParseJson writes the error only on failure and the test starts it empty, so it is empty
      // exactly when the parse succeeds.
      EXPECT_EQ(error.empty(), want) << c.text << ": " << error;
    }
  }
}

TEST(ParseJson, GivesTheValueAndLastOfRepeatedKeys) {
  Json::Value value;
  ASSERT_TRUE(ParseJson(R"({"a":1,"b":{"c":["x",2.5]},"a":3})", &value));
  EXPECT_EQ(value["a"].asInt(), 3);
  EXPECT_EQ(value["b"]["c"][0].asString(), "x");
  EXPECT_EQ(value["b"]["c"][1].asDouble(), 2.5);
}

TEST(ParseJson, ReadsOnlyTheGivenRange) {
  const std::string text = R"({"a":1}{"b":2})";
  Json::Value value;
  // The first 7 characters are exactly {"a":1}; strict mode refuses trailing text, so success
  // shows the rest of the buffer is never seen. Six characters cut off the closing brace.
  ASSERT_TRUE(ParseJson(std::string_view(text).substr(0, 7), &value, nullptr, JsonSyntax::kStrict));
  EXPECT_EQ(value["a"].asInt(), 1);
  EXPECT_FALSE(value.isMember("b"));
  EXPECT_FALSE(ParseJson(std::string_view(text).substr(0, 6), &value));
}

TEST(ParseJson, FailureLeavesTheValueAndReportsWhy) {
  for (JsonSyntax syntax : {JsonSyntax::kLenient, JsonSyntax::kStrict}) {
    Json::Value value("sentinel");
    std::string error = "sentinel";
    EXPECT_FALSE(ParseJson(R"({"a":[1,}})", &value, &error, syntax));
    EXPECT_EQ(value, Json::Value("sentinel"));
    EXPECT_NE(error, "sentinel");
    EXPECT_FALSE(error.empty());
    // A null error pointer must be accepted on failure too.
    EXPECT_FALSE(ParseJson("[", &value, nullptr, syntax));  // no error wanted
    EXPECT_EQ(value, Json::Value("sentinel"));
  }
}

TEST(ParseJson, DeepNestingFailsWithoutThrowing) {
  for (JsonSyntax syntax : {JsonSyntax::kLenient, JsonSyntax::kStrict}) {
    // 5000 levels exceed the 1000 the reader allows, while 500 stay within it under both syntaxes.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    Json::Value value;
    std::string error;
    EXPECT_FALSE(ParseJson(deep, &value, &error, syntax));
    EXPECT_FALSE(error.empty());
    const std::string nested = std::string(500, '[') + std::string(500, ']');
    EXPECT_TRUE(ParseJson(nested, &value, &error, syntax));
    EXPECT_TRUE(value.isArray());
  }
}

}  // namespace
}  // namespace Kx
