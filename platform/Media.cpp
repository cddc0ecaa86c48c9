/*
 * Reports whether a path's file system is one used for data discs by comparing statfs's type with
 * two constants, unless a test has installed an answer.
 */
#include "Media.h"

#include <sys/vfs.h>

#include <utility>

namespace {

// Magic numbers of the Linux file systems that read data discs.
constexpr unsigned long kIso9660 = 0x9660;
constexpr unsigned long kUdf = 0x15013346;

std::function<bool(const std::string&)>& TestAnswer() {
  static std::function<bool(const std::string&)> answer;
  return answer;
}

}  // namespace

namespace Media {

bool IsOpticalDisc(const std::string& path) {
  if (TestAnswer()) return TestAnswer()(path);
  struct statfs fs;
  // An empty path or a failing statfs, such as for a missing path, reads as not a disc.
  if (path.empty() || ::statfs(path.c_str(), &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type == kIso9660 || type == kUdf;
}

ScopedOverride::ScopedOverride(std::function<bool(const std::string&)> answer)
    : fPrevious(std::exchange(TestAnswer(), std::move(answer))) {}

ScopedOverride::~ScopedOverride() { TestAnswer() = std::move(fPrevious); }

}  // namespace Media
