// Stands in for the application around the start-up task: `lifecycle_standin SIDECAR_DIR
// LOCAL_DATA_DIR` runs start_agent_server with no window and no saved URL, prints
// "READY {url}" or "ERROR {text}" and then waits until it is killed, as the app would run on.
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "agent_lifecycle.h"

namespace {

class StandinHost final : public zentil::LifecycleHost {
 public:
  StandinHost(std::filesystem::path sidecars, std::filesystem::path data)
      : sidecars_(std::move(sidecars)), data_(std::move(data)) {}
  std::expected<std::filesystem::path, std::string> sidecar_dir() override { return sidecars_; }
  std::expected<std::filesystem::path, std::string> app_local_data_dir() override { return data_; }
  std::expected<zentil::SettingsStore*, std::string> open_settings() override {
    return std::unexpected(std::string("no settings store here"));
  }
  bool ask(const std::string&, const std::string&, const std::string&, const std::string&) override { return false; }
  void out(std::string_view text) override { zentil::std_console().out(text); }
  void err(std::string_view text) override { zentil::std_console().err(text); }

 private:
  std::filesystem::path sidecars_, data_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  StandinHost host(argv[1], argv[2]);
  auto log = std::make_shared<zentil::LogState>();
  zentil::JobObjectState job(zentil::std_console());
  auto [sender, ready] = zentil::make_server_ready_channel();
  zentil::ServerState server(nullptr, ready);
  std::thread([&, sender = std::move(sender)]() mutable {
    try {
      zentil::start_agent_server({host, server, log, job}, std::move(sender));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Zentil panic: %s\n", e.what());
    }
  }).detach();
  auto outcome = zentil::outcome_of(ready.wait());
  if (outcome) {
    host.out("READY " + outcome->url + "\n");
  } else {
    host.out("ERROR " + outcome.error() + "\n");
  }
  for (;;) pause();
}
