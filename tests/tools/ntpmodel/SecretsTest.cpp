// The tool's secret masking and text spots, directly: random secrets of any
// bytes printed by the model's writer never survive masking, and a table of
// hand-written texts around the field's form.
#include <gtest/gtest.h>

#include <random>

#include "model/values/SymmetricKey.h"
#include "tools/ntpmodel/Output.h"
#include "tools/ntpmodel/Secrets.h"

namespace {

using ntpmodel::MaskStyle;
using ntpmodel::shownText;

TEST(Secrets, RandomSecretsFromTheWriter) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 2000; ++round) {
    std::string secret(rng() % 24, '\0');
    // Bytes from the whole range, with quotes, backslashes and the letters
    // of the field name over-represented.
    for (char& c : secret) c = rng() % 2 ? static_cast<char>(rng()) : "'\"\\secrt: {}"[rng() % 12];
    auto id = static_cast<std::uint16_t>(rng());
    std::string text = Ntp::valueToStrep(Ntp::SymmetricKey(id, Ntp::sha1, Kiv::String8(secret))).str();
    std::string emptyKey = Ntp::valueToStrep(Ntp::SymmetricKey(id, Ntp::sha1, "")).str();
    std::size_t quoted = emptyKey.find("''");
    ASSERT_NE(quoted, std::string::npos);
    // Printed values show no byte of the secret and not its length.
    std::string masked = emptyKey;
    masked.replace(quoted, 2, ntpmodel::kMask);
    ASSERT_EQ(shownText(text, false), masked) << text;
    // Inside a longer text (an error message quoting its input), the same.
    ASSERT_EQ(shownText("junk at column 3 deserializing " + text + " x", false),
              "junk at column 3 deserializing " + masked + " x");
    // Echoed input keeps every byte's place; only the secret's turn to '*'.
    std::string starred = text;
    std::size_t from = text.find("'secret': ") + 10;
    std::size_t to = text.size() - 2;  // before "})"
    starred.replace(from, to - from, to - from, '*');
    ASSERT_EQ(shownText(text, false, MaskStyle::sameLength), starred) << text;
    ASSERT_EQ(shownText(text, true), text);
  }
}

TEST(Secrets, HandWrittenTexts) {
  struct Case {
    std::string text, shown;
  };
  Case const cases[] = {
      {"{'secret': 'a'}", "{'secret': <hidden>}"},
      {"{\"secret\"  :\n\"a\"}", "{\"secret\"  :\n<hidden>}"},
      {"{'secret':'a','secret':'b'}", "{'secret':<hidden>,'secret':<hidden>}"},
      {"{'secr\\x65t': 'a'}", "{'secr\\x65t': <hidden>}"},
      {"{'secret': 'unterminated", "{'secret': <hidden>"},
      {"{'secret': 'esc\\'aped', 'keyId': 1}", "{'secret': <hidden>, 'keyId': 1}"},
      // Not a secret field: the name as a value, inside another string, with
      // no ':' after it, or a value that is not a string.
      {"{'ipOrHost': 'secret', 'x': 'a'}", "{'ipOrHost': 'secret', 'x': 'a'}"},
      {"{'sourceIntf': \"'secret': 'a'\"}", "{'sourceIntf': \"'secret': 'a'\"}"},
      {"{'secret' 'a'}", "{'secret' 'a'}"},
      {"{'secret': 7, 'b': 'c'}", "{'secret': 7, 'b': 'c'}"},
      {"{'Secret': 'a'}", "{'Secret': 'a'}"},
      {"{'secret':", "{'secret':"},
      {"'secret", "'secret"},
      {"", ""},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(shownText(c.text, false), c.shown) << c.text;
    EXPECT_EQ(shownText(c.text, false, MaskStyle::sameLength).size(), c.text.size()) << c.text;
  }
}

TEST(TextSpot, LinesColumnsAndCarets) {
  struct Case {
    std::string text;
    std::size_t byte;
    std::size_t line, column;
    std::string lineText, caret;
  };
  Case const cases[] = {
      {"abc", 0, 1, 1, "abc", "^"},
      {"abc", 3, 1, 4, "abc", "   ^"},
      {"abc", 99, 1, 4, "abc", "   ^"},  // beyond the end: at the end
      {"ab\ncd\nef", 4, 2, 2, "cd", " ^"},
      {"ab\ncd", 2, 1, 3, "ab", "  ^"},  // on the newline: end of its line
      {"ab\n", 3, 2, 1, "", "^"},
      {"\tx\ty", 3, 1, 4, "\tx\ty", "\t \t^"},
      {"a\x01\x7f\rb", 4, 1, 5, "a???b", "    ^"},
      {"\xc3\xa9\xe2\x82\xac!", 5, 1, 3, "\xc3\xa9\xe2\x82\xac!", "  ^"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    ntpmodel::TextSpot s = ntpmodel::textSpot(c.text, c.byte);
    EXPECT_EQ(s.line, c.line);
    EXPECT_EQ(s.column, c.column);
    EXPECT_EQ(s.lineText, c.lineText);
    EXPECT_EQ(s.caret, c.caret);
  }
}

}  // namespace
