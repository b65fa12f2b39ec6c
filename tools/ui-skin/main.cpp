// Writes the scroll bars' skin picture to the BMP file named on the command line.
#include <cstdio>

#include "gdi/BmpCodec.h"
#include "nvScrollBars.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lu-skin FILE.bmp\n");
    return 2;
  }
  if (!SaveBmpFile(MakeDefaultSkin(), argv[1])) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
