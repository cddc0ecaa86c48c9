// pbcopy: puts everything read from standard input on the clipboard, byte for byte.
#include "Clipboard.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

int main() {
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (!Clipboard().SetText(text)) {
    std::fputs("pbcopy: cannot write the pasteboard\n", stderr);
    return 1;
  }
  return 0;
}
