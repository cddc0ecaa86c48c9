#pragma once
// What kind of medium holds a path, for the installer's disc handling.

#include <functional>
#include <string>

namespace Media {

// True when the file system that holds path is a disc's (ISO 9660 or UDF); False for any other,
// and when path does not exist.
bool IsOpticalDisc(const std::string& path);
// Tests answer for the disc check instead of the file system; an empty function restores it.
void SetForTesting(std::function<bool(const std::string&)> answer);

}  // namespace Media
