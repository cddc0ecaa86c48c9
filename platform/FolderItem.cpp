/*
 * Wraps one path string and answers each question with a fresh stat or lstat, so nothing is cached
 * and results follow the file system as it changes. Count and Nth each list the folder anew
 * through SortedChildren, and Item and TrueItem differ only in whether Nth resolves a link. Child
 * and Parent build new items by string work alone, and each stream opener hands an fopen'd FILE to
 * a stream object or returns nullptr.
 */
#include "FolderItem.h"

#include "FileTree.h"
#include "PosixFile.h"
#include "Streams.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

FolderItem::FolderItem(std::string absolutePath) : fPath(std::move(absolutePath)) {}

// Trailing slashes are dropped first, so "/a/b/" gives "b"; a path of only slashes shrinks to "/",
// whose name is empty.
std::string FolderItem::Name() const {
  std::string p = fPath;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return "";
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool FolderItem::Exists() const {
  struct stat st;
  // lstat looks at the item itself, so a link whose target is gone still counts as existing.
  return ::lstat(fPath.c_str(), &st) == 0;
}

bool FolderItem::Directory() const {
  struct stat st;
  return ::stat(fPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FolderItem::IsAlias() const {
  struct stat st;
  return ::lstat(fPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int64_t FolderItem::Length() const {
  struct stat st;
  // stat follows links; anything but a regular file, a folder included, reports 0.
  if (::stat(fPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

namespace {
std::vector<std::string> SortedChildren(const std::string& path) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list rather than an error.
  Posix::UniqueFd dir = Posix::Open(path, O_RDONLY | O_DIRECTORY);
  if (dir) FileTree::ListNames(dir.Get(), names);
  return names;
}
}  // namespace

int64_t FolderItem::Count() const {
  if (!Directory()) return 0;
  return static_cast<int64_t>(SortedChildren(fPath).size());
}

std::optional<FolderItem> FolderItem::Nth(int64_t n, bool resolve) const {
  // n is 1-based, so n = 1 takes names[0]; the folder is listed again on every call, so indices
  // can shift if it changes between Count and Nth.
  if (n < 1 || !Directory()) return std::nullopt;
  auto names = SortedChildren(fPath);
  if (n > static_cast<int64_t>(names.size())) return std::nullopt;
  FolderItem child = Child(names[static_cast<size_t>(n - 1)]);
  if (resolve && child.IsAlias()) {
    // realpath with nullptr allocates its result, freed below; when it fails, for example on a
    // dangling link, the link itself is returned.
    char* real = ::realpath(child.fPath.c_str(), nullptr);
    if (real) {
      FolderItem target{std::string(real)};
      ::free(real);
      return target;
    }
  }
  return child;
}

std::optional<FolderItem> FolderItem::Item(int64_t n) const { return Nth(n, true); }
std::optional<FolderItem> FolderItem::TrueItem(int64_t n) const { return Nth(n, false); }

FolderItem FolderItem::Child(const std::string& name) const {
  // Avoids a doubled slash, so "/" with "etc" gives "/etc".
  if (!fPath.empty() && fPath.back() == '/') return FolderItem(fPath + name);
  return FolderItem(fPath + "/" + name);
}

std::optional<FolderItem> FolderItem::Parent() const {
  std::string p = fPath;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/" || p.empty()) return std::nullopt;
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // "/a/b/" trims to "/a/b" and gives "/a"; "/a" has its slash at 0 and gives "/"; a path without
  // any slash has no parent.
  return FolderItem(slash == 0 ? std::string("/") : p.substr(0, slash));
}

std::unique_ptr<BinaryStream> FolderItem::OpenAsBinaryFile(bool readWrite) const {
  // A folder is refused before fopen; "r+b" also needs the file to exist already.
  if (Directory()) return nullptr;
  std::FILE* f = std::fopen(fPath.c_str(), readWrite ? "r+b" : "rb");
  return f ? std::make_unique<BinaryStream>(f) : nullptr;
}

std::unique_ptr<BinaryStream> FolderItem::CreateBinaryFile() const {
  if (Directory()) return nullptr;
  std::FILE* f = std::fopen(fPath.c_str(), "w+b");
  return f ? std::make_unique<BinaryStream>(f) : nullptr;
}

std::unique_ptr<TextInputStream> FolderItem::OpenAsTextFile() const {
  if (Directory()) return nullptr;
  std::FILE* f = std::fopen(fPath.c_str(), "rb");
  return f ? std::make_unique<TextInputStream>(f) : nullptr;
}

std::unique_ptr<TextOutputStream> FolderItem::CreateTextFile() const {
  if (Directory()) return nullptr;
  std::FILE* f = std::fopen(fPath.c_str(), "wb");
  return f ? std::make_unique<TextOutputStream>(f) : nullptr;
}

std::unique_ptr<TextOutputStream> FolderItem::AppendToTextFile() const {
  if (Directory()) return nullptr;
  std::FILE* f = std::fopen(fPath.c_str(), "ab");
  return f ? std::make_unique<TextOutputStream>(f) : nullptr;
}
