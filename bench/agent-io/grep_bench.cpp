// The agent's `grep` tool (with ripgrep, and with its own walk) against `rg` and `grep -r` on
// one folder: wall time of each, best of N.
// usage: grep_bench FOLDER PATTERN [runs]
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

#include "agentry/tools/read_only_tools.h"

namespace {

// Taking the minimum discards runs slowed by cold caches or other load. With runs below 1 the work
// is not called and the result stays 1e18.
double best_of(int runs, const std::function<void()>& work) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: grep_bench FOLDER PATTERN [runs]\n";
    return 2;
  }
  const std::string folder = argv[1], pattern = argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  agentry::tools::ToolContext ctx;
  ctx.directory = folder;
  std::string first_line;
  // The tool is built once, outside the timed part. The returned closure holds its own copy of it,
  // because the local variable is gone by the time best_of calls the closure.
  auto tool_run = [&](bool use_ripgrep) {
    auto tool = agentry::tools::make_grep_tool(use_ripgrep);
    return [&, tool] {
      auto result = tool->execute({{"pattern", pattern}}, ctx);
      if (!result) {
        std::cerr << "grep tool failed: " << result.error() << "\n";
        // Stops the program, so a quick failure is not counted as the best time.
        std::exit(1);
      }
      first_line = result->output.substr(0, result->output.find('\n'));
    };
  };
  // The time includes starting a shell. The exit code is dropped because grep also returns nonzero
  // when nothing matches.
  auto shell = [](std::string command) {
    return [command] { [[maybe_unused]] int rc = std::system(command.c_str()); };
  };
  const double tool = best_of(runs, tool_run(true));
  // Copied now because the own-walk runs below overwrite first_line.
  const std::string with_rg = first_line;
  const double walk = best_of(runs, tool_run(false));
  const double rg = best_of(runs, shell("rg --no-config --hidden --no-require-git --glob '!.git' -n -e '" + pattern +
                                        "' '" + folder + "' > /dev/null"));
  const double grep = best_of(runs, shell("grep -r -n -I -e '" + pattern + "' '" + folder + "' > /dev/null"));
  // Both ratios use the ripgrep-backed tool; 30 ms against 20 ms for rg prints 1.5, so above 1
  // means the tool is slower.
  std::cout << "grep tool (ripgrep):  " << tool << " ms (" << with_rg << ")\n"
            << "grep tool (own walk): " << walk << " ms (" << first_line << ")\n"
            << "rg:                   " << rg << " ms\n"
            << "grep -r:              " << grep << " ms\n"
            << "ratio tool/rg: " << tool / rg << ", tool/grep -r: " << tool / grep << "\n";
  return 0;
}
