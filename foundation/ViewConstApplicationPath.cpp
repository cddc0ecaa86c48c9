/*
 * Derives locations from the running executable's path. GetApplicationPath cuts the path at its
 * last "/Contents" and keeps the enclosing folder; if that folder is under AppTranslocation, it
 * hands over to the repair dialog. ResourcesFolderOf cuts after the first "/Contents" and asks for
 * that folder's Resources child.
 */
#include "ViewConstApplicationPath.h"

#include "ExecutableFile.h"
#include "GlobalsNyPaths.h"
#include "TGatekeeperTranslocationDlg.h"
#include "Text.h"
#include "ViewConstGlobals.h"
#include "ViewConstPaths.h"
#include "ViewConstText.h"

#include <stdexcept>

namespace ViewConst {

std::string GetApplicationPath() {
  auto exe = ExecutableFile::Get();
  if (!exe) throw std::runtime_error("the application's executable file is not known");
  const std::string& path = exe->NativePath();

  int64_t a = Pos("/Contents", path);
  // Each pass searches again from one past the previous hit, so the loop ends holding the last
  // occurrence.
  for (int64_t next = a; next > 0; next = PosAfter("/Contents", path, a + 1, false))
    a = next;
  std::string bundle = a > 0 ? Text::Left(path, a - 1) : path;
  std::string folder = ExtractFilePath(bundle);

  if (Pos("AppTranslocation", folder) > 0 && !gIgnoreTranslocationError) {
    TGatekeeperTranslocationDlg::RunRepair();
    return "";
  }
  return folder;
}

std::optional<FolderItem> ResourcesFolderOf(const std::string& executablePath) {
  const std::string marker = "/Contents";
  int64_t at = Pos(marker, executablePath);
  if (at == 0) return std::nullopt;
  // at - 1 + 9 keeps the marker itself. For "/Contents/MacOS/Tool", at is 1 and the cut is
  // "/Contents".
  auto contents = GlobalsNy::MyGetFolderItem(Text::Left(executablePath, at - 1 + Text::Len(marker)));
  if (!contents) return std::nullopt;
  return contents->Child("Resources");
}

std::optional<FolderItem> BundleResourcesFolder() {
  auto exe = ExecutableFile::Get();
  if (!exe) return std::nullopt;
  return ResourcesFolderOf(MyAbsolutePath(exe));
}

}  // namespace ViewConst
