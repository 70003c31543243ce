/*
 * Settles which agent server the application talks to and passes the result to the waiters through
 * the sender. A saved or configured URL is tried first; the local server is used when there is
 * none or the user gives up on it. The local phase picks a port, probes it and spawns a child only
 * if nothing answers there. A spawned child goes into the shared state before the outcome is sent,
 * so whoever receives the outcome finds the child already in place.
 */
#include "start_agent_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "sidecar.h"
#include "zentil/common/env.h"
#include "zentil/common/fd.h"

namespace zentil {
namespace {

using Clock = std::chrono::steady_clock;

// Pads on the left so that each digit keeps its place: 5'000'000 with 9 digits becomes
// "005000000", then "005". Zero gives an empty text, which format_elapsed takes to mean no decimal
// point. The value must have at most `digits` digits, or the unsigned subtraction wraps; the
// callers ensure this with a modulo.
std::string trimmed_fraction(std::uint64_t value, int digits) {
  std::string text = std::to_string(value);
  text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  while (!text.empty() && text.back() == '0') text.pop_back();
  return text;
}

// Probes a custom URL until it answers or the user chooses the local server.
std::optional<ServerReadyData> connect_custom(StartupContext& c, std::string url) {
  for (;;) {
    if (check_server_health(url, std::nullopt, c.limits.probe)) {
      c.host.out("Connected to custom server: " + url + "\n");
      return ServerReadyData{url, std::nullopt};
    }
    const bool retry = c.host.ask("Connection Failed",
                                  "Could not connect to configured server:\n" + url +
                                      "\n\nWould you like to retry or start a local server instead?",
                                  "Retry", "Start Local");
    // An empty result sends start_agent_server on to the local phase. The number of rounds has no
    // limit: only an answering server or this choice ends the loop.
    if (!retry) return std::nullopt;
  }
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(ch - '0');
    // Tested after every digit so that a long text cannot overflow: the largest value reached
    // before returning is 65535 * 10 + 9 = 655359.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::uint16_t find_server_port() {
  if (auto text = env::get("AGENTRY_PORT"))
    if (auto port = parse_port(*text)) return *port;
  const Fd probe{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (!probe || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("Failed to bind to find free port");
  // The bind was made with port 0, so the number the kernel chose has to be read back from the
  // socket. It arrives in network byte order, hence ntohs.
  socklen_t length = sizeof address;
  if (::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) throw std::runtime_error("Failed to get local address");
  return ntohs(address.sin_port);
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  // A negative duration counts as zero and prints "0ms". For 1'250'000'000 ns the remainder
  // 250'000'000 trims to "25", giving "1.25s"; 12'500'000 ns leaves 500'000, which trims to "5",
  // giving "12.5ms".
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  if (ns >= 1'000'000'000ull) {
    const auto fraction = trimmed_fraction(ns % 1'000'000'000ull, 9);
    return std::to_string(ns / 1'000'000'000ull) + (fraction.empty() ? "" : "." + fraction) + "s";
  }
  const auto fraction = trimmed_fraction(ns % 1'000'000ull, 6);
  return std::to_string(ns / 1'000'000ull) + (fraction.empty() ? "" : "." + fraction) + "ms";
}

LocalServer start_local_server(StartupContext& c) {
  const auto port = find_server_port();
  const std::string local_url = "http://" + std::string(kLocalHost) + ":" + std::to_string(port);
  if (check_server_health(local_url, std::nullopt, c.limits.probe)) {
    // Health answers without credentials; whether the page could use this server shows on a
    // route that needs them.
    if (refuses_without_password(local_url, c.limits.probe)) return {std::unexpected(password_required_text(port)), nullptr};
    return {ServerReadyData{local_url, std::nullopt}, nullptr};
  }
  const std::string password = generate_server_password();
  auto child = spawn_sidecar(c.host, c.log, kLocalHost, port, password);
  const auto start = Clock::now();
  // A server that already exited will never answer: report at once instead of waiting out
  // the limit.
  while (Clock::now() - start <= c.limits.readiness && !child->wait_for(std::chrono::milliseconds(0))) {
    std::this_thread::sleep_for(c.limits.poll_pause);
    if (check_server_health(local_url, password, c.limits.probe)) {
      c.host.out("Server ready after " + format_elapsed(Clock::now() - start) + "\n");
      return {ServerReadyData{local_url, password}, std::move(child)};
    }
  }
  // Reached both when the child exited early and when the limit passed. In the second case it is
  // still running and would otherwise stay behind after the failure is reported.
  child->kill();
  // Let the readers hand on what the server wrote before it died.
  child->wait_output_for(std::chrono::seconds(1));
  return {std::unexpected(spawn_failure_text(*c.log)), nullptr};
}

// The pid is read before the pointer is moved into the state. Null arrives here when a custom URL
// or an already running server was chosen, and then no process is put under the job.
void keep_sidecar(StartupContext& c, std::shared_ptr<process::Child> child) {
  if (child) c.job.assign_process(static_cast<std::uint32_t>(child->pid()));
  c.server.set_sidecar_child(std::move(child));
}

std::string password_required_text(std::uint16_t port) {
  return "The agent server on port " + std::to_string(port) + " requires a password this app does not have";
}

std::string spawn_failure_text(const LogState& log) { return "Failed to spawn Zentil Server. Logs:\n" + log.joined(); }

void start_agent_server(StartupContext c, ServerReadySender&& sender) {
  std::optional<std::string> custom;
  // Two layers are tested: the lookup gave a result, and that result holds a URL. If either is
  // missing, the agent's own configuration is asked next.
  if (auto saved = get_default_server_url(c.host.open_settings()); saved && *saved) {
    c.host.out("Using desktop-specific custom URL: " + **saved + "\n");
    custom = *saved;
  } else if (auto configured = read_agent_config_url(c.host, c.limits.debug_config)) {
    c.host.out("Using custom server URL from config: " + *configured + "\n");
    custom = configured;
  }

  std::optional<ServerReadyOutcome> outcome;
  std::shared_ptr<process::Child> child;
  if (custom) {
    if (auto ready = connect_custom(c, *custom)) outcome = std::move(*ready);
  }
  if (!outcome) {
    auto local = start_local_server(c);
    outcome = std::move(local.outcome);
    child = std::move(local.child);
  }
  if (*outcome) keep_sidecar(c, std::move(child));
  sender.send(std::move(*outcome));
}

}  // namespace zentil
