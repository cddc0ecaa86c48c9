// Minimal stand-ins for foundation routines whose code has not landed yet (ASCII paths only);
// this file goes when it does.
#include "GlobalsNyPaths.h"
#include "Text.h"
#include "ViewConstPaths.h"
#include "ViewConstText.h"

#include <algorithm>
#include <cctype>

namespace {
std::string Lower(std::string s) {
  // Going through unsigned char keeps bytes above 127 valid input for tolower.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
}  // namespace

namespace GlobalsNy {
std::optional<FolderItem> MyGetFolderItem(const std::string& path) {
  // Only an absolute path gives an item; "" or "Brevalt.app" gives none.
  if (path.empty() || path[0] != '/') return std::nullopt;
  return FolderItem(path);
}
}  // namespace GlobalsNy

namespace Text {
// A count of zero or less gives "", and a count past the end gives the whole string.
std::string Left(const std::string& s, int64_t count) { return count <= 0 ? "" : s.substr(0, size_t(count)); }
}  // namespace Text

namespace ViewConst {
int64_t Pos(const std::string& find, const std::string& source) {
  auto p = Lower(source).find(Lower(find));
  // One-based and case-insensitive: Pos("contents", "/A/Contents/") is 4. Not found, or an empty
  // find, gives 0.
  return find.empty() || p == std::string::npos ? 0 : int64_t(p) + 1;
}
std::string MyAbsolutePath(const std::optional<FolderItem>& item) {
  if (!item) return "";
  // A folder gets a final "/", so ExtractFilePath keeps the folder itself.
  return item->NativePath() + (item->Directory() ? "/" : "");
}
std::string ExtractFilePath(const std::string& path) {
  auto s = path.rfind('/');
  // Keeps the final slash: "/a/b.txt" gives "/a/", and a bare name gives "".
  return s == std::string::npos ? "" : path.substr(0, s + 1);
}
std::string ExtractFileName(const std::string& path) {
  auto s = path.rfind('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}
std::string ExtractFileExt(const std::string& path) {
  auto name = ExtractFileName(path);
  auto d = name.rfind('.');
  // Looks only in the name, so "tools.d/Brevalt" has extension "", and "Tool.app" has ".app".
  return d == std::string::npos ? "" : name.substr(d);
}
std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  auto e = ExtractFileExt(path);
  // "Tool.app" with "." gives "Tool.".
  return path.substr(0, path.size() - e.size()) + ext;
}
std::string CocoaToCarbonPath(const std::string& path) {
  std::string p = path;
  // Nine is the length of "/Volumes/": "/Volumes/Docs/Help" gives "Docs:Help". Other absolute
  // paths get "Macintosh HD" in front, and relative paths return unchanged.
  if (p.rfind("/Volumes/", 0) == 0)
    p = p.substr(9);
  else if (!p.empty() && p[0] == '/')
    p = "Macintosh HD" + p;
  else
    return p;
  std::replace(p.begin(), p.end(), '/', ':');
  return p;
}
}  // namespace ViewConst
