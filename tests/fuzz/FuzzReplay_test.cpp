// Replays every kept fuzz input (the seed corpus and each input that ever made a target fail)
// through the same entry functions the libFuzzer programs call.
#include "FuzzEntries.h"

#include "BundleBuilder.h"
#include "RunRegistry.h"
#include "ZipShapes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

TEST(FuzzReplay, EveryKeptInputIsHandledSafely) {
  const fs::path base = NX_FUZZ_INPUTS;
  for (const Fuzz::Target& target : Fuzz::Targets()) {
    size_t seeds = 0;
    for (const char* kind : {"corpus", "crashes"}) {
      const fs::path folder = base / kind / target.name;
      if (!fs::is_directory(folder)) continue;
      for (const auto& item : fs::directory_iterator(folder)) {
        if (!item.is_regular_file() || item.path().filename().string().rfind('.', 0) == 0) continue;
        std::ifstream in(item.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(target.entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
            << target.name << ": " << item.path();
        if (std::string(kind) == "corpus") ++seeds;
      }
    }
    EXPECT_GT(seeds, 0u) << "no seed inputs for " << target.name;
  }
}

// A file or folder the archive itself names like the expander's temporary files (with this
// process's id, or with its run id and the numbers its next temporary files take) is written under
// that name and is no half-written leftover; so is one named so in its local header alone, while
// its central directory names another file.
TEST(FuzzReplay, ArchiveEntryNamedLikeATemporaryFileIsTheArchivesOwn) {
  const std::string byPid = ".nxpart-" + std::to_string(::getpid()) + "-";
  std::vector<std::string> paths;
  for (const std::string& name : {byPid + "1", byPid + "n\xc3\xaf" "code.txt"})
    for (const std::string& path : {name, "folder/" + name, name + "/MacOS/run"}) paths.push_back(path);
  const std::string drawn = RunRegistry::UniqueName(".nxpart-");
  const unsigned long last = std::stoul(drawn.substr(drawn.rfind('-') + 1));
  for (unsigned long next = last + 1; next <= last + 60; next += 3)
    paths.push_back(".nxpart-" + RunRegistry::ThisRunId() + "-" + std::to_string(next));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::string zip = MakeZip({{path, "publisher's bytes"}, {"after.txt", "more"}});
    EXPECT_EQ(Fuzz::Archive(reinterpret_cast<const uint8_t*>(zip.data()), zip.size()), "");
    // The same name in the local header, another of its length in the central directory.
    std::string split = zip;
    const size_t inDirectory = split.find(path, ZipShapes::EndOf(split).cdAt);
    ASSERT_NE(inDirectory, std::string::npos);
    split.replace(inDirectory, path.size(), std::string(path.size() - 4, 'x') + ".txt");
    EXPECT_EQ(Fuzz::Archive(reinterpret_cast<const uint8_t*>(split.data()), split.size()), "");
  }
}

// The harness sees what an expansion leaves behind: an entry whose data is damaged is written under
// a temporary name and must be gone once the expansion has failed on it.
TEST(FuzzReplay, ArchiveWithDamagedDataLeavesNoTemporaryFile) {
  std::string zip = MakeZip({{"a.txt", std::string(4000, 'a')}, {"b.txt", "after"}});
  // A byte of a.txt's data, past its local header, name and extra field.
  zip[30 + ZipShapes::ReadLe(zip, 26, 2) + ZipShapes::ReadLe(zip, 28, 2) + 10] ^= 0x55;
  EXPECT_EQ(Fuzz::Archive(reinterpret_cast<const uint8_t*>(zip.data()), zip.size()), "");
}
