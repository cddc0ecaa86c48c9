#include "ViewConstText.h"

#include "Text.h"

#include <algorithm>
#include <array>

namespace ViewConst {

int64_t Pos(const std::string& find, const std::string& source) { return Text::InStr(source, find); }

int64_t PosAfter(const std::string& find, const std::string& source, int64_t start, bool bytes) {
  return bytes ? Text::InStrB(start, source, find) : Text::InStr(start, source, find);
}

int64_t FindField(const std::string& list, const std::string& separator, const std::string& name) {
  // An empty list holds no field at all, so nothing (not even "") is found in it.
  if (list.empty()) return 0;
  const auto fields = Text::Split(list, separator);
  for (size_t i = 0; i < fields.size(); ++i)
    if (NonCaseMatch(fields[i], name)) return static_cast<int64_t>(i) + 1;
  return 0;
}

bool NonCaseMatch(const std::string& a, const std::string& b) {
  return Text::Uppercase(a) == Text::Uppercase(b);
}

bool StrSame(const std::string& a, const std::string& b) { return a == b; }

std::string ReplaceCh1WithCh2(const std::string& s, const std::string& ch1, const std::string& ch2) {
  if (s.empty()) return "";
  std::string t = Text::ToMacRoman(s);
  t.resize(std::min(t.size(), t.find('\0')));  // read back as a NUL-terminated string
  // Which MacRoman bytes equal ch1 under the case-insensitive "=": decided once per byte value.
  std::array<bool, 256> matches{};
  if (!ch1.empty())
    for (int b = 1; b < 256; ++b)
      matches[static_cast<size_t>(b)] = Text::EqualsNoCase(Text::FromMacRoman(std::string(1, static_cast<char>(b))), ch1);
  // An empty ch2 removes the matching bytes; of a longer one only the first byte is used.
  const std::string replacement = Text::ToMacRoman(ch2).substr(0, 1);
  std::string out;
  out.reserve(t.size());
  for (char c : t) {
    if (matches[static_cast<unsigned char>(c)])
      out += replacement;
    else
      out += c;
  }
  // A ch2 of NUL ends the text there, as in a NUL-terminated buffer.
  out.resize(std::min(out.size(), out.find('\0')));
  return out;
}

std::string FillString(const std::string& ch, int64_t n) {
  if (n <= 0) return "";
  return std::string(static_cast<size_t>(n), static_cast<char>(Text::Asc(ch) & 0xFF));
}

std::string ReverseString(const std::string& s) {
  std::string out(s.size(), '\0');
  // Each character is copied whole, so multi-byte characters keep their byte order.
  size_t write = s.size();
  for (size_t i = 0; i < s.size();) {
    const size_t len = Text::CharLenB(s, i);
    write -= len;
    out.replace(write, len, s, i, len);
    i += len;
  }
  return out;
}

std::string ReverseStringLowercase(const std::string& s) { return Text::Lowercase(ReverseString(s)); }

bool NumericDigits(const std::string& s) {
  return Text::CompareNoCase(s, "0") >= 0 && Text::CompareNoCase(s, "9") <= 0;
}

void MemoryBlockHexToByte(const std::string& hex, std::string& bytes, int64_t n) {
  if (n <= 0) return;
  // Digits beyond the end of hex do not exist: decode only the pairs it holds.
  const size_t count = std::min(static_cast<uint64_t>(n), static_cast<uint64_t>(hex.size() / 2));
  if (bytes.size() < count) bytes.resize(count);
  const auto digit = [](unsigned char c) -> unsigned {
    if (c >= 48 && c <= 57) return c - 48u;
    if (c >= 65) return c - 55u;
    return c;
  };
  for (size_t i = 0; i < count; ++i) {
    const unsigned hi = digit(static_cast<unsigned char>(hex[2 * i]));
    const unsigned lo = digit(static_cast<unsigned char>(hex[2 * i + 1]));
    bytes[i] = static_cast<char>((16 * hi + lo) & 0xFF);
  }
}

void MemoryBlockByteSwitchPPC(std::string&, int64_t) {}

std::string UnicodeFromHex(const std::string& s, bool isHex) {
  if (!isHex) return s;
  if (s.empty()) return "";
  const size_t n = s.size() / 2;
  std::string bytes(n, '\0');
  MemoryBlockHexToByte(s.substr(0, 2 * n), bytes, static_cast<int64_t>(n));
  MemoryBlockByteSwitchPPC(bytes, static_cast<int64_t>(n));
  // UTF-16, low byte first. A lone surrogate becomes U+FFFD; half a code unit at the end is dropped.
  std::string out;
  out.reserve(n);
  const size_t units = n / 2;
  const auto unit = [&](size_t k) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * k])) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * k + 1])) << 8);
  };
  for (size_t k = 0; k < units; ++k) {
    uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    out += Text::Chr(u);
  }
  return out;
}

}  // namespace ViewConst
