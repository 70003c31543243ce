/*
 * Runs tool servers as child processes, exchanges JSON-RPC messages with them as lines over stdin
 * and stdout, and offers their tools and prompts under names of its own. A caller blocks in a
 * request until the reader's thread files the reply with its id. The manager keeps one entry per
 * configured server under its mutex, but does handshakes and listings without it, so after each it
 * looks the entry up again before storing anything. A server is taken in only if none of its tool
 * names clash. Change notices wake one refresher thread, and new tool lists then go to the
 * listener.
 */
#include "core/mcp.h"

#include <cctype>
#include <csignal>

#include "zentil/common/log.h"
#include "zentil/common/process.h"

namespace agentry {

using namespace std::chrono_literals;

namespace {
// 64u << 20 is 67108864 bytes. The failure text in `feed` spells out the same limit as 64 MiB, so
// the two have to change together.
constexpr size_t kMaxMessage = 64u << 20;
}  // namespace

// Server `my.db` with tool `run query` gives `my_db_run_query`. Replacing characters and cutting
// at 64 can give two tools one name, which `clash` looks for before a server is taken in.
std::string mcp_tool_name(const std::string& server, const std::string& tool) {
  std::string name = server + "_" + tool;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
  if (name.size() > 64) name.resize(64);
  return name;
}

// Only the colon that joins the two parts survives, found by its position: server `a:b` with
// prompt `x y` gives `a_b:x_y`. Dots are kept here, unlike in tool names.
std::string mcp_command_name(const std::string& server, const std::string& prompt) {
  std::string name = server + ":" + prompt;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.' && i != server.size()) name[i] = '_';
  }
  if (name.size() > 64) name.resize(64);
  return name;
}

// Commands already in the list win over prompts. Their names are collected first, and entries
// without a text name stay in the list but block nothing.
json with_mcp_prompts(json commands, const std::vector<McpPrompt>& prompts) {
  std::set<std::string> taken;
  for (const auto& command : commands)
    if (command.is_object() && command.contains("name") && command["name"].is_string())
      taken.insert(command["name"].get<std::string>());
  for (const auto& prompt : prompts) {
    const auto name = mcp_command_name(prompt.server, prompt.name);
    // The insert also records this prompt's name, so of two prompts reduced to the same name only
    // the first is added.
    if (!taken.insert(name).second) continue;
    json command = {{"name", name}, {"source", "mcp"}};
    if (!prompt.description.empty()) command["description"] = prompt.description;
    commands.push_back(std::move(command));
  }
  return commands;
}

// One running server: requests by id, answers matched as lines arrive.
class McpServer {
 public:
  // `changed` is called (on the reader's thread, so it must not wait) when the server says its
  // tools or prompts changed.
  static std::expected<std::shared_ptr<McpServer>, std::string> spawn(const json& config,
                                                                      std::shared_ptr<zentil::process::Ledger> ledger,
                                                                      std::function<void()> changed) {
    // `config` must be an object, since `value` throws on anything else; `sync` and `connect`
    // check that with `is_local` before they start a server.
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
    server->changed_callback_ = std::move(changed);
    // The reader's callback gets a weak pointer: a shared one could keep the server alive through
    // the child it owns, and the destructor that stops the child would not run.
    std::weak_ptr<McpServer> weak = server;
    // Held while the child is handed over, so the reader never sees it half set.
    std::unique_lock lock(server->mutex_);
    auto child = zentil::process::spawn(options, [weak](zentil::process::Stream stream, std::string_view piece) {
      if (auto self = weak.lock(); self && stream == zentil::process::Stream::Stdout) self->feed(piece);
    });
    // On this return the lock is released before `server` is destroyed, because it was declared
    // later. The destructor calls `stop`, which takes the same mutex.
    if (!child) return std::unexpected(child.error());
    server->child_ = std::move(*child);
    return server;
  }

  ~McpServer() { stop(); }

  // Can be called repeatedly: only the first call shuts the child down, and it may wait up to 2
  // seconds with the mutex held. Callers therefore prefer to run it outside the manager's lock.
  // The wake-up at the end makes waiting requests return.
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
    // A wait of 0 ms only asks whether the child has exited.
    return !stopped_ && child_ && !child_->wait_for(0ms);
  }

  // Why the server was given up, empty while it is fine.
  std::string failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

  // Sends one request and blocks until its reply, the server's end or `limit`. Several threads may
  // call it at once, since each waits for its own id. `feed` puts the replies into `replies_` from
  // the reader's thread, so this must not be called from there.
  std::expected<json, std::string> request(const std::string& method, const json& params, std::chrono::milliseconds limit) {
    int64_t id;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return std::unexpected(stopped_text());
      id = ++next_id_;
    }
    const json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    // `child_` is used without the lock here: `spawn` sets it before handing the server out, and
    // it is not replaced afterwards.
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
        // The lock was released while the last output drained, so the reply has to be looked for
        // again.
        if (replies_.count(id) == 0) return std::unexpected(std::string("The tool server exited without answering"));
        break;
      }
      // The limit is looked at after each slice, so a call with a limit of 50 ms gives up after
      // about 100 ms.
      if (std::chrono::steady_clock::now() >= deadline)
        return std::unexpected("The tool server did not answer " + method + " in time");
    }
    // The wait ends for a reply or for a stop. A reply that came in before the stop is still
    // handed over; without one the reason for the stop is returned.
    auto it = replies_.find(id);
    if (it == replies_.end()) return std::unexpected(stopped_text());
    json reply = std::move(it->second);
    replies_.erase(it);
    const bool has_result = reply.contains("result"), has_error = reply.contains("error");
    // Equal flags mean both members or neither, and JSON-RPC asks for exactly one of them in a
    // reply.
    if (has_result == has_error)
      return std::unexpected("The tool server answered " + method + (has_result ? " with both a result and an error"
                                                                                  : " with neither a result nor an error"));
    if (has_error) return std::unexpected(read_error(reply["error"]));
    return std::move(reply["result"]);
  }

  // Carries no id, so no answer is expected. A failed write is not reported here.
  void notify(const std::string& method) {
    child_->write_stdin(json({{"jsonrpc", "2.0"}, {"method", method}}).dump() + "\n");
  }

 private:
  std::string stopped_text() const { return failure_.empty() ? std::string("The tool server has stopped") : failure_; }

  // Runs on the reader's thread. It gathers output in `line_` until that ends with a line feed,
  // and lets go of the mutex before it calls the callback or writes to the child, so neither holds
  // up threads waiting in `request`.
  void feed(std::string_view piece) {
    std::unique_lock lock(mutex_);
    if (stopped_) return;
    // Checked before appending, so the buffer itself does not grow past the limit.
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
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // object and so falls out at the next check.
    json message = json::parse(line_, nullptr, false);
    // Swapping with an empty string gives the memory back, which `clear` would keep after a large
    // message.
    std::string().swap(line_);
    if (!message.is_object()) return;  // not a protocol message (a stray log line): skipped
    const auto id = message.find("id");
    if (message.contains("method")) {
      // A request to us: answer it, so a server that waits for the answer is not left hanging.
      if (id == message.end() || id->is_null()) {
        const auto& method = message["method"];
        if ((method == "notifications/tools/list_changed" || method == "notifications/prompts/list_changed") &&
            changed_callback_) {
          // Called from a copy with the lock released, so the callback can take other locks
          // without holding this one.
          auto changed = changed_callback_;
          lock.unlock();
          changed();
        }
        return;  // a notification
      }
      if (!child_) return;
      const bool ping = message["method"] == "ping";
      // The id goes back exactly as it came, number or text, because the server matches the answer
      // by it. `start` announces no capabilities, so a ping is the one request that gets a result.
      json reply = {{"jsonrpc", "2.0"}, {"id", *id}};
      if (ping) reply["result"] = json::object();
      else reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
      lock.unlock();
      child_->write_stdin(reply.dump() + "\n");
      return;
    }
    // Our own ids are integers, so a reply with any other kind of id cannot belong to a waiting
    // request.
    if (id == message.end() || !id->is_number_integer()) return;
    const auto key = id->get<int64_t>();
    replies_[key] = std::move(message);
    changed_.notify_all();
  }

  // Guards the hand-over of `child_` and the reply, line and stop state below. Notify `changed_`
  // whenever a reply is added or `stopped_` is set.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<zentil::process::Child> child_;
  std::string line_;
  std::map<int64_t, json> replies_;
  int64_t next_id_ = 0;
  // Does not go back to false: starting a server again makes a new object.
  bool stopped_ = false;
  std::string failure_;
  std::function<void()> changed_callback_;

 public:
  // Set after the handshake and when a refresh reads them again, with the manager's mutex held.
  std::vector<McpTool> tools;
  std::vector<McpPrompt> prompts;
  bool has_prompts = false;  // the server's capabilities name prompts
};

namespace {

// Every page of a paged list (tools/list, prompts/list), read by `read`; all within `limit`. A
// server that keeps paging is read for kMaxPages pages and one that gives a cursor again is
// read no further (each with a log line); over `max_items` in all fails the list.
template <class Read>
auto list_all(McpServer& server, const std::string& name, const std::string& method, std::chrono::milliseconds limit,
              std::size_t max_items, Read read) -> decltype(read(json())) {
  using namespace mcp_limits;
  // One deadline covers all pages: with a limit of 30 seconds, a first page that took 12 leaves 18
  // for the rest.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  typename decltype(read(json()))::value_type out;
  std::set<std::string> cursors;
  std::optional<std::string> cursor;
  for (std::size_t page = 0;; ++page) {
    // Stopping here is not a failure: the pages read so far are returned.
    if (page == kMaxPages) {
      zentil::log::warn("agentry: tool server ", name, ": ", method, " read for ", kMaxPages, " pages only");
      break;
    }
    json params = json::object();
    if (cursor) params["cursor"] = *cursor;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return std::unexpected("The tool server did not answer " + method + " in time");
    auto answer = server.request(method, params, left);
    if (!answer) return std::unexpected(answer.error());
    auto items = read(*answer);
    if (!items) return std::unexpected(items.error());
    // Too many entries fail the whole list; it is not cut to fit.
    if (out.size() + items->size() > max_items)
      return std::unexpected(method + ": over " + std::to_string(max_items) + " entries in all, the limit");
    std::move(items->begin(), items->end(), std::back_inserter(out));
    auto next = read_next_cursor(method, *answer);
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    // A cursor seen before would lead round the same pages again. The entries of this page are
    // already added and stay.
    if (!cursors.insert(**next).second) {
      zentil::log::warn("agentry: tool server ", name, ": ", method, " gave a cursor again; read no further");
      break;
    }
    cursor = std::move(*next);
  }
  return out;
}

using Tools = std::expected<std::vector<McpTool>, std::string>;
using Prompts = std::expected<std::vector<McpPrompt>, std::string>;

// A failure goes back to the caller, which can refuse the server for it; prompts are treated more
// leniently below.
Tools list_tools(McpServer& server, const std::string& name, std::chrono::milliseconds limit) {
  return list_all(server, name, "tools/list", limit, mcp_limits::kMaxTools,
                  [&](const json& page) { return read_tools(name, page); });
}

// A server's prompts; none (with a log line) when they cannot be read: its tools still serve.
std::vector<McpPrompt> list_prompts(McpServer& server, const std::string& name, std::chrono::milliseconds limit) {
  // Without the announced capability nothing is sent, so such a server costs no wait.
  if (!server.has_prompts) return {};
  auto prompts = list_all(server, name, "prompts/list", limit, mcp_limits::kMaxPrompts,
                          [&](const json& page) { return read_prompts(name, page); });
  if (prompts) return std::move(*prompts);
  zentil::log::warn("agentry: tool server ", name, ": its prompts are not offered: ", prompts.error());
  return {};
}

}  // namespace

McpManager::McpManager() {
  refresher_ = std::thread([this] { refresh_loop(); });
}

// The order matters. Both stop flags are set first so that no thread takes in another server, then
// the servers are stopped to end requests in progress, and only then are the threads joined. The
// joins run without `mutex_`, which those threads need in order to finish.
McpManager::~McpManager() {
  {
    std::lock_guard lock(changes_->mutex);
    changes_->stopping = true;
  }
  changes_->wake.notify_all();
  std::vector<std::thread> starters;
  std::vector<std::shared_ptr<McpServer>> servers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    starters.swap(starters_);
    for (auto& [name, entry] : entries_)
      if (entry.server) servers.push_back(entry.server);
  }
  for (auto& s : servers) s->stop();  // a refresh waiting for one of them ends here
  if (refresher_.joinable()) refresher_.join();
  // A server still in its handshake is in no entry and was not stopped above, so this waits until
  // its start ends; the starter then sees `stopping_` and stops it.
  for (auto& t : starters)
    if (t.joinable()) t.join();
  std::lock_guard lock(mutex_);
  for (auto& [name, entry] : entries_)
    if (entry.server) entry.server->stop();
}

namespace {

// A config that names no type counts as local; one that is not an object does not.
bool is_local(const json& config) {
  return config.is_object() && config.value("type", std::string("local")) == "local";
}

// Servers are on unless `enabled` is false. An entry that is not an object counts as enabled, so
// `status` reports it as failed and not as disabled.
bool enabled(const json& config) { return !config.is_object() || config.value("enabled", true) != false; }

}  // namespace

// Spawns the server and takes it through the handshake: initialize, the initialized notice, then
// the lists. It can block for several times `handshake_limit`, so call it without `mutex_`. The
// result belongs to no entry yet: the caller either admits it or stops it.
std::expected<std::shared_ptr<McpServer>, std::string> McpManager::start(const std::string& name, const json& config) {
  std::shared_ptr<zentil::process::Ledger> ledger;
  {
    std::lock_guard lock(mutex_);
    ledger = processes_;
  }
  // Holds a weak pointer to the shared notice state and not to the manager, so a notice that
  // arrives after the manager is gone does nothing. `due` is a set: repeated notices from one
  // server leave one name.
  auto server = McpServer::spawn(config, std::move(ledger), [changes = std::weak_ptr<Changes>(changes_), name] {
    if (auto c = changes.lock()) {
      {
        std::lock_guard lock(c->mutex);
        c->due.insert(name);
      }
      c->wake.notify_one();
    }
  });
  if (!server) return std::unexpected(server.error());
  auto init = (*server)->request("initialize",
                                 {{"protocolVersion", "2024-11-05"},
                                  {"capabilities", json::object()},
                                  {"clientInfo", {{"name", "agentry"}, {"version", AGENTRY_VERSION}}}},
                                 handshake_limit);
  // A reply that fails the check is turned into an error of `init`, so both kinds of failure take
  // the one path that stops the server.
  if (init) {
    if (auto checked = check_initialize(*init); !checked) init = std::unexpected(checked.error());
  }
  if (!init) {
    (*server)->stop();
    return std::unexpected(init.error());
  }
  (*server)->has_prompts = (*init)["capabilities"].contains("prompts");
  (*server)->notify("notifications/initialized");
  // The lists are stored without the manager's mutex because no entry points to this server yet,
  // so no other thread reads them.
  auto tools = list_tools(**server, name, handshake_limit);
  if (!tools) {
    (*server)->stop();
    return std::unexpected(tools.error());
  }
  (*server)->tools = std::move(*tools);
  (*server)->prompts = list_prompts(**server, name, handshake_limit);
  return server;
}

void McpManager::refresh_loop() {
  for (;;) {
    std::set<std::string> due;
    {
      std::unique_lock lock(changes_->mutex);
      changes_->wake.wait(lock, [&] { return changes_->stopping || !changes_->due.empty(); });
      if (changes_->stopping) return;
      // Takes all waiting names at once and frees the lock, so readers can go on recording notices
      // while the listings run.
      due.swap(changes_->due);
    }
    for (const auto& name : due) refresh(name);
    // Notices that came meanwhile wait a little: a server repeating them is listed a few
    // times a second at most.
    std::unique_lock lock(changes_->mutex);
    // Only stopping ends this pause early. Ten notices from one server during it stay in `due` as
    // one name and cause one more listing.
    if (changes_->wake.wait_for(lock, 300ms, [&] { return changes_->stopping; })) return;
  }
}

// Lists a server's tools and prompts again after a notice. The shared pointer keeps the server in
// existence while it is asked without the lock.
void McpManager::refresh(const std::string& name) {
  std::shared_ptr<McpServer> server;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (stopping_ || it == entries_.end() || it->second.disabled) return;
    server = it->second.server;
  }
  if (!server || !server->alive()) return;
  auto tools = list_tools(*server, name, handshake_limit);
  auto prompts = list_prompts(*server, name, handshake_limit);
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    // While the lists were read the entry may have been removed, disconnected or given a new
    // server. Comparing pointers catches each case, and the old lists are dropped.
    if (stopping_ || it == entries_.end() || it->second.server != server) return;
    server->prompts = std::move(prompts);
    // If the new tools cannot be read or clash, the server keeps running with its previous list.
    if (!tools) {
      zentil::log::warn("agentry: tool server ", name, ": its tools were not listed again: ", tools.error());
    } else if (auto why = clash(name, *tools)) {
      zentil::log::warn("agentry: tool server ", name, ": its new tools are not offered: ", *why);
    } else {
      for (const auto& tool : *tools) claims_.emplace(mcp_tool_name(name, tool.name), std::pair(name, tool.name));
      server->tools = std::move(*tools);
    }
  }
  announce();
}

// Brings the entries in line with the `mcp` section; without one, all are removed. A changed
// config is handled as a removal and a new start. An unchanged entry is left alone, so a server
// disconnected by hand stays off.
void McpManager::sync(const json& config) {
  const json servers = config.is_object() && config.contains("mcp") && config["mcp"].is_object() ? config["mcp"] : json::object();
  std::vector<std::shared_ptr<McpServer>> stop;
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    // An entry whose config says disabled is dropped and made anew on each sync, which also stops
    // a server that `connect` had started for it.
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
    // `status` shows this text until the start succeeds or puts its own error here.
    e.error = "Starting";
    // The start runs on its own thread, with copies of name and config, so `sync` does not wait
    // for handshakes. The destructor joins these threads.
    starters_.emplace_back([this, name = name, entry = entry] {
      auto started = start(name, entry);
      std::shared_ptr<McpServer> refused;
      {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(name);
        // The config may have changed during the start. A later `sync` then has its own starter
        // for the new one, so this server is stopped and not stored.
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
  // Stopping can take 2 seconds per server and `mutex_` is still held here, so it is done
  // elsewhere. The thread uses only its own copy of the pointers and may outlive the manager.
  std::thread([stop] {
    for (auto& s : stop) s->stop();
  }).detach();
}

// The order of the tests decides the answer: disabled comes before remote, and a running process
// before any stored error.
json McpManager::status() {
  std::lock_guard lock(mutex_);
  json out = json::object();
  for (const auto& [name, entry] : entries_) {
    if (entry.disabled) out[name] = {{"status", "disabled"}};
    else if (!is_local(entry.config))
      out[name] = {{"status", "failed"}, {"error", "Remote tool servers are not supported by this build"}};
    else if (entry.server && entry.server->alive()) out[name] = {{"status", "connected"}};
    else if (entry.server) {
      // Holds a text only if `feed` gave the server up; after an ordinary exit or stop it is empty
      // and the general sentence is used.
      const auto failure = entry.server->failure();
      out[name] = {{"status", "failed"}, {"error", failure.empty() ? "The tool server has stopped" : failure}};
    } else {
      out[name] = {{"status", "failed"}, {"error", entry.error}};
    }
  }
  return out;
}

// Starts a server now and waits for the outcome, also for one that is disabled. If it is already
// running, nothing happens. A failed start leaves an earlier server and the disabled flag as they
// were.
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
    // The entry was looked up before the start, which ran without the lock; a `sync` may have
    // removed it since.
    if (it == entries_.end()) {
      if (started) (*started)->stop();
      return std::unexpected(not_found("No tool server named " + name));
    }
    if (!started) {
      it->second.error = started.error();
      return std::unexpected(bad_request("The tool server " + name + " did not start: " + started.error()));
    }
    // The old process has to go before the new one takes its place. Its claims on tool names stay,
    // and they belong to the same server and tools, so they do not stand in the way.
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
    // Moving the pointer out leaves the entry without a server, and the flag below makes a starter
    // still under way discard its result. The stop itself then runs without the lock.
    server = std::move(it->second.server);
    it->second.disabled = true;
  }
  if (server) server->stop();
  return json(true);
}

// Gives the reason why these tools cannot be offered, or nothing. The caller holds `mutex_`.
// Joined names can meet across servers: server `a` with tool `b_c` and server `a_b` with tool `c`
// both give `a_b_c`, and the first to claim it keeps it.
std::optional<std::string> McpManager::clash(const std::string& server, const std::vector<McpTool>& tools) const {
  std::map<std::string, std::string> own;  // offered name -> tool, of this server
  for (const auto& tool : tools) {
    const std::string offered = mcp_tool_name(server, tool.name);
    const std::string refused = "Tool names clash: the tool \"" + tool.name + "\" would be offered as \"" + offered + "\", ";
    if (reserved_.contains(offered)) return refused + "the name of a built-in tool";
    if (auto [it, fresh] = own.emplace(offered, tool.name); !fresh)
      return refused + "as is its tool \"" + it->second + "\"";
    // A claim by the same server and tool is no clash, so a restarted server gets its names back.
    if (auto it = claims_.find(offered); it != claims_.end() && it->second != std::pair(server, tool.name))
      return refused + "the name of the tool \"" + it->second.second + "\" of the tool server \"" + it->second.first +
             "\" (a name stays with the first tool that had it while agentry runs)";
  }
  return std::nullopt;
}

// Takes in all of a server's tools or none. Call it with `mutex_` held. On false the entry holds
// the reason, and the caller has to stop the server, best after releasing the lock.
bool McpManager::admit(Entry& entry, const std::string& name, const std::shared_ptr<McpServer>& server) {
  if (auto why = clash(name, server->tools)) {
    entry.server = nullptr;
    entry.error = std::move(*why);
    return false;
  }
  // `clash` found nothing, so a name that is already claimed belongs to this very tool and
  // `emplace` leaves it as it is.
  for (const auto& tool : server->tools) claims_.emplace(mcp_tool_name(name, tool.name), std::pair(name, tool.name));
  entry.server = server;
  entry.error.clear();
  return true;
}

// Adds names that tools of servers may not take. Servers already taken in are checked again, and
// one that clashes loses its place whole, with the reason kept for `status`.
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

// Returns copies, because a refresh can replace a server's list once the lock is released. A
// server whose process has died is still listed while its entry holds it.
std::vector<McpTool> McpManager::tools() {
  std::lock_guard lock(mutex_);
  std::vector<McpTool> out;
  for (const auto& [name, entry] : entries_)
    if (entry.server) out.insert(out.end(), entry.server->tools.begin(), entry.server->tools.end());
  return out;
}

std::vector<McpPrompt> McpManager::prompts() {
  std::lock_guard lock(mutex_);
  std::vector<McpPrompt> out;
  for (const auto& [name, entry] : entries_)
    if (entry.server && !entry.disabled) out.insert(out.end(), entry.server->prompts.begin(), entry.server->prompts.end());
  return out;
}

// A claim alone proves nothing, since claims outlast the tools they were made for. The claimed
// tool must also be in the current list of a server that is in place.
bool McpManager::offers(const std::string& offered_name) {
  std::lock_guard lock(mutex_);
  const auto claim = claims_.find(offered_name);
  if (claim == claims_.end()) return false;
  const auto it = entries_.find(claim->second.first);
  if (it == entries_.end() || !it->second.server || it->second.disabled) return false;
  for (const auto& tool : it->second.server->tools)
    if (tool.name == claim->second.second) return true;
  return false;
}

std::expected<std::string, std::string> McpManager::get_prompt(const std::string& server, const std::string& prompt,
                                                               const json& arguments, std::chrono::milliseconds limit) {
  // The copy of the pointer keeps the server in existence during the request, which runs without
  // the lock. A disconnect meanwhile stops the server and so ends the wait with an error.
  std::shared_ptr<McpServer> running;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(server);
    if (it != entries_.end() && !it->second.disabled) running = it->second.server;
  }
  if (!running) return std::unexpected("The tool server " + server + " is not connected");
  auto result = running->request("prompts/get", {{"name", prompt}, {"arguments", arguments}}, limit);
  if (!result) return std::unexpected(result.error());
  auto text = read_prompt_text(*result);
  if (!text) return std::unexpected("The tool server's answer cannot be read: " + text.error());
  return text;
}

// Tells whether an entry holds a server that is not disabled; unlike `status`, it does not ask
// whether the process still runs.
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
  // A failure the tool itself reports becomes an error like a lost connection, with the tool's own
  // text where there is one.
  if (read->is_error) return std::unexpected(read->text.empty() ? std::string("The tool reported an error") : read->text);
  return std::move(*read);
}

// Applies to servers started from now on: `start` reads the pointer once, just before it spawns.
void McpManager::set_processes(std::shared_ptr<zentil::process::Ledger> ledger) {
  std::lock_guard lock(mutex_);
  processes_ = std::move(ledger);
}

// Replaces the listener and at once gives the new one the current tools, on the calling thread.
// The inner block ends first because `announce` takes `listener_mutex_` itself.
void McpManager::on_tools(std::function<void(const std::vector<McpTool>&)> listener) {
  {
    // Waits for a call in progress: once this returns, the old listener is not called again.
    std::lock_guard calling(listener_mutex_);
    listener_ = std::move(listener);
  }
  announce();
}

// Must be called without `mutex_`, which `tools` takes. The listener runs with `listener_mutex_`
// held, so it must not call back into `on_tools` or `connect`.
void McpManager::announce() {
  const auto list = tools();
  std::lock_guard calling(listener_mutex_);
  if (listener_) listener_(list);
}

}  // namespace agentry
