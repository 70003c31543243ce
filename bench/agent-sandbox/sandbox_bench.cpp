// The bash tool running a listed command (`cat` of a small file, `git status` in a small
// repository) contained, against the same command uncontained: median and spread per run in
// milliseconds, and the ratio.
// usage: sandbox_bench [runs (default 40)]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agentry/tools/acting_tools.h"
#include "agentry/tools/sandbox.h"
#include "agentry/tools/tool.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The clock starts before the bash tool is made, so its construction counts in contained and
// uncontained runs alike. A tool error ends the program and does not enter the figures.
double run_ms(const std::string& command, const fs::path& dir, bool contained) {
  agentry::tools::ToolContext ctx{.directory = dir};
  ctx.contained = contained;
  const auto start = Clock::now();
  auto result = agentry::tools::make_bash_tool()->execute({{"command", command}}, ctx);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "%s failed: %s\n", command.c_str(), result.error().c_str());
    std::exit(1);
  }
  return ms;
}

struct Figures {
  double min, median, max;
};

// Needs at least one run, since front and back are read unchecked; main passes 3 or more. For 40
// runs the median is index 20, the upper of the two middle values.
Figures measure(const std::string& command, const fs::path& dir, bool contained, int runs) {
  std::vector<double> all;
  for (int i = 0; i < runs; ++i) all.push_back(run_ms(command, dir, contained));
  std::sort(all.begin(), all.end());
  return {all.front(), all[all.size() / 2], all.back()};
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and is raised to 3.
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 40;
  // Checked before any folder is created, so leaving here needs no cleanup.
  const auto& status = agentry::sandbox::status();
  if (!status.available) {
    std::fprintf(stderr, "no sandbox here: %s\n", status.reason.c_str());
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / ("sandbox-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the text is on disk before git
  // add reads it.
  std::ofstream(dir / "a.txt") << "some text\n";
  // The file is staged but not committed, which gives git status an entry to print.
  std::system(("cd '" + dir.string() + "' && git init -q && git add a.txt").c_str());
  std::printf("%s, %d runs each\n", status.mechanism.c_str(), runs);
  for (const char* command : {"cat a.txt", "git status --short"}) {
    // The result is discarded; without this run the uncontained figures, measured first, would
    // carry the cold start and make the ratio look better.
    run_ms(command, dir, false);  // warm caches
    const Figures plain = measure(command, dir, false, runs);
    const Figures boxed = measure(command, dir, true, runs);
    // The ratio compares medians, so one slow outlier widens the printed range but hardly moves
    // it: 10 ms and 15 ms give 1.50.
    std::printf("%-20s uncontained %6.1f ms (%.1f–%.1f)   contained %6.1f ms (%.1f–%.1f)   ratio %.2f\n",
                command, plain.median, plain.min, plain.max, boxed.median, boxed.min, boxed.max,
                boxed.median / plain.median);
  }
  fs::remove_all(dir);
  return 0;
}
