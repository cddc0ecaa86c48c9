/*
 * Builds the demo installer bundle in memory, and the caller writes it. The bundle has generated
 * picture and logo pixels, a completion page stored as a local resource, one archive for each
 * install choice and option, and a small payload. The pixel text holds two hex digits per channel,
 * three channels per pixel.
 */
#include "DemoBundle.h"

#include <QUrl>

namespace {

// Two uppercase hex digits of the low byte of v: 200 gives "C8", and higher bits are masked off.
std::string Hex2(int v) {
  static const char* digits = "0123456789ABCDEF";
  return {digits[(v >> 4) & 15], digits[v & 15]};
}

// Pixel text of a diagonal colour gradient.
std::string Gradient(int width, int height, int r0, int g0, int b0) {
  std::string s;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      s += Hex2(r0 + (255 - r0) * x / width) + Hex2(g0 + (255 - g0) * y / height) + Hex2(b0);
  return s;
}

// Pixel text of a ring on white, drawn with runs of "F".
std::string Ring(int size) {
  std::string s;
  // c is the centre: with size 64 the ring is the band where the squared distance lies strictly
  // between 24² = 576 and 32² = 1024, about 8 pixels wide.
  int c = size / 2;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      int d = (x - c) * (x - c) + (y - c) * (y - c);
      bool on = d < c * c && d > (c - 8) * (c - 8);
      // Pixels on the ring get one fixed blue; every other pixel is white, written in the run
      // form.
      s += on ? "2050C0" : "F[6]";
    }
  return s;
}

const char* const kInfoPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict>\n"
    "<key>CFBundleExecutable</key><string>Demo</string>\n"
    "<key>CFBundleName</key><string>Demo</string>\n"
    "<key>CFBundleShortVersionString</key><string>1.0</string>\n"
    "</dict></plist>\n";

}  // namespace

// The folder entry with empty contents comes first; only the launcher script carries the extra
// fields, with mode 0755.
ZipEntries DemoPayload() {
  return {{"Demo App/", ""},
          {"Demo App/readme.txt", "Demo App 1.0\nRun Demo.app/Contents/MacOS/Demo to greet the world.\n"},
          {"Demo App/Demo.app/Contents/Info.plist", kInfoPlist},
          {"Demo App/Demo.app/Contents/MacOS/Demo", "#!/bin/sh\necho 'Hello from the Demo App 1.0'\n", false, 0755}};
}

BundleBuilder DemoBundle(const std::string& folder) {
  BundleBuilder b(folder, "Demo Setup.app", "Demo Setup");
  // The completion page is a local file inside the bundle, so opening it needs no network.
  const std::string welcome = b.ResourcesPath() + "/Welcome.html";
  // Choices and options are "|"-separated entries of comma-separated fields, and every archive
  // they name is added by the AddArchive calls below. The completion URL is the welcome page's
  // file URL, fully encoded because its path holds spaces such as "Demo Setup.app".
  b.SetExecutable(BundleBuilder::Executable::Installer)
      .SetTargetFolder("Demo App")
      .SetApplicationFolder(false)
      .SetPromptToReplace(true)
      .SetWindowTitle("Demo Installer")
      .SetMessage("Welcome to the Demo App installer. It installs a small sample program into the folder you pick.")
      .SetPicture(Gradient(64, 64, 40, 90, 200), 64, 64)
      .SetLogo(Ring(64), 64, 64)
      .SetURLActual("https://example.com/demo")
      .SetURLDisplayed("example.com/demo")
      .SetCopyright("Copyright 2026 Demo Publisher")
      .SetInfo("Demo App 1.0\nA sample bundle made for the README's demo.")
      .SetPreInstallNotes("<html><body><h3>Before you install</h3><p>The Demo App needs about 1 KB of disk "
                          "space. In the folder dialog, choose the sandbox's <b>Applications</b> folder.</p>"
                          "</body></html>",
                          BundleBuilder::TextForm::Html)
      .SetAgreement("Demo licence\n\nYou may use the Demo App for anything you like.")
      .SetInstallChoices("Standard,standard.zip,Demo App,The usual set|Minimal,minimal.zip,Demo App,Only the core")
      .SetInstallOptions("Samples,samples.zip,Demo App,Example files|Manual,manual.zip,Demo App,The user manual")
      .SetPostInstallNotes("Demo App 1.0\n\nWhat is new: everything. Start it with \"Demo App/Demo.app/Contents/MacOS/Demo\".")
      .SetCompletionURL(QUrl::fromLocalFile(QString::fromStdString(welcome)).toString(QUrl::FullyEncoded).toStdString())
      .SetPayload(DemoPayload())
      .AddResource("Welcome.html", "<html><body><h1>Thank you</h1><p>The Demo App is installed.</p></body></html>\n")
      .AddArchive("standard.zip", {{"standard.txt", "standard install\n"}})
      .AddArchive("minimal.zip", {{"minimal.txt", "minimal install\n"}})
      .AddArchive("samples.zip", {{"samples/one.txt", "sample one\n"}})
      .AddArchive("manual.zip", {{"manual.txt", "the manual\n"}});
  // Returned without writing anything; nothing exists on disk until the caller writes it.
  return b;
}
