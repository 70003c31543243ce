#include "sidecar_supervisor.h"

#include <stdexcept>
#include <thread>

namespace zentil {
namespace {

std::string exit_text(const process::ExitStatus& status) {
  if (status.signal) return "signal " + std::to_string(*status.signal);
  if (status.code) return "exit code " + std::to_string(*status.code);
  return "unknown status";
}

}  // namespace

SidecarSupervisor::SidecarSupervisor(StartupContext context, RestartPolicy policy, std::shared_ptr<void> keep_alive)
    : context_(std::move(context)), policy_(std::move(policy)), keep_alive_(std::move(keep_alive)) {}

void SidecarSupervisor::run(ServerReadySender sender) {
  try {
    start_agent_server(context_, std::move(sender));
  } catch (const std::runtime_error& e) {
    if (!policy_.fatal) throw;
    policy_.fatal(e.what());
    return;  // the sender goes only now
  }
  if (auto child = context_.server.sidecar()) watch(std::move(child));
}

void SidecarSupervisor::watch(std::shared_ptr<process::Child> child) {
  // A thread of its own: the wait lasts as long as the server runs, and a restart blocks for up
  // to the readiness limit, neither of which may hold a worker of the run time.
  std::thread([self = shared_from_this(), child = std::move(child)] {
    child->wait();
    self->exited(child);
  }).detach();
}

void SidecarSupervisor::exited(const std::shared_ptr<process::Child>& child) {
  auto& c = context_;
  if (!c.server.take_sidecar_if(child.get())) return;  // stopped on purpose
  const auto status = child->wait();
  child->wait_output_for(std::chrono::seconds(1));
  c.host.err("Zentil Server exited unexpectedly (" + exit_text(status) + ")\n");

  auto [sender, ready] = make_server_ready_channel();
  c.server.replace_server_ready(ready);
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    if (last_restart_ && now - *last_restart_ < policy_.calm) {
      c.host.err("Zentil Server exited again within a minute of its restart; not restarting it\n");
      sender.send(std::unexpected(spawn_failure_text(*c.log)));
      return;
    }
    last_restart_ = now;
  }
  c.host.out("Restarting Zentil Server\n");
  LocalServer local;
  try {
    local = start_local_server(c);
  } catch (const std::runtime_error& e) {
    // The same fatal start-up errors as at start; the waiters get the error text.
    c.host.err(std::string("Failed to restart Zentil Server: ") + e.what() + "\n");
    sender.send(std::unexpected(std::string(e.what())));
    return;
  }
  if (!local.outcome) {
    sender.send(std::move(local.outcome));
    return;
  }
  const ServerReadyData data = *local.outcome;
  auto restarted = local.child;
  keep_sidecar(c, std::move(local.child));
  c.host.out("Zentil Server restarted at " + data.url + "\n");
  // The event goes out before the result completes, so whoever sees the new result has had it.
  if (policy_.restarted) policy_.restarted(data);
  sender.send(std::move(local.outcome));
  if (restarted) watch(std::move(restarted));
}

}  // namespace zentil
