// The tool's JSON: strings written as UTF-8 with the bytes that are not UTF-8
// escaped so that they read back, and a reader that refuses what is not a
// JSON document with the place of the fault.
#include <gtest/gtest.h>

#include "tools/ntpmodel/Json.h"

namespace {

using ntpmodel::Json;

TEST(Json, StringsAreUtf8WithOtherBytesEscaped) {
  struct Case {
    std::string bytes;
    std::string json;
  };
  Case const cases[] = {
      {"a\"b\\c\n\t\r\x01\x7f", "\"a\\\"b\\\\c\\n\\t\\r\\u0001\\u007f\""},
      // Well-formed sequences of 2, 3 and 4 bytes pass as they are.
      {"lib-\xc3\xa9.so", "\"lib-\xc3\xa9.so\""},
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\"\xe2\x82\xac \xf0\x9f\x98\x80\""},
      // A lone byte of 0x80 and up, a cut sequence, an overlong form, an
      // encoded surrogate and a code point past U+10FFFF: each byte escaped.
      {"\xff", "\"\\udcff\""},
      {"\xc3", "\"\\udcc3\""},
      {"\xe2\x82x", "\"\\udce2\\udc82x\""},
      {"\xc0\xaf", "\"\\udcc0\\udcaf\""},
      {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
      {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ntpmodel::jsonString(c.bytes), c.json);
    // Every byte string reads back as itself.
    Json j = ntpmodel::parseJson(c.json);
    ASSERT_EQ(j.kind, Json::Kind::string);
    EXPECT_EQ(j.text, c.bytes);
  }
  // Escapes of characters read as their UTF-8, pairs as one character.
  EXPECT_EQ(ntpmodel::parseJson("\"\\u00e9\\ud83d\\ude00\\/\"").text, "\xc3\xa9\xf0\x9f\x98\x80/");
}

TEST(Json, DocumentsRoundTrip) {
  std::string const text =
      "{\"a\":[1,-2,3.5e+2,true,false,null],\"b\":{\"c\":\"d\",\"e\":{}},\"f\":[],\"g\":18446744073709551616}";
  Json j = ntpmodel::parseJson(" \n" + text + "\t\r\n");
  EXPECT_EQ(ntpmodel::jsonText(j), text);
  // A number keeps its text: no double stands between.
  EXPECT_EQ(j.find("g")->text, "18446744073709551616");
  EXPECT_EQ(j.find("b")->offset, 41u);  // where its value starts
}

TEST(Json, RefusesWhatIsNotAJsonDocument) {
  struct Case {
    std::string text;
    std::size_t offset;
    std::string message;
  };
  Case const cases[] = {
      {"", 0, "the JSON document ends where a value is expected"},
      {"{\"a\":1,}", 7, "expected a member name in quotes"},
      {"{\"a\":1 \"b\":2}", 7, "expected ',' or '}' in the object"},
      {"[1 2]", 3, "expected ',' or ']' in the array"},
      {"{\"a\":1,\"a\":2}", 7, "member \"a\" appears twice"},
      {"{} x", 3, "unexpected text after the JSON document"},
      {"tru", 0, "expected a JSON value"},
      {"01", 1, "unexpected text after the JSON document"},
      {"-", 1, "expected a digit"},
      {"1.", 2, "expected a digit after '.'"},
      {"\"a\nb\"", 2, "control character 0x0a in a string"},
      {"\"\\x\"", 1, "unknown escape in a string"},
      {"\"\\u12\"", 3, "expected four hexadecimal digits"},
      {"\"\\u12g4\"", 5, "expected four hexadecimal digits"},
      {"\"\\ud800\"", 1, "a high surrogate escape without its low half"},
      {"\"\\udc41\"", 1, "a lone surrogate escape that stands for no byte"},
      {"\"abc", 4, "unterminated string"},
      {"[\"\xff\"]", 2, "the text is not UTF-8 (byte 0xff)"},
      {std::string(65, '[') + std::string(65, ']'), 64, "JSON nested deeper than 64"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ntpmodel::parseJson(c.text);
      ADD_FAILURE() << "accepted";
    } catch (ntpmodel::JsonError const& e) {
      EXPECT_EQ(e.offset(), c.offset);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // 64 deep is within the limit.
  EXPECT_EQ(ntpmodel::parseJson(std::string(64, '[') + std::string(64, ']')).kind, Json::Kind::array);
}

}  // namespace
