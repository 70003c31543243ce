#include "zentil/common/process_ledger.h"

#include "zentil/common/atomic_write.h"
#include "zentil/common/random_token.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace zentil::process {
namespace {

namespace fs = std::filesystem;

struct ProcStat {
  pid_t group = 0;
  unsigned long long start = 0;
};

// Fields 5 (process group) and 22 (start time) of /proc/<pid>/stat; the name before them may
// hold spaces and parentheses, so counting starts after its last ')'.
std::optional<ProcStat> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return std::nullopt;
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  ProcStat stat;
  for (int i = 3; fields >> field; ++i) {
    if (i == 3 && field == "Z") return std::nullopt;  // already dead
    if (i == 5) stat.group = static_cast<pid_t>(std::stol(field));
    if (i == 22) {
      stat.start = std::stoull(field);
      return stat;
    }
  }
  return std::nullopt;
}

std::set<std::string> environment_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::set<std::string> entries;
  std::string item;
  while (std::getline(in, item, '\0'))
    if (item.starts_with(Ledger::kMarkerName)) entries.insert(item);
  return entries;
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return pids;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  return pids;
}

}  // namespace

unsigned long long start_ticks(pid_t pid) {
  auto stat = read_stat(pid);
  return stat ? stat->start : 0;
}

Ledger::Ledger(fs::path folder) : folder_(std::move(folder)), token_(random::token(32, random::kHex)), own_start_(start_ticks(::getpid())) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  // A marker inherited from an earlier run (started from one of its terminals) is not ours: the
  // children this run does not record must not carry it.
  ::unsetenv(kMarkerName);
}

fs::path Ledger::file_of(pid_t group) const { return folder_ / (std::to_string(group) + "-" + token_ + ".json"); }

fs::path Ledger::run_file() const { return folder_ / ("run-" + token_ + ".json"); }

Ledger::~Ledger() {
  std::error_code ec;
  if (run_recorded_) fs::remove(run_file(), ec);
}

std::pair<std::string, std::string> Ledger::marker() {
  std::lock_guard lock(mutex_);
  if (!run_recorded_) {
    const nlohmann::json entry = {{"token", token_}, {"owner", ::getpid()}, {"ownerStart", own_start_}};
    run_recorded_ = write_atomic(run_file(), entry.dump(), {.durable = true}).has_value();
  }
  return {kMarkerName, token_};
}

void Ledger::record(pid_t group) {
  const nlohmann::json entry = {{"group", group},
                                {"start", start_ticks(group)},
                                {"token", token_},
                                {"owner", ::getpid()},
                                {"ownerStart", own_start_}};
  std::lock_guard lock(mutex_);
  const auto file = file_of(group);
  (void)write_atomic(file, entry.dump(), {.durable = false});
}

void Ledger::forget(pid_t group) {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  fs::remove(file_of(group), ec);
}

int Ledger::end_leftovers() {
  std::lock_guard lock(mutex_);
  // What to end: by run (its marker, anything started since its program started) and by
  // recorded group (members started since the group's leader), each only while it carries
  // the run's marker.
  struct Target {
    std::string marker;
    pid_t group = 0;  // 0: any group
    unsigned long long start = 0;
  };
  std::vector<Target> targets;
  std::vector<fs::path> done;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder_, ec)) {
    const auto path = item.path();
    if (path.extension() != ".json") {
      // A record cut short by a crash before its rename.
      if (path.filename().string().find(".tmp-") != std::string::npos) fs::remove(path, ec);
      continue;
    }
    std::ifstream in(path);
    const auto entry = nlohmann::json::parse(in, nullptr, false);
    const bool has_token = entry.is_object() && entry.contains("token") && entry["token"].is_string();
    if (has_token && entry["token"].get<std::string>() == token_) continue;  // this run's own
    if (has_token) {
      const auto owner = static_cast<pid_t>(entry.value("owner", 0));
      const auto owner_start = entry.value("ownerStart", 0ull);
      // Another instance on this folder, still running: its commands are its own business.
      if (owner > 0 && owner != ::getpid() && owner_start != 0 && start_ticks(owner) == owner_start) continue;
      const std::string marker = std::string(kMarkerName) + "=" + entry["token"].get<std::string>();
      if (owner_start > 0) targets.push_back({marker, 0, owner_start});
      const auto group = entry.value("group", 0L);
      const auto start = entry.value("start", 0ull);
      if (group > 0 && start > 0) targets.push_back({marker, static_cast<pid_t>(group), start});
    }
    done.push_back(path);
  }
  std::set<pid_t> signalled;
  // Rounds, as a process may fork while the others are ended.
  for (int round = 0; round < 10 && !targets.empty(); ++round) {
    int found = 0;
    for (const pid_t pid : all_pids()) {
      if (pid == ::getpid()) continue;
      const auto stat = read_stat(pid);
      if (!stat) continue;
      std::optional<std::set<std::string>> environment;  // read once, for a process that may match
      for (const auto& t : targets) {
        if ((t.group != 0 && stat->group != t.group) || stat->start < t.start) continue;
        if (!environment) environment = environment_of(pid);
        if (!environment->contains(t.marker)) continue;
        if (::kill(pid, SIGKILL) == 0) ++found, signalled.insert(pid);
        break;
      }
    }
    if (found == 0) break;
  }
  for (const auto& path : done) fs::remove(path, ec);
  return static_cast<int>(signalled.size());
}

}  // namespace zentil::process
