// The agent's `grep` tool against `grep -r` on one folder: wall time of each, best of N.
// usage: grep_bench FOLDER PATTERN [runs]
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "agentry/tools/read_only_tools.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: grep_bench FOLDER PATTERN [runs]\n";
    return 2;
  }
  const std::string folder = argv[1], pattern = argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  auto tool = agentry::tools::make_grep_tool();
  agentry::tools::ToolContext ctx;
  ctx.directory = folder;
  double best_tool = 1e9, best_grep = 1e9;
  std::string first_line;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto result = tool->execute({{"pattern", pattern}}, ctx);
    auto t1 = std::chrono::steady_clock::now();
    if (!result) {
      std::cerr << "grep tool failed: " << result.error() << "\n";
      return 1;
    }
    first_line = result->output.substr(0, result->output.find('\n'));
    best_tool = std::min(best_tool, std::chrono::duration<double, std::milli>(t1 - t0).count());
    const std::string command = "grep -r -n -I -e '" + pattern + "' '" + folder + "' > /dev/null";
    t0 = std::chrono::steady_clock::now();
    [[maybe_unused]] int rc = std::system(command.c_str());
    t1 = std::chrono::steady_clock::now();
    best_grep = std::min(best_grep, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::cout << "grep tool: " << best_tool << " ms (" << first_line << ")\n"
            << "grep -r:   " << best_grep << " ms\n"
            << "ratio tool/grep -r: " << best_tool / best_grep << "\n";
  return 0;
}
