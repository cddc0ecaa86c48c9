#pragma once
// What kind of medium holds a path, for the installer's disc handling.

#include <functional>
#include <string>

namespace Media {

// True when the file system that holds path is a disc's (ISO 9660 or UDF); False for any other,
// and when path does not exist.
bool IsOpticalDisc(const std::string& path);
// Tests answer for the disc check instead of the file system while the object lives; the answer
// in place before comes back when it ends.
class ScopedOverride {
public:
  explicit ScopedOverride(std::function<bool(const std::string&)> answer);
  ~ScopedOverride();
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
  std::function<bool(const std::string&)> fPrevious;
};

}  // namespace Media
