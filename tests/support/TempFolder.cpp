/*
 * Creates a uniquely named folder under the system temp directory with mkdtemp, and removes it
 * recursively on destruction after granting the owner full rights on every folder. The static
 * helpers read, write, probe and list paths anywhere, returning empty or zero instead of throwing
 * where they catch errors.
 */
#include "TempFolder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::string tmpl = (fs::temp_directory_path() / "nxtest-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place; failure throws because no folder exists to work in.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  fPath = tmpl;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Tests may leave read-only folders behind; open them up so removal succeeds.
  for (auto it = fs::recursive_directory_iterator(fPath, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped so no folder they point at gets its permissions changed.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(fPath, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(fPath, ec);
}

void TempFolder::WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempFolder::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempFolder::Exists(const std::string& path) {
  std::error_code ec;
  // symlink_status counts a dangling link as existing.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

unsigned TempFolder::Mode(const std::string& path) {
  struct stat st {};
  // A result of 0 for a missing item cannot be told apart from an item with no permission bits.
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> TempFolder::Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
