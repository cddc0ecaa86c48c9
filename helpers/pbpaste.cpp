// pbpaste: writes the clipboard's text to standard output, byte for byte.
#include "Clipboard.h"

#include <cstdio>

int main() {
  std::string text = Clipboard().Text();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
