#pragma once
// The framework's text functions over UTF-8 std::string. Lengths and positions count code points,
// 1-based, 0 for not found. Case-insensitive comparisons fold ASCII and Latin-1 letters.
// Byte-counting variants end in B.
//
// Text that is not valid UTF-8 never fails: a byte that does not begin a well-formed sequence
// (a stray continuation byte, a truncated or overlong sequence, a surrogate, a code above U+10FFFF)
// counts as one character of its own and is kept as it is.

#include <cstdint>
#include <string>
#include <vector>

namespace Text {

int64_t Len(const std::string& s);                              // code points
// Bytes of the character that begins at byteOffset (1 for an invalid byte; 0 at or past the end).
size_t CharLenB(const std::string& s, size_t byteOffset);
// From character start (1-based; below 1 counts as 1) to the end; "" past the end.
std::string Mid(const std::string& s, int64_t start);
// count characters from start; count of 0 or less gives "".
std::string Mid(const std::string& s, int64_t start, int64_t count);
std::string Left(const std::string& s, int64_t count);          // count <= 0: ""
std::string Right(const std::string& s, int64_t count);         // count <= 0: ""
// Position of find in s at or after start (below 1 counts as 1), ignoring case; 0 when absent or
// find is "". A match covers whole characters only.
int64_t InStr(int64_t start, const std::string& s, const std::string& find);
int64_t InStr(const std::string& s, const std::string& find);
// Byte position of find in s at or after byte start, exact; 0 when absent or find is "".
int64_t InStrB(int64_t start, const std::string& s, const std::string& find);
int64_t InStrB(const std::string& s, const std::string& find);
// ASCII and Latin-1 letters; every other character (and every invalid byte) stays as it is,
// so the byte length never changes.
std::string Uppercase(const std::string& s);
std::string Lowercase(const std::string& s);
bool EqualsNoCase(const std::string& a, const std::string& b);  // the framework's text "="
// Case-insensitive ordering, character by character, a prefix before the longer text: <0, 0, >0.
int CompareNoCase(const std::string& a, const std::string& b);

// Fields split on a delimiter (exact bytes), 1-based; "" beyond the last. A text without the
// delimiter, "" included, is one field; an empty delimiter never splits.
int64_t CountFields(const std::string& s, const std::string& delimiter);
std::string NthField(const std::string& s, const std::string& delimiter, int64_t n);
// Every field; "" gives one empty field.
std::vector<std::string> Split(const std::string& s, const std::string& delimiter);
// A leading decimal number after blanks and tabs (sign, digits, fraction, exponent), 0 when there
// is none. Hexadecimal, "inf" and "nan" are not numbers here; too large a value gives +-infinity.
double Val(const std::string& s);
// v truncated toward zero, saturated at the int64 range; NaN gives 0 (no undefined cast).
int64_t ToInt64(double v);
std::string Chr(int64_t code);  // the UTF-8 text of one code point; "" for no valid code point
// Code point of the first character, 0 for ""; an invalid first byte gives its byte value.
int64_t Asc(const std::string& s);

// MacRoman: one byte per character. To: characters MacRoman lacks (and invalid bytes) become "?".
// From: UTF-8, every byte maps to one character.
std::string ToMacRoman(const std::string& utf8);
std::string FromMacRoman(const std::string& macRoman);
bool IsValidUtf8(const std::string& s);

}  // namespace Text
