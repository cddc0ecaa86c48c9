// Stand-ins for neighbouring routines whose code has not landed yet; they go when it does.
#include "ExecutableFile.h"

#include <string>

namespace ViewConst {
std::string GetApplicationPath() {
  std::string exe = ExecutableFile::Get()->NativePath();
  std::string bundle = exe.substr(0, exe.rfind("/Contents"));
  return bundle.substr(0, bundle.rfind('/') + 1);
}
}  // namespace ViewConst
