/*
 * Provides string helpers that count and cut text in UTF-8 characters while the text is stored as
 * bytes. Decode reads one character at a byte offset and underlies Len, Mid, InStr, Asc and the
 * MacRoman conversion. An ill-formed byte counts as a character of its own, so positions never
 * stall or split a valid sequence. Character positions are 1-based and 0 means not found; InStrB
 * and CharLenB work in bytes. Case mapping covers only ASCII and Latin-1 letters and keeps byte
 * lengths unchanged.
 */
#include "Text.h"

#include <locale.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace {

// When valid is false, len is 1 and code is the raw byte.
struct Char {
  size_t len;     // bytes
  uint32_t code;  // the code point, or the byte value of an invalid byte
  bool valid;
};

// The default range is any continuation byte; Decode narrows it for the second byte after E0, ED,
// F0 and F4.
inline bool IsCont(unsigned char c, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
  return c >= lo && c <= hi;
}

// The character that begins at byte i (i < s.size()). Well-formed sequences only (no overlong
// forms, no surrogates, nothing above U+10FFFF); any other byte stands alone.
Char Decode(const std::string& s, size_t i) {
  const size_t n = s.size();
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const Char invalid{1, c, false};
  if (c < 0x80) return {1, c, true};
  // C0 and C1 are never accepted as leads, because they could only start overlong two-byte forms.
  // A lead at the very end stands alone as an invalid byte.
  if (c >= 0xC2 && c <= 0xDF) {
    if (i + 1 < n && IsCont(b(i + 1))) return {2, (uint32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F), true};
    return invalid;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    // After E0 the second byte must be A0 or above, which excludes overlong forms. After ED it
    // must be at most 9F, which excludes surrogates. So ED A0 80 decodes as three invalid one-byte
    // characters.
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (i + 2 < n && IsCont(b(i + 1), lo, hi) && IsCont(b(i + 2)))
      return {3, (uint32_t(c & 0x0F) << 12) | (uint32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F), true};
    return invalid;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // F0 requires a second byte of 90 or above and F4 one of at most 8F, which keeps results
    // between U+10000 and U+10FFFF. Leads F5..FF fall through as invalid.
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (i + 3 < n && IsCont(b(i + 1), lo, hi) && IsCont(b(i + 2)) && IsCont(b(i + 3)))
      return {4,
              (uint32_t(c & 0x07) << 18) | (uint32_t(b(i + 1) & 0x3F) << 12) |
                  (uint32_t(b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F),
              true};
    return invalid;
  }
  return invalid;
}

inline size_t CharLen(const std::string& s, size_t i) { return Decode(s, i).len; }

// Byte offset reached after skipping count characters from byte offset from (stops at the end).
size_t Advance(const std::string& s, size_t from, int64_t count) {
  size_t i = from;
  // A count of 0 or less returns from unchanged; reaching the end stops early at s.size().
  while (count > 0 && i < s.size()) {
    i += CharLen(s, i);
    --count;
  }
  return std::min(i, s.size());
}

// The caller must keep cp at or below U+10FFFF. Chr checks this before calling, and the kMacRoman
// entries all fit in 16 bits.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Latin-1 letters U+00C0..U+00FF are C3 80..C3 BF in UTF-8, and "C3" is never a continuation
// byte, so case mapping can work on the bytes and never changes the length.
std::string MapCase(std::string s, bool upper) {
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (upper && c >= 'a' && c <= 'z') s[i] = static_cast<char>(c - 32);
      if (!upper && c >= 'A' && c <= 'Z') s[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < n && IsCont(static_cast<unsigned char>(s[i + 1]))) {
      auto d = static_cast<unsigned char>(s[i + 1]);
      // U+00E0..U+00FE less U+00F7 (division sign) <-> U+00C0..U+00DE less U+00D7 (multiplication).
      if (upper && d >= 0xA0 && d <= 0xBE && d != 0xB7) s[i + 1] = static_cast<char>(d - 0x20);
      if (!upper && d >= 0x80 && d <= 0x9E && d != 0x97) s[i + 1] = static_cast<char>(d + 0x20);
      ++i;
    }
  }
  return s;
}

// Entry i is the code point of MacRoman byte 0x80 + i; bytes below 0x80 are ASCII and are not in
// the table.
constexpr std::array<uint16_t, 128> kMacRoman = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// (code point, MacRoman byte), sorted by code point for the reverse look-up.
const std::array<std::pair<uint16_t, uint8_t>, 128>& MacRomanReverse() {
  // Built once and sorted so ToMacRoman can binary-search by code point.
  static const auto table = [] {
    std::array<std::pair<uint16_t, uint8_t>, 128> t{};
    for (size_t i = 0; i < 128; ++i) t[i] = {kMacRoman[i], static_cast<uint8_t>(0x80 + i)};
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

}  // namespace

namespace Text {

int64_t Len(const std::string& s) {
  int64_t count = 0;
  // Each ill-formed byte counts as one character: C3 followed by 'a' gives 2.
  for (size_t i = 0; i < s.size(); i += CharLen(s, i)) ++count;
  return count;
}

// An offset inside a multi-byte sequence gives 1, since a lone continuation byte is invalid; an
// offset at or past the end gives 0.
size_t CharLenB(const std::string& s, size_t byteOffset) {
  return byteOffset < s.size() ? CharLen(s, byteOffset) : 0;
}

// A start below 1 counts as 1; a start past the last character gives "".
std::string Mid(const std::string& s, int64_t start) {
  if (start < 1) start = 1;
  return s.substr(Advance(s, 0, start - 1));
}

// Mid("héllo", 2, 2) skips one character (one byte) and then two more (é is two bytes, then l),
// giving "él" from bytes 1..3.
std::string Mid(const std::string& s, int64_t start, int64_t count) {
  if (count <= 0) return "";
  if (start < 1) start = 1;
  const size_t from = Advance(s, 0, start - 1);
  const size_t to = Advance(s, from, count);
  return s.substr(from, to - from);
}

std::string Left(const std::string& s, int64_t count) { return Mid(s, 1, count); }

// With 5 characters, Right(s, 2) is Mid(s, 4), computed as n - count + 1; a count of n or more
// returns s whole.
std::string Right(const std::string& s, int64_t count) {
  if (count <= 0) return "";
  const int64_t n = Len(s);
  if (count >= n) return s;
  return Mid(s, n - count + 1);
}

// The search ignores case as MapCase defines it. Because uppercasing keeps every byte length,
// offsets in hay match those in s.
int64_t InStr(int64_t start, const std::string& s, const std::string& find) {
  if (find.empty()) return 0;
  if (start < 1) start = 1;
  const std::string hay = Uppercase(s), needle = Uppercase(find);
  size_t cursor = 0;  // a character boundary
  int64_t charPos = 1;
  // This walks to the start-th character. If the string ends first, there is nothing to search and
  // 0 is returned.
  while (charPos < start && cursor < hay.size()) {
    cursor += CharLen(hay, cursor);
    ++charPos;
  }
  if (charPos < start) return 0;
  size_t from = cursor;
  for (;;) {
    const size_t b = hay.find(needle, from);
    if (b == std::string::npos) return 0;
    // cursor only moves forward between matches, so character counting walks the text once however
    // many byte matches are tried.
    while (cursor < b) {
      cursor += CharLen(hay, cursor);
      ++charPos;
    }
    // If cursor stepped past b, the byte match began inside a multi-byte character and is
    // rejected.
    if (cursor == b) {
      // The match must also end on a character boundary, not inside a longer sequence.
      size_t e = b;
      while (e < b + needle.size()) e += CharLen(hay, e);
      if (e == b + needle.size()) return charPos;
    }
    // The next try starts one byte later, so overlapping candidates are still found.
    from = b + 1;
  }
}

int64_t InStr(const std::string& s, const std::string& find) { return InStr(1, s, find); }

// Searches in bytes and is case-sensitive. InStrB(4, "abcabc", "c") searches from byte index 3 and
// returns 6. A start more than one past the end returns 0.
int64_t InStrB(int64_t start, const std::string& s, const std::string& find) {
  if (find.empty()) return 0;
  if (start < 1) start = 1;
  if (static_cast<uint64_t>(start - 1) > s.size()) return 0;
  const size_t b = s.find(find, static_cast<size_t>(start - 1));
  return b == std::string::npos ? 0 : static_cast<int64_t>(b) + 1;
}

int64_t InStrB(const std::string& s, const std::string& find) { return InStrB(1, s, find); }

std::string Uppercase(const std::string& s) { return MapCase(s, true); }
std::string Lowercase(const std::string& s) { return MapCase(s, false); }

// Case mapping never changes length, so strings of different byte sizes are never equal, and the
// size test avoids mapping them.
bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && Uppercase(a) == Uppercase(b);
}

int CompareNoCase(const std::string& a, const std::string& b) {
  // Byte order of UTF-8 is code-point order, and a prefix sorts first.
  const int c = Uppercase(a).compare(Uppercase(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The result is the number of non-overlapping occurrences plus one, so "" gives 1 and "a,,b" with
// "," gives 3.
int64_t CountFields(const std::string& s, const std::string& delimiter) {
  if (delimiter.empty()) return 1;
  int64_t count = 1;
  for (size_t p = s.find(delimiter); p != std::string::npos; p = s.find(delimiter, p + delimiter.size()))
    ++count;
  return count;
}

// NthField("a,b,c", ",", 2) is "b". Asking for a field beyond the last delimiter gives "", as does
// n below 1.
std::string NthField(const std::string& s, const std::string& delimiter, int64_t n) {
  if (n < 1) return "";
  if (delimiter.empty()) return n == 1 ? s : "";
  size_t begin = 0;
  for (int64_t i = 1; i < n; ++i) {
    const size_t p = s.find(delimiter, begin);
    if (p == std::string::npos) return "";
    begin = p + delimiter.size();
  }
  const size_t end = s.find(delimiter, begin);
  return s.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The result always has at least one field. Leading, trailing and doubled delimiters give empty
// fields, so ":a:" split on ":" gives "", "a", "".
std::vector<std::string> Split(const std::string& s, const std::string& delimiter) {
  std::vector<std::string> fields;
  if (delimiter.empty()) return {s};
  size_t begin = 0;
  for (;;) {
    const size_t p = s.find(delimiter, begin);
    if (p == std::string::npos) break;
    fields.push_back(s.substr(begin, p - begin));
    begin = p + delimiter.size();
  }
  fields.push_back(s.substr(begin));
  return fields;
}

// Reads the longest leading number: blanks, a sign, and digits with at most one point. An exponent
// counts only when digits follow it. " -1.5e3x" gives -1500, "1e" gives 1, and "." or "" gives 0.
double Val(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  const size_t begin = i;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < n && s[j] >= '0' && s[j] <= '9') {
      while (j < n && s[j] >= '0' && s[j] <= '9') ++j;
      i = j;
    }
  }
  // strtod in the "C" locale: the program's locale must not turn the decimal point into a comma.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string number = s.substr(begin, i - begin);
  return ::strtod_l(number.c_str(), nullptr, cLocale);
}

// NaN gives 0. Values at or beyond the int64 limits clamp to them, since an out-of-range cast is
// undefined. Other values truncate toward zero, so -2.7 gives -2.
int64_t ToInt64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::string Chr(int64_t code) {
  // A negative code, a code above U+10FFFF or a surrogate gives "".
  if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return "";
  std::string out;
  AppendUtf8(out, static_cast<uint32_t>(code));
  return out;
}

// For an ill-formed first byte the result is the byte value itself, so a lone 0xC3 gives 195.
int64_t Asc(const std::string& s) {
  if (s.empty()) return 0;
  return Decode(s, 0).code;
}

std::string ToMacRoman(const std::string& utf8) {
  const auto& reverse = MacRomanReverse();
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const Char c = Decode(utf8, i);
    i += c.len;
    if (c.valid && c.code < 0x80) {
      out += static_cast<char>(c.code);
      continue;
    }
    // Ill-formed bytes, code points above U+FFFF and code points absent from the table each become
    // a single '?'.
    char mapped = '?';
    if (c.valid && c.code <= 0xFFFF) {
      // Pairing the code point with 0 lands on its entry, since every stored byte is 0x80 or
      // above.
      auto it = std::lower_bound(reverse.begin(), reverse.end(),
                                 std::pair<uint16_t, uint8_t>{static_cast<uint16_t>(c.code), 0});
      if (it != reverse.end() && it->first == c.code) mapped = static_cast<char>(it->second);
    }
    out += mapped;
  }
  return out;
}

// Each byte becomes exactly one character: ASCII is copied, and any other byte goes through
// kMacRoman at index byte - 0x80.
std::string FromMacRoman(const std::string& macRoman) {
  std::string out;
  out.reserve(macRoman.size());
  for (char ch : macRoman) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      out += ch;
    else
      AppendUtf8(out, kMacRoman[c - 0x80]);
  }
  return out;
}

// Decode rejects overlong forms, surrogates, values above U+10FFFF and truncated sequences; an
// empty string counts as valid.
bool IsValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const Char c = Decode(s, i);
    if (!c.valid) return false;
    i += c.len;
  }
  return true;
}

}  // namespace Text
