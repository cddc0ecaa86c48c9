#pragma once
// A file-system item over an absolute path, the stand-in for the framework's FolderItem.
// The item need not exist; operations on a missing item report failure through their results.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class BinaryStream;
class TextInputStream;
class TextOutputStream;

class FolderItem {
public:
  explicit FolderItem(std::string absolutePath);

  // The path as given, without normalisation; a folder may or may not end in "/".
  const std::string& NativePath() const { return fPath; }
  // Last path component ("" for "/").
  std::string Name() const;

  bool Exists() const;      // follows symbolic links; a dangling link counts as existing
  bool Directory() const;   // a folder, or a link to one
  bool IsAlias() const;     // a symbolic link
  bool Alias() const { return IsAlias(); }
  int64_t Length() const;   // bytes of a file; 0 for a folder or a missing item
  int64_t Count() const;    // children of a folder; 0 for a file

  // Children sorted by name in byte order, 1-based; none when out of range.
  // Item resolves a symbolic link to its target; TrueItem does not.
  std::optional<FolderItem> Item(int64_t n) const;
  std::optional<FolderItem> TrueItem(int64_t n) const;

  FolderItem Child(const std::string& name) const;
  std::optional<FolderItem> Parent() const;  // none for "/"

  // Streams: nullptr when the file cannot be opened or created.
  std::unique_ptr<BinaryStream> OpenAsBinaryFile(bool readWrite = false) const;
  std::unique_ptr<BinaryStream> CreateBinaryFile() const;  // truncates or creates
  std::unique_ptr<TextInputStream> OpenAsTextFile() const;
  std::unique_ptr<TextOutputStream> CreateTextFile() const;
  std::unique_ptr<TextOutputStream> AppendToTextFile() const;  // creates when missing

  // The path quoted for /bin/sh, so that it stays one argument whatever characters it holds.
  std::string ShellPath() const;

  // 0 when the item's last operation below succeeded, else the system's error number.
  int64_t LastErrorCode() const { return fLastError; }

  // A file or link copies to dest (a link as a link), replacing a file or link there; a folder gives
  // a new folder at dest without its content. Fails when dest is a folder, or for a folder when
  // anything stands at dest. A failed copy leaves dest as it was.
  void CopyFileTo(const FolderItem& dest);
  // Moves the item to dest; fails when anything stands there. Works across file systems.
  void MoveFileTo(const FolderItem& dest);
  // Creates the folder; where anything exists already nothing changes (and an error is left).
  void CreateAsFolder();
  // Removes a file, a link (never what it points to) or an empty folder; a folder that still holds
  // items stays in place.
  void Delete();

  // Invisible: the name starts with "." or is listed in its folder's ".hidden" file, the list that
  // desktop file managers honour. Hiding adds the name to that list, so name and path stay as they are.
  // The list is read only when it is a regular file of this user's of at most 1 MiB, and rewritten
  // whole under a new name; any other list changes nothing and leaves EINVAL (not a regular file),
  // ELOOP (a link), EPERM (another owner) or EFBIG (too large) in LastErrorCode.
  bool Visible() const;
  void SetVisible(bool visible);
  // True when the item exists and this user may change it (for a folder: create items in it).
  bool IsWriteable() const;

  bool operator==(const FolderItem& other) const { return fPath == other.fPath; }

private:
  std::optional<FolderItem> Nth(int64_t n, bool resolve) const;
  std::string fPath;
  int64_t fLastError = 0;
};
