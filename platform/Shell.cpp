/*
 * Runs one line through /bin/sh -c with a fixed PATH, stdin from /dev/null, and stdout and stderr
 * on one pipe, then records the output and exit status. Before the run, ResolveToolPaths splits
 * the line into words the way sh does, using WordEnd and KeepsCommandPosition. Where the exact
 * word /usr/bin/ditto or /usr/bin/drutil stands as a command word, it is swapped for the quoted
 * path of the matching helper. HelpersFolder and SearchPath both derive from the running
 * executable's bundle.
 */
#include "Shell.h"

#include "ExecutableFile.h"
#include "FolderItem.h"
#include "PosixFile.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

extern char** environ;

namespace {

const char* const kSystemPath = "/usr/bin:/bin:/usr/sbin:/sbin";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool EndsWord(char c) {
  return IsBlank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' ||
         c == '>' || c == '`';
}

// The end of the word starting at i, skipping over quoted and escaped characters.
size_t WordEnd(const std::string& s, size_t i) {
  const size_t n = s.size();
  while (i < n && !EndsWord(s[i])) {
    char c = s[i];
    if (c == '\\') {
      // A backslash takes the next character with it; at the end of the line this can pass n,
      // which the final clamp absorbs.
      i += 2;
    } else if (c == '\'') {
      size_t close = s.find('\'', i + 1);
      i = close == std::string::npos ? n : close + 1;
    } else if (c == '"') {
      ++i;
      while (i < n && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
      ++i;
    } else {
      ++i;
    }
  }
  return i < n ? i : n;
}

// Words after which the next word is again a command word.
bool KeepsCommandPosition(const std::string& w) {
  static const char* const words[] = {"if", "then", "else", "elif", "do", "while", "until", "!", "{", "exec", "command"};
  for (const char* r : words)
    if (w == r) return true;
  // A leading assignment (NAME=value) is followed by the command word.
  size_t eq = w.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  // The text before '=' must be a shell name, so "LANG=C" keeps the command position but "1X=2" or
  // "a-b=c" does not.
  if (!(std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) return false;
  for (size_t k = 1; k < eq; ++k)
    if (!(std::isalnum(static_cast<unsigned char>(w[k])) || w[k] == '_')) return false;
  return true;
}

}  // namespace

std::string Shell::HelpersFolder() {
  // Expects <bundle>/Contents/MacOS/<exe>: /X/A.app/Contents/MacOS/Installer gives
  // /X/A.app/Contents/Helpers, whether or not that folder exists.
  auto exe = ExecutableFile::Get();
  if (!exe) return "";
  auto macos = exe->Parent();
  if (!macos || macos->Name() != "MacOS") return "";
  auto contents = macos->Parent();
  if (!contents || contents->Name() != "Contents") return "";
  return contents->Child("Helpers").NativePath();
}

std::string Shell::SearchPath() {
  std::string helpers = HelpersFolder();
  // A folder whose name holds ":" cannot be written into PATH; its tools are then only reached
  // through the absolute macOS paths.
  if (helpers.empty() || helpers.find(':') != std::string::npos) return kSystemPath;
  return helpers + ":" + kSystemPath;
}

std::string Shell::ResolveToolPaths(const std::string& command, const std::string& helpersFolder) {
  std::map<std::string, std::string> tools;
  // Only helpers that are present and executable are mapped; with none, the line comes back byte
  // for byte.
  if (!helpersFolder.empty()) {
    for (const char* name : {"ditto", "drutil"}) {
      FolderItem helper = FolderItem(helpersFolder).Child(name);
      if (::access(helper.NativePath().c_str(), X_OK) == 0)
        tools[std::string("/usr/bin/") + name] = helper.ShellPath();
    }
  }
  if (tools.empty()) return command;

  std::string out;
  const size_t n = command.size();
  size_t i = 0;
  // True at the start and after a separator, (, $( or a backtick, where the next word runs as a
  // command.
  bool commandWord = true;
  while (i < n) {
    char c = command[i];
    if (IsBlank(c)) {
      out += command[i++];
    } else if (c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == '`') {
      out += command[i++];
      commandWord = true;
    } else if (c == ')') {
      out += command[i++];
      commandWord = false;
    } else if (c == '#') {
      size_t e = command.find('\n', i);
      if (e == std::string::npos) e = n;
      out.append(command, i, e - i);
      i = e;
    } else if (c == '<' || c == '>') {
      // A redirection and its target leave the command word where it was.
      while (i < n && std::strchr("<>&|-", command[i])) out += command[i++];
      while (i < n && IsBlank(command[i])) out += command[i++];
      size_t e = WordEnd(command, i);
      out.append(command, i, e - i);
      i = e;
    } else {
      size_t e = WordEnd(command, i);
      std::string word = command.substr(i, e - i);
      i = e;
      // A digit-only word right before < or > is a descriptor number: in "2>&1" the "2" is copied
      // here, then the redirection branch copies ">&" and "1", leaving commandWord unchanged.
      bool fdNumber = i < n && (command[i] == '<' || command[i] == '>') &&
                      word.find_first_not_of("0123456789") == std::string::npos;
      if (fdNumber) {  // "2>&1": part of a redirection
        out += word;
        continue;
      }
      // Only an exact unquoted match is replaced; "'/usr/bin/ditto'" keeps its quotes in the word
      // and so misses the key.
      auto tool = commandWord ? tools.find(word) : tools.end();
      if (tool != tools.end()) {
        out += tool->second;
        commandWord = false;
      } else {
        out += word;
        // A keyword such as "then" or an assignment such as "LANG=C" keeps the next word in
        // command position; any other word ends it.
        commandWord = commandWord && KeepsCommandPosition(word);
      }
    }
  }
  return out;
}

void Shell::Execute(const std::string& command) {
  fResult.clear();
  fErrorCode = -1;
  const std::string line = ResolveToolPaths(command, HelpersFolder());

  std::vector<std::string> env;
  // Every PATH entry is dropped and SearchPath's is appended, so the caller's PATH never reaches
  // the command.
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
  env.push_back("PATH=" + SearchPath());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string sh = "sh", dashC = "-c", lineCopy = line;
  char* argv[] = {sh.data(), dashC.data(), lineCopy.data(), nullptr};

  int out[2];
  // Close-on-exec keeps both pipe ends out of the running command; its dup2 copies on descriptors
  // 1 and 2 do not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  Posix::UniqueFd readEnd(out[0]);
  Posix::UniqueFd writeEnd(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  // The command starts with default signal handling, whatever this process ignores or blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's write end closes before reading; otherwise ReadToEnd would never see end of file
  // after the command exits.
  writeEnd.Close();
  if (rc != 0) return;
  // A read error ends the output early; what came before it is kept.
  std::string output;
  Posix::ReadToEnd(readEnd.Get(), output);
  fResult += output;
  readEnd.Close();
  int status = 0;
  // The wait is retried when a signal interrupts it; any other error leaves ErrorCode at -1 with
  // the output kept.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return;
  }
  // A death by signal follows sh's own convention: kill -9 gives 128 + 9 = 137.
  if (WIFEXITED(status))
    fErrorCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    fErrorCode = 128 + WTERMSIG(status);
}
