/*
 * Builds installer bundles on disk for tests. It makes and lists zip archives in memory with
 * libarchive and encodes settings fields into their stored forms. BundleBuilder collects field
 * values, the payload and extra resources through chained setters, which only record state, and
 * nothing touches the disk until Write. Write removes any earlier bundle at the same path, then
 * lays out the executable, then Data and TextData (from the fields or from raw bytes), then the
 * scrambled payload whole or in pieces, and finally the added resources. PayloadPieces scrambles
 * the payload once as a whole and only then cuts it, so the pieces concatenate to the unsplit
 * Data2 bytes.
 */
#include "BundleBuilder.h"

#include "ExecutableFile.h"
#include "Text.h"
#include "ViewConstScrambler.h"

#include <QString>

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#ifndef NX_TEMPLATE_BUNDLE
// When the build defines no template location, TemplateBundle returns an empty string. Write
// treats that as having no template: an Installer executable then throws, and no Helpers are
// copied.
#define NX_TEMPLATE_BUNDLE ""
#endif

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Zip archives

namespace {

// libarchive write callback. The client pointer is the std::string given to archive_write_open,
// and each block is appended to it. Returning the full length tells libarchive that every byte was
// taken.
la_ssize_t AppendToString(struct archive*, void* client, const void* buffer, size_t length) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// Turns a libarchive status into an exception. ARCHIVE_OK and ARCHIVE_WARN pass; only lower codes
// throw, with the archive's own error text, or "?" when it has none.
void Check(struct archive* a, int status, const char* what) {
  if (status < ARCHIVE_WARN) {
    std::string msg = std::string(what) + ": " + (archive_error_string(a) ? archive_error_string(a) : "?");
    throw std::runtime_error(msg);
  }
}

}  // namespace

// Writes the entries in the given order into a zip held entirely in memory. One archive_entry is
// reused and cleared for each entry, so type, link and size settings from one entry do not carry
// into the next. Both handles are freed on success, and also in the catch, which then rethrows the
// same exception.
std::string MakeZip(const ZipEntries& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  struct archive_entry* e = archive_entry_new();
  try {
    Check(a, archive_write_set_format_zip(a), "zip format");
    // Unbuffered-looking output: libarchive pads the last block otherwise.
    Check(a, archive_write_set_bytes_in_last_block(a, 1), "last block");
    // Passing &out as client data routes all output through AppendToString into out; no open or
    // close callbacks are needed.
    Check(a, archive_write_open(a, &out, nullptr, AppendToString, nullptr), "open");
    for (const ZipEntry& z : entries) {
      archive_entry_clear(e);
      archive_entry_set_pathname(e, z.path.c_str());
      archive_entry_set_mtime(e, 1700000000, 0);  // fixed, so archives are repeatable
      // A trailing slash marks a folder, e.g. "MyApp/empty/", while an empty path counts as a
      // file. The symlink flag is tested first, so a symlink whose path ends in "/" is still
      // written as a link.
      bool folder = !z.path.empty() && z.path.back() == '/';
      if (z.symlink) {
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, z.content.c_str());
        // For a link, content is the target rather than data, and the size is 0. Mode 0 falls back
        // to 0777 here, 0755 for folders and 0644 for files.
        archive_entry_set_perm(e, z.mode ? z.mode : 0777);
        archive_entry_set_size(e, 0);
      } else if (folder) {
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_perm(e, z.mode ? z.mode : 0755);
        archive_entry_set_size(e, 0);
      } else {
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, z.mode ? z.mode : 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(z.content.size()));
      }
      Check(a, archive_write_header(a, e), "entry header");
      // Only regular files with content write data; a zero-byte file needs just its header with
      // size 0.
      if (!z.symlink && !folder && !z.content.empty()) {
        la_ssize_t n = archive_write_data(a, z.content.data(), z.content.size());
        // A short or negative write is turned into a throw by handing ARCHIVE_FATAL to Check,
        // which reports libarchive's current error text.
        if (n < 0 || static_cast<size_t>(n) != z.content.size()) Check(a, ARCHIVE_FATAL, "entry data");
      }
    }
    // Closing writes the remaining archive data into out, so out is complete only after this call.
    Check(a, archive_write_close(a), "close");
  } catch (...) {
    archive_entry_free(e);
    archive_write_free(a);
    throw;
  }
  archive_entry_free(e);
  archive_write_free(a);
  return out;
}

// Reads a zip from memory and returns its entries in stored order. It returns nothing when the
// open fails, when the header loop ends with anything but ARCHIVE_EOF, or when any file's data
// read fails. In each of those cases the entries already read are dropped too.
std::optional<ZipEntries> ListZip(const std::string& zipBytes) {
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  std::optional<ZipEntries> result;
  if (archive_read_open_memory(a, zipBytes.data(), zipBytes.size()) == ARCHIVE_OK) {
    ZipEntries entries;
    struct archive_entry* e = nullptr;
    int status;
    bool ok = true;
    while ((status = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
      ZipEntry z;
      z.path = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
      // Only the permission bits are taken, so a file written with 0755 lists as 0755.
      z.mode = archive_entry_perm(e);
      if (archive_entry_filetype(e) == AE_IFLNK) {
        z.symlink = true;
        z.content = archive_entry_symlink(e) ? archive_entry_symlink(e) : "";
      } else if (archive_entry_filetype(e) == AE_IFDIR) {
        // Folder paths are given a trailing "/" so that they compare equal to the paths MakeZip
        // was given.
        if (z.path.empty() || z.path.back() != '/') z.path += "/";
      } else {
        char buf[65536];
        la_ssize_t n;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0) z.content.append(buf, static_cast<size_t>(n));
        // A negative read marks the whole listing as failed, but the entry is still added and the
        // header loop goes on.
        if (n < 0) ok = false;
      }
      entries.push_back(std::move(z));
    }
    if (ok && status == ARCHIVE_EOF) result = std::move(entries);
  }
  archive_read_free(a);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Stored forms

std::string ScrambleBytes(const std::string& bytes) {
  // Adds ViewConst::kScramblerAmount to each byte at an odd offset (1, 3, 5, ...) and leaves even
  // offsets alone. The addition is done on uint8_t, so it wraps modulo 256: 0xFF becomes the
  // amount minus 1. A string shorter than two bytes comes back unchanged.
  std::string out = bytes;
  for (size_t k = 1; k < out.size(); k += 2)
    out[k] = static_cast<char>(static_cast<uint8_t>(out[k]) + ViewConst::kScramblerAmount);
  return out;
}

// Replaces each line feed with "|", so "a\nb\n" gives "a|b|"; every other character, carriage
// returns included, stays.
std::string PlainLongText(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\n') c = '|';
  return out;
}

// Decodes the UTF-8 with Qt into UTF-16 code units. Each unit is written as its low byte, then its
// high byte, each as two upper-case hex digits. For example, '<' is unit 0x003C and gives "3C00".
// A character outside the Basic Multilingual Plane is a surrogate pair and so yields eight digits.
std::string HtmlLongText(const std::string& utf8) {
  static const char kDigits[] = "0123456789ABCDEF";
  QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  std::string out = "$HTML$";
  for (QChar c : s) {
    char16_t unit = c.unicode();
    for (int b : {unit & 0xFF, unit >> 8}) {
      out += kDigits[b >> 4];
      out += kDigits[b & 0xF];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// BundleBuilder

namespace {

// Creates the parent folders and truncates any existing file. The stream is checked only after
// close, so a failed final flush also throws. When executable is true, the mode is set to 0755
// after the bytes are written.
void WriteBytes(const fs::path& path, const std::string& bytes, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  if (executable)
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// Places the separator only between fields, so n fields give n - 1 separators and trailing empty
// fields still count. For example, {"a", "", ""} joined with "|" gives "a||".
std::string Join(const std::vector<std::string>& fields, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += separator;
    out += fields[i];
  }
  return out;
}

// Pixels, width and height in decimal, separated by commas: pixels "P" with 2 and 3 gives "P,2,3".
std::string PictureField(const std::string& pixels, int64_t width, int64_t height) {
  return pixels + "," + std::to_string(width) + "," + std::to_string(height);
}

}  // namespace

// Trailing slashes are stripped from the folder, keeping a lone "/", so the path helpers add
// exactly one "/". With no executable name given, the bundle name is used without a
// case-insensitive ".app" suffix: "Setup.app" gives "Setup", while a name that is only ".app"
// (size 4) is kept whole.
BundleBuilder::BundleBuilder(std::string folder, std::string bundleName, std::string executable)
    : fFolder(std::move(folder)), fBundleName(std::move(bundleName)), fExecutable(std::move(executable)) {
  while (fFolder.size() > 1 && fFolder.back() == '/') fFolder.pop_back();
  if (fExecutable.empty()) {
    fExecutable = fBundleName;
    if (fExecutable.size() > 4 && Text::EqualsNoCase(fExecutable.substr(fExecutable.size() - 4), ".app"))
      fExecutable.resize(fExecutable.size() - 4);
  }
}

// Each path builds on the one before it, so all of them follow the folder and bundle name fixed at
// construction.
std::string BundleBuilder::BundlePath() const { return fFolder + "/" + fBundleName; }
std::string BundleBuilder::ContentsPath() const { return BundlePath() + "/Contents"; }
std::string BundleBuilder::ResourcesPath() const { return ContentsPath() + "/Resources"; }
std::string BundleBuilder::ExecutablePath() const { return ContentsPath() + "/MacOS/" + fExecutable; }
std::string BundleBuilder::TemplateBundle() { return NX_TEMPLATE_BUNDLE; }

BundleBuilder& BundleBuilder::SetExecutable(Executable kind) {
  fExecutableKind = kind;
  return *this;
}

// Field numbers are 1-based, as in the stored format. Values such as 0 or 13 throw
// std::out_of_range before anything changes.
BundleBuilder& BundleBuilder::SetDataField(int n, const std::string& value) {
  if (n < 1 || n > kDataFields) throw std::out_of_range("Data field " + std::to_string(n));
  fData[static_cast<size_t>(n - 1)] = value;
  return *this;
}

const std::string& BundleBuilder::DataField(int n) const {
  if (n < 1 || n > kDataFields) throw std::out_of_range("Data field " + std::to_string(n));
  return fData[static_cast<size_t>(n - 1)];
}

// Logo, Picture and Background share this encoding and differ only in their field numbers: 4, 6
// and 9.
BundleBuilder& BundleBuilder::SetPictureField(int n, const std::string& pixels, int64_t width, int64_t height) {
  return SetDataField(n, PictureField(pixels, width, height));
}
BundleBuilder& BundleBuilder::SetLogo(const std::string& p, int64_t w, int64_t h) { return SetPictureField(4, p, w, h); }
BundleBuilder& BundleBuilder::SetPicture(const std::string& p, int64_t w, int64_t h) { return SetPictureField(6, p, w, h); }
BundleBuilder& BundleBuilder::SetBackground(const std::string& p, int64_t w, int64_t h) { return SetPictureField(9, p, w, h); }

// Even passing no value leaves fRawData set, because the inner optional is stored. Write then
// skips the Data file entirely instead of writing the fields.
BundleBuilder& BundleBuilder::SetRawData(std::optional<std::string> bytes) {
  fRawData = std::move(bytes);
  return *this;
}

BundleBuilder& BundleBuilder::SetTextField(int n, const std::string& value) {
  if (n < 1 || n > kTextFields) throw std::out_of_range("TextData field " + std::to_string(n));
  fText[static_cast<size_t>(n - 1)] = value;
  return *this;
}

const std::string& BundleBuilder::TextField(int n) const {
  if (n < 1 || n > kTextFields) throw std::out_of_range("TextData field " + std::to_string(n));
  return fText[static_cast<size_t>(n - 1)];
}

// Field n receives the encoded form, from HtmlLongText or PlainLongText, never the raw text.
BundleBuilder& BundleBuilder::SetLong(int n, const std::string& text, TextForm form) {
  return SetTextField(n, form == TextForm::Html ? HtmlLongText(text) : PlainLongText(text));
}

BundleBuilder& BundleBuilder::SetLabels(const std::vector<std::string>& captions) {
  return SetTextField(6, Join(captions, "|"));
}

// Splits field 6 on "|" into captions and pads the list with empty captions up to the 0-based
// index n. It then replaces caption n and joins the list back. An empty field gives no captions,
// so SetLabel(2, "Weiter") on it yields "||Weiter". A negative n throws.
BundleBuilder& BundleBuilder::SetLabel(int n, const std::string& caption) {
  if (n < 0) throw std::out_of_range("caption " + std::to_string(n));
  std::vector<std::string> captions;
  const std::string& field = TextField(6);
  if (!field.empty()) {
    size_t start = 0;
    // Empty captions between bars are kept, and the text after the last bar is pushed afterwards,
    // so "a||b" splits into three captions.
    for (size_t bar; (bar = field.find('|', start)) != std::string::npos; start = bar + 1)
      captions.push_back(field.substr(start, bar - start));
    captions.push_back(field.substr(start));
  }
  if (captions.size() <= static_cast<size_t>(n)) captions.resize(static_cast<size_t>(n) + 1);
  captions[static_cast<size_t>(n)] = caption;
  return SetLabels(captions);
}

BundleBuilder& BundleBuilder::SetRawTextData(std::optional<std::string> bytes) {
  fRawTextData = std::move(bytes);
  return *this;
}

// Setting a whole payload drops any earlier split, so Write stores the payload as Data2.
BundleBuilder& BundleBuilder::SetPayloadZip(const std::string& bytes) {
  fPayload = bytes;
  fPieceFolders.reset();
  return *this;
}

BundleBuilder& BundleBuilder::SetSplitPayload(const ZipEntries& entries, std::vector<std::string> pieceFolders) {
  return SetSplitPayloadZip(MakeZip(entries), std::move(pieceFolders));
}

// The folders are used only in Write, where piece i + 1 goes into folder i.
BundleBuilder& BundleBuilder::SetSplitPayloadZip(const std::string& bytes, std::vector<std::string> pieceFolders) {
  fPayload = bytes;
  fPieceFolders = std::move(pieceFolders);
  return *this;
}

BundleBuilder& BundleBuilder::ClearPayload() {
  fPayload.reset();
  fPieceFolders.reset();
  return *this;
}

// Index 0 is tested first, so a single piece is "Data#1", not "Data#End". With two pieces, index 1
// is "Data#End". Middle indexes become 1-based, e.g. index 2 of 4 gives "Data#3".
std::string BundleBuilder::PieceName(size_t index, size_t count) {
  if (index == 0) return "Data#1";
  if (index + 1 == count) return "Data#End";
  return "Data#" + std::to_string(index + 1);
}

std::vector<std::string> BundleBuilder::PayloadPieces() const {
  // No payload gives no pieces.
  if (!fPayload) return {};
  // Scrambled as one whole, so offsets count from the first byte of the first piece.
  std::string whole = ScrambleBytes(*fPayload);
  size_t count = fPieceFolders ? fPieceFolders->size() + 1 : 1;
  std::vector<std::string> pieces;
  for (size_t i = 0; i < count; ++i) {
    // Each boundary is size * i / count in integer division, so piece sizes differ by at most one
    // byte and together cover every byte once. For example, 10 bytes in 3 pieces are cut at 0, 3,
    // 6 and 10, giving 3, 3 and 4 bytes. A payload shorter than count yields some empty pieces.
    size_t from = whole.size() * i / count, to = whole.size() * (i + 1) / count;
    pieces.push_back(whole.substr(from, to - from));
  }
  return pieces;
}

// The archive goes into Resources under name as a plain zip, not scrambled.
BundleBuilder& BundleBuilder::AddArchive(const std::string& name, const ZipEntries& entries) {
  return AddResource(name, MakeZip(entries));
}

// Resources are kept in call order and written after everything else, so one with the same
// relative path replaces Data, TextData or Data2.
BundleBuilder& BundleBuilder::AddResource(const std::string& relPath, const std::string& bytes, bool executable) {
  fResources.push_back({relPath, bytes, executable});
  return *this;
}

std::string BundleBuilder::Write() const {
  const fs::path bundle = BundlePath();
  const fs::path contents = ContentsPath();
  const fs::path resources = ResourcesPath();
  std::error_code ec;
  // Uses the error_code form, so a missing earlier bundle is not an error. Resources and MacOS are
  // then created before any file is written.
  fs::remove_all(bundle, ec);
  fs::create_directories(resources);
  fs::create_directories(contents / "MacOS");

  // Executable and helpers.
  const fs::path tmpl = TemplateBundle();
  // The Installer kind needs the template. Each entry of the template's Contents/MacOS is copied;
  // the one named "Installer" is renamed to this bundle's executable name, and the others keep
  // their names.
  if (fExecutableKind == Executable::Installer) {
    if (TemplateBundle().empty() || !fs::is_directory(tmpl / "Contents" / "MacOS"))
      throw std::runtime_error("no template bundle at " + tmpl.string() + " (build the installer first)");
    for (const auto& item : fs::directory_iterator(tmpl / "Contents" / "MacOS")) {
      std::string name = item.path().filename().string();
      fs::path to = contents / "MacOS" / (name == "Installer" ? fExecutable : name);
      fs::copy(item.path(), to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
  } else {
    // Otherwise the executable is a short shell script that exits with status 0, written with mode
    // 0755.
    WriteBytes(ExecutablePath(), "#!/bin/sh\n# Stand-in for the installer executable.\nexit 0\n", true);
  }
  // Helpers are copied for either executable kind whenever the template has them.
  if (!TemplateBundle().empty() && fs::is_directory(tmpl / "Contents" / "Helpers"))
    fs::copy(tmpl / "Contents" / "Helpers", contents / "Helpers",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);

  // Settings files.
  if (!fRawData) {
    // With fRawData unset, the 12 fields are joined with "$|~", converted to MacRoman and
    // scrambled. If fRawData is set and holds bytes, those bytes are written verbatim. If it is
    // set but empty, no Data file is written.
    WriteBytes(resources / "Data", ScrambleBytes(Text::ToMacRoman(Join(fData, "$|~"))));
  } else if (*fRawData) {
    WriteBytes(resources / "Data", **fRawData);
  }
  if (!fRawTextData) {
    // TextData is joined with "|#|" and written as given, without scrambling; the raw cases follow
    // the same rule as Data.
    WriteBytes(resources / "TextData", Join(fText, "|#|"));
  } else if (*fRawTextData) {
    WriteBytes(resources / "TextData", **fRawTextData);
  }

  // Payload.
  if (fPayload) {
    std::vector<std::string> pieces = PayloadPieces();
    if (!fPieceFolders) {
      // Unsplit: the single piece is the whole scrambled zip.
      WriteBytes(resources / "Data2", pieces[0]);
    } else {
      // Split: the first piece goes into Resources, and piece i (for i of 1 or more) goes into
      // folder i - 1. One folder can take several pieces, since their names differ.
      WriteBytes(resources / PieceName(0, pieces.size()), pieces[0]);
      for (size_t i = 1; i < pieces.size(); ++i)
        WriteBytes(fs::path((*fPieceFolders)[i - 1]) / PieceName(i, pieces.size()), pieces[i]);
    }
  }

  // Paths are relative to Resources, and WriteBytes creates any parent folders they need.
  for (const Resource& r : fResources) WriteBytes(resources / r.relPath, r.bytes, r.executable);
  return BundlePath();
}
