// Reading the installer settings from the bundle's "Data" and "TextData" files.
#include "TolvStubWindow.h"

#include "ExecutableFile.h"
#include "Streams.h"
#include "Text.h"
#include "ViewConst.h"

#include <cmath>
#include <limits>
#include <optional>

namespace {

// The folder that holds the running bundle: for <holder>/X.app/Contents/MacOS/X it is <holder>;
// an executable outside a bundle is held by its own folder.
std::optional<FolderItem> FolderOfRunningBundle(const FolderItem& executable) {
  std::optional<FolderItem> folder = executable.Parent();
  if (!folder) return std::nullopt;
  if (folder->Name() == "MacOS") {
    std::optional<FolderItem> contents = folder->Parent();
    if (contents && contents->Name() == "Contents") {
      std::optional<FolderItem> bundle = contents->Parent();
      if (!bundle) return std::nullopt;
      return bundle->Parent();
    }
  }
  return folder;
}

// GetFolderItem with a bare name and path type 0: the name resolved in the folder that holds the
// running bundle. Anything but a bare name (a path) names no item.
std::optional<FolderItem> GetFolderItemBesideBundle(const std::string& name, const FolderItem& executable) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::optional<FolderItem> holder = FolderOfRunningBundle(executable);
  if (!holder) return std::nullopt;
  return holder->Child(name);
}

// Val truncated toward zero; out-of-range values saturate instead of overflowing the conversion.
int64_t NumberOf(const std::string& field) {
  double v = Text::Val(field);
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

bool FlagOf(const std::string& field) { return field == "1"; }

// Field n (1-based) of a list already split on its separator; "" beyond the last, as NthField gives.
const std::string& FieldOf(const std::vector<std::string>& fields, size_t n) {
  static const std::string empty;
  return n >= 1 && n <= fields.size() ? fields[n - 1] : empty;
}

void AssignPicture(const std::string& field, std::string& pixels, int64_t& width, int64_t& height) {
  if (field.empty()) return;
  pixels = Text::NthField(field, ",", 1);
  width = NumberOf(Text::NthField(field, ",", 2));
  height = NumberOf(Text::NthField(field, ",", 3));
}

// The whole file, or "" when it is missing, empty or cannot be opened.
std::string ReadWholeBinary(const FolderItem& file) {
  if (file.Length() <= 0) return "";
  std::unique_ptr<BinaryStream> stream = file.OpenAsBinaryFile(false);
  if (!stream) return "";
  std::string bytes = stream->Read(stream->Length());
  stream->Close();
  return bytes;
}

std::string ReadWholeText(const FolderItem& file) {
  if (file.Length() <= 0) return "";
  std::unique_ptr<TextInputStream> stream = file.OpenAsTextFile();
  if (!stream) return "";
  std::string bytes = stream->ReadAll();
  stream->Close();
  // A builder that wrote the file in MacRoman rather than UTF-8 still gives readable settings.
  return Text::IsValidUtf8(bytes) ? bytes : Text::FromMacRoman(bytes);
}

}  // namespace

bool TolvStubWindow::ReadData() {
  std::string raw;
  std::string text;

  std::optional<FolderItem> executable = ExecutableFile::Get();
  if (executable) {
    // Only the bundle's name comes from the path: the name is looked up beside the running bundle.
    std::optional<FolderItem> named = ViewConst::ResourcesFolderOf(ViewConst::MyAbsolutePath(executable));
    if (named) named = named->Parent();
    if (named) named = named->Parent();
    std::optional<FolderItem> bundle = named ? GetFolderItemBesideBundle(named->Name(), *executable) : std::nullopt;
    if (bundle) {
      FolderItem contents = bundle->Child("Contents");
      FolderItem resources = contents.Child("Resources");
      if (contents.Directory() && resources.Directory()) {
        raw = ReadWholeBinary(resources.Child("Data"));
        text = ReadWholeText(resources.Child("TextData"));
      }
    }
  }

  if (raw.empty()) return false;

  ViewConst::DecryptStr(raw);
  std::vector<std::string> data = Text::Split(Text::FromMacRoman(raw), "$|~");

  fTimeStamp = FieldOf(data, 1);
  fApplicationFolder = FlagOf(FieldOf(data, 2));
  fExecuteAfterName = FieldOf(data, 3);
  AssignPicture(FieldOf(data, 4), fLogoPixelStr, fLogoWidth, fLogoHeight);
  AssignPicture(FieldOf(data, 6), fPicturePixelStr, fPictureWidth, fPictureHeight);
  fPromptToReplace = FlagOf(FieldOf(data, 7));
  fExecuteBeforeName = FieldOf(data, 8);
  AssignPicture(FieldOf(data, 9), fBackgroundPixelStr, fBackgroundWidth, fBackgroundHeight);
  fEncryptionLen = NumberOf(FieldOf(data, 10));
  fCenterMessage = FlagOf(FieldOf(data, 11));

  std::vector<std::string> fields = Text::Split(text, "|#|");
  fAgreement = ReadPlainOrHtmlText(FieldOf(fields, 1));
  fMessage = FieldOf(fields, 2);
  fURLActual = FieldOf(fields, 3);
  fURLDisplayed = FieldOf(fields, 4);
  fInfo = ReadPlainOrHtmlText(FieldOf(fields, 5));
  // An empty field gives no captions at all, as splitting the empty text does in the framework.
  const std::string& labels = FieldOf(fields, 6);
  fLabels = labels.empty() ? std::vector<std::string>{} : Text::Split(labels, "|");
  fTargetFolder = FieldOf(fields, 7);
  fCopyright = FieldOf(fields, 8);
  fWindowTitle = FieldOf(fields, 9);
  fInstallationPatch = FlagOf(FieldOf(fields, 13));
  fInstallChoices = FieldOf(fields, 22);
  fInstallOptions = FieldOf(fields, 23);
  fMinOS = FieldOf(fields, 24);
  fMinRAM = FieldOf(fields, 25);
  fCompletionURL = FieldOf(fields, 26);
  fPreInstallNotes = ReadPlainOrHtmlText(FieldOf(fields, 27));
  fPostInstallNotes = ReadPlainOrHtmlText(FieldOf(fields, 28));
  fPostCopy = FieldOf(fields, 29);
  return true;
}

std::string TolvStubWindow::ReadPlainOrHtmlText(const std::string& text) {
  const std::string lf = Text::Chr(10);
  if (ViewConst::Pos("$HTML$", text) > 0) {
    // The builder writes the marker first; whatever the first six characters are, they go.
    std::string body = Text::Mid(text, 7, Text::Len(text) - 6);
    body = ViewConst::ReplaceCh1WithCh2(body, "|", lf);
    return ViewConst::UnicodeFromHex(body, true);
  }
  return Text::FromMacRoman(ViewConst::ReplaceCh1WithCh2(text, "|", lf));
}
