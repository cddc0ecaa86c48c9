#pragma once
// Entry functions of the fuzz targets. The libFuzzer programs (built with NX_FUZZ) and the replay
// test of the normal build call the same functions, so every input kept in corpus/ or crashes/
// runs again in CI. An entry returns "" when the input was handled safely, otherwise what went
// wrong; the libFuzzer wrapper turns that into a crash.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Fuzz {

using Entry = std::string (*)(const uint8_t* data, size_t size);

struct Target {
  const char* name;  // also the folder name under corpus/ and crashes/
  Entry entry;
};

// "Data" and "TextData" read by TolvStubWindow::ReadData. Input: two bytes (low first) giving the
// length of "Data", then "Data", then the rest as "TextData".
std::string Settings(const uint8_t* data, size_t size);
// ViewConst::UnicodeFromHex. Input: one flag byte (low bit: isHex), then the text.
std::string UnicodeFromHex(const uint8_t* data, size_t size);
// Archive::ExpandZip of the input as a zip file, with a sentinel file beside the expansion folder.
std::string Archive(const uint8_t* data, size_t size);

// ViewConst::PixelStringToPicture. Input: width and height as two bytes each (signed, low first),
// then the pixel text. Its error box is closed as soon as it opens.
std::string PixelStringToPicture(const uint8_t* data, size_t size);

// TolvStubWindow::CombineSplitSetup. Input: one byte whose bits 0 to 6 say which of "Data#2" to
// "Data#8" exist ("Data#End" always does), then the bytes, cut into equal pieces in order.
std::string SplitJoin(const uint8_t* data, size_t size);

// CopyCommands::Parse of the input as the copy-command text; no file is touched.
std::string CopyCommands(const uint8_t* data, size_t size);

// StagedInstall::RecoverEnded with the input as the journal of an ended run, over a base folder of
// the user's beside a folder outside it. Input: one flag byte (low bit: each line's checksum is
// written over its last eight characters, so that what follows the checksum is read), then the
// journal's text, in which "@BASE@" stands for the base folder's path and "@ID@" for its identity.
std::string Journal(const uint8_t* data, size_t size);

const std::vector<Target>& Targets();

// What the entries need in the process before the first input: the application object (on the
// offscreen platform) that windows and the wait cursor need. A libFuzzer program calls it at start-up;
// a test main that made its own application object need not.
void StartUp();

// Packs the two settings files into one Settings input.
std::string PackSettings(const std::string& dataFile, const std::string& textDataFile);

}  // namespace Fuzz
