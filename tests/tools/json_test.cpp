// The JSON reader and writer the tool and its tests rely on, and base64.
#include "tools/mdbtool/json.h"

#include <gtest/gtest.h>

#include "tools/mdbtool/base64.h"

namespace {

using mdbtool::Json;
using mdbtool::ParseJson;

// Checks the JSON code by parsing, writing and reparsing small texts, by feeding it malformed
// ones, and by escaping a string directly; base64 gets the same round-trip and refusal treatment.
// Bad JSON is reported by throwing JsonError, whereas bad base64 gives an empty optional.
TEST(MdbtoolJson, ReadsEscapesSurrogatesAndKeepsNumberText) {
  const Json v = ParseJson(R"( {"a": "x\"\\\/\n\u010d\ud83d\ude00", "n": [12345678901234567890, -0.5e3, 0],
                              "t": true, "z": null} )");
  EXPECT_EQ(v.Find("a")->string(), "x\"\\/\n\xc4\x8d\xf0\x9f\x98\x80");
  // The digits are compared as text because a double cannot hold this number exactly.
  EXPECT_EQ(v.Find("n")->array()[0].number_text(), "12345678901234567890");
  EXPECT_EQ(v.Find("n")->array()[1].number(), -500);
  EXPECT_TRUE(v.Find("t")->boolean());
  EXPECT_TRUE(v.Find("z")->is_null());
  EXPECT_EQ(v.Find("missing"), nullptr);
  // Writing and reading again keeps members in order.
  EXPECT_EQ(ParseJson(v.Dump()).Dump(), v.Dump());
  EXPECT_EQ(ParseJson(v.Pretty()).Dump(), v.Dump());
}

TEST(MdbtoolJson, MalformedTextIsRefusedWithItsOffset) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "\"abc", "01x", "1 2", "tru", "\"\x01\"",
                          "\"\\q\"", "-", "1.", "[" /* unterminated */}) {
    EXPECT_THROW(ParseJson(bad), mdbtool::JsonError) << bad;
  }
  // The brackets balance, so it is the nesting depth alone that gets this text refused.
  EXPECT_THROW(ParseJson(std::string(1000, '[') + std::string(1000, ']')), mdbtool::JsonError);
  try {
    ParseJson("[1, @]");
  } catch (const mdbtool::JsonError& e) {
    // Offsets count from 0: in "[1, @]" the @ is at 4.
    EXPECT_NE(std::string(e.what()).find("offset 4"), std::string::npos) << e.what();
  }
}

TEST(MdbtoolJson, WritesControlCharactersEscaped) {
  std::string out;
  mdbtool::AppendJsonString(out, std::string("a\x01\t\"\b\f\\/\x7f\xc4\x8d", 11));
  // DEL and '/' need no escape in JSON and get none.
  EXPECT_EQ(out, "\"a\\u0001\\t\\\"\\b\\f\\\\/\x7f\xc4\x8d\"");
  EXPECT_EQ(ParseJson(out).string(), std::string("a\x01\t\"\b\f\\/\x7f\xc4\x8d", 11));
}

// A lone low surrogate is read as U+FFFD; a high one without its pair is refused (the reader
// cannot tell what followed it).
TEST(MdbtoolJson, LoneSurrogates) {
  EXPECT_EQ(ParseJson(R"("a\udc00b")").string(), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(ParseJson(R"(["\ude00\udfff"])").array()[0].string(), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_THROW(ParseJson(R"("\ud800x")"), mdbtool::JsonError);
}

// The members of a row come one by one, in order; a text that is no object says so.
TEST(MdbtoolJson, MembersAreHandedOnInOrder) {
  std::vector<std::string> seen;
  const auto note = [&](const std::string& name, const Json& v) { seen.push_back(name + "=" + v.Dump()); };
  EXPECT_TRUE(mdbtool::ParseJsonMembers(R"({"b": [1, {"x": 2}], "a": "t", "b": null})", note));
  EXPECT_EQ(seen, (std::vector<std::string>{"b=[1,{\"x\":2}]", "a=\"t\"", "b=null"}));
  seen.clear();
  EXPECT_FALSE(mdbtool::ParseJsonMembers("[1]", note));
  EXPECT_TRUE(seen.empty());
  EXPECT_THROW(mdbtool::ParseJsonMembers(R"({"a": 1, "b": })", note), mdbtool::JsonError);
}

TEST(MdbtoolBase64, RoundTripsAndRefusesNonBase64) {
  // Lengths 0 to 4 cover each padding case, and the last string adds a zero byte and one above
  // 0x7f.
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)}) {
    const std::vector<uint8_t> bytes(s.begin(), s.end());
    EXPECT_EQ(mdbtool::Base64Decode(mdbtool::Base64Encode(bytes)), bytes) << s;
  }
  EXPECT_EQ(mdbtool::Base64Encode({'f', 'o'}), "Zm8=");
  // In turn: a length not divisible by four, padding before data, a foreign character, padding
  // alone, and data after padding.
  for (const char* bad : {"Zm8", "Zm=8", "Z!8=", "====", "Zg==Zg=="}) {
    EXPECT_FALSE(mdbtool::Base64Decode(bad).has_value()) << bad;
  }
}

}  // namespace
