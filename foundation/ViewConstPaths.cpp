#include "ViewConstPaths.h"

#include "PlatformSettings.h"
#include "SpecialFolder.h"
#include "Text.h"
#include "ViewConstGlobals.h"
#include "ViewConstText.h"

#include <stdexcept>

namespace ViewConst {

namespace {
// Byte offset of the last "." of the last path component, or npos when that name has none.
size_t ExtensionDot(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '.') return i - 1;
    if (path[i - 1] == '/') break;
  }
  return std::string::npos;
}

std::string DropLastCharacter(const std::string& s) { return Text::Left(s, Text::Len(s) - 1); }
}  // namespace

std::string GetPathSeparator() { return "/"; }

std::string MyAbsolutePath(const std::optional<FolderItem>& item) {
  if (!item) return "";
  std::string path = item->NativePath();
  if (item->Directory() && !path.empty() && path.back() != '/') path += '/';
  return path;
}

std::string ExtractFilePath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& path) {
  const size_t dot = ExtensionDot(path);
  return dot == std::string::npos ? "" : path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  const size_t dot = ExtensionDot(path);
  return (dot == std::string::npos ? path : path.substr(0, dot)) + ext;
}

std::string MyExtractFilePath(const std::string& path) {
  std::string p = DropLastCharacter(ExtractFilePath(path));
  // A file inside a bundle belongs to the folder that holds the bundle (one level only).
  if (Text::EqualsNoCase(ExtractFileExt(p), ".app")) p = DropLastCharacter(ExtractFilePath(p));
  return p;
}

void DropTrailingPathSeparator(std::string& path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
}

std::string DirectoryPathExtract(const std::string& path, int64_t n) {
  DebugConsole("DPE0");
  DebugConsole("DPE1");
  std::string result;
  int64_t i = 0;
  size_t from = 0;
  for (;;) {
    // "/" is one byte and never part of a longer character, so byte offsets serve as positions.
    const size_t slash = path.find('/', from);
    DebugConsole("DPE2");
    ++i;
    if (i == n) result = slash == std::string::npos ? path : path.substr(0, slash);
    if (i == n || slash == std::string::npos) break;
    from = slash + 1;
  }
  DebugConsole("DPE3");
  return result;
}

FolderItem GetApplicationFolder() {
  const auto root = SpecialFolder::System().Parent();
  if (!root) throw std::runtime_error("the system folder has no parent");
  return root->Child("Applications");
}

std::string CocoaToCarbonPath(const std::string& path) {
  if (path.empty()) return "";
  const std::string boot = PlatformSettings::StartupVolumeName();
  // ReplaceCh1WithCh2 gives MacRoman bytes; the result is text again.
  const auto colons = [](const std::string& s) { return Text::FromMacRoman(ReplaceCh1WithCh2(s, "/", ":")); };
  std::string text = path;
  if (Text::EqualsNoCase(Text::Left(path, 9), "/Volumes/")) {
    const std::string rest = Text::Mid(path, 10);
    const int64_t k = Text::InStr(rest, "/");
    if (k == 0) return rest;
    if (k == 1) {
      text = rest;
    } else {
      const std::string vol = Text::Left(rest, k - 1);
      if (!Text::EqualsNoCase(vol, boot)) return colons(rest);
      // The startup volume seen through /Volumes is the root itself: name it like /x/y does.
      text = Text::Mid(rest, k);
    }
  }
  if (!text.empty() && text.front() == '/') return boot + colons(text);
  return text;
}

}  // namespace ViewConst
