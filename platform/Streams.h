#pragma once
// Byte and text streams over open files. Text is UTF-8 std::string; reads carry no conversion.

#include <cstdint>
#include <cstdio>
#include <string>

class BinaryStream {
public:
  explicit BinaryStream(std::FILE* f) : fFile(f) {}
  ~BinaryStream();
  BinaryStream(const BinaryStream&) = delete;
  BinaryStream& operator=(const BinaryStream&) = delete;

  int64_t Length() const;
  int64_t Position() const;
  void SetPosition(int64_t pos);
  bool EndOfFile() const;
  // Up to count bytes from the current position; fewer at the end of the file.
  std::string Read(int64_t count);
  // False when not every byte was written.
  bool Write(const std::string& bytes);
  bool Write(const void* data, size_t size);
  // False when buffered data could not be written out.
  bool Close();

private:
  std::FILE* fFile;
};

class TextInputStream {
public:
  explicit TextInputStream(std::FILE* f) : fFile(f) {}
  ~TextInputStream();
  TextInputStream(const TextInputStream&) = delete;
  TextInputStream& operator=(const TextInputStream&) = delete;

  std::string ReadAll();
  // One line without its line ending (LF, CR or CRLF).
  std::string ReadLine();
  bool EndOfFile() const;
  void Close();

private:
  std::FILE* fFile;
};

class TextOutputStream {
public:
  explicit TextOutputStream(std::FILE* f) : fFile(f) {}
  ~TextOutputStream();
  TextOutputStream(const TextOutputStream&) = delete;
  TextOutputStream& operator=(const TextOutputStream&) = delete;

  bool Write(const std::string& text);
  bool WriteLine(const std::string& text);  // text followed by a line feed
  bool Close();

private:
  std::FILE* fFile;
};
