// Test stand-ins for routines the start-up work is still building: the relaunch test, the special
// path prefixes and the application path.
#include "EngineTestSupport_test.h"
#include "ExecutableFile.h"
#include "PendingDeclarations.h"
#include "SpecialFolder.h"
#include "Text.h"
#include "TolvStubWindow.h"
#include "ViewConstText.h"

namespace StandIns {
bool relocate = false;
std::string relocatedWith;
}  // namespace StandIns


// The two prefixes the tests use; the clipboard side of the real routine is left out.
bool TolvStubWindow::SpecialPath(std::string& path) {
  if (ViewConst::Pos("InstallFolder/", path) == 1) {
    path = fTargetFolder + "/" + Text::Mid(path, 15);
    return true;
  }
  if (ViewConst::Pos("UserAccount/", path) == 1) {
    path = SpecialFolder::UserHome().NativePath() + "/" + Text::Mid(path, 13);
    return true;
  }
  return false;
}

std::string ViewConst::GetApplicationPath() {
  std::string exe = ExecutableFile::Get()->NativePath();
  std::string bundle = exe.substr(0, exe.rfind("/Contents"));
  return bundle.substr(0, bundle.rfind('/') + 1);
}
