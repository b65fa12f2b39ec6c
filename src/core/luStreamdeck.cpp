#include "nvVersionInfo.h"

int main(int argc, char** argv) {
  (void)argv;
  // Fewer than eight launch arguments: nothing to connect to.
  if (argc - 1 < 8) return 0;
  return 0;
}
