/*
 * Checks the JSON builders from both ends: one test parses the built text again and compares the
 * values, the other compares the text itself, character by character. Both go through Text(), so
 * they cover the escaping, the number types and the nesting of the conversions to JsonItem
 * together.
 */
#include "tests/support/Json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

using vqtest::JsonArray;
using vqtest::JsonObject;

// What the builder produces is what a server's JSON parser reads back: texts that would break a
// hand-written document (quotes, backslashes, control characters, UTF-8) survive the round trip.
TEST(JsonObject, TextParsesBackToTheSameValues) {
  // The space after \x01 is needed: a hex escape takes every hex digit that follows, so "\x01caf"
  // would be read as one escape.
  const std::string awkward = "C:\\dir\\\"quoted\" \r\n\t\x01 caf\xC3\xA9";
  // 9007199254740993 is 2^53 + 1, which a double would round to ...992, and 18446744073709551615
  // is 2^64 - 1, beyond Int64.
  const JsonObject built{{"text", awkward},
                         {"int", -42},
                         {"big", int64_t{9007199254740993}},
                         {"unsigned", uint64_t{18446744073709551615u}},
                         {"real", 1.5},
                         {"yes", true},
                         {"none", nullptr},
                         {"list", JsonArray{1, "two", JsonObject{{"three", 3}}}},
                         {"nested", JsonObject{{"empty", JsonObject{}}, {"none", JsonArray{}}}}};
  Json::Value parsed;
  Json::CharReaderBuilder reader;
  std::string errors;
  const std::string text = built.Text();
  std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
  // Fatal, since the checks below need a parsed document.
  ASSERT_TRUE(parser->parse(text.data(), text.data() + text.size(), &parsed, &errors)) << errors;
  EXPECT_EQ(parsed["text"].asString(), awkward);
  EXPECT_EQ(parsed["int"].asInt(), -42);
  EXPECT_EQ(parsed["big"].asInt64(), int64_t{9007199254740993});
  EXPECT_EQ(parsed["unsigned"].asUInt64(), uint64_t{18446744073709551615u});
  EXPECT_EQ(parsed["real"].asDouble(), 1.5);
  EXPECT_TRUE(parsed["yes"].asBool());
  EXPECT_TRUE(parsed["none"].isNull());
  ASSERT_EQ(parsed["list"].size(), 3u);
  EXPECT_EQ(parsed["list"][1].asString(), "two");
  EXPECT_EQ(parsed["list"][2]["three"].asInt(), 3);
  EXPECT_TRUE(parsed["nested"]["empty"].isObject());
  EXPECT_TRUE(parsed["nested"]["none"].isArray());
  // A surplus member would pass the checks by name; the count shows it.
  EXPECT_EQ(parsed.size(), 9u);
}

// Set on an existing name replaces its value, so "a" ends as 2, and Append adds an array as one
// item, which gives the inner brackets.
TEST(JsonObject, CompactTextOfSmallValues) {
  struct Case {
    JsonObject built;
    const char* text;
  } cases[] = {
      {JsonObject{}, "{}"},
      {JsonObject{{"mode", "hang"}}, R"({"mode":"hang"})"},
      {JsonObject{{"a", 1}}.Set("a", 2).Set("b", false), R"({"a":2,"b":false})"},
      {JsonObject{{"h", JsonArray().Append(JsonArray{"X-Cache", "MISS"})}},
       R"({"h":[["X-Cache","MISS"]]})"},
      {JsonObject{{"q", "say \"hi\"\n"}}, R"({"q":"say \"hi\"\n"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built.Text(), c.text);
}

}  // namespace
