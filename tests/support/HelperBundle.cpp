/*
 * Builds the helper bundle in a temporary folder: an empty Setup executable, the template bundle's
 * helpers copied in, and a chmod wrapper script that appends its second argument to chmod.log
 * before running the system's chmod. ChmodCalls reads that log back, one call per line.
 */
#include "HelperBundle.h"

#include "FolderItem.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

HelperBundle::HelperBundle() : fExecutable(fFolder / "Setup.app/Contents/MacOS/Setup") {
  TempFolder::WriteFile(fFolder / "Setup.app/Contents/MacOS/Setup", "");
  const fs::path built = fs::path(BundleBuilder::TemplateBundle()) / "Contents" / "Helpers";
  fs::create_directories(HelpersPath());
  std::error_code ec;
  // Copying is skipped when no template bundle is known or it has no Helpers folder; copy errors
  // only land in ec, leaving an empty but existing Helpers folder.
  if (!BundleBuilder::TemplateBundle().empty() && fs::is_directory(built, ec))
    fs::copy(built, HelpersPath(), fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  const std::string chmod = HelpersPath() + "/chmod";
  // In a call of the form chmod mode item, $2 is the item; appending keeps successive calls in
  // order.
  TempFolder::WriteFile(chmod, "#!/bin/sh\nprintf '%s\\n' \"$2\" >> " + FolderItem(fFolder / "chmod.log").ShellPath() +
                                   "\nexec /bin/chmod \"$@\"\n");
  ::chmod(chmod.c_str(), 0755);
}

std::vector<std::string> HelperBundle::ChmodCalls() const {
  std::vector<std::string> calls;
  std::istringstream in(TempFolder::ReadFile(fFolder / "chmod.log"));
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

// Deleting the log lets the wrapper's next append start a new one.
void HelperBundle::ClearChmodCalls() { fs::remove(fFolder / "chmod.log"); }
