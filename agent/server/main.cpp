#include <iostream>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "server/cli.h"

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Large buffers (a long session listing, a big file) are mapped on their own and go back to
  // the system when freed. A fixed threshold also keeps the allocator from raising it after the
  // first such free, which would keep later large buffers on the heap for good.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  return agentry::run_cli(args, std::cout, std::cerr);
}
