// Figures for bench/agent-loop: snapshots of a 5,000-file project with the shadow git
// repository (first snapshot, an unchanged one, one after a step changed three files, the
// turn's diff, and a restore of those files).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "snapshot/snapshots.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Fractional milliseconds, so that stages shorter than one still show a figure.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Creates the parent folders first, since ofstream does not, and replaces a file that exists. The
// temporary stream closes at the end of the statement, so the text is written out before the next
// timed stage.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
  // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/agentry-snapshot-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root(pattern);
  const fs::path project = root / "project";
  for (int i = 0; i < files; ++i) {
    std::string text;
    for (int line = 0; line < 40; ++line) text += "file " + std::to_string(i) + " line " + std::to_string(line) + "\n";
    // A hundred files per folder: file 250 goes to dir2, and the default 5000 files fill 50
    // folders.
    write(project / ("dir" + std::to_string(i / 100)) / ("file" + std::to_string(i) + ".txt"), text);
  }
  // Both folders sit beside the project, outside the tracked tree, and go with `root` in the
  // cleanup.
  agentry::snapshot::Snapshots snapshots(root / "data", root / "home");
  auto start = Clock::now();
  auto tracker = snapshots.tracker("bench", project.string());
  const double guard_ms = ms_since(start);

  start = Clock::now();
  const auto first = tracker->track();
  const double first_ms = ms_since(start);
  start = Clock::now();
  // Nothing was written since the first call, so this times an unchanged tree.
  const auto same = tracker->track();
  const double same_ms = ms_since(start);

  // By default the first two writes change existing files (file 100 is in dir1, as 100 / 100 = 1)
  // and the third adds one, which makes three changed paths.
  write(project / "dir0" / "file0.txt", "changed\n");
  write(project / "dir1" / "file100.txt", "changed too\n");
  write(project / "new" / "created.txt", "created\n");
  start = Clock::now();
  const auto after = tracker->track();
  const double step_ms = ms_since(start);
  // The figures are meant for the git repository, so a journal id ends the run before anything is
  // printed.
  if (!first || !same || !after || first->starts_with("journal:")) {
    std::cerr << "snapshots fell back to the journal\n";
    return 1;
  }
  start = Clock::now();
  const auto diffs = tracker->diff(*first, *after);
  const double diff_ms = ms_since(start);
  start = Clock::now();
  // The time includes changed(), which is worked out here as the argument.
  tracker->restore(*first, tracker->changed(*first, *after));
  const double restore_ms = ms_since(start);

  std::printf("snapshot, %d-file project: guard (file count) %.1f ms; first snapshot %.1f ms; unchanged %.1f ms; "
              "after a step changing 3 files %.1f ms; turn diff (%zu files) %.1f ms; restore of 3 files %.1f ms\n",
              files, guard_ms, first_ms, same_ms, step_ms, diffs.size(), diff_ms, restore_ms);
  std::error_code ec;
  fs::remove_all(root, ec);
  return diffs.size() == 3 && !fs::exists(project / "new" / "created.txt") ? 0 : 1;
}
