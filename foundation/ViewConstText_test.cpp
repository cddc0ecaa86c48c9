#include "Text.h"
#include "ViewConstText.h"
#include "XMLModule.h"

#include <gtest/gtest.h>

#include <random>

using namespace ViewConst;

TEST(ViewConstText, PosIgnoresCaseAndPosAfterBytesDoesNot) {
  const std::string path = "/Users/me/Installer.app/Contents/MacOS/x";
  EXPECT_EQ(Pos("/CONTENTS", path), 24);
  EXPECT_EQ(PosAfter("/CONTENTS", path, 1, false), 24);
  EXPECT_EQ(PosAfter("/CONTENTS", path, 1, true), 0);
  EXPECT_EQ(PosAfter("/Contents", path, 1, true), 24);
  EXPECT_EQ(PosAfter("/Contents", path, 25, true), 0);
  EXPECT_EQ(PosAfter("/", path, 2, false), 7);
  // Characters against bytes: é is one character, two bytes.
  EXPECT_EQ(PosAfter("x", "\xC3\xA9x", 1, false), 2);
  EXPECT_EQ(PosAfter("x", "\xC3\xA9x", 1, true), 3);
  EXPECT_EQ(Pos("missing", path), 0);
}

TEST(ViewConstText, EmptyFindTextIsNeverFound) {
  EXPECT_EQ(Pos("", "abc"), 0);
  EXPECT_EQ(Pos("", ""), 0);
  EXPECT_EQ(PosAfter("", "abc", 1, false), 0);
  EXPECT_EQ(PosAfter("", "abc", 1, true), 0);
}

TEST(ViewConstText, FindField) {
  struct Case { std::string list, sep, name; int64_t field; };
  const Case cases[] = {
      {"Alpha,Beta,Gamma", ",", "beta", 2},
      {"Alpha,Beta,Beta", ",", "BETA", 2},
      {"a, b", ",", "b", 0},        // fields are not trimmed
      {"a, b", ",", " b", 2},
      {"a,b", ",", "c", 0},
      {"a,,b", ",", "", 2},
      {"", ",", "", 0},             // an empty list holds no field
      {"", ",", "a", 0},
      {"\xC3\xA9t\xC3\xA9|x", "|", "\xC3\x89T\xC3\x89", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(FindField(c.list, c.sep, c.name), c.field) << c.list << " / " << c.name;
}

TEST(ViewConstText, NonCaseMatchAndStrSame) {
  EXPECT_TRUE(NonCaseMatch("Data2", "DATA2"));
  EXPECT_FALSE(StrSame("Data2", "DATA2"));
  EXPECT_TRUE(StrSame("Data2", "Data2"));
  EXPECT_TRUE(NonCaseMatch("", ""));
  EXPECT_TRUE(StrSame("", ""));
  EXPECT_FALSE(NonCaseMatch("a", "a "));
}

TEST(ViewConstText, ReplaceCh1WithCh2WorksOnMacRomanBytes) {
  struct Case { std::string s, ch1, ch2, result; };
  const Case cases[] = {
      {"", "|", "\n", ""},
      {"a|b||c", "|", "\n", "a\nb\n\nc"},
      {"/x/y", "/", ":", ":x:y"},
      {"aAbB", "a", "-", "--bB"},                           // the comparison ignores case
      {"caf\xC3\xA9", "", "x", "caf\x8E"},                  // ch1 "": only the MacRoman form
      {std::string("ab\0cd", 5), "", "x", "ab"},            // cut at the first NUL
      {"\xE4\xB8\xAD|", "|", "/", "?/"},                    // characters MacRoman lacks become "?"
      {"\xC3\xA9\xC3\x89", "\xC3\xA9", "e", "ee"},          // é and É are both MacRoman bytes equal to é
      {"a|b", "|", "", "ab"},                               // an empty ch2 removes the byte
      {"a|b", "|", "xy", "axb"},                            // only the first byte of ch2
      {"a|b", "|", std::string(1, '\0'), "a"},              // a NUL ends the text
      {"a\x80" "b", "?", "!", "a!b"},                       // an invalid byte became "?", then "!"
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceCh1WithCh2(c.s, c.ch1, c.ch2), c.result) << c.s;
}

TEST(ViewConstText, FillString) {
  EXPECT_EQ(FillString("x", 3), "xxx");
  EXPECT_EQ(FillString("xyz", 2), "xx");
  EXPECT_EQ(FillString("x", 0), "");
  EXPECT_EQ(FillString("x", -4), "");
  EXPECT_EQ(FillString("\xC4\x80", 2), std::string(2, '\0'));  // U+0100: low 8 bits 0x00
  EXPECT_EQ(FillString("\xE2\x82\xAC", 1), "\xAC");             // U+20AC: 0xAC, no encoding
  EXPECT_EQ(FillString("", 2), std::string(2, '\0'));
}

TEST(ViewConstText, ReverseStrings) {
  EXPECT_EQ(ReverseString(""), "");
  EXPECT_EQ(ReverseString("abc"), "cba");
  EXPECT_EQ(ReverseString("a\xC3\xA9\xE2\x82\xAC"), "\xE2\x82\xAC\xC3\xA9" "a");
  EXPECT_EQ(ReverseString("a\x80\xC3"), "\xC3\x80" "a");  // invalid bytes reverse as characters
  EXPECT_EQ(ReverseStringLowercase(""), "");
  EXPECT_EQ(ReverseStringLowercase("AbC\xC3\x89"), "\xC3\xA9" "cba");
}

TEST(ViewConstText, NumericDigitsUsesTheTextOrder) {
  struct Case { std::string s; bool digits, numeric; };
  const Case cases[] = {
      {"7", true, true},   {"0", true, true},    {"9", true, true},  {"123", true, true},
      {"8zz", true, true}, {"9x", false, false}, {"99", false, false}, {"", false, false},
      {"a", false, false}, {"-", false, true},   {"-1", false, false}, {" 1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumericDigits(c.s), c.digits) << c.s;
    EXPECT_EQ(XMLModule::Numeric(c.s), c.numeric) << c.s;
  }
}

TEST(ViewConstText, MemoryBlockHexToByteDigitRule) {
  struct Case { std::string hex; int64_t n; std::string bytes; };
  const Case cases[] = {
      {"00FF7F", 3, std::string("\x00\xFF\x7F", 3)},
      {"4869", 2, "Hi"},
      {"af", 1, "\xCF"},        // 16*42+47 = 719, low 8 bits 207
      {"ff", 1, "\x1F"},        // 16*47+47 = 799 -> 31
      {"GZ", 1, "\x23"},        // letters past F: 16*16+35 = 291 -> 35
      {"!#", 1, "\x33"},        // other characters keep their codes: 16*33+35 = 563 -> 51
      {"4869", 1, "H"},         // only n pairs are read
  };
  for (const auto& c : cases) {
    std::string out(c.bytes.size(), '\x55');
    MemoryBlockHexToByte(c.hex, out, c.n);
    EXPECT_EQ(out, c.bytes) << c.hex;
  }
  std::string keep = "xyz";
  MemoryBlockHexToByte("4142", keep, 0);
  EXPECT_EQ(keep, "xyz");
  MemoryBlockHexToByte("4142", keep, -3);
  EXPECT_EQ(keep, "xyz");
  // More pairs asked for than there are: only the existing ones are decoded.
  std::string small;
  MemoryBlockHexToByte("414", small, 1000);
  EXPECT_EQ(small, "A");
}

TEST(ViewConstText, UnicodeFromHexDecodesUtf16LowByteFirst) {
  struct Case { std::string s; std::string utf8; };
  const Case cases[] = {
      {"", ""},
      {"48006900", "Hi"},
      {"480069000", "Hi"},                         // an odd last digit is ignored
      {"4800690", "H"},                            // half a code unit at the end is dropped
      {"E900AC20", "\xC3\xA9\xE2\x82\xAC"},        // é €
      {"3DD800DE", "\xF0\x9F\x98\x80"},            // a surrogate pair
      {"3DD84100", "\xEF\xBF\xBD" "A"},            // a lone surrogate
      {"00DC", "\xEF\xBF\xBD"},
      {"0A00", "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnicodeFromHex(c.s, true), c.utf8) << c.s;
  // Lower-case digits give other characters.
  EXPECT_NE(UnicodeFromHex("4a00", true), UnicodeFromHex("4A00", true));
  EXPECT_EQ(UnicodeFromHex("4A00", true), "J");
  EXPECT_EQ(UnicodeFromHex("48006900", false), "48006900");
}

TEST(ViewConstText, HostileInputNeverBreaksTheRoutines) {
  std::mt19937 gen(7);
  std::string noise(4'000'000, '\0');
  for (auto& c : noise) c = static_cast<char>(gen() & 0xFF);
  const std::string out = UnicodeFromHex(noise, true);
  EXPECT_TRUE(Text::IsValidUtf8(out));
  EXPECT_TRUE(Text::IsValidUtf8(UnicodeFromHex(noise.substr(0, 1'000'001), true)));
  const std::string replaced = ReplaceCh1WithCh2(noise, "|", "\n");
  EXPECT_LE(replaced.size(), noise.size());
  EXPECT_EQ(replaced.find('|'), std::string::npos);
  EXPECT_EQ(ReverseString(ReverseString(noise)).size(), noise.size());
  EXPECT_GE(FindField(noise, "\x01", "x"), 0);
  EXPECT_GE(Pos("\xC3\xA9", noise), 0);
  (void)NumericDigits(noise);
  std::string big(6'000'000, 'A');
  const std::string decoded = UnicodeFromHex(big, true);  // AA AA ... -> U+AAAA each
  EXPECT_EQ(Text::Len(decoded), 1'500'000);
}
