/*
 * These tests hold the Text functions to the rules in Text.h. Most tests walk a table of cases and
 * stream the input into each failure message. The checks cover code-point counting, invalid bytes
 * kept as single characters, case folding only for ASCII and Latin-1, field splitting, Val
 * parsing, Chr and Asc, and the MacRoman table. A final run over 3,000,000 random bytes checks
 * only that each routine finishes and that lengths and round trips stay consistent.
 */
#include "Text.h"
#include "RandomBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace Text;


TEST(Text, LenCountsCodePointsAndInvalidBytesAsOneEach) {
  // Each invalid byte counts once, so "\xE2\x82" is 2 characters: a truncated sequence is not
  // merged into one.
  struct Case { std::string s; int64_t len; };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 3},              // été
      {"\xE2\x82\xAC", 1},                     // euro sign
      {"\xF0\x9F\x98\x80", 1},                 // emoji, four bytes
      {"\x80", 1},                             // stray continuation byte
      {"\xC3", 1},                             // truncated sequence
      {"\xE2\x82", 2},                         // truncated three-byte sequence: two lone bytes
      {"\xC0\xAF", 2},                         // overlong "/"
      {"\xED\xA0\x80", 3},                     // a surrogate encoded in UTF-8
      {"\xF4\x90\x80\x80", 4},                 // above U+10FFFF
      {"\xFF\xFE", 2},
      {std::string("a\0b", 3), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(Len(c.s), c.len) << c.s;
}

TEST(Text, MidLeftRightCountCharacters) {
  // s has 5 characters in 9 bytes: é (2 bytes), a, b, c, € (3 bytes). Every position below is a
  // character position from 1 to 5.
  const std::string s = "\xC3\xA9" "abc\xE2\x82\xAC";  // éabc€
  EXPECT_EQ(Mid(s, 1, 1), "\xC3\xA9");
  EXPECT_EQ(Mid(s, 2, 3), "abc");
  EXPECT_EQ(Mid(s, 5), "\xE2\x82\xAC");
  // A start one past the last character gives "" rather than an error.
  EXPECT_EQ(Mid(s, 6), "");
  EXPECT_EQ(Mid(s, 100, 5), "");
  // Start 0 counts as 1, but the count stays 2, so the result is é followed by a.
  EXPECT_EQ(Mid(s, 0, 2), "\xC3\xA9" "a");
  EXPECT_EQ(Mid(s, -5), s);
  EXPECT_EQ(Mid(s, 2, 0), "");
  EXPECT_EQ(Mid(s, 2, -1), "");
  // A count running past the end stops at the last character: from c, 100 characters give c and €.
  EXPECT_EQ(Mid(s, 4, 100), "c\xE2\x82\xAC");
  EXPECT_EQ(Left(s, 2), "\xC3\xA9" "a");
  EXPECT_EQ(Left(s, 0), "");
  EXPECT_EQ(Left(s, 99), s);
  EXPECT_EQ(Right(s, 2), "c\xE2\x82\xAC");
  EXPECT_EQ(Right(s, 99), s);
  EXPECT_EQ(Right(s, -1), "");
  // An invalid byte is one character of its own.
  EXPECT_EQ(Mid("a\x80" "b", 2, 1), "\x80");
  // A truncated lead byte at the end is a whole character for Right.
  EXPECT_EQ(Right("a\xC3", 1), "\xC3");
}

TEST(Text, InStrIgnoresCaseAndCountsCharacters) {
  struct Case { int64_t start; std::string s, find; int64_t pos; };
  // In the row for été followed by X, X begins at byte 6 but is character 4, so 4 shows that InStr
  // counts characters. The start argument comes first in this overload.
  const Case cases[] = {
      {1, "/Users/x/Contents/y", "/CONTENTS", 9},
      {1, "abcabc", "BC", 2},
      {3, "abcabc", "bc", 5},
      {6, "abcabc", "bc", 0},
      {0, "abc", "a", 1},
      {-3, "abc", "c", 3},
      {4, "abc", "a", 0},
      {99, "abc", "a", 0},
      {1, "abc", "", 0},
      {1, "", "a", 0},
      {1, "\xC3\xA9t\xC3\xA9" "X", "x", 4},           // été then X: characters, not bytes
      {1, "\xC3\x89T\xC3\x89", "\xC3\xA9t", 1},       // ÉTÉ found by ét (Latin-1 fold)
      {2, "\xC3\xA9\xC3\xA9", "\xC3\xA9", 2},
      {1, "\xC3\x80", "\x80", 0},                     // a lone byte never matches inside a character
      {1, "a\x80" "b", "\x80", 2},                    // but matches itself as a character
      {1, "\xE2\x82\xAC", "\xE2\x82", 0},             // nor does a truncated sequence
  };
  for (const auto& c : cases) EXPECT_EQ(InStr(c.start, c.s, c.find), c.pos) << c.s << " / " << c.find;
  EXPECT_EQ(InStr("xyz", "Y"), 2);
}

TEST(Text, InStrBIsExactAndCountsBytes) {
  EXPECT_EQ(InStrB("/a/Contents/b", "/Contents"), 3);
  EXPECT_EQ(InStrB("/a/contents/b", "/Contents"), 0);
  // InStrB counts bytes, so x is at 3 although it is the second character.
  EXPECT_EQ(InStrB(1, "\xC3\xA9x", "x"), 3);
  // "At or after" includes the start itself: start 4 finds the a at byte 4, while start 5 finds
  // none.
  EXPECT_EQ(InStrB(4, "abcabc", "a"), 4);
  EXPECT_EQ(InStrB(5, "abcabc", "a"), 0);
  EXPECT_EQ(InStrB(100, "abc", "a"), 0);
  EXPECT_EQ(InStrB(1, "abc", ""), 0);
}

TEST(Text, CaseMappingFoldsAsciiAndLatin1Only) {
  struct Case { std::string lower, upper; };
  // Each row is checked in both directions, so the two mappings must invert each other exactly.
  // Rows with identical sides assert that the character is left unchanged.
  const Case cases[] = {
      {"abc xyz 09", "ABC XYZ 09"},
      {"\xC3\xA0\xC3\xA9\xC3\xBE", "\xC3\x80\xC3\x89\xC3\x9E"},  // àéþ / ÀÉÞ
      {"\xC3\xB7", "\xC3\xB7"},                                  // division sign has no case
      {"\xC3\x97", "\xC3\x97"},                                  // nor the multiplication sign
      {"\xC3\x9F", "\xC3\x9F"},                                  // ß stays
      {"\xC5\x93", "\xC5\x93"},                                  // œ outside Latin-1 stays
      {"\x80\xC3", "\x80\xC3"},                                  // invalid bytes stay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Uppercase(c.lower), c.upper) << c.lower;
    EXPECT_EQ(Lowercase(c.upper), c.lower) << c.upper;
  }
  EXPECT_EQ(Lowercase("\xC3\x80\xC3\x89 ABC"), "\xC3\xA0\xC3\xA9 abc");
  EXPECT_TRUE(EqualsNoCase("Contents", "CONTENTS"));
  EXPECT_TRUE(EqualsNoCase("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"));
  EXPECT_FALSE(EqualsNoCase("abc", "abd"));
  // A prefix is not equal to the longer text.
  EXPECT_FALSE(EqualsNoCase("abc", "abcd"));
  EXPECT_TRUE(EqualsNoCase("", ""));
}

TEST(Text, CompareNoCaseOrdersPrefixFirst) {
  // The exact values -1 and 1 are expected, which is stricter than the header's "<0 / >0".
  EXPECT_EQ(CompareNoCase("a", "B"), -1);
  EXPECT_EQ(CompareNoCase("b", "A"), 1);
  EXPECT_EQ(CompareNoCase("abc", "ABC"), 0);
  EXPECT_EQ(CompareNoCase("9", "9x"), -1);
  EXPECT_EQ(CompareNoCase("", "0"), -1);
  // z is 0x7A and é is U+00E9. A signed char comparison would rank the lead byte 0xC3 below z, so
  // -1 confirms unsigned or code-point order.
  EXPECT_EQ(CompareNoCase("z", "\xC3\xA9"), -1);  // by code point, not signed bytes
}

TEST(Text, FieldsSplitOnTheDelimiter) {
  struct Case { std::string s, delim; int64_t count; std::vector<std::string> fields; };
  // "|" alone yields two empty fields, and a trailing delimiter adds a final empty field. "|#|"
  // matches only as a whole, so a lone "|" inside "a|#|b" does not split.
  const std::vector<Case> cases = {
      {"a|b|c", "|", 3, {"a", "b", "c"}},
      {"", "|", 1, {""}},
      {"abc", "|", 1, {"abc"}},
      {"|", "|", 2, {"", ""}},
      {"a||b", "|", 3, {"a", "", "b"}},
      {"a$|~b$|~", "$|~", 3, {"a", "b", ""}},
      {"a|#|b", "|#|", 2, {"a", "b"}},
      {"a,b", "", 1, {"a,b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountFields(c.s, c.delim), c.count) << c.s;
    EXPECT_EQ(Split(c.s, c.delim), c.fields) << c.s;
    for (size_t i = 0; i < c.fields.size(); ++i)
      EXPECT_EQ(NthField(c.s, c.delim, static_cast<int64_t>(i) + 1), c.fields[i]) << c.s << " " << i;
    // Any n outside 1..count, including 0 and negatives, gives "".
    EXPECT_EQ(NthField(c.s, c.delim, c.count + 1), "");
    EXPECT_EQ(NthField(c.s, c.delim, 0), "");
    EXPECT_EQ(NthField(c.s, c.delim, -1), "");
  }
}

TEST(Text, ValReadsALeadingDecimalNumber) {
  struct Case { std::string s; double v; };
  // "1e" and "1e+" read as 1 because an exponent marker without digits is dropped. "\n5" is 0
  // because only blanks and tabs are skipped. "1,5" stops at the comma.
  const Case cases[] = {
      {"", 0},        {"12", 12},       {"  12abc", 12},  {"\t-3.5", -3.5}, {"+7", 7},
      {"1e3", 1000},  {"1e", 1},        {"1e+", 1},       {".5", 0.5},      {"5.", 5},
      {"abc", 0},     {"-", 0},         {".", 0},         {"&hFF", 0},      {"0x10", 0},
      {"inf", 0},     {"nan", 0},       {"1,5", 1},       {"007", 7},       {"\n5", 0},
      {"2.5E-1x", 0.25},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Val(c.s), c.v) << c.s;
  EXPECT_TRUE(std::isinf(Val("1e999")));
  // Underflow gives 0, not an error.
  EXPECT_EQ(Val("1e-999"), 0.0);
  // 3,000,000 leading zeros must still parse to exactly 42. 3,000,000 nines must overflow to
  // infinity rather than fail.
  EXPECT_DOUBLE_EQ(Val(std::string(3'000'000, '0') + "42"), 42.0);
  EXPECT_TRUE(std::isinf(Val(std::string(3'000'000, '9'))));
}

TEST(Text, ToInt64TruncatesAndSaturates) {
  EXPECT_EQ(ToInt64(2.9), 2);
  EXPECT_EQ(ToInt64(-2.9), -2);
  // Val("1e999") is +infinity, so these rows check saturation at both int64 ends.
  EXPECT_EQ(ToInt64(Val("1e999")), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ToInt64(-Val("1e999")), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ToInt64(std::nan("")), 0);
}

TEST(Text, ChrAndAscAreInverse) {
  // These codes sit on the UTF-8 length boundaries: 0x7F/0x80 (one to two bytes), 0x7FF/0x800 (two
  // to three), 0xFFFD (last three-byte sample), 0x10000 (four) and 0x10FFFF (the last valid code).
  // Code 0 gives a one-byte string holding NUL, so Len is still 1.
  for (int64_t code : {0, 10, 65, 0x7F, 0x80, 0xE9, 0xFF, 0x100, 0x7FF, 0x800, 0x20AC, 0xFFFD, 0x10000, 0x10FFFF}) {
    const std::string s = Chr(code);
    EXPECT_TRUE(IsValidUtf8(s)) << code;
    EXPECT_EQ(Len(s), 1) << code;
    EXPECT_EQ(Asc(s), code);
  }
  // -1 is negative, 0xD800 is a surrogate and 0x110000 is above the range, so none is a valid code
  // point.
  EXPECT_EQ(Chr(-1), "");
  EXPECT_EQ(Chr(0xD800), "");
  EXPECT_EQ(Chr(0x110000), "");
  EXPECT_EQ(Asc(""), 0);
  EXPECT_EQ(Asc("\xFF"), 0xFF);  // an invalid byte stands for its value
  EXPECT_EQ(Asc("Ab"), 65);
}

TEST(Text, MacRomanRoundTripsEveryByte) {
  std::string all;
  // all holds bytes 0 through 255 in order. Getting 256 characters back and restoring all exactly
  // means no two bytes share a character.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = FromMacRoman(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_EQ(Len(utf8), 256);
  EXPECT_EQ(ToMacRoman(utf8), all);
}

TEST(Text, MacRomanTableSamples) {
  struct Case { unsigned char byte; std::string utf8; };
  const Case cases[] = {
      {0x80, "\xC3\x84"},          // Ä
      {0x8E, "\xC3\xA9"},          // é
      {0xA5, "\xE2\x80\xA2"},      // bullet
      {0xCA, "\xC2\xA0"},          // no-break space
      {0xD2, "\xE2\x80\x9C"},      // left double quotation mark
      {0xDB, "\xE2\x82\xAC"},      // euro sign
      {0xF0, "\xEF\xA3\xBF"},      // U+F8FF
      {0xFF, "\xCB\x87"},          // caron
  };
  // Each sample is checked both ways, byte to text and text to byte.
  for (const auto& c : cases) {
    EXPECT_EQ(FromMacRoman(std::string(1, static_cast<char>(c.byte))), c.utf8) << int(c.byte);
    EXPECT_EQ(ToMacRoman(c.utf8), std::string(1, static_cast<char>(c.byte))) << int(c.byte);
  }
}

TEST(Text, ToMacRomanMarksWhatItLacks) {
  // The CJK character is three bytes but one character, so it becomes a single "?" and the result
  // is 3 bytes.
  EXPECT_EQ(ToMacRoman("a\xE4\xB8\xAD" "b"), "a?b");  // a CJK character
  EXPECT_EQ(ToMacRoman("\xF0\x9F\x98\x80"), "?");      // an emoji is one character
  EXPECT_EQ(ToMacRoman("\xC2\xA4"), "?");              // currency sign: the table has the euro there
  // "\x80" is a stray continuation byte and "\xC3" a truncated lead; each becomes its own "?".
  EXPECT_EQ(ToMacRoman("x\x80\xC3"), "x??");           // invalid bytes
  // The string is built with an explicit length of 3 so the embedded NUL survives; it must pass
  // through unchanged.
  EXPECT_EQ(ToMacRoman(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Text, IsValidUtf8) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  // The list holds a stray continuation byte, a truncated lead, overlong two- and three-byte
  // forms, a surrogate, a code above U+10FFFF, and 0xFE, which never begins a sequence.
  for (const std::string bad : {"\x80", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFE"})
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
}

TEST(Text, RandomBytesNeverBreakAnyRoutine) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const std::string s = RandomBytes(3'000'000, seed);
    const int64_t n = Len(s);
    EXPECT_GT(n, 0);
    EXPECT_EQ(Uppercase(s).size(), s.size());
    EXPECT_EQ(Lowercase(s).size(), s.size());
    // n comes from Len, so taking n characters from 1 must cover every byte of s.
    EXPECT_EQ(Mid(s, 1, n), s);
    // Splitting at a character boundary and rejoining must lose or double no byte, wherever
    // invalid bytes fall.
    EXPECT_EQ(Left(s, n / 2) + Mid(s, n / 2 + 1), s);
    EXPECT_EQ(Right(s, n), s);
    const std::string utf8 = FromMacRoman(s);
    EXPECT_TRUE(IsValidUtf8(utf8));
    EXPECT_EQ(ToMacRoman(utf8), s);
    // On raw bytes ToMacRoman yields one byte per character, so its size equals Len.
    EXPECT_EQ(ToMacRoman(s).size(), static_cast<size_t>(n));
    const std::string needle = s.substr(s.size() / 2, 4);
    // A 4-byte slice can cut a character in half and then match no whole characters, so InStr is
    // only required to be 0 or more. InStrB compares bytes, so it must find the slice.
    EXPECT_GE(InStr(s, needle), 0);
    EXPECT_GT(InStrB(s, needle), 0);
    EXPECT_GE(CountFields(s, "|"), 1);
    // Split's element count must agree with CountFields for the same delimiter.
    EXPECT_EQ(Split(s, "\x01").size(), static_cast<size_t>(CountFields(s, "\x01")));
    (void)Val(s);
    (void)Asc(s);
  }
}
