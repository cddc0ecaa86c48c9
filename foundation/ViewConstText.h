#pragma once
// Text routines of ViewConst. Positions are 1-based code-point positions, 0 for not found,
// unless a routine says it counts bytes.

#include <cstdint>
#include <string>

namespace ViewConst {

// Ignores case; an empty find text is never found (0).
int64_t Pos(const std::string& find, const std::string& source);
// bytes False: characters, ignoring case; True: byte positions, exact. Empty find: 0.
int64_t PosAfter(const std::string& find, const std::string& source, int64_t start, bool bytes);
// Number of the first field of list (cut at separator) that NonCaseMatches name, else 0.
// Fields are not trimmed; an empty list holds no field, so "" is not found in it.
int64_t FindField(const std::string& list, const std::string& separator, const std::string& name);
bool NonCaseMatch(const std::string& a, const std::string& b);
bool StrSame(const std::string& a, const std::string& b);           // byte for byte
// Every byte equal to ch1 (case ignored) becomes ch2, on the MacRoman form of s, cut at the first
// NUL. The result is MacRoman bytes. ch1 "" matches nothing; ch2 "" removes the matching bytes, and
// of a longer ch2 only its first MacRoman byte is used.
std::string ReplaceCh1WithCh2(const std::string& s, const std::string& ch1, const std::string& ch2);
std::string FillString(const std::string& ch, int64_t n);           // n bytes of Asc(ch) & 0xFF
std::string ReverseString(const std::string& s);
std::string ReverseStringLowercase(const std::string& s);
bool NumericDigits(const std::string& s);
// isHex: hexadecimal digits of UTF-16LE code units decoded to UTF-8; else s unchanged. An odd last
// digit and half a code unit at the end are dropped; a lone surrogate becomes U+FFFD.
std::string UnicodeFromHex(const std::string& s, bool isHex);
// The first 2n digit bytes of hex become n bytes at the start of bytes (no validation). Only the
// pairs hex holds are decoded; bytes grows when it is shorter than that.
void MemoryBlockHexToByte(const std::string& hex, std::string& bytes, int64_t n);
void MemoryBlockByteSwitchPPC(std::string& block, int64_t n);       // does nothing

}  // namespace ViewConst
