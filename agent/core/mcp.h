#pragma once

// Tool servers of the configuration's `mcp`: local ones (`command: [program, args…]`,
// `environment`) are started and spoken to in JSON-RPC over their standard input and output,
// one message per line; their tools are offered to the model. Remote ones are reported as
// failed with the reason, disabled ones (`enabled: false`) as disabled. A server whose answers
// cannot be read (see mcp_answers.h), or that writes a line over 64 MiB, is failed with the
// reason; a bad answer to one tool call fails only that call. A server whose tools would be
// offered under a name another tool has (see mcp_tool_name) is failed too, naming the clash.
// Paged lists are followed (bounded, see list_all in mcp.cpp); a server saying its tools or
// prompts changed has them listed again on the manager's own thread. Prompts become slash
// commands (mcp_command_name).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/failure.h"
#include "core/json_io.h"
#include "core/mcp_answers.h"
#include "zentil/common/process_ledger.h"

namespace agentry {

class McpServer;

// The name a server's tool is offered under: `<server>_<tool>`, characters other than letters,
// digits, `_` and `-` made `_`, at most 64 bytes. Different tools can come out the same
// (`a` + `b_c`, `a_b` + `c`); McpManager refuses the later one.
std::string mcp_tool_name(const std::string& server, const std::string& tool);

// The slash command a server's prompt is offered as: `<server>:<prompt>`, characters other than
// letters, digits, `_`, `-` and `.` made `_`, at most 64 bytes.
std::string mcp_command_name(const std::string& server, const std::string& prompt);

// `commands` followed by the prompts as commands (`source` "mcp"); a prompt whose command name
// is taken (a built-in command, a command file, a skill or an earlier prompt) is left out.
json with_mcp_prompts(json commands, const std::vector<McpPrompt>& prompts);

class McpManager {
 public:
  McpManager();
  ~McpManager();  // stops every server

  // Starts configured local servers not running yet (in the background) and stops those the
  // configuration no longer has or disables.
  void sync(const json& config);
  // {name: {status, error?}} for every configured server.
  json status();
  // Names taken by the loop's own tools: a server offering a tool under one of them fails.
  void reserve(const std::vector<std::string>& names);
  // Starts (waiting for its handshake) or stops one configured server.
  Outcome<json> connect(const std::string& name);
  Outcome<json> disconnect(const std::string& name);

  std::vector<McpTool> tools();
  std::vector<McpPrompt> prompts();
  bool connected(const std::string& server);
  // Whether the tool offered under this name (see mcp_tool_name) is one a connected server
  // still lists.
  bool offers(const std::string& offered_name);
  // What the tool answered; its error text when it reports one or its answer cannot be read.
  std::expected<McpCallResult, std::string> call(const std::string& server, const std::string& tool, const json& arguments,
                                               std::chrono::milliseconds limit = std::chrono::minutes(5));

  // The text of a prompt with these arguments ({name: text}).
  std::expected<std::string, std::string> get_prompt(const std::string& server, const std::string& prompt,
                                                     const json& arguments,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(30));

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
  // Why the server's tools cannot be offered (a name clash), or nothing; with the mutex held.
  std::optional<std::string> clash(const std::string& server, const std::vector<McpTool>& tools) const;
  // Takes a started server into its entry once its tools' names are its own; false (with the
  // reason as the entry's error) when they clash. With the mutex held.
  bool admit(Entry& entry, const std::string& name, const std::shared_ptr<McpServer>& server);
  void announce();
  // Lists the server's tools (and prompts) again after it said they changed.
  void refresh(const std::string& name);
  void refresh_loop();

  // Names of servers that said their lists changed, for the refresh thread; shared with the
  // servers' readers, which only mark a name and never wait.
  struct Changes {
    std::mutex mutex;
    std::condition_variable wake;
    std::set<std::string> due;
    bool stopping = false;
  };
  std::shared_ptr<Changes> changes_ = std::make_shared<Changes>();
  std::thread refresher_;

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  // Offered name -> (server, tool) of the first tool that had it, for the manager's life: an
  // approval given to a name never reaches another tool.
  std::map<std::string, std::pair<std::string, std::string>> claims_;
  std::set<std::string> reserved_;
  std::vector<std::thread> starters_;
  bool stopping_ = false;
  std::shared_ptr<zentil::process::Ledger> processes_;
  std::mutex listener_mutex_;  // held while the listener runs
  std::function<void(const std::vector<McpTool>&)> listener_;
};

}  // namespace agentry
