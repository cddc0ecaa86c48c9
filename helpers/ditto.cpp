// Stands in for the macOS ditto tool where the installer runs it: "ditto -x -k ARCHIVE FOLDER"
// expands a zip archive into the folder, creating it. Exit status 0 only when every entry was
// written; 1 for a failed expansion, 2 for a command line it does not understand.

#include "Archive.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage() {
  std::fprintf(stderr, "usage: ditto -x -k [-V] ARCHIVE FOLDER\n");
  return 2;
}

// Options of the real tool that change nothing here (metadata macOS keeps beside files).
bool Ignored(const std::string& option) {
  static const char* const names[] = {"--rsrc", "--norsrc", "--extattr", "--noextattr", "--qtn", "--noqtn",
                                      "--acl", "--noacl", "--sequesterRsrc", "--nocache", "--hfsCompression",
                                      "--nohfsCompression", "--preserveHFSCompression",
                                      "--nopreserveHFSCompression"};
  for (const char* n : names)
    if (option == n) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Archive::PinLocalTimeZone();  // before any thread starts
  bool extract = false, zip = false, verbose = false, optionsDone = false;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsDone || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      optionsDone = true;
    } else if (arg.rfind("--", 0) == 0) {
      if (!Ignored(arg)) return Usage();
    } else {
      for (char c : arg.substr(1)) {
        if (c == 'x')
          extract = true;
        else if (c == 'k')
          zip = true;
        else if (c == 'V' || c == 'v')
          verbose = true;
        else if (c != 'X' && c != 'H')
          return Usage();
      }
    }
  }
  if (!extract || !zip || operands.size() != 2) return Usage();

  auto result = Archive::ExpandZip(operands[0], operands[1]);
  if (verbose)
    std::fprintf(stderr, "ditto: %lld items expanded into %s\n", static_cast<long long>(result.entriesWritten),
                 operands[1].c_str());
  if (!result.ok) {
    std::fprintf(stderr, "ditto: %s: %s (%lld items not expanded)\n", operands[0].c_str(), result.error.c_str(),
                 static_cast<long long>(result.entriesFailed));
    return 1;
  }
  return 0;
}
