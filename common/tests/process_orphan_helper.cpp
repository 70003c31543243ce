// Stands in for the application: starts `sleep` through the process layer, reports its pid on
// standard output and waits until it is killed.
#include <unistd.h>

#include <cstdio>

#include "zentil/common/process.h"

int main() {
  auto child = zentil::process::spawn({.program = "sleep", .args = {"60"}}, nullptr);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return 1;
  }
  std::printf("%d\n", static_cast<int>((*child)->pid()));
  std::fflush(stdout);
  for (;;) pause();
}
