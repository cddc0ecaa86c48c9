// Special path prefixes of the pre-install program and the after-install item.
#include "TolvStubWindow.h"

#include "Clipboard.h"
#include "SpecialFolder.h"
#include "Text.h"
#include "ViewConst.h"

namespace {

// When path begins with prefix (letter case ignored), rest takes what follows it.
bool StripPrefix(const std::string& prefix, const std::string& path, std::string& rest) {
  if (ViewConst::Pos(prefix, path) != 1) return false;
  rest = Text::Mid(path, Text::Len(prefix) + 1);
  return true;
}

}  // namespace

bool TolvStubWindow::SpecialPath(std::string& path) {
  bool result = false;
  std::string rest;
  // Each test works on what the earlier ones left, so a later prefix may follow an earlier one.
  if (StripPrefix("UserAccount/", path, rest)) {
    std::string home = SpecialFolder::UserHome().NativePath();
    Clipboard().SetText(ViewConst::GetApplicationPath() + rest);
    path = home + "/" + rest;
    result = true;
  }
  if (StripPrefix("InstallFolder/", path, rest)) {
    Clipboard().SetText(ViewConst::GetApplicationPath() + rest);
    path = fTargetFolder + "/" + rest;
    result = true;
  }
  if (StripPrefix("FixedPath/", path, rest)) {
    Clipboard().SetText(ViewConst::GetApplicationPath() + rest);
    path = rest;
    result = true;
  }
  if (StripPrefix("SetupFolder/", path, rest)) {
    std::string appFolder = ViewConst::GetApplicationPath();
    Clipboard().SetText(appFolder + rest);
    path = appFolder + rest;
    result = true;
  }
  return result;
}
