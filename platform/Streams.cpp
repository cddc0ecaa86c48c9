/*
 * Wraps an open stdio FILE in three stream classes: BinaryStream for sized reads, writes and
 * seeking, TextInputStream for whole-file and line reads, and TextOutputStream for writes. Each
 * class closes its handle in its destructor and sets it to null on Close, so any later call
 * returns empty, zero or false.
 */
#include "Streams.h"

#include <sys/stat.h>

BinaryStream::~BinaryStream() { Close(); }

int64_t BinaryStream::Length() const {
  if (!fFile) return 0;
  // Flushes first so that bytes still in the stdio buffer count in the size fstat reports; without
  // this, a length read after writes falls short.
  std::fflush(fFile);
  struct stat st;
  if (::fstat(::fileno(fFile), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

int64_t BinaryStream::Position() const { return fFile ? static_cast<int64_t>(::ftello(fFile)) : 0; }

void BinaryStream::SetPosition(int64_t pos) {
  if (fFile) ::fseeko(fFile, static_cast<off_t>(pos), SEEK_SET);
}

// Compares against Length, which flushes, so this is false only while bytes lie beyond the
// position.
bool BinaryStream::EndOfFile() const { return !fFile || Position() >= Length(); }

std::string BinaryStream::Read(int64_t count) {
  std::string out;
  if (!fFile || count <= 0) return out;
  // Sizes the buffer to count, then trims it to what fread delivered, so a read at the end returns
  // fewer bytes or "".
  out.resize(static_cast<size_t>(count));
  size_t got = std::fread(out.data(), 1, out.size(), fFile);
  out.resize(got);
  return out;
}

bool BinaryStream::Write(const void* data, size_t size) {
  return fFile && std::fwrite(data, 1, size, fFile) == size;
}

bool BinaryStream::Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }

bool BinaryStream::Close() {
  if (!fFile) return true;
  bool ok = std::fclose(fFile) == 0;
  fFile = nullptr;
  return ok;
}

TextInputStream::~TextInputStream() { Close(); }

std::string TextInputStream::ReadAll() {
  std::string out;
  if (!fFile) return out;
  char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, fFile)) > 0) out.append(buf, got);
  return out;
}

std::string TextInputStream::ReadLine() {
  std::string line;
  if (!fFile) return line;
  int c;
  while ((c = std::fgetc(fFile)) != EOF) {
    if (c == '\n') break;
    // A lone CR also ends the line: the next byte is pushed back unless it is the LF of a CRLF, so
    // "a\r\nb" gives "a", then "b".
    if (c == '\r') {
      int next = std::fgetc(fFile);
      if (next != '\n' && next != EOF) std::ungetc(next, fFile);
      break;
    }
    line.push_back(static_cast<char>(c));
  }
  return line;
}

bool TextInputStream::EndOfFile() const {
  if (!fFile) return true;
  // Peeks one byte and pushes it back, so the next read still sees it.
  int c = std::fgetc(fFile);
  if (c == EOF) return true;
  std::ungetc(c, fFile);
  return false;
}

void TextInputStream::Close() {
  if (fFile) std::fclose(fFile);
  fFile = nullptr;
}

TextOutputStream::~TextOutputStream() { Close(); }

bool TextOutputStream::Write(const std::string& text) {
  return fFile && std::fwrite(text.data(), 1, text.size(), fFile) == text.size();
}

bool TextOutputStream::WriteLine(const std::string& text) { return Write(text) && Write("\n"); }

bool TextOutputStream::Close() {
  if (!fFile) return true;
  bool ok = std::fclose(fFile) == 0;
  fFile = nullptr;
  return ok;
}
