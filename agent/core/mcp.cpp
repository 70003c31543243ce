#include "core/mcp.h"

#include <cctype>
#include <csignal>

#include "zentil/common/process.h"

namespace agentry {

using namespace std::chrono_literals;

namespace {
constexpr size_t kMaxMessage = 64u << 20;
}  // namespace

std::string mcp_tool_name(const std::string& server, const std::string& tool) {
  std::string name = server + "_" + tool;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
  if (name.size() > 64) name.resize(64);
  return name;
}

// One running server: requests by id, answers matched as lines arrive.
class McpServer {
 public:
  static std::expected<std::shared_ptr<McpServer>, std::string> spawn(const json& config,
                                                                      std::shared_ptr<zentil::process::Ledger> ledger) {
    const json command = config.value("command", json());
    if (!command.is_array() || command.empty() || !command[0].is_string())
      return std::unexpected(std::string("\"command\" must be a list: the program, then its arguments"));
    zentil::process::SpawnOptions options;
    options.program = command[0].get<std::string>();
    for (size_t i = 1; i < command.size(); ++i)
      if (command[i].is_string()) options.args.push_back(command[i].get<std::string>());
    const json env = config.value("environment", json::object());
    if (env.is_object())
      for (const auto& [key, value] : env.items())
        if (value.is_string()) options.env.emplace_back(key, value.get<std::string>());
    options.ledger = std::move(ledger);
    // A server that dies between two requests must fail the write, not end this process.
    static std::once_flag ignore_broken_pipes;
    std::call_once(ignore_broken_pipes, [] { std::signal(SIGPIPE, SIG_IGN); });
    auto server = std::make_shared<McpServer>();
    std::weak_ptr<McpServer> weak = server;
    // Held while the child is handed over, so the reader never sees it half set.
    std::unique_lock lock(server->mutex_);
    auto child = zentil::process::spawn(options, [weak](zentil::process::Stream stream, std::string_view piece) {
      if (auto self = weak.lock(); self && stream == zentil::process::Stream::Stdout) self->feed(piece);
    });
    if (!child) return std::unexpected(child.error());
    server->child_ = std::move(*child);
    return server;
  }

  ~McpServer() { stop(); }

  void stop() {
    std::lock_guard lock(mutex_);
    if (child_ && !stopped_) {
      child_->close_stdin();
      child_->kill();
      child_->wait_for(2s);
    }
    stopped_ = true;
    changed_.notify_all();
  }

  bool alive() {
    std::lock_guard lock(mutex_);
    return !stopped_ && child_ && !child_->wait_for(0ms);
  }

  // Why the server was given up, empty while it is fine.
  std::string failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

  std::expected<json, std::string> request(const std::string& method, const json& params, std::chrono::milliseconds limit) {
    int64_t id;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return std::unexpected(stopped_text());
      id = ++next_id_;
    }
    const json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    if (!child_->write_stdin(message.dump() + "\n")) return std::unexpected(std::string("The tool server closed its input"));
    // Waits in slices so that a server that dies without answering fails the call at once.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (changed_.wait_for(lock, 100ms, [&] { return replies_.count(id) > 0 || stopped_; })) break;
      if (child_->wait_for(0ms)) {
        // Exited: what it wrote last may still be on its way through the reader.
        lock.unlock();
        child_->wait_output_for(1s);
        lock.lock();
        if (replies_.count(id) == 0) return std::unexpected(std::string("The tool server exited without answering"));
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline)
        return std::unexpected("The tool server did not answer " + method + " in time");
    }
    auto it = replies_.find(id);
    if (it == replies_.end()) return std::unexpected(stopped_text());
    json reply = std::move(it->second);
    replies_.erase(it);
    const bool has_result = reply.contains("result"), has_error = reply.contains("error");
    if (has_result == has_error)
      return std::unexpected("The tool server answered " + method + (has_result ? " with both a result and an error"
                                                                                  : " with neither a result nor an error"));
    if (has_error) return std::unexpected(read_error(reply["error"]));
    return std::move(reply["result"]);
  }

  void notify(const std::string& method) {
    child_->write_stdin(json({{"jsonrpc", "2.0"}, {"method", method}}).dump() + "\n");
  }

 private:
  std::string stopped_text() const { return failure_.empty() ? std::string("The tool server has stopped") : failure_; }

  void feed(std::string_view piece) {
    std::unique_lock lock(mutex_);
    if (stopped_) return;
    if (line_.size() + piece.size() > kMaxMessage) {
      // Nothing after it can be read in step any more: give the server up.
      std::string().swap(line_);
      failure_ = "The tool server sent a message over 64 MiB";
      stopped_ = true;
      if (child_) child_->kill();
      changed_.notify_all();
      return;
    }
    line_ += piece;
    if (line_.empty() || line_.back() != '\n') return;
    json message = json::parse(line_, nullptr, false);
    std::string().swap(line_);
    if (!message.is_object()) return;  // not a protocol message (a stray log line): skipped
    const auto id = message.find("id");
    if (message.contains("method")) {
      // A request to us: answer it, so a server that waits for the answer is not left hanging.
      if (id == message.end() || id->is_null() || !child_) return;  // a notification
      const bool ping = message["method"] == "ping";
      json reply = {{"jsonrpc", "2.0"}, {"id", *id}};
      if (ping) reply["result"] = json::object();
      else reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
      lock.unlock();
      child_->write_stdin(reply.dump() + "\n");
      return;
    }
    if (id == message.end() || !id->is_number_integer()) return;
    const auto key = id->get<int64_t>();
    replies_[key] = std::move(message);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<zentil::process::Child> child_;
  std::string line_;
  std::map<int64_t, json> replies_;
  int64_t next_id_ = 0;
  bool stopped_ = false;
  std::string failure_;

 public:
  std::vector<McpTool> tools;  // set once after the handshake
};

McpManager::McpManager() = default;

McpManager::~McpManager() {
  std::vector<std::thread> starters;
  std::vector<std::shared_ptr<McpServer>> servers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    starters.swap(starters_);
    for (auto& [name, entry] : entries_)
      if (entry.server) servers.push_back(entry.server);
  }
  for (auto& s : servers) s->stop();
  for (auto& t : starters)
    if (t.joinable()) t.join();
  std::lock_guard lock(mutex_);
  for (auto& [name, entry] : entries_)
    if (entry.server) entry.server->stop();
}

namespace {

bool is_local(const json& config) {
  return config.is_object() && config.value("type", std::string("local")) == "local";
}

bool enabled(const json& config) { return !config.is_object() || config.value("enabled", true) != false; }

}  // namespace

std::expected<std::shared_ptr<McpServer>, std::string> McpManager::start(const std::string& name, const json& config) {
  std::shared_ptr<zentil::process::Ledger> ledger;
  {
    std::lock_guard lock(mutex_);
    ledger = processes_;
  }
  auto server = McpServer::spawn(config, std::move(ledger));
  if (!server) return std::unexpected(server.error());
  auto init = (*server)->request("initialize",
                                 {{"protocolVersion", "2024-11-05"},
                                  {"capabilities", json::object()},
                                  {"clientInfo", {{"name", "agentry"}, {"version", AGENTRY_VERSION}}}},
                                 handshake_limit);
  if (init) {
    if (auto checked = check_initialize(*init); !checked) init = std::unexpected(checked.error());
  }
  if (!init) {
    (*server)->stop();
    return std::unexpected(init.error());
  }
  (*server)->notify("notifications/initialized");
  auto listed = (*server)->request("tools/list", json::object(), handshake_limit);
  std::expected<std::vector<McpTool>, std::string> tools = std::unexpected(listed ? std::string() : listed.error());
  if (listed) tools = read_tools(name, *listed);
  if (!tools) {
    (*server)->stop();
    return std::unexpected(tools.error());
  }
  (*server)->tools = std::move(*tools);
  return server;
}

void McpManager::sync(const json& config) {
  const json servers = config.is_object() && config.contains("mcp") && config["mcp"].is_object() ? config["mcp"] : json::object();
  std::vector<std::shared_ptr<McpServer>> stop;
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!servers.contains(it->first) || servers[it->first] != it->second.config || !enabled(servers[it->first])) {
      if (it->second.server) stop.push_back(it->second.server);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [name, entry] : servers.items()) {
    if (entries_.count(name)) continue;
    Entry& e = entries_[name];
    e.config = entry;
    e.disabled = !enabled(entry);
    if (e.disabled || !is_local(entry)) continue;
    e.error = "Starting";
    starters_.emplace_back([this, name = name, entry = entry] {
      auto started = start(name, entry);
      std::shared_ptr<McpServer> refused;
      {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(name);
        if (stopping_ || it == entries_.end() || it->second.config != entry || it->second.disabled) {
          if (started) (*started)->stop();
          return;
        }
        if (!started) it->second.error = started.error();
        else if (!admit(it->second, name, *started)) refused = *started;
      }
      if (refused) refused->stop();
      announce();
    });
  }
  std::thread([stop] {
    for (auto& s : stop) s->stop();
  }).detach();
}

json McpManager::status() {
  std::lock_guard lock(mutex_);
  json out = json::object();
  for (const auto& [name, entry] : entries_) {
    if (entry.disabled) out[name] = {{"status", "disabled"}};
    else if (!is_local(entry.config))
      out[name] = {{"status", "failed"}, {"error", "Remote tool servers are not supported by this build"}};
    else if (entry.server && entry.server->alive()) out[name] = {{"status", "connected"}};
    else if (entry.server) {
      const auto failure = entry.server->failure();
      out[name] = {{"status", "failed"}, {"error", failure.empty() ? "The tool server has stopped" : failure}};
    } else {
      out[name] = {{"status", "failed"}, {"error", entry.error}};
    }
  }
  return out;
}

Outcome<json> McpManager::connect(const std::string& name) {
  json config;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::unexpected(not_found("No tool server named " + name));
    if (!is_local(it->second.config))
      return std::unexpected(bad_request("Remote tool servers are not supported by this build"));
    if (it->second.server && it->second.server->alive()) return json(true);
    config = it->second.config;
  }
  auto started = start(name, config);
  std::shared_ptr<McpServer> refused;
  std::string why;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end()) {
      if (started) (*started)->stop();
      return std::unexpected(not_found("No tool server named " + name));
    }
    if (!started) {
      it->second.error = started.error();
      return std::unexpected(bad_request("The tool server " + name + " did not start: " + started.error()));
    }
    if (it->second.server) it->second.server->stop();
    it->second.server = nullptr;
    it->second.disabled = false;
    if (!admit(it->second, name, *started)) {
      refused = *started;
      why = it->second.error;
    }
  }
  if (refused) {
    refused->stop();
    return std::unexpected(bad_request("The tool server " + name + " was refused: " + why));
  }
  announce();
  return json(true);
}

Outcome<json> McpManager::disconnect(const std::string& name) {
  std::shared_ptr<McpServer> server;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::unexpected(not_found("No tool server named " + name));
    server = std::move(it->second.server);
    it->second.disabled = true;
  }
  if (server) server->stop();
  return json(true);
}

std::optional<std::string> McpManager::clash(const std::string& server, const std::vector<McpTool>& tools) const {
  std::map<std::string, std::string> own;  // offered name -> tool, of this server
  for (const auto& tool : tools) {
    const std::string offered = mcp_tool_name(server, tool.name);
    const std::string refused = "Tool names clash: the tool \"" + tool.name + "\" would be offered as \"" + offered + "\", ";
    if (reserved_.contains(offered)) return refused + "the name of a built-in tool";
    if (auto [it, fresh] = own.emplace(offered, tool.name); !fresh)
      return refused + "as is its tool \"" + it->second + "\"";
    if (auto it = claims_.find(offered); it != claims_.end() && it->second != std::pair(server, tool.name))
      return refused + "the name of the tool \"" + it->second.second + "\" of the tool server \"" + it->second.first +
             "\" (a name stays with the first tool that had it while agentry runs)";
  }
  return std::nullopt;
}

bool McpManager::admit(Entry& entry, const std::string& name, const std::shared_ptr<McpServer>& server) {
  if (auto why = clash(name, server->tools)) {
    entry.server = nullptr;
    entry.error = std::move(*why);
    return false;
  }
  for (const auto& tool : server->tools) claims_.emplace(mcp_tool_name(name, tool.name), std::pair(name, tool.name));
  entry.server = server;
  entry.error.clear();
  return true;
}

void McpManager::reserve(const std::vector<std::string>& names) {
  std::vector<std::shared_ptr<McpServer>> refused;
  {
    std::lock_guard lock(mutex_);
    reserved_.insert(names.begin(), names.end());
    for (auto& [name, entry] : entries_)
      if (entry.server)
        if (auto why = clash(name, entry.server->tools)) {
          refused.push_back(std::move(entry.server));
          entry.error = std::move(*why);
        }
  }
  for (auto& server : refused) server->stop();
}

std::vector<McpTool> McpManager::tools() {
  std::lock_guard lock(mutex_);
  std::vector<McpTool> out;
  for (const auto& [name, entry] : entries_)
    if (entry.server) out.insert(out.end(), entry.server->tools.begin(), entry.server->tools.end());
  return out;
}

bool McpManager::connected(const std::string& server) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(server);
  return it != entries_.end() && it->second.server && !it->second.disabled;
}

std::expected<McpCallResult, std::string> McpManager::call(const std::string& server, const std::string& tool,
                                                         const json& arguments, std::chrono::milliseconds limit) {
  std::shared_ptr<McpServer> running;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(server);
    if (it != entries_.end()) running = it->second.server;
  }
  if (!running) return std::unexpected("The tool server " + server + " is not connected");
  auto result = running->request("tools/call", {{"name", tool}, {"arguments", arguments}}, limit);
  if (!result) return std::unexpected(result.error());
  auto read = read_call_result(*result);
  if (!read) return std::unexpected("The tool server's answer cannot be read: " + read.error());
  if (read->is_error) return std::unexpected(read->text.empty() ? std::string("The tool reported an error") : read->text);
  return std::move(*read);
}

void McpManager::set_processes(std::shared_ptr<zentil::process::Ledger> ledger) {
  std::lock_guard lock(mutex_);
  processes_ = std::move(ledger);
}

void McpManager::on_tools(std::function<void(const std::vector<McpTool>&)> listener) {
  {
    // Waits for a call in progress: once this returns, the old listener is not called again.
    std::lock_guard calling(listener_mutex_);
    listener_ = std::move(listener);
  }
  announce();
}

void McpManager::announce() {
  const auto list = tools();
  std::lock_guard calling(listener_mutex_);
  if (listener_) listener_(list);
}

}  // namespace agentry
