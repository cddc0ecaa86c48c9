#pragma once
// The framework's text functions over UTF-8 std::string. Lengths and positions count code points,
// 1-based, 0 for not found. Case-insensitive comparisons fold ASCII and Latin-1 letters.
// Byte-counting variants end in B.

#include <cstdint>
#include <string>
#include <vector>

namespace Text {

int64_t Len(const std::string& s);                              // code points
std::string Mid(const std::string& s, int64_t start);           // from start (1-based) to the end
std::string Mid(const std::string& s, int64_t start, int64_t count);
std::string Left(const std::string& s, int64_t count);
std::string Right(const std::string& s, int64_t count);
// Position of find in s at or after start, ignoring case; 0 when absent or find is "".
int64_t InStr(int64_t start, const std::string& s, const std::string& find);
int64_t InStr(const std::string& s, const std::string& find);
// Byte position of find in s at or after byte start, exact; 0 when absent or find is "".
int64_t InStrB(int64_t start, const std::string& s, const std::string& find);
std::string Uppercase(const std::string& s);
std::string Lowercase(const std::string& s);
bool EqualsNoCase(const std::string& a, const std::string& b);  // the framework's text "="
// Case-insensitive ordering: <0, 0, >0.
int CompareNoCase(const std::string& a, const std::string& b);

// Fields split on a delimiter, 1-based; "" beyond the last. CountFields("") is 1... see .cpp notes.
int64_t CountFields(const std::string& s, const std::string& delimiter);
std::string NthField(const std::string& s, const std::string& delimiter, int64_t n);
// Every field; "" gives one empty field.
std::vector<std::string> Split(const std::string& s, const std::string& delimiter);
// A leading decimal number (sign, digits, fraction, exponent), 0 when there is none.
double Val(const std::string& s);
std::string Chr(int64_t code);  // the UTF-8 text of one code point
int64_t Asc(const std::string& s);  // code point of the first character, 0 for ""

// MacRoman: one byte per character. To: characters MacRoman lacks become "?". From: UTF-8.
std::string ToMacRoman(const std::string& utf8);
std::string FromMacRoman(const std::string& macRoman);
bool IsValidUtf8(const std::string& s);

}  // namespace Text
