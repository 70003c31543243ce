#pragma once

// Tool servers of the configuration's `mcp`: local ones (`command: [program, args…]`,
// `environment`) are started and spoken to in JSON-RPC over their standard input and output,
// one message per line; their tools are offered to the model. Remote ones are reported as
// failed with the reason, disabled ones (`enabled: false`) as disabled.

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

namespace agentry {

struct McpTool {
  std::string server;
  std::string name;  // as the server knows it
  std::string description;
  json input_schema;
};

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
  // The text the tool answered; its error text when it reports one.
  std::expected<std::string, std::string> call(const std::string& server, const std::string& tool, const json& arguments,
                                               std::chrono::milliseconds limit = std::chrono::minutes(5));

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
  std::mutex listener_mutex_;  // held while the listener runs
  std::function<void(const std::vector<McpTool>&)> listener_;
};

}  // namespace agentry
