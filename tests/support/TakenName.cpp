/*
 * Plays four ways another user could occupy a path before the installer, each beside a sentinel
 * folder that is always created, and later checks that the path is unchanged and the sentinel
 * still empty. The file content and the other owner's ids are fixed so StillTaken can compare
 * against them.
 */
#include <gtest/gtest.h>

#include "TakenName.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
// "nobody": any owner other than the test's own will do.
constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;
const char* kFileContent = "taken";
}  // namespace

const std::vector<TakerCase>& AllTakers() {
  static const std::vector<TakerCase> cases = {
      {"LinkToSentinel", Taker::LinkToSentinel},
      {"OpenFolder", Taker::OpenFolder},
      {"PlainFile", Taker::PlainFile},
      {"OtherOwner", Taker::OtherOwner},
  };
  return cases;
}

bool TakeName(const std::string& path, Taker taker, const std::string& sentinel) {
  // Changing an owner to another uid needs root, so without it the case reports that it cannot be
  // played.
  if (taker == Taker::OtherOwner && ::geteuid() != 0) return false;
  fs::create_directories(fs::path(path).parent_path());
  fs::create_directories(sentinel);
  switch (taker) {
    case Taker::LinkToSentinel:
      fs::create_directory_symlink(sentinel, path);
      break;
    case Taker::OpenFolder:
      fs::create_directory(path);
      ::chmod(path.c_str(), 0777);
      break;
    case Taker::PlainFile:
      std::ofstream(path) << kFileContent;
      break;
    case Taker::OtherOwner:
      fs::create_directory(path);
      ::chmod(path.c_str(), 0700);
      if (::chown(path.c_str(), kOtherUid, kOtherGid) != 0) return false;
      break;
  }
  return true;
}

::testing::AssertionResult StillTaken(const std::string& path, Taker taker, const std::string& sentinel) {
  // The sentinel is checked first for every taker; an entry there means something was written
  // through the link.
  if (!fs::is_empty(sentinel)) return ::testing::AssertionFailure() << "something was written into " << sentinel;
  struct stat st {};
  // lstat examines a link itself, not the sentinel it points at.
  if (::lstat(path.c_str(), &st) != 0) return ::testing::AssertionFailure() << path << " is gone";
  switch (taker) {
    case Taker::LinkToSentinel:
      if (!S_ISLNK(st.st_mode) || fs::read_symlink(path) != sentinel)
        return ::testing::AssertionFailure() << path << " is no longer the link";
      break;
    case Taker::OpenFolder:
      if (!S_ISDIR(st.st_mode) || (st.st_mode & 0777) != 0777 || !fs::is_empty(path))
        return ::testing::AssertionFailure() << path << " was changed or written into";
      break;
    case Taker::PlainFile: {
      std::ifstream in(path);
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!S_ISREG(st.st_mode) || content != kFileContent)
        return ::testing::AssertionFailure() << path << " is no longer the file";
      break;
    }
    case Taker::OtherOwner:
      // Mode is not compared here; only kind, owner and emptiness are.
      if (!S_ISDIR(st.st_mode) || st.st_uid != kOtherUid || !fs::is_empty(path))
        return ::testing::AssertionFailure() << path << " was changed or written into";
      break;
  }
  return ::testing::AssertionSuccess();
}
