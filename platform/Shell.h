#pragma once
// The framework's shell: runs one command line with /bin/sh -c and waits for it to end.
//
// Every command gets the same search path: the running bundle's Contents/Helpers first, then
// /usr/bin:/bin:/usr/sbin:/sbin; the user's PATH is never used, so nothing placed earlier on it can
// stand in for a tool. The macOS tools the installer names by absolute path (/usr/bin/ditto,
// /usr/bin/drutil) do not exist here: where one of those exact paths is the command word of a simple
// command, it is replaced by the quoted path of the bundle's helper before /bin/sh sees the line.

#include <cstdint>
#include <string>

class Shell {
public:
  int64_t Mode = 0;  // 0: synchronous, the only mode this platform offers

  // Runs the command to its end; stdin is empty, stdout and stderr are gathered into Result.
  void Execute(const std::string& command);
  // The exit status; 128 + the signal for a command killed by one; -1 when /bin/sh could not start.
  int64_t ErrorCode() const { return fErrorCode; }
  const std::string& Result() const { return fResult; }

  // <bundle>/Contents/Helpers of the running executable; "" when it does not run from a bundle.
  static std::string HelpersFolder();
  // The PATH every command runs with.
  static std::string SearchPath();
  // The command line as /bin/sh receives it, with the macOS tool paths turned to helpers' paths
  // (only for helpers present in helpersFolder).
  static std::string ResolveToolPaths(const std::string& command, const std::string& helpersFolder);

private:
  int64_t fErrorCode = 0;
  std::string fResult;
};
