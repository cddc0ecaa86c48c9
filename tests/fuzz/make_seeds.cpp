// Writes the seed corpus of the fuzz targets into <folder>/corpus/<target>/: settings files of
// bundles made by the bundle builder, long texts in their hexadecimal form, and zips of the kinds
// the archive tests use. Usage: fuzz_make_seeds <tests/fuzz folder>
#include "BundleBuilder.h"
#include "FuzzEntries.h"
#include "ZipShapes.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

void Put(const fs::path& folder, const std::string& name, const std::string& bytes) {
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_make_seeds <tests/fuzz folder>\n";
    return 2;
  }
  const fs::path base = fs::path(argv[1]) / "corpus";
  const fs::path work = fs::temp_directory_path() / "nxfuzz-seeds";
  fs::remove_all(work);

  // Settings: an empty bundle, a full one with plain texts, one with HTML texts and non-ASCII.
  std::vector<std::pair<std::string, BundleBuilder>> bundles;
  bundles.emplace_back("empty", BundleBuilder(work.string()));
  {
    BundleBuilder b(work.string());
    b.SetTimeStamp("20240101120000").SetApplicationFolder(true).SetExecuteAfterName("MyApp.app")
        .SetLogo("00FF00FF0000", 2, 1).SetPicture("FFFFFF", 1, 1).SetPromptToReplace(true)
        .SetExecuteBeforeName("pre.command").SetBackground("000000111111", 1, 2).SetEncryptionLen(4096)
        .SetCenterMessage(true);
    b.SetAgreement("Terms\nline two").SetMessage("Welcome").SetURLActual("https://example.com/dl")
        .SetURLDisplayed("example.com").SetInfo("Read me\nfirst").SetLabels({"Install", "Quit", "Back"})
        .SetTargetFolder("MyApp").SetCopyright("(c) 2024").SetWindowTitle("Setup").SetInstallationPatch(true)
        .SetInstallChoices("[Basic]basic.zip[Extras]extras.zip").SetInstallOptions("[Docs]docs.zip")
        .SetMinOS("10.12").SetMinRAM("2048").SetCompletionURL("https://example.com/done")
        .SetPreInstallNotes("Before").SetPostInstallNotes("After").SetPostCopy("copy a b");
    bundles.emplace_back("full", b);
  }
  {
    BundleBuilder b(work.string());
    b.SetTimeStamp("1").SetExecuteAfterName("Ünïcode – App.app").SetLogo("ABCDEF", 1, 1);
    b.SetAgreement("Grüße\n– 日本語 𝄞", BundleBuilder::TextForm::Html)
        .SetInfo("$|~ inside |#| text", BundleBuilder::TextForm::Html)
        .SetPreInstallNotes("x", BundleBuilder::TextForm::Html).SetPostInstallNotes("|||", BundleBuilder::TextForm::Plain)
        .SetLabels({"Ja", "Nej"}).SetTargetFolder("Mäppchen").SetWindowTitle("Titel ✓");
    bundles.emplace_back("html", b);
  }
  for (const auto& [name, b] : bundles) {
    b.Write();
    const fs::path res = b.ResourcesPath();
    Put(base / "settings", name, Fuzz::PackSettings(Read(res / "Data"), Read(res / "TextData")));
  }

  // UnicodeFromHex: flag byte 1 = hexadecimal text.
  const std::pair<const char*, std::string> texts[] = {
      {"ascii", "Hello, world"}, {"latin", "Grüße"}, {"cjk", "日本語"}, {"astral", "𝄞 clef"}, {"empty", ""},
  };
  for (const auto& [name, text] : texts) Put(base / "unicode_from_hex", name, "\x01" + HtmlLongText(text).substr(6));
  Put(base / "unicode_from_hex", "lone-surrogate", "\x01" "00D8410000DC");
  Put(base / "unicode_from_hex", "odd-length", "\x01" "4100420");
  Put(base / "unicode_from_hex", "not-hex", std::string("\x00", 1) + "4100");

  // Pixel text: width and height (two bytes each, low first), then the text.
  auto pixels = [&](const char* name, int w, int h, const std::string& text) {
    std::string in;
    for (int v : {w, h}) {
      in += static_cast<char>(v & 0xFF);
      in += static_cast<char>((v >> 8) & 0xFF);
    }
    Put(base / "pixel_string_to_picture", name, in + text);
  };
  pixels("plain", 2, 1, "FF000000FF00");
  pixels("runs", 4, 2, "F[24]0[24]");
  pixels("mixed", 3, 1, "AB[4]CDEF0[6]12");
  pixels("short", 3, 3, "FFFFFF");
  pixels("unclosed", 1, 1, "F[6");
  pixels("leading-bracket", 1, 1, "[6]F");
  pixels("huge-count", 1, 1, "F[99999999999]");
  pixels("negative-side", -1, 5, "FFFFFF");

  // Split pieces: which of "Data#2" to "Data#8" exist, then the bytes.
  Put(base / "split_join", "first-and-end", std::string("\x00", 1) + "the first piece|the end");
  Put(base / "split_join", "three-in-order", "\x03" + std::string(3000, 'a') + std::string(3000, 'b'));
  Put(base / "split_join", "gap", "\x05" "0123456789abcdef");
  Put(base / "split_join", "all", "\x7f" + std::string(900, 'z'));

  // Copy commands: every key, both destination forms, empty entries and a cut value.
  const std::pair<const char*, std::string> commands[] = {
      {"pre", "preinstalldelete=/tmp/old|PreInstallCopy=/tmp/a;/tmp/b;ignored|preinstalldelete="},
      {"post", "delete=UserAccount/x|createfolder=/tmp/new|allusersfullaccess=/tmp/new|Lib/a.txt=/tmp/new/a.txt"},
      {"conditions", "readme.txt=[UserAccount/Docs]{UserAccount/Docs/readme.txt}|Lib=[/nowhere]/tmp/lib|x={/tmp/y"},
      {"errors", "|Delete=|=value|delete = /tmp/x|a=b=c|"},
  };
  for (const auto& [name, text] : commands) Put(base / "copy_commands", name, text);

  // Archives.
  const std::vector<std::pair<const char*, ZipEntries>> zips = {
      {"app", {{"App.app/", "", false, 0755}, {"App.app/Contents/MacOS/run", "#!/bin/sh\n", false, 0755},
               {"App.app/Contents/Resources/readme.txt", "hello hello hello", false, 0},
               {"App.app/Contents/Current", "Resources", true, 0}, {"App.app/Contents/Resources/up", "../MacOS/run", true, 0}}},
      {"unicode", {{"Grüße – ünïcode.txt", "u", false, 0}, {"dir/", "", false, 0700}}},
      {"modes", {{"suid", "x", false, 04755}, {"world", "x", false, 0666}, {"shared/", "", false, 01777}}},
      {"hostile", {{"../escape", "x", false, 0}, {"l", "..", true, 0}, {"l/through", "x", false, 0},
                   {"/abs/x", "x", false, 0}, {"a/../../x", "x", false, 0}}},
      {"macosx", {{"__MACOSX/._x", "fork", false, 0}, {"x", "data", false, 0}}},
  };
  for (const auto& [name, entries] : zips) Put(base / "archive", name, MakeZip(entries));
  // The same archives in the framings other tools give them: bytes in front (offsets counting from
  // the zip), zip64 end records, an end record inside the comment, a comment cut short, the count
  // in the zip64 record only; and one that stays refused behind a stub.
  {
    using namespace ZipShapes;
    const std::string app = MakeZip(zips[0].second), other = MakeZip(zips[1].second);
    const std::pair<const char*, std::string> framed[] = {
        {"framing-prefix-1", WithPrefix(app, Stub(1))},
        {"framing-prefix-89-zip64", WithPrefix(WithZip64End(app, true), Stub(89))},
        {"framing-prefix-4k-zip64-beside-real-values", WithPrefix(WithZip64End(app, false), Stub(4096))},
        {"framing-end-in-comment", WithComment(app, other)},
        {"framing-zip64-end-in-comment", WithComment(WithZip64End(app, true), WithZip64End(other, true))},
        {"framing-comment-cut-short", WithCutComment(app, 300, 7)},
        {"framing-zip64-count", WithPrefix(WithZip64Count(app), Stub(15))},
        {"framing-prefix-announcing-more", WithPrefix(WithZip64End(app, true, 9), Stub(89))},
    };
    for (const auto& [name, bytes] : framed) Put(base / "archive", name, bytes);
  }

  fs::remove_all(work);
  return 0;
}
