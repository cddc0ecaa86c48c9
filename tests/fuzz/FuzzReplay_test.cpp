// Replays every kept fuzz input (the seed corpus and each input that ever made a target fail)
// through the same entry functions the libFuzzer programs call.
#include "FuzzEntries.h"

#include "BundleBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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

// A file or folder the archive itself names like the expander's temporary files is written under
// that name and is no half-written leftover.
TEST(FuzzReplay, ArchiveEntryNamedLikeATemporaryFileIsTheArchivesOwn) {
  const std::string name = ".nxpart-" + std::to_string(::getpid()) + "-1";
  for (const std::string& path : {name, "folder/" + name, name + "/MacOS/run"}) {
    const std::string zip = MakeZip({{path, "publisher's bytes"}});
    EXPECT_EQ(Fuzz::Archive(reinterpret_cast<const uint8_t*>(zip.data()), zip.size()), "") << path;
  }
}
