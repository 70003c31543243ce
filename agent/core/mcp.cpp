#include "core/mcp.h"

#include <csignal>

#include "zentil/common/process.h"

namespace agentry {

using namespace std::chrono_literals;

// One running server: requests by id, answers matched as lines arrive.
class McpServer {
 public:
  static std::expected<std::shared_ptr<McpServer>, std::string> spawn(const json& config) {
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
    // A server that dies between two requests must fail the write, not end this process.
    static std::once_flag ignore_broken_pipes;
    std::call_once(ignore_broken_pipes, [] { std::signal(SIGPIPE, SIG_IGN); });
    auto server = std::make_shared<McpServer>();
    std::weak_ptr<McpServer> weak = server;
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

  std::expected<json, std::string> request(const std::string& method, const json& params, std::chrono::milliseconds limit) {
    int64_t id;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return std::unexpected(std::string("The tool server has stopped"));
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
    if (it == replies_.end()) return std::unexpected(std::string("The tool server has stopped"));
    json reply = std::move(it->second);
    replies_.erase(it);
    if (reply.contains("error")) {
      const json& e = reply["error"];
      return std::unexpected(e.is_object() ? e.value("message", e.dump()) : e.dump());
    }
    return reply.value("result", json::object());
  }

  void notify(const std::string& method) {
    child_->write_stdin(json({{"jsonrpc", "2.0"}, {"method", method}}).dump() + "\n");
  }

 private:
  void feed(std::string_view piece) {
    std::lock_guard lock(mutex_);
    line_ += piece;
    if (line_.size() > (64u << 20)) line_.clear();  // a runaway line is dropped, not kept
    if (line_.empty() || line_.back() != '\n') return;
    json message = json::parse(line_, nullptr, false);
    line_.clear();
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer()) return;
    if (!message.contains("result") && !message.contains("error")) return;  // a request to us: not served
    const auto id = message["id"].get<int64_t>();
    replies_[id] = std::move(message);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<zentil::process::Child> child_;
  std::string line_;
  std::map<int64_t, json> replies_;
  int64_t next_id_ = 0;
  bool stopped_ = false;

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
  auto server = McpServer::spawn(config);
  if (!server) return std::unexpected(server.error());
  auto init = (*server)->request("initialize",
                                 {{"protocolVersion", "2024-11-05"},
                                  {"capabilities", json::object()},
                                  {"clientInfo", {{"name", "agentry"}, {"version", AGENTRY_VERSION}}}},
                                 handshake_limit);
  if (!init) {
    (*server)->stop();
    return std::unexpected(init.error());
  }
  (*server)->notify("notifications/initialized");
  auto listed = (*server)->request("tools/list", json::object(), handshake_limit);
  if (!listed) {
    (*server)->stop();
    return std::unexpected(listed.error());
  }
  for (const auto& tool : listed->value("tools", json::array())) {
    if (!tool.is_object() || !tool.contains("name") || !tool["name"].is_string()) continue;
    (*server)->tools.push_back({name, tool["name"].get<std::string>(), tool.value("description", ""),
                                tool.value("inputSchema", json{{"type", "object"}})});
  }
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
      {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(name);
        if (stopping_ || it == entries_.end() || it->second.config != entry || it->second.disabled) {
          if (started) (*started)->stop();
          return;
        }
        if (started) {
          it->second.server = *started;
          it->second.error.clear();
        } else {
          it->second.error = started.error();
        }
      }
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
    else out[name] = {{"status", "failed"}, {"error", entry.server ? "The tool server has stopped" : entry.error}};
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
    it->second.server = *started;
    it->second.disabled = false;
    it->second.error.clear();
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

std::expected<std::string, std::string> McpManager::call(const std::string& server, const std::string& tool,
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
  std::string text;
  for (const auto& item : result->value("content", json::array())) {
    if (!item.is_object()) continue;
    if (!text.empty()) text += "\n";
    if (item.value("type", "") == "text") text += item.value("text", "");
    else text += "[" + item.value("type", "content") + " content]";
  }
  if (result->value("isError", false)) return std::unexpected(text.empty() ? std::string("The tool reported an error") : text);
  return text;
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
