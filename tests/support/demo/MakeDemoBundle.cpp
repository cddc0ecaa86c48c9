// Writes the sample installer bundle of the README's demo: make_demo_bundle FOLDER
// gives FOLDER/Demo Setup.app with the built installer inside, and prints the executable's path.
#include "DemoBundle.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_bundle FOLDER\n");
    return 2;
  }
  try {
    BundleBuilder b = DemoBundle(argv[1]);
    b.Write();
    std::printf("%s\n", b.ExecutablePath().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_demo_bundle: %s\n", e.what());
    return 1;
  }
  return 0;
}
