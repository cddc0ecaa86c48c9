/*
 * Implements the fuzz entries: each turns raw input bytes into files or arguments inside one
 * per-process work folder, runs the code under test, and returns "" or a sentence naming what went
 * wrong. The shared state is created lazily by static initializers: the work folder, the settings
 * bundle, and the window closer, which calls StartUp first so an application object exists before
 * any window. The archive and journal entries compare snapshots taken before and after the call to
 * prove that nothing outside the allowed folder changed. Targets pairs each entry with the name
 * used for its corpus and crash folders.
 */
#include "FuzzEntries.h"

#include "Archive.h"
#include "Clipboard.h"
#include "CopyCommands.h"
#include "PendingFile.h"
#include "PlatformSettings.h"
#include "RunRegistry.h"
#include "StagedInstall.h"
#include "BundleBuilder.h"
#include "Text.h"
#include "TolvStubWindow.h"
#include "ViewConst.h"
#include "ViewConstPixels.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <isa-l/crc.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

namespace fs = std::filesystem;

namespace Fuzz {
namespace {

// One private folder per process for the bundle and the expansions; removed at exit.
const fs::path& WorkFolder() {
  // Runs once per process; mkdtemp fills in the XXXXXX in place, so the buffer must be writable,
  // and without a folder no entry can run, hence the abort.
  static const fs::path folder = [] {
    std::string tmpl = (fs::temp_directory_path() / "nxfuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    // A static copy, because the atexit callback must be a captureless lambda and so cannot
    // capture tmpl.
    static std::string toRemove = tmpl;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(toRemove, ec);
    });
    return fs::path(tmpl);
  }();
  return folder;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  // Truncating matters because paths are reused across inputs: a shorter input must not keep the
  // tail of the previous one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bundle is written once by the builder; each input then replaces its two settings files the
// way SetRawData/SetRawTextData and Write would, without copying the helpers again every time.
const BundleBuilder& SettingsBundle() {
  // Built and written once and kept alive for the whole process, so ResourcesPath stays valid for
  // every later input.
  static const std::unique_ptr<BundleBuilder> builder = [] {
    auto b = std::make_unique<BundleBuilder>((WorkFolder() / "bundle").string());
    b->Write();
    return b;
  }();
  return *builder;
}

// What a folder holds, one line per item: relative name, type and mode, size, content of files.
std::map<std::string, std::string> Snapshot(const fs::path& root, const fs::path& skip) {
  std::map<std::string, std::string> items;
  std::error_code ec;
  // With the error_code overload a missing root or an unreadable item ends the walk instead of
  // throwing; a missing root gives an empty map.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The skipped folder itself and everything under it stay out of the snapshot, so the
    // expansion's own output never counts as a change.
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    // lstat describes a link itself rather than its target, so a retargeted link shows up as a
    // change.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // A folder's size is no content of its own: tmpfs counts the names in it.
    std::string desc = std::to_string(st.st_mode) + ":" + (S_ISDIR(st.st_mode) ? "" : std::to_string(st.st_size));
    if (S_ISREG(st.st_mode)) desc += ":" + ReadBytes(it->path());
    // Keys are relative to root, so two snapshots of the same root compare item by item.
    items[fs::relative(it->path(), root).string()] = desc;
  }
  return items;
}

// What no expansion may leave in its folder. A leftover temporary file is one the expander made and
// never renamed or removed (told by the watch seam): the archive may name an entry like one, and
// that entry is its own, whatever the fuzzer learned of the names.
std::string CheckExpanded(const fs::path& out, const std::set<std::string>& pendingTemporaries) {
  // Returns the first problem found in walk order; an empty or missing folder gives "".
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "cannot stat " + p.string();
    const std::string name = p.filename().string();
    // The set holds only names the watch saw created and not yet renamed or removed, so an archive
    // entry that merely looks like a temporary file passes.
    if (pendingTemporaries.count(name)) return "half-written file left: " + p.string();
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return "special file: " + p.string();
    // Links are exempt because their own mode bits are not the mode of anything they point to.
    if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IWOTH))) return "unsafe mode on " + p.string();
    // More than one link count means the file shares its data with another name, possibly outside
    // the folder.
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) return "hard link: " + p.string();
    if (S_ISLNK(st.st_mode)) {
      fs::path target = fs::read_symlink(p, ec);
      if (ec || target.is_absolute()) return "link leaves the folder: " + p.string();
      // Resolved by text alone, relative to the link's own folder: out/a/l pointing to ../../x
      // gives out/../x, whose path relative to out begins with "..". Chains of links are not
      // followed.
      fs::path resolved = (p.parent_path() / target).lexically_normal();
      fs::path rel = resolved.lexically_relative(out);
      if (rel.empty() || *rel.begin() == "..") return "link leaves the folder: " + p.string();
    }
  }
  return "";
}

// Closes every window as soon as it is shown, as a user pressing its button would, and counts them.
class WindowCloser : public QObject {
public:
  // Counts every window ever shown; callers take the difference across one call.
  int shown = 0;

protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(object);
    if (event->type() == QEvent::Show && widget && widget->isWindow()) {
      ++shown;
      // The hide is deferred to the event loop with the widget as context, so a widget destroyed
      // first never gets the call.
      QTimer::singleShot(0, widget, [widget] { widget->hide(); });
    }
    // Returning false lets the Show event reach the widget normally.
    return false;
  }
};

WindowCloser& Windows() {
  // Installed on the application so it sees every object's events; it is never deleted and lasts
  // as long as the process.
  static WindowCloser* closer = [] {
    StartUp();
    auto* c = new WindowCloser;
    QApplication::instance()->installEventFilter(c);
    return c;
  }();
  return *closer;
}

}  // namespace

void StartUp() {
  // Returns at once when an application object already exists, so a test main's own one is kept.
  if (QApplication::instance()) return;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Static because QApplication keeps references to argc and argv for its whole life.
  static int argc = 1;
  static char name[] = "fuzz";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

std::string PackSettings(const std::string& dataFile, const std::string& textDataFile) {
  // The length travels in two bytes, so longer Data is cut to 65535 bytes; a 300-byte Data gives
  // the bytes 0x2C, 0x01.
  const size_t n = std::min<size_t>(dataFile.size(), 0xFFFF);
  std::string packed;
  packed += static_cast<char>(n & 0xFF);
  packed += static_cast<char>(n >> 8);
  return packed + dataFile.substr(0, n) + textDataFile;
}

std::string Settings(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Under two bytes of input, both files end up empty.
  size_t n = size >= 2 ? (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8) : 0;
  const std::string rest = size >= 2 ? input.substr(2) : "";
  // A length larger than what follows puts everything in Data and leaves TextData empty.
  n = std::min(n, rest.size());
  const BundleBuilder& bundle = SettingsBundle();
  WriteBytes(fs::path(bundle.ResourcesPath()) / "Data", rest.substr(0, n));
  WriteBytes(fs::path(bundle.ResourcesPath()) / "TextData", rest.substr(n));

  ScopedExecutable running = bundle.MakeRunning();
  TolvStubWindow w;
  // Refusing the data passes only when Data was empty.
  if (!w.ReadData()) return n == 0 ? "" : "non-empty Data refused";
  // Name and field pairs, so a failure can say which text was not valid UTF-8.
  const std::pair<const char*, const std::string*> texts[] = {
      {"fTimeStamp", &w.fTimeStamp},         {"fExecuteAfterName", &w.fExecuteAfterName},
      {"fLogoPixelStr", &w.fLogoPixelStr},   {"fPicturePixelStr", &w.fPicturePixelStr},
      {"fBackgroundPixelStr", &w.fBackgroundPixelStr}, {"fExecuteBeforeName", &w.fExecuteBeforeName},
      {"fAgreement", &w.fAgreement},         {"fMessage", &w.fMessage},
      {"fURLActual", &w.fURLActual},         {"fURLDisplayed", &w.fURLDisplayed},
      {"fInfo", &w.fInfo},                   {"fTargetFolder", &w.fTargetFolder},
      {"fCopyright", &w.fCopyright},         {"fWindowTitle", &w.fWindowTitle},
      {"fInstallChoices", &w.fInstallChoices}, {"fInstallOptions", &w.fInstallOptions},
      {"fMinOS", &w.fMinOS},                 {"fMinRAM", &w.fMinRAM},
      {"fCompletionURL", &w.fCompletionURL}, {"fPreInstallNotes", &w.fPreInstallNotes},
      {"fPostInstallNotes", &w.fPostInstallNotes}, {"fPostCopy", &w.fPostCopy},
  };
  for (const auto& [name, text] : texts)
    if (!Text::IsValidUtf8(*text)) return std::string(name) + " is not valid UTF-8";
  for (const std::string& label : w.fLabels)
    if (!Text::IsValidUtf8(label)) return "a label is not valid UTF-8";
  return "";
}

std::string UnicodeFromHex(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  // The low bit of the first byte picks the mode; the remaining bytes are the text.
  const bool isHex = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string out = ViewConst::UnicodeFromHex(text, isHex);
  // Without isHex the text must come back unchanged.
  if (!isHex) return out == text ? "" : "text changed without isHex";
  if (!Text::IsValidUtf8(out)) return "result is not valid UTF-8";
  // Each code unit (four hex digits) gives at most three bytes of UTF-8.
  if (out.size() > text.size() / 4 * 3) return "result longer than its code units allow";
  return "";
}

std::string Archive(const uint8_t* data, size_t size) {
  // Each input gets a fresh tree: the zip beside run, and inside run a sentinel, a neighbouring
  // folder and the out folder for the expansion.
  const fs::path root = WorkFolder() / "archive";
  const fs::path run = root / "run";
  const fs::path out = run / "out";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(run / "beside");
  WriteBytes(root / "in.zip", std::string(reinterpret_cast<const char*>(data), size));
  WriteBytes(run / "sentinel", "original");
  WriteBytes(run / "beside" / "file", "original");
  ::chmod((run / "sentinel").c_str(), 0640);
  const auto before = Snapshot(root, out);

  std::set<std::string> pending;
  ::Archive::ExpandResult r;
  {
    // The watch lives only for the ExpandZip call, so the set records exactly what that expansion
    // created and left.
    PendingFile::ScopedWatch watch([&pending](bool made, const std::string& name) {
      if (made) pending.insert(name);
      else pending.erase(name);
    });
    r = ::Archive::ExpandZip((root / "in.zip").string(), out.string());
  }

  if (Snapshot(root, out) != before) return "something outside the expansion folder changed";
  if (r.ok && !r.error.empty()) return "success with an error message";
  if (!r.ok && r.error.empty()) return "failure without a message";
  std::string problem = CheckExpanded(out, pending);
  // Reached only when every earlier check passed; otherwise the next input's remove_all clears the
  // tree.
  fs::remove_all(root, ec);
  return problem;
}

std::string PixelStringToPicture(const uint8_t* data, size_t size) {
  if (size < 4) return "";
  // The cast to int16_t makes 0xFFFF read as -1, so negative sides are reachable.
  const int64_t width = static_cast<int16_t>(data[0] | data[1] << 8);
  const int64_t height = static_cast<int16_t>(data[2] | data[3] << 8);
  const std::string pixels(reinterpret_cast<const char*>(data) + 4, size - 4);
  WindowCloser& windows = Windows();
  const int before = windows.shown;
  // The closer answers the error box; the test main's guard against unanswered windows stands aside.
  const QVariant answered = qApp->property("nxModalDriverActive");
  qApp->setProperty("nxModalDriverActive", true);
  const std::shared_ptr<Picture> picture = ViewConst::PixelStringToPicture(width, height, pixels);
  qApp->setProperty("nxModalDriverActive", answered);
  const int boxes = windows.shown - before;
  // A picture must have the asked size and open no box; no picture from non-empty pixels must open
  // exactly one box; no picture from empty pixels passes whatever the count.
  if (picture) {
    if (picture->Width() != width || picture->Height() != height) return "picture of the wrong size";
    if (boxes != 0) return "a picture came with an error box";
  } else if (!pixels.empty() && boxes != 1) {
    return "no picture and " + std::to_string(boxes) + " error boxes";
  }
  return "";
}

std::string SplitJoin(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  // Windows also runs StartUp, so the application exists before the wait cursor is used.
  Windows();  // the wait cursor needs the application
  const fs::path root = WorkFolder() / "split";
  const fs::path disc = root / "Disc";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(disc);
  // The pasteboard file lives under the platform root: keep it in the sandbox.
  const std::string oldRoot = PlatformSettings::Root();
  PlatformSettings::SetRoot((root / "root").string());
  fs::create_directories(root / "root");

  std::vector<std::string> names = {"Data#1"};
  // Bits 0 to 6 of the first byte select Data#2 to Data#8; 0x05 selects Data#2 and Data#4.
  for (int n = 2; n <= 8; ++n)
    if (data[0] & (1u << (n - 2))) names.push_back("Data#" + std::to_string(n));
  names.push_back("Data#End");
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Integer division; the last piece takes the remainder, so 16 bytes over four names give four
  // pieces of four.
  const size_t share = bytes.size() / names.size();
  std::string expected;
  bool gap = false;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string piece = i + 1 < names.size() ? bytes.substr(i * share, share) : bytes.substr(i * share);
    // The first piece sits in root, the others in Disc.
    WriteBytes(i == 0 ? root / names[i] : disc / names[i], piece);
    // The numbers must follow on from 2; after a gap only "Data#End" is taken.
    if (i > 0 && i + 1 < names.size() && names[i] != "Data#" + std::to_string(i + 1)) gap = true;
    if (!gap || i + 1 == names.size()) expected += piece;
  }
  Clipboard().SetText(disc.string() + "/");

  TolvStubWindow w;
  w.CombineSplitSetup((root / "Data#1").string(), (root / "joined").string());
  // A missing joined file reads as empty here; existence is checked after the root is restored, so
  // no return leaves the sandbox root in place.
  const std::string joined = ReadBytes(root / "joined");
  PlatformSettings::SetRoot(oldRoot);
  if (!fs::exists(root / "joined")) return "no archive";
  if (joined != expected) return "the archive is not the pieces in order";
  return "";
}

std::string CopyCommands(const uint8_t* data, size_t size) {
  using ::CopyCommands::Kind;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<::CopyCommands::Command> commands = ::CopyCommands::Parse(text);
  // Non-empty text must give one entry more than it has bars: "a=b|c" gives two; empty text gives
  // none.
  const size_t bars = static_cast<size_t>(std::count(text.begin(), text.end(), '|'));
  if (commands.size() != (text.empty() ? 0 : bars + 1)) return "entry count differs from the separators";
  // An empty part is inside any text, so empty fields always pass these checks.
  auto inside = [](const std::string& part, const std::string& whole) { return whole.find(part) != std::string::npos; };
  for (const auto& c : commands) {
    if (!inside(c.key, text) || !inside(c.value, text)) return "key or value not taken from the text";
    if (inside("|", c.key + c.value) || inside("=", c.key + c.value)) return "a separator left in a key or value";
    // A source may come from the value or the key, a destination or condition only from the value.
    if (!inside(c.source, c.value + c.key) || !inside(c.destination, c.value) || !inside(c.condition, c.value))
      return "a path not taken from its entry";
    const bool needsValue = c.kind == Kind::Delete || c.kind == Kind::CreateFolder ||
                            c.kind == Kind::AllUsersFullAccess || c.kind == Kind::Copy;
    if (needsValue && (c.key.empty() || c.value.empty())) return "an entry without key or value runs";
    if (c.kind == Kind::Copy && c.source != c.key) return "a copy entry's source is not its key";
    if ((c.hasCondition || c.onlyWhenAbsent) && c.kind != Kind::Copy) return "a condition outside a copy entry";
    if (c.hasCondition && c.value[0] != '[') return "a condition not at the start";
  }
  return "";
}

namespace {

void ReplaceAll(std::string& text, const std::string& token, const std::string& by) {
  // The search resumes after the replacement, so a replacement that contains the token is not
  // expanded again.
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size()))
    text.replace(at, token.size(), by);
}

// Writes each line's checksum, as the journal computes it, over the line's last eight characters.
void WriteChecksums(std::string& text) {
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    // Only lines of at least ten characters with a space nine from the end carry a checksum: "abc
    // 00000000" has the CRC of "abc" written over its last eight characters.
    if (end - start < 10 || text[end - 9] != ' ') continue;
    char sum[9];
    // Nine bytes: eight hex digits and the terminator snprintf writes.
    std::snprintf(sum, sizeof sum, "%08x",
                  crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(text.data() + start), end - 9 - start));
    text.replace(end - 8, 8, sum);
  }
}

}  // namespace

std::string Journal(const uint8_t* data, size_t size) {
  if (size < 1) return "";
  const fs::path root = WorkFolder() / "journal";
  const fs::path base = root / "Applications", outside = root / "Outside";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(base / "MyApp");
  fs::create_directories(outside / "keep");
  WriteBytes(base / "MyApp" / "user.cfg", "the user's settings");
  WriteBytes(base / "Other App", "the user's other application");
  WriteBytes(outside / "keep" / "data", "the user's folder outside");
  WriteBytes(outside / "x", "the user's file outside");
  // The platform root moves into the sandbox so the runs folder is created there; Reset undoes it
  // after recovery.
  PlatformSettings::SetRoot(root.string());
  const auto runs = RunRegistry::Folder();
  struct stat st {};
  if (!runs || ::stat(base.c_str(), &st) != 0) return "no runs folder or base folder";
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ReplaceAll(text, "@BASE@", base.string() + "/");
  // The identity is the base folder's device and inode, as stat reports them.
  ReplaceAll(text, "@ID@", std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  // Checksums are written after substitution, so they cover the final text.
  if (data[0] & 1) WriteChecksums(text);
  // The raw bytes also go to the field parser straight, past the checksum that guards it in a start:
  // no line may make it throw.
  if (data[0] & 2)
    for (size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
      end = text.find('\n', start);
      InstallJournal::Record record{InstallJournal::Op::kBase, "", "", "", {}};
      InstallJournal::ParseFields(text.substr(start, end == std::string::npos ? std::string::npos : end - start), record);
    }
  const fs::path journal = fs::path(runs->Path()) / "journal-0123456789abcdef-1";
  WriteBytes(journal, text);
  // A start holds the records as lines and decodes each when asked: every one it read sound decodes,
  // as the op its line begins with, and a sound journal begins with its base.
  {
    const InstallJournal read = InstallJournal::TakeEnded(runs->Fd(), journal.filename().string());
    const InstallJournal::List& records = read.Records();
    // Each record's op must match what OpAt decodes at its index, index 0 must be the base, and no
    // later record may be.
    for (size_t i = 0; i < records.size(); ++i)
      if (records[i].op != records.OpAt(i) || (i == 0) != (records.OpAt(i) == InstallJournal::Op::kBase))
        return "a record read sound does not decode as it was read";
  }
  // Taken only after the journal is written, so recovery is the only thing that can change them.
  const auto outsideBefore = Snapshot(outside, {}), baseBefore = Snapshot(base, {});

  std::vector<std::string> notes;
  StagedInstall::RecoverEnded(&notes);

  PlatformSettings::Reset();
  if (Snapshot(outside, {}) != outsideBefore) return "something outside the base folder changed";
  // A journal counts as damaged when any note mentions "damaged".
  const bool damaged = std::any_of(notes.begin(), notes.end(), [](const std::string& note) {
    return note.find("damaged") != std::string::npos;
  });
  // A damaged journal must leave the base folder untouched and stay on disk; a sound one may
  // change the base.
  if (damaged && Snapshot(base, {}) != baseBefore) return "a damaged journal was acted on";
  if (damaged && !fs::exists(journal)) return "a damaged journal was not kept";
  fs::remove_all(root, ec);
  return "";
}

const std::vector<Target>& Targets() {
  // The names are also the folder names under corpus and crashes, and select the entry for the
  // replay test.
  static const std::vector<Target> targets = {
      {"settings", &Settings},
      {"unicode_from_hex", &UnicodeFromHex},
      {"archive", &Archive},
      {"pixel_string_to_picture", &PixelStringToPicture},
      {"split_join", &SplitJoin},
      {"copy_commands", &CopyCommands},
      {"journal", &Journal},
  };
  return targets;
}

}  // namespace Fuzz
