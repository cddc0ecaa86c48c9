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

  bool operator==(const FolderItem& other) const { return fPath == other.fPath; }

private:
  std::optional<FolderItem> Nth(int64_t n, bool resolve) const;
  std::string fPath;
};
