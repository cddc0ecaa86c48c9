// Stand-ins for neighbouring routines whose code has not landed yet; they go when it does.
#include "ExecutableFile.h"
#include "HelpBridgeFixture_test.h"

#include <string>
#include <vector>

namespace {
std::vector<std::string>* gCollecting = nullptr;
}

void MsgBox(const std::string& text) {
  if (gCollecting) gCollecting->push_back(text);
}

namespace ViewConst {
std::string GetApplicationPath() {
  std::string exe = ExecutableFile::Get()->NativePath();
  std::string bundle = exe.substr(0, exe.rfind("/Contents"));
  return bundle.substr(0, bundle.rfind('/') + 1);
}
}  // namespace ViewConst

void ExpectMessages(const std::vector<std::string>& messages, const std::function<void()>& fn) {
  std::vector<std::string> shown;
  gCollecting = &shown;
  fn();
  gCollecting = nullptr;
  EXPECT_EQ(shown, messages);
}
