#pragma once
// Writes installer bundles for tests the way a publisher's builder does:
//
//   <folder>/<Name>.app/Contents/MacOS/<executable>   placeholder script, or a copy of the built installer
//   <folder>/<Name>.app/Contents/Helpers/...           copied from the build's template bundle when it has them
//   <folder>/<Name>.app/Contents/Resources/Data        12 fields joined by "$|~", MacRoman, scrambled
//   .../Resources/TextData                             29 fields joined by "|#|", UTF-8, not scrambled
//   .../Resources/Data2                                scrambled zip payload, or
//   .../Resources/Data#1 + <folder>/Data#2 ... Data#End  the same scrambled archive cut into pieces
//   .../Resources/<archive>.zip, <other files>         choice and option archives (plain zips), programs
//
// Typical use:
//   TempFolder tmp;
//   BundleBuilder b(tmp.Path());
//   b.SetTargetFolder("MyApp").SetApplicationFolder(true).SetPayload({{"MyApp/readme.txt", "hello"}});
//   b.Write();
//   auto running = b.MakeRunning();   // ExecutableFile::Get() now gives the bundle's executable
//
// Field values are given as UTF-8; the builder writes the stored forms (MacRoman for "Data").
// Nothing here calls the installer's own routines, so tests of those routines are not circular.

#include "ExecutableFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One entry of a zip archive. A path ending in "/" is a folder (content ignored). Paths are written
// as given, so hostile names ("../x", "/abs") can be made on purpose.
struct ZipEntry {
  std::string path;
  std::string content;     // file bytes, or the target of a symbolic link
  bool symlink = false;
  unsigned mode = 0;       // permission bits; 0 = 0644 for files, 0755 for folders
};
using ZipEntries = std::vector<ZipEntry>;

// A zip archive (libarchive, zip format, deflate) holding the entries in the order given.
std::string MakeZip(const ZipEntries& entries);
// The entries of a zip archive in stored order (folder paths end in "/"); none when libarchive
// reports the bytes are no readable zip.
std::optional<ZipEntries> ListZip(const std::string& zipBytes);
// The stored scrambled form: bytes at odd offsets plus the shared amount, modulo 256.
std::string ScrambleBytes(const std::string& bytes);
// The two stored forms of a long text: line feeds written as "|", or "$HTML$" followed by the
// UTF-16 code units of the UTF-8 text, four upper-case hex digits each, low byte first.
std::string PlainLongText(const std::string& text);
std::string HtmlLongText(const std::string& utf8);

// Points ExecutableFile at a path for its lifetime; the executable before comes back afterwards.
using ScopedExecutable = ExecutableFile::ScopedOverride;

class BundleBuilder {
public:
  enum class Executable { Placeholder, Installer };
  enum class TextForm { Plain, Html };

  static constexpr int kDataFields = 12;
  static constexpr int kTextFields = 29;

  // The bundle <folder>/<bundleName>; the executable's name defaults to the bundle's without ".app".
  explicit BundleBuilder(std::string folder, std::string bundleName = "Setup.app", std::string executable = "");

  // Absolute paths without a trailing "/".
  const std::string& Folder() const { return fFolder; }
  std::string BundlePath() const;
  std::string ContentsPath() const;
  std::string ResourcesPath() const;
  std::string ExecutablePath() const;
  // The build's empty template bundle (executable and helpers).
  static std::string TemplateBundle();

  // Placeholder (default): a small shell script. Installer: the template's Contents/MacOS (its
  // executable renamed to this bundle's) and Contents/Helpers.
  BundleBuilder& SetExecutable(Executable kind);

  // --- "Data": field n from 1 to 12, by number or by name ---
  BundleBuilder& SetDataField(int n, const std::string& value);
  const std::string& DataField(int n) const;
  BundleBuilder& SetTimeStamp(const std::string& s) { return SetDataField(1, s); }
  BundleBuilder& SetApplicationFolder(bool on) { return SetDataField(2, on ? "1" : "0"); }
  BundleBuilder& SetExecuteAfterName(const std::string& s) { return SetDataField(3, s); }
  BundleBuilder& SetLogo(const std::string& pixels, int64_t width, int64_t height);
  BundleBuilder& SetPicture(const std::string& pixels, int64_t width, int64_t height);
  BundleBuilder& SetPromptToReplace(bool on) { return SetDataField(7, on ? "1" : "0"); }
  BundleBuilder& SetExecuteBeforeName(const std::string& s) { return SetDataField(8, s); }
  BundleBuilder& SetBackground(const std::string& pixels, int64_t width, int64_t height);
  BundleBuilder& SetEncryptionLen(int64_t n) { return SetDataField(10, std::to_string(n)); }
  BundleBuilder& SetCenterMessage(bool on) { return SetDataField(11, on ? "1" : "0"); }
  // The exact bytes of "Data", written as given (not scrambled, no fields); none = no "Data" file.
  BundleBuilder& SetRawData(std::optional<std::string> bytes);

  // --- "TextData": field n from 1 to 29 as stored, or by name (long texts take the decoded text) ---
  BundleBuilder& SetTextField(int n, const std::string& value);
  const std::string& TextField(int n) const;
  BundleBuilder& SetAgreement(const std::string& text, TextForm form = TextForm::Plain) { return SetLong(1, text, form); }
  BundleBuilder& SetMessage(const std::string& s) { return SetTextField(2, s); }
  BundleBuilder& SetURLActual(const std::string& s) { return SetTextField(3, s); }
  BundleBuilder& SetURLDisplayed(const std::string& s) { return SetTextField(4, s); }
  BundleBuilder& SetInfo(const std::string& text, TextForm form = TextForm::Plain) { return SetLong(5, text, form); }
  BundleBuilder& SetLabels(const std::vector<std::string>& captions);  // joined with "|"
  BundleBuilder& SetLabel(int n, const std::string& caption);          // caption n, the others kept
  BundleBuilder& SetTargetFolder(const std::string& s) { return SetTextField(7, s); }
  BundleBuilder& SetCopyright(const std::string& s) { return SetTextField(8, s); }
  BundleBuilder& SetWindowTitle(const std::string& s) { return SetTextField(9, s); }
  BundleBuilder& SetInstallationPatch(bool on) { return SetTextField(13, on ? "1" : "0"); }
  BundleBuilder& SetInstallChoices(const std::string& s) { return SetTextField(22, s); }
  BundleBuilder& SetInstallOptions(const std::string& s) { return SetTextField(23, s); }
  BundleBuilder& SetMinOS(const std::string& s) { return SetTextField(24, s); }
  BundleBuilder& SetMinRAM(const std::string& s) { return SetTextField(25, s); }
  BundleBuilder& SetCompletionURL(const std::string& s) { return SetTextField(26, s); }
  BundleBuilder& SetPreInstallNotes(const std::string& text, TextForm form = TextForm::Plain) { return SetLong(27, text, form); }
  BundleBuilder& SetPostInstallNotes(const std::string& text, TextForm form = TextForm::Plain) { return SetLong(28, text, form); }
  BundleBuilder& SetPostCopy(const std::string& s) { return SetTextField(29, s); }
  // The exact bytes of "TextData"; none = no "TextData" file.
  BundleBuilder& SetRawTextData(std::optional<std::string> bytes);

  // --- Payload: scrambled as one whole archive ---
  BundleBuilder& SetPayload(const ZipEntries& entries) { return SetPayloadZip(MakeZip(entries)); }
  BundleBuilder& SetPayloadZip(const std::string& bytes);  // any bytes (a broken zip too)
  // Cut into pieceFolders.size() + 1 pieces of about equal size: "Data#1" in Resources, then one
  // piece per folder in order, named "Data#2", "Data#3", ..., the last one "Data#End". Folders may
  // repeat. Replaces "Data2".
  BundleBuilder& SetSplitPayload(const ZipEntries& entries, std::vector<std::string> pieceFolders);
  BundleBuilder& SetSplitPayloadZip(const std::string& bytes, std::vector<std::string> pieceFolders);
  BundleBuilder& ClearPayload();
  // The stored (scrambled) pieces, "Data#1" first; one piece, the "Data2" bytes, when not split.
  // A test can write later pieces itself to present them one medium at a time.
  std::vector<std::string> PayloadPieces() const;
  static std::string PieceName(size_t index, size_t count);  // 0 → "Data#1", last → "Data#End"

  // --- Other items of Resources ---
  BundleBuilder& AddArchive(const std::string& name, const ZipEntries& entries);  // a plain zip
  // A file at a path relative to Resources (folders created); executable gives mode 0755.
  BundleBuilder& AddResource(const std::string& relPath, const std::string& bytes, bool executable = false);

  // Writes the bundle afresh (an earlier one at the same path is removed first) and the pieces
  // outside it; returns BundlePath(). Throws std::runtime_error when the disk refuses.
  std::string Write() const;

  // Points ExecutableFile at this bundle's executable until the returned guard ends.
  [[nodiscard]] ScopedExecutable MakeRunning() const { return ScopedExecutable(ExecutablePath()); }

private:
  BundleBuilder& SetLong(int n, const std::string& text, TextForm form);
  BundleBuilder& SetPictureField(int n, const std::string& pixels, int64_t width, int64_t height);

  struct Resource {
    std::string relPath;
    std::string bytes;
    bool executable;
  };

  std::string fFolder;
  std::string fBundleName;
  std::string fExecutable;
  Executable fExecutableKind = Executable::Placeholder;
  std::vector<std::string> fData = std::vector<std::string>(kDataFields);
  std::vector<std::string> fText = std::vector<std::string>(kTextFields);
  std::optional<std::optional<std::string>> fRawData;      // set: replaces the fields
  std::optional<std::optional<std::string>> fRawTextData;
  std::optional<std::string> fPayload;                     // the zip, not yet scrambled
  std::optional<std::vector<std::string>> fPieceFolders;   // set: split instead of "Data2"
  std::vector<Resource> fResources;
};
