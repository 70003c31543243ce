#pragma once

// Tool servers of the configuration's `mcp`: local ones (`command: [program, args…]`,
// `environment`) are started and spoken to in JSON-RPC over their standard input and output,
// one message per line; their tools are offered to the model. Remote ones are reported as
// failed with the reason, disabled ones (`enabled: false`) as disabled. A server whose answers
// cannot be read (see mcp_answers.h), or that writes a line over 64 MiB, is failed with the
// reason; a bad answer to one tool call fails only that call.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/failure.h"
#include "core/json_io.h"
#include "core/mcp_answers.h"
#include "zentil/common/process_ledger.h"

namespace agentry {

class McpServer;

class McpManager {
 public:
  McpManager();
  ~McpManager();  // stops every server

  // Starts configured local servers not running yet (in the background) and stops those the
  // configuration no longer has or disables.
  void sync(const json& config);
  // {name: {status, error?}} for every configured server.
  json status();
  // Starts (waiting for its handshake) or stops one configured server.
  Outcome<json> connect(const std::string& name);
  Outcome<json> disconnect(const std::string& name);

  std::vector<McpTool> tools();
  bool connected(const std::string& server);
  // What the tool answered; its error text when it reports one or its answer cannot be read.
  std::expected<McpCallResult, std::string> call(const std::string& server, const std::string& tool, const json& arguments,
                                               std::chrono::milliseconds limit = std::chrono::minutes(5));

  // Records the servers' process groups there from now on.
  void set_processes(std::shared_ptr<zentil::process::Ledger> ledger);

  // Called (from any thread) after a server's tool list arrived.
  void on_tools(std::function<void(const std::vector<McpTool>&)> listener);

  std::chrono::milliseconds handshake_limit = std::chrono::seconds(15);

 private:
  struct Entry {
    json config;
    std::shared_ptr<McpServer> server;
    std::string error;
    bool disabled = false;  // by the configuration or by disconnect
  };
  std::expected<std::shared_ptr<McpServer>, std::string> start(const std::string& name, const json& config);
  void announce();

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::vector<std::thread> starters_;
  bool stopping_ = false;
  std::shared_ptr<zentil::process::Ledger> processes_;
  std::mutex listener_mutex_;  // held while the listener runs
  std::function<void(const std::vector<McpTool>&)> listener_;
};

}  // namespace agentry
