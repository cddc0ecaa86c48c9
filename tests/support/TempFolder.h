#pragma once
// A fresh folder on the real disk for one test, removed with everything in it at the end.

#include <string>
#include <vector>

class TempFolder {
public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return fPath; }  // absolute, without a trailing "/"
  std::string operator/(const std::string& rel) const { return fPath + "/" + rel; }

  // Small file helpers for fixtures; parent folders are created.
  static void WriteFile(const std::string& path, const std::string& bytes);
  static std::string ReadFile(const std::string& path);  // "" when missing
  static bool Exists(const std::string& path);
  // The permission bits (07777) of the item itself, a link not followed; 0 when nothing is there.
  static unsigned Mode(const std::string& path);
  // The names in a folder, sorted; empty when it cannot be read.
  static std::vector<std::string> Names(const std::string& folder);

private:
  std::string fPath;
};
