// Driver for bench/delete_bench.sh: builds an installation-shaped tree, or deletes a tree with the
// installer's own routine (ViewConst::DeleteFolderOrApp) and prints the time it took inside.
//
//   delete_bench generate <folder> <files>   a bundle of <files> small files, ~40 to a folder,
//                                            three levels deep, with a few links like a framework's
//   delete_bench delete <path>               exits 0 when nothing is left at the path
#include "PosixFile.h"
#include "ViewConstFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool MakeDir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

int Generate(const std::string& folder, long files) {
  const std::string app = folder + "/Bench.app";
  const std::string contents = app + "/Contents";
  if (!MakeDir(folder) || !MakeDir(app) || !MakeDir(contents) || !MakeDir(contents + "/MacOS") ||
      !MakeDir(contents + "/Resources") || !MakeDir(contents + "/Frameworks"))
    return 1;
  std::string bytes(4096, 'x');
  long made = 0;
  for (long group = 0; made < files; ++group) {
    const std::string outer = contents + "/Resources/g" + std::to_string(group % 25);
    const std::string inner = outer + "/s" + std::to_string(group / 25);
    if (!MakeDir(outer) || !MakeDir(inner)) return 1;
    for (int i = 0; i < 40 && made < files; ++i, ++made) {
      Posix::UniqueFd fd = Posix::Open(inner + "/f" + std::to_string(i) + ".dat", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Sizes from a few bytes to 4 KiB, as the resources of an application run.
      if (!fd || !Posix::WriteAll(fd.Get(), bytes.data(), static_cast<size_t>((made * 131) % 4096))) return 1;
    }
    if (group % 50 == 0) {
      const std::string fw = contents + "/Frameworks/F" + std::to_string(group) + ".framework";
      if (!MakeDir(fw) || !MakeDir(fw + "/Versions") || !MakeDir(fw + "/Versions/A")) return 1;
      if (::symlink("A", (fw + "/Versions/Current").c_str()) != 0) return 1;
      if (::symlink("Versions/Current/Resources", (fw + "/Resources").c_str()) != 0) return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "generate") return Generate(argv[2], std::atol(argv[3]));
  if (argc == 3 && std::string(argv[1]) == "delete") {
    const auto start = std::chrono::steady_clock::now();
    ViewConst::DeleteFolderOrApp(argv[2]);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f\n", ms);
    struct stat st;
    return ::lstat(argv[2], &st) == 0 ? 1 : 0;
  }
  std::fprintf(stderr, "usage: delete_bench generate <folder> <files> | delete <path>\n");
  return 2;
}
