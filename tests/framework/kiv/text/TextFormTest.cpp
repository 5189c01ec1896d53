// The framework's text forms: quoted strings, booleans, integers of each
// width, tokens, the guarded field reader and the whole-string parser.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "Kiv/TextForm.h"

namespace TextFormTestTypes {

using Kiv::TextPos;

// A composite in the shape of the model's: Pair('name', n), with n a U8.
struct Pair {
  // Declared in the order the reader fills them, which is also the order of the text form.
  Kiv::String8 name;
  std::uint8_t n = 0;
};
// The unnamed pointer is not read. It tells this overload apart from those of Small and Outer,
// whose other parameters are the same, since C++ can't overload on the return type alone.
Pair sequenceToValue(TextPos& current, TextPos const& end, Pair*) {
  Pair p;
  // A blank in a token stands for optional white space, so both Pair('a' and Pair( 'b' match.
  // There is none between the name and the parenthesis, so "Pair (" is refused.
  Kiv::needString(current, end, "Pair( ");
  p.name = Kiv::deserializeAttr(current, end, static_cast<Kiv::String8*>(nullptr), "name");
  Kiv::needString(current, end, " , ");
  // The pointer's type sets the range as well as the reader: 264 fits a long long but is refused
  // here, with the column where the number starts.
  p.n = Kiv::deserializeAttr(current, end, static_cast<std::uint8_t*>(nullptr), "n");
  Kiv::needString(current, end, " )");
  return p;
}

// A number whose limit is checked after reading, raised without a column, as
// the model's limit checks are.
struct Small {
  long long value = 0;
};
// By the time the limit is checked, current is already past the number, so this reader no longer
// has the column at hand. deserializeAttr supplies it: for the 9 in "Outer(Pair('a', 1), 9)" that
// is column 20, not 21.
Small sequenceToValue(TextPos& current, TextPos const& end, Small*) {
  long long v = Kiv::sequenceToValue<long long>(current, end);
  // The limit is inclusive: 5 is accepted and 9 is refused. Negative values pass.
  if (v > 5) Kiv::throwRangeException("Small > 5 not allowed");
  return {v};
}

// Nests one composite and one checked number, so that an error can come from two levels down and
// has to collect a path such as pair.n on its way out.
struct Outer {
  Pair pair;
  Small small;
};
Outer sequenceToValue(TextPos& current, TextPos const& end, Outer*) {
  Outer o;
  Kiv::needString(current, end, "Outer( ");
  o.pair = Kiv::deserializeAttr(current, end, static_cast<Pair*>(nullptr), "pair");
  Kiv::needString(current, end, " , ");
  o.small = Kiv::deserializeAttr(current, end, static_cast<Small*>(nullptr), "small");
  Kiv::needString(current, end, " )");
  return o;
}

}  // namespace TextFormTestTypes

namespace {

using Kiv::String8;
using Kiv::TextPos;
using namespace std::string_view_literals;
using TextFormTestTypes::Outer;

struct ErrorCase {
  std::string_view text;
  std::string_view message;
  long long column;
  // Stays empty for errors raised outside any field, as in the tests that parse a bare string,
  // boolean or integer.
  std::string_view attribute = "";
};

// Parses the whole text as a T and checks the range error it must raise.
template <class T>
void expectErrors(std::initializer_list<ErrorCase> cases) {
  for (ErrorCase const& c : cases) {
    // Names the input in each failure below, because all cases of a table share the same source
    // lines.
    SCOPED_TRACE(std::string(c.text));
    try {
      Kiv::strepToValue<T>(String8(c.text));
      // Not fatal, so the remaining cases still run. An exception of another type is not caught
      // here and ends the test as a failure.
      ADD_FAILURE() << "parsed";
    } catch (Kiv::RangeException const& e) {
      EXPECT_EQ(e.text().view(), c.message);
      EXPECT_EQ(e.column(), c.column);
      EXPECT_EQ(e.attribute().view(), c.attribute);
    }
  }
}

// Takes a view rather than a C string so that zero bytes survive: "\0"sv arrives with length 1.
String8 bytes(std::string_view s) { return String8(s); }

TEST(TextFormTest, EverySingleByteRoundTripsAsPrintableText) {
  std::string all;
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    String8 s(std::string(1, static_cast<char>(b)));
    String8 printed = Kiv::valueToStrep(s);
    for (char c : printed.view()) ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << b << " printed " << printed.view();
    ASSERT_EQ(Kiv::strepToValue<String8>(printed), s) << "byte " << b << " printed " << printed.view();
    all += static_cast<char>(b);
  }
  // All 256 bytes in one string put each printed form directly before the next, so an escape that
  // reads one character too many or too few spoils its neighbour.
  EXPECT_EQ(Kiv::strepToValue<String8>(Kiv::valueToStrep(bytes(all))), bytes(all));
}

TEST(TextFormTest, RandomByteStringsRoundTripAndConsumeExactlyTheirForm) {
  // The fixed seed gives the same strings on every run, so a failure can be repeated.
  std::mt19937 rng(20240601);
  // Quotes, the backslash, control bytes and bytes above 0x7f, which need care in printing or
  // reading. The list has no closing zero, and its elements are one byte each, so sizeof below is
  // the number of entries.
  static constexpr char kTricky[] = {'\'', '"', '\\', '\0', '\n', '\r', '\t', 'x', 0x7f, '\x80', '\xff', ' '};
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 23, so the empty string is covered too. About half of the bytes then
    // come from kTricky and the rest from the full byte range.
    std::string s(rng() % 24, '\0');
    for (char& c : s) c = rng() % 2 ? kTricky[rng() % sizeof kTricky] : static_cast<char>(rng() % 256);
    String8 printed = Kiv::valueToStrep(bytes(s));
    // The text after the value holds quotes of its own, so a reader that ran on to a later quote
    // would return too much.
    String8 framed = String8("x=") + printed.view() + ",'rest'";
    TextPos current = framed.iteratorConst(2);
    ASSERT_EQ(Kiv::sequenceToValue<String8>(current, framed.end()).view(), s) << printed.view();
    // Positions count from the start of framed, hence the 2 for "x=". A printed 'a' is 3 long and
    // must leave current at 5, on the comma.
    ASSERT_EQ(current.position(), 2 + printed.length());
  }
}

TEST(TextFormTest, PrintedForms) {
  // Quotes are escaped only where they would end the string: a single quote is, a double quote
  // isn't. Bytes outside printable ASCII are written one at a time, so a two-byte UTF-8 character
  // becomes two \x escapes.
  std::pair<std::string_view, std::string_view> cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"a'b", R"('a\'b')"},
      {"\"", R"('"')"},
      {"\\", R"('\\')"},
      {"\0"sv, R"('\x00')"},
      {"\n\r\t", R"('\n\r\t')"},
      {"\x01\x1f\x7f", R"('\x01\x1f\x7f')"},
      {"\xc3\xa9\xff", R"('\xc3\xa9\xff')"},
      {" ~", "' ~'"},
  };
  for (auto [value, printed] : cases) EXPECT_EQ(Kiv::valueToStrep(bytes(value)).view(), printed) << printed;
  // A C string is printed as a string, never as a pointer converted to bool.
  EXPECT_EQ(Kiv::valueToStrep("a'b").view(), R"('a\'b')");
  // A writable array decays to char*, not char const*, so it may pick another overload than the
  // literal above and needs its own check.
  char text[] = "x";
  EXPECT_EQ(Kiv::valueToStrep(text).view(), "'x'");
}

TEST(TextFormTest, ReaderAcceptsDoubleQuotesAndEveryEscape) {
  // The reader takes more than the printer writes: double quotes, \", \0 and upper-case hex
  // digits. Such input does not come back in the same form; a zero byte read from \0 is printed as
  // \x00.
  std::pair<std::string_view, std::string_view> cases[] = {
      {R"("ab")", "ab"},     {R"("it's")", "it's"}, {R"('say "hi"')", "say \"hi\""}, {R"('\"')", "\""},
      {R"('\0')", "\0"sv},   {R"('\x4A\x4a')", "JJ"}, {R"('\xFF')", "\xff"},       {R"('\\\'')", "\\'"},
      {R"('\n\r\t')", "\n\r\t"},
  };
  for (auto [text, value] : cases) EXPECT_EQ(Kiv::strepToValue<String8>(bytes(text)).view(), value) << text;
}

TEST(TextFormTest, StringReaderErrors) {
  // An unterminated string is reported at the end of the text, a bad escape at its backslash. So
  // 'abc without its closing quote gives 4, and 'a\q' gives 2. A lone backslash at the end counts
  // as unterminated, while \x with no digits counts as a bad escape.
  expectErrors<String8>({
      {"", "expected a quoted string", 0},
      {"abc", "expected a quoted string", 0},
      {" 'a'", "expected a quoted string", 0},
      {"'abc", "unterminated string", 4},
      {R"("abc')", "unterminated string", 5},
      {R"('ab\)", "unterminated string", 4},
      {R"('a\q')", "invalid escape in string", 2},
      {R"('ab\u0041')", "invalid escape in string", 3},
      {R"('\x4')", "invalid \\x escape in string", 1},
      {R"('\xg0')", "invalid \\x escape in string", 1},
      {R"('\x)", "invalid \\x escape in string", 1},
      {"'a' ", "junk at column 3 deserializing 'a' ", 3},
  });
  // The reader stops at the given end, not at the end of the string.
  String8 text("'abc'");
  // The closing quote is at column 4, beyond the end given as 3, so the reader sees only 'ab and
  // must report column 3.
  TextPos current = text.begin();
  try {
    Kiv::sequenceToValue<String8>(current, text.iteratorConst(3));
    ADD_FAILURE() << "read past the end";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "unterminated string");
    EXPECT_EQ(e.column(), 3);
  }
}

TEST(TextFormTest, Booleans) {
  EXPECT_EQ(Kiv::valueToStrep(true).view(), "True");
  EXPECT_EQ(Kiv::valueToStrep(false).view(), "False");
  EXPECT_TRUE(Kiv::strepToValue<bool>("True"));
  EXPECT_FALSE(Kiv::strepToValue<bool>("False"));
  // The word is matched as a whole and with its case. A near miss such as Fals is reported at
  // column 0, where the value starts, not where it goes wrong.
  expectErrors<bool>({
      {"true", "expected True or False", 0},
      {"", "expected True or False", 0},
      {"Fals", "expected True or False", 0},
      {"1", "expected True or False", 0},
      {"TrueX", "junk at column 4 deserializing TrueX", 4},
  });
}

TEST(TextFormTest, Integers) {
  // The magnitude of LLONG_MIN does not fit a long long, so printing it by negating first would
  // overflow.
  EXPECT_EQ(Kiv::valueToStrep(LLONG_MIN).view(), "-9223372036854775808");
  EXPECT_EQ(Kiv::valueToStrep(LLONG_MAX).view(), "9223372036854775807");
  EXPECT_EQ(Kiv::valueToStrep(ULLONG_MAX).view(), "18446744073709551615");
  // Integers of every width print as numbers.
  EXPECT_EQ(Kiv::valueToStrep(std::uint8_t{200}).view(), "200");
  EXPECT_EQ(Kiv::valueToStrep(std::uint16_t{65535}).view(), "65535");
  EXPECT_EQ(Kiv::valueToStrep(-5).view(), "-5");
  EXPECT_EQ(Kiv::valueToStrep(4294967295u).view(), "4294967295");

  // A sign and leading zeros are accepted on reading though not printed. The last two entries are
  // the exact ends of the range; one step beyond either is refused below.
  std::pair<std::string_view, long long> good[] = {
      {"0", 0}, {"-0", 0}, {"+7", 7}, {"007", 7}, {"9223372036854775807", LLONG_MAX}, {"-9223372036854775808", LLONG_MIN},
  };
  for (auto [text, value] : good) EXPECT_EQ(Kiv::strepToValue<long long>(bytes(text)), value) << text;
  for (long long v : {LLONG_MIN, LLONG_MIN + 1, -1LL, 0LL, 1LL, LLONG_MAX})
    EXPECT_EQ(Kiv::strepToValue<long long>(Kiv::valueToStrep(v)), v);
  // A missing digit is reported where it was expected, so a lone "-" gives column 1. A number that
  // is too large is reported at its start, column 0.
  expectErrors<long long>({
      {"", "expected an integer", 0},
      {"-", "expected an integer", 1},
      {"+-1", "expected an integer", 1},
      {"x1", "expected an integer", 0},
      {" 1", "expected an integer", 0},
      {"9223372036854775808", "integer out of range", 0},
      {"-9223372036854775809", "integer out of range", 0},
      {"123456789012345678901234567890", "integer out of range", 0},
      {"1 ", "junk at column 1 deserializing 1 ", 1},
      {"12x", "junk at column 2 deserializing 12x", 2},
  });
}

TEST(TextFormTest, IntegersAreCheckedAgainstTheirFieldWidth) {
  EXPECT_EQ(Kiv::strepToValue<std::uint8_t>("0"), 0u);
  EXPECT_EQ(Kiv::strepToValue<std::uint8_t>("255"), 255u);
  EXPECT_EQ(Kiv::strepToValue<std::uint16_t>("65535"), 65535u);
  EXPECT_EQ(Kiv::strepToValue<std::uint32_t>("4294967295"), 4294967295u);
  // These would look valid if merely cut to 8 bits: 264 would become 8 and -1 would become 255. A
  // value that fits a long long is quoted in the message; a longer one gets the general message
  // instead.
  expectErrors<std::uint8_t>({
      {"256", "256 out of range for U8", 0},
      {"264", "264 out of range for U8", 0},
      {"-1", "-1 out of range for U8", 0},
      {"99999999999999999999", "integer out of range", 0},
  });
  expectErrors<std::uint16_t>({{"65536", "65536 out of range for U16", 0}});
  // The low 32 bits of both numbers are zero, so a check made after narrowing would miss them.
  expectErrors<std::uint32_t>({
      {"4294967296", "4294967296 out of range for U32", 0},
      {"-9223372036854775808", "-9223372036854775808 out of range for U32", 0},
  });
}

TEST(TextFormTest, NeedStringBlanksAcceptOptionalWhiteSpace) {
  struct Case {
    char const* token;
    std::string_view text;
    // In " \t\n\r\f\v:  x" that is six blanks, the colon and two more blanks, 9 in all. The x is
    // left for the next reader.
    std::size_t consumed;                // for a match
    std::string_view message = "";       // for a mismatch
    // The first place where the text departs from the token, after skipped blanks: 2 for "  ;",
    // and the end of the text when it runs out.
    long long column = 0;
  } cases[] = {
      {" : ", ":", 1},
      {" : ", " \t\n\r\f\v:  x", 9},
      {"Entity( ", "Entity(  'x'", 9},
      {" : ", "x", 0, "expected \":\"", 0},
      {" , ", "  ;", 0, "expected \",\"", 2},
      {" )", "   ", 0, "expected \")\"", 3},
      {"Entity( ", "Entity ('x'", 0, "expected \"Entity(\"", 6},
      {"Entity( ", "Enti", 0, "expected \"Entity(\"", 4},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.token) + " on " + std::string(c.text));
    String8 text(c.text);
    TextPos current = text.begin();
    try {
      Kiv::needString(current, text.end(), c.token);
      // Fails a mismatch case that was accepted. The reverse, a match case that throws, fails in
      // the handler because its expected message is empty.
      EXPECT_TRUE(c.message.empty());
      EXPECT_EQ(current.position(), c.consumed);
    } catch (Kiv::RangeException const& e) {
      EXPECT_EQ(e.text().view(), c.message);
      EXPECT_EQ(e.column(), c.column);
    }
  }
}

TEST(TextFormTest, DeserializeAttrNamesTheFieldAndPlacesTheError) {
  Outer o = Kiv::strepToValue<Outer>("Outer(Pair('a',7),5)");
  EXPECT_EQ(o.pair.name.view(), "a");
  EXPECT_EQ(o.pair.n, 7u);
  EXPECT_EQ(o.small.value, 5);
  // The same form with blanks wherever the tokens allow them, and with n at the top of its range.
  o = Kiv::strepToValue<Outer>("Outer( Pair( 'b' , 255 ) , 0 )");
  EXPECT_EQ(o.pair.n, 255u);

  // Each enclosing field puts its name in front, which turns n into pair.n. The column stays that
  // of the innermost error and counts from the start of the whole text, not of the field.
  expectErrors<Outer>({
      // The innermost reader's message, the path from the outermost field.
      {"Outer(Pair('a', 264), 1)", "264 out of range for U8", 16, "pair.n"},
      {R"(Outer(Pair('a\q', 1), 1))", "invalid escape in string", 13, "pair.name"},
      {"Outer(Pair 'a'", "expected \"Pair(\"", 10, "pair"},
      // An error raised without a column gets the start of the field's value.
      {"Outer(Pair('a', 1), 9)", "Small > 5 not allowed", 20, "small"},
      // Tokens between fields are not inside any field.
      {"Outer(Pair('a', 1); 1)", "expected \",\"", 18},
      {"Outer(Pair('a',1),1)x", "junk at column 20 deserializing Outer(Pair('a',1),1)x", 20},
  });
}

TEST(TextFormTest, JunkErrorCarriesIdColumnAndTheWholeText) {
  // The view keeps the zero byte, which is itself the first left-over character, at column 3. The
  // message must carry on past it to the z.
  String8 text("'a'\0z"sv);
  try {
    Kiv::strepToValue<String8>(text);
    FAIL() << "parsed";
  } catch (Kiv::RangeException const& e) {
    EXPECT_EQ(e.text().view(), "junk at column 3 deserializing 'a'\0z"sv);
    EXPECT_TRUE(e.hasId(Kiv::Exception::kJunkId));
    EXPECT_EQ(Kiv::Exception::kJunkId, 12u);
    EXPECT_EQ(e.column(), 3);
  }
  try {
    // Fails inside the integer reader for want of a digit, before any check for left-over text.
    Kiv::strepToValue<long long>("-x");
    FAIL() << "parsed";
  } catch (Kiv::RangeException const& e) {
    EXPECT_FALSE(e.hasId(Kiv::Exception::kJunkId));  // only left-over text is junk
  }
}

}  // namespace
