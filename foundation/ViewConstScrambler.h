#pragma once
// The scrambled form of "Data" and the payload: every byte at an odd offset shifted by
// kScramblerAmount modulo 256; bytes at even offsets unchanged.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ViewConst {

constexpr uint8_t kScramblerAmount = 0x5B;  // shared with the publisher's builder: never change it

// The scrambled form of text's bytes, of the same length; "" gives "".
std::string Encrypt(const std::string& text);
// Replaces text by its plain form (MacRoman bytes, not converted); "" stays "".
void DecryptStr(std::string& text);
// Transforms one chunk that starts at byte offset `offset` of the whole (so odd offsets stay odd).
void ScrambleChunk(char* data, size_t size, uint64_t offset, bool encrypt);
// Rewrites the file at path with its scrambled (encrypt) or plain form, chunk by chunk into a new
// file in the same folder (PendingFile) that then takes its place; the permission bits are kept.
// True when the file was transformed. The old file stays as it was when anything fails; an empty or
// relative path, a folder, a link, a pipe or device, or an unreadable file does nothing.
bool EncryptDecryptFileEnd(const std::string& path, bool encrypt);

}  // namespace ViewConst
