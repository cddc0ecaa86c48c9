// The start-up checks: write access to the Applications folder, minimum system and memory.
#include "TolvStubWindow.h"

#include "GlobalsNy.h"
#include "MsgBox.h"
#include "Streams.h"
#include "System.h"
#include "Text.h"
#include "ViewConst.h"
#include "ViewConstFiles.h"

#include <unistd.h>

#include <cstdio>
#include <random>

namespace {

struct SystemCode {
  const char* code;
  int64_t major, minor;
  const char* message;
};

// A "MacOS10." code asks only a 10.x system for its minor version; a later major always passes it
// and so does an unsupplied one (0). A "MacOS11." code needs at least that major.minor.
const SystemCode kSystemCodes[] = {
    {"MacOS10.10", 10, 10, "Mac OS X 10.10 or later is required."},
    {"MacOS10.11", 10, 11, "Mac OS X 10.11 or later is required."},
    {"MacOS10.12", 10, 12, "Mac OS X 10.12 or later is required."},
    {"MacOS10.13", 10, 13, "Mac OS X 10.13 or later is required."},
    {"MacOS10.14", 10, 14, "Mac OS X 10.14 or later is required."},
    {"MacOS10.15", 10, 15, "Mac OS X 10.15 or later is required."},
    {"MacOS11.0", 11, 0, "Mac OS X 11.0 or later is required."},
    {"MacOS11.1", 11, 1, "Mac OS X 11.1 or later is required."},
    {"MacOS11.2", 11, 2, "Mac OS X 11.2 or later is required."},
    {"MacOS11.3", 11, 3, "Mac OS X 11.3 or later is required."},
};

bool SystemFails(const SystemCode& c, int64_t major, int64_t minor) {
  if (c.major == 10) return major == 10 && minor < c.minor;
  return major < c.major || (major == c.major && minor < c.minor);
}

struct MemoryCode {
  const char* code;
  int64_t megabytes;  // a gigabyte counts as 1000 megabytes
  const char* message;
};

const MemoryCode kMemoryCodes[] = {
    {"250MB", 250, "250 MB RAM is required."},  {"500MB", 500, "500 MB RAM is required."},
    {"1GB", 1000, "1 GB RAM is required."},     {"2GB", 2000, "2 GB RAM is required."},
    {"4GB", 4000, "4 GB RAM is required."},     {"8GB", 8000, "8 GB RAM is required."},
    {"16GB", 16000, "16 GB RAM is required."},  {"32GB", 32000, "32 GB RAM is required."},
};

// A name no file of the user's can have, so the write test never replaces or deletes one.
std::string UniqueTestName(int attempt) {
  static std::mt19937_64 gen{std::random_device{}()};
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(gen()));
  return "X-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + "-" + hex + ".txt";
}

}  // namespace

bool TolvStubWindow::CheckAdminAccount() {
  std::string folder = ViewConst::MyAbsolutePath(ViewConst::GetApplicationFolder());
  // A missing Applications folder has no "/" from MyAbsolutePath; the file must still go inside it.
  if (!folder.empty() && folder.back() != '/') folder += "/";

  std::string path;
  for (int attempt = 0; attempt < 10 && path.empty(); ++attempt) {
    std::string candidate = folder + UniqueTestName(attempt);
    if (!ViewConst::FileExists(candidate)) path = candidate;
  }
  auto item = GlobalsNy::MyGetFolderItem(path);
  if (!item) return false;

  bool created = false;
  if (auto stream = item->CreateBinaryFile()) {
    stream->Close();
    created = ViewConst::FileExists(path);
  }
  if (created) {
    ViewConst::DeleteFile(path);
    return true;
  }
  MsgBox("Cannot Install" + ViewConst::gLineBreak + ViewConst::gLineBreak +
         "An Administrator account is required to run this installer.");
  return false;
}

bool TolvStubWindow::CheckMinOSorRAM() {
  bool result = true;
  int64_t memory = 0, major = 0, minor = 0;
  System::Gestalt("ramm", memory);
  if (System::Gestalt("sys1", major)) System::Gestalt("sys2", minor);

  for (const auto& c : kSystemCodes) {
    if (Text::EqualsNoCase(fMinOS, c.code) && SystemFails(c, major, minor)) {
      MsgBox(c.message);
      result = false;
    }
  }
  for (const auto& c : kMemoryCodes) {
    if (Text::EqualsNoCase(fMinRAM, c.code) && memory < c.megabytes) {
      MsgBox(c.message);
      result = false;
    }
  }
  return result;
}
