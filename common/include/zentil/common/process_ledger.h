#pragma once

// A record, in a folder on disk, of the process groups a program started and has not seen end,
// so that the next run can end what a hard kill (SIGKILL, a crash) left running.
//
// A child spawned with a ledger carries an environment marker unique to this run, and its group
// is written down with the start time of its leader. At start, `end_leftovers` signals only
// processes that are still in a recorded group, started no earlier than its leader, and carry
// that run's marker: a process id the system has since given to someone else is never touched.
// A child may leave its group (`setsid`, a terminal's shell that ignores SIGHUP and its
// children), so the run is recorded too, once its marker is first handed out: at start, every
// process that carries the marker of a run no longer alive and started after that run's program
// is ended, whatever its group. Records of a run whose program is still alive (another instance
// on the same folder) are left alone.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

namespace zentil::process {

class Ledger {
 public:
  explicit Ledger(std::filesystem::path folder);
  ~Ledger();  // a clean exit drops the run's record

  // The environment entry every child of this run gets; the run is recorded before it is
  // first handed out.
  std::pair<std::string, std::string> marker();
  void record(pid_t group);
  void forget(pid_t group);

  // Ends (SIGKILL) what earlier runs recorded and is still running, then drops their records.
  // Returns the number of processes signalled.
  int end_leftovers();

  static constexpr const char* kMarkerName = "ZENTIL_PROCESS_TAG";

 private:
  std::filesystem::path file_of(pid_t group) const;
  std::filesystem::path run_file() const;

  std::filesystem::path folder_;
  std::string token_;
  unsigned long long own_start_ = 0;
  bool run_recorded_ = false;
  std::mutex mutex_;
};

// The start time of `pid` in clock ticks after boot, 0 when it does not exist.
unsigned long long start_ticks(pid_t pid);

}  // namespace zentil::process
